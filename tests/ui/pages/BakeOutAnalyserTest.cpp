#include "analysis/control/CAnalysisController.h"
#include "analysis/link/CModbusRegisterGroup.h"
#include "analysis/link/DefaultRegisterMap.h"
#include "core/status/StatusCodes.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/DeviceProfile.h"
#include "tests/fieldio/modbus/ModbusTestPeers.h"
#include "tests/support/TempDevice.h"
#include "tests/support/WaitFor.h"
#include "ui/pages/BakeOutSequence.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using mbtest::AnalyserSim;
using mbtest::SimTimings;

// The bake-out's writes through the controller's link, as the program makes them.
class ControllerRegisters : public BakeOutRegisters {
public:
    explicit ControllerRegisters(CAnalysisController& controller)
        : m_controller(controller)
    {
    }
    bool WriteReal(const std::string& name, double value) override
    {
        return m_controller.WriteRegister(name, value, false);
    }
    bool WriteInteger(const std::string& name, std::int32_t value) override
    {
        return m_controller.WriteRegister(name, value, true);
    }

private:
    CAnalysisController& m_controller;
};

// What the analyser holds for its three columns: the set-points, the TCD power and the actual
// temperatures, which the simulated analyser lets follow their set-points.
struct ColumnReadings {
    float setTemp[3] = {};
    float setPressure[3] = {};
    float actualTemp[3] = {};
    std::int32_t tcdPower[3] = {};
};

class BakeOutAgainstAnalyser : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.Ready());
        ASSERT_TRUE(InstallDefaultRegisterMap());
        std::ofstream(dev.Root() / "device.ini")
            << "[ports]\nanalyser_modbus = " << sim.Port() << "\n";
        ASSERT_TRUE(DeviceProfile::Instance().Load(dev.Root() / "device.ini"));
        SetText(Var::CpIPAddress, "127.0.0.1");
        ASSERT_TRUE(controller.Start());
    }
    void TearDown() override
    {
        controller.Stop();
        DeviceProfile::Instance().Clear();
        ResetStatusTables();
    }

    // Polls until the actual temperatures have followed the set-points (the analyser's model
    // moves them on its next tick) or the deadline passed.
    ColumnReadings Read()
    {
        ColumnReadings r;
        std::atomic<bool> run{true};
        CModbusRegisterGroup group(*controller.Client(), *controller.RegisterMap(), run);
        for (int c = 0; c < 3; ++c) {
            const std::string n = std::to_string(c + 1);
            EXPECT_TRUE(group.Add(&r.setTemp[c], "SetColumn" + n + "Temp"));
            EXPECT_TRUE(group.Add(&r.setPressure[c], "SetColumn" + n + "Pressure"));
            EXPECT_TRUE(group.Add(&r.actualTemp[c], "Column" + n + "Temp"));
            EXPECT_TRUE(group.Add(&r.tcdPower[c], "SetTCDPowerColumn" + n));
        }
        // The checks of the caller tell what did not follow.
        (void)WaitUntil([&] {
            EXPECT_TRUE(group.Poll());
            return r.actualTemp[0] == r.setTemp[0] && r.actualTemp[1] == r.setTemp[1] &&
                   r.actualTemp[2] == r.setTemp[2];
        });
        return r;
    }

    TempDevice dev;
    AnalyserSim sim{{"--map", (SourceDir() / "data" / "Varian.csv").string()}};
    CAnalysisController controller{SimTimings()};
};

// Each phase of a bake-out run reaches the analyser by register name and type: the simulated
// analyser takes the set-points, its columns follow them, and the TCD power goes off for the
// bake-out and on again for the equilibration and after a run left early.
TEST_F(BakeOutAgainstAnalyser, EveryPhaseSetsTheAnalysersColumns)
{
    ControllerRegisters registers(controller);
    const ColumnSetPoints bake{{180.0, 160.0, 150.0}, {300000.0, 250000.0, 200000.0}};
    const ColumnSetPoints measure{{80.0, 70.0, 60.0}, {200000.0, 150000.0, 100000.0}};
    using Kind = BakeOutWrites::Kind;
    struct Case {
        Kind kind;
        const ColumnSetPoints& points;
        bool writesPressure;
        std::int32_t tcdPower;
    };
    // The cool-down writes temperatures only: the pressures stay at the bake-out's.
    const Case cases[] = {
        {Kind::BakeOut, bake, true, 0},          {Kind::CoolDown, measure, false, 0},
        {Kind::Equilibrate, measure, true, 255}, {Kind::BakeOut, bake, true, 0},
        {Kind::Restore, measure, true, 255},
    };
    const ColumnSetPoints* pressures = nullptr;
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(index++);
        EXPECT_TRUE(RunBakeOutWrites(registers, {c.kind, c.points}));
        if (c.writesPressure)
            pressures = &c.points;
        const ColumnReadings r = Read();
        for (int col = 0; col < 3; ++col) {
            EXPECT_EQ(r.setTemp[col], static_cast<float>(c.points.temperature[col]));
            EXPECT_EQ(r.actualTemp[col], static_cast<float>(c.points.temperature[col]));
            EXPECT_EQ(r.setPressure[col], static_cast<float>(pressures->pressure[col]));
            EXPECT_EQ(r.tcdPower[col], c.tcdPower);
        }
    }
}

} // namespace
