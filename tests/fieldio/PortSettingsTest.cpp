/*
 * Checks what applying port settings sends to the CAN I/O board and which port drivers it calls,
 * in which order. The fixture installs fake drivers that write to one shared call log, while the
 * frames are read back from the send queue. The tests change settings, trigger the work directly
 * or through change callbacks, and compare these records or the state the drivers end up in.
 * Reading either record empties it, so a comparison covers what happened since the previous read.
 * The fakes keep their running state between the steps of a test, so a wrong switching order on a
 * shared device shows up.
 */
#include "fieldio/PortSettings.h"

#include "core/links/DsfgLink.h"
#include "core/links/ServiceLinks.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "fieldio/can/CanIoBoard.h"
#include "fieldio/can/CanSend.h"
#include "platform/ServiceExecutor.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// What the port settings did, in order: driver calls as "name.Operation", frames to the board
// as "#number: payload bytes".
class CallLog {
public:
    void Add(const std::string& entry)
    {
        std::scoped_lock guard(m_lock);
        m_entries.push_back(entry);
    }
    // Hands out the entries and leaves an empty list under one lock, so an entry added from the
    // executor's thread lands either in this result or in the next one, never in both.
    std::vector<std::string> Take()
    {
        std::scoped_lock guard(m_lock);
        return std::exchange(m_entries, {});
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_entries;
};

// One device that only one driver at a time may hold, as a serial port opened "not shared".
struct ExclusiveDevice {
    std::string holder;
};

// A driver that runs while its port's ComMode is one of its modes; with a device it must hold it
// to run, and an open that finds the device held fails (the driver stays stopped).
class FakeDriver : public PortDriver {
public:
    FakeDriver(std::string name, CallLog& log, VarU16Id mode, std::vector<int> modes,
               ExclusiveDevice* device = nullptr)
        : m_name(std::move(name))
        , m_log(log)
        , m_mode(mode)
        , m_modes(std::move(modes))
        , m_device(device)
    {
    }
    // The call is logged before anything is decided, so an Update that changes nothing still
    // appears in the expected lists. A driver with an empty mode list never finds its mode and
    // therefore never runs.
    void Update() override
    {
        m_log.Add(m_name + ".Update");
        bool wanted = std::find(m_modes.begin(), m_modes.end(), GetU16(m_mode)) != m_modes.end();
        if (wanted && !m_running) {
            // Leaves m_running false and the holder unchanged. Nothing tries again until the next
            // Update, so the other driver must have released the device before this one is
            // updated.
            if (m_device && !m_device->holder.empty())
                return;
            if (m_device)
                m_device->holder = m_name;
            m_running = true;
        } else if (!wanted && m_running) {
            // No name check is needed: a driver with a device gets m_running only after entering
            // itself as holder, and the others stay out while the holder is set.
            if (m_device)
                m_device->holder.clear();
            m_running = false;
        }
    }
    void ConfigurePort() override { m_log.Add(m_name + ".ConfigurePort"); }
    void ApplySettings() override { m_log.Add(m_name + ".ApplySettings"); }
    void SetAddress() override { m_log.Add(m_name + ".SetAddress"); }
    bool Start() override
    {
        m_log.Add(m_name + ".Start");
        // Kept so that a test can tell whether the start ran on the thread that wrote the setting.
        m_startThread = std::this_thread::get_id();
        return true;
    }

    bool m_running = false;
    std::thread::id m_startThread;

private:
    std::string m_name;
    CallLog& m_log;
    VarU16Id m_mode;
    std::vector<int> m_modes;
    ExclusiveDevice* m_device;
};

class RecordingDsfgServices : public DsfgServices {
public:
    explicit RecordingDsfgServices(CallLog& log)
        : m_log(log)
    {
    }
    bool CheckDsfgAddresses(bool apply, int instance, char kind, int index, std::uint16_t,
                            std::string*) override
    {
        // The flag is promoted to int, so true is logged as 1: instance 0, kind G and index 0 give
        // "dsfg.CheckDsfgAddresses(1,0,G,0)". The two unnamed parameters leave no trace in the
        // log.
        m_log.Add("dsfg.CheckDsfgAddresses(" + std::to_string(apply) + "," +
                  std::to_string(instance) + "," + kind + "," + std::to_string(index) + ")");
        return true;
    }
    void SendDsfgPresetCrcs() override { m_log.Add("dsfg.SendDsfgPresetCrcs"); }
    void SendDsfgStartOfDay() override { m_log.Add("dsfg.SendDsfgStartOfDay"); }
    // From here on the overrides record nothing, so calls to them cannot disturb the expected
    // lists.
    void SendDsfgSecondTick() override {}
    void ClearDsfgSecondTickStarted() override {}
    int SignatureInit() override { return 0; }
    void CheckSignatureKeys() override {}
    bool GenerateSignatureKeys() override { return false; }
    void UpdateSignatureState() override {}
    void ClearRandomStatistics() override {}
    void SampleRandomStatistics() override {}
    void SignatureExit() override {}

private:
    CallLog& m_log;
};

class PortSettingsTest : public ::testing::Test {
protected:
    PortSettingsTest()
    {
        // The reset comes before the discarding read, so neither frames left in the queue earlier
        // nor any the reset might queue can reach a test's first comparison.
        ResetAllVarsToDefault();
        TakeFrames();
        PortDrivers d;
        d.modbusCan = {&m_can0, &m_can1, &m_can2};
        d.modbusSerial = {&m_serial4, &m_serial5, &m_serial6};
        // The position in these arrays is not the port number: the three Kvqbus entries belong to
        // ports 2, 3 and 5, the serial ones above to ports 4, 5 and 6.
        d.kvqbus = {&m_kvq2, &m_kvq3, &m_kvq5};
        d.wago = &m_wago;
        d.modbusTcp = &m_tcp;
        InstallPortDrivers(d);
    }
    ~PortSettingsTest() override
    {
        // The destructor body runs before the members are destroyed, so the installed pointers are
        // withdrawn while the fake drivers still exist.
        InstallPortDrivers({});
        TakeFrames();
    }

    // The frames queued for the board since the last call, each as "#number: bytes".
    static std::vector<std::string> TakeFrames()
    {
        std::vector<std::string> out;
        CanMessage msg;
        std::size_t queued;
        while (ProcessCanSendQueue().Pop(msg, queued)) {
            // The number is the identifier's distance from the base: base + 90 with the bytes 0 6
            // 0 1 becomes "#90: 0 6 0 1". The bytes are promoted to int, so they print as numbers
            // and not as characters.
            std::string text = "#" + std::to_string(msg.id - CAN_IO_ID_BASE) + ":";
            for (int i = 0; i < msg.length; ++i)
                text += " " + std::to_string(msg.data[i]);
            out.push_back(text);
        }
        return out;
    }

    static void Set(VarU16Id id, std::uint16_t value)
    {
        // A failed ASSERT leaves only this helper; the calling test carries on and is marked as
        // failed.
        ASSERT_TRUE(VarDescriptor::SetU16(Desc(id), value, true, nullptr));
    }

    TempDevice m_device;
    // The log and the shared device are declared before the drivers that refer to them, so they
    // are destroyed after them.
    CallLog m_log;
    ExclusiveDevice m_com3;
    FakeDriver m_can0{"can0", m_log, VarFamily::ComMode[0], {1, 2}};
    // The empty list keeps this slave stopped in whatever mode port 1 has; mode 1 of that port
    // belongs to m_wago.
    FakeDriver m_can1{"can1", m_log, VarFamily::ComMode[1], {}};
    FakeDriver m_can2{"can2", m_log, VarFamily::ComMode[2], {2, 3}};
    FakeDriver m_kvq2{"kvq2", m_log, VarFamily::ComMode[2], {4}};
    FakeDriver m_kvq3{"kvq3", m_log, VarFamily::ComMode[3], {2}};
    FakeDriver m_kvq5{"kvq5", m_log, VarFamily::ComMode[5], {3}, &m_com3};
    FakeDriver m_wago{"wago", m_log, VarFamily::ComMode[1], {1}};
    FakeDriver m_serial4{"serial4", m_log, VarFamily::ComMode[4], {1, 2}};
    FakeDriver m_serial5{"serial5", m_log, VarFamily::ComMode[5], {1, 2}, &m_com3};
    FakeDriver m_serial6{"serial6", m_log, VarFamily::ComMode[6], {1, 2}};
    FakeDriver m_tcp{"tcp", m_log, Var::InterfaceModbusTcpIp, {}};
};

} // namespace

TEST_F(PortSettingsTest, PortSettingsReachTheBoardAndTheDriversInOrder)
{
    struct Case {
        const char* name;
        int port;
        // Written to the port's variables before the call. The two lists below are the complete
        // expected records, so an empty list demands that nothing was sent or called.
        std::uint16_t baud, bits, mode;
        std::vector<std::string> frames;
        std::vector<std::string> calls;
    };
    // In the frames, port 2 appears as 3 and port 3 as 4, and port 2's mode is one lower: 4 is
    // sent as 3, and 2 as 1. Where two drivers share a port, the one being left is updated before
    // the one selected, and ConfigurePort follows last. The ports 4 and 6 cases with mode 0 expect
    // no ConfigurePort.
    const Case cases[] = {
        {"port 0 Modbus", 0, 6, 0, 1, {"#90: 0 6 0 1"}, {"can0.Update"}},
        {"port 1 coupler: the slave never runs",
         1,
         5,
         1,
         1,
         {"#90: 1 5 1 1"},
         {"can1.Update", "wago.Update"}},
        {"port 2 to Kvqbus: the slave goes first",
         2,
         6,
         0,
         4,
         {"#90: 3 6 0 3"},
         {"can2.Update", "kvq2.Update"}},
        {"port 2 to Modbus: the transmitter goes first",
         2,
         6,
         0,
         2,
         {"#90: 3 6 0 1"},
         {"kvq2.Update", "can2.Update"}},
        {"port 3 format", 3, 6, 7, 2, {"#90: 4 6 7 2"}, {"kvq3.Update"}},
        {"port 4 gets no divisor", 4, 9, 0, 2, {}, {"serial4.Update", "serial4.ConfigurePort"}},
        {"port 4 off", 4, 9, 0, 0, {}, {"serial4.Update"}},
        {"port 5 Kvqbus",
         5,
         3,
         0,
         3,
         {"#1100: 234 60 2 0"},
         {"serial5.Update", "kvq5.Update", "kvq5.ConfigurePort"}},
        {"port 5 Modbus",
         5,
         3,
         0,
         1,
         {"#1100: 234 60 2 0"},
         {"kvq5.Update", "serial5.Update", "serial5.ConfigurePort"}},
        {"port 6 off", 6, 5, 0, 0, {"#1110: 59 143 0 0"}, {"serial6.Update"}},
        {"no such port", 7, 6, 0, 1, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Port 7 gets no settings written; its number goes straight to the call, which must then
        // do nothing.
        if (c.port < 7) {
            SetU16(VarFamily::ComBaudrate[c.port], c.baud);
            SetU16(VarFamily::ComBits[c.port], c.bits);
            SetU16(VarFamily::ComMode[c.port], c.mode);
        }
        ApplyPortSettings(c.port);
        EXPECT_EQ(TakeFrames(), c.frames);
        EXPECT_EQ(m_log.Take(), c.calls);
    }
}

// Port 5's two drivers share "COM3:", which each opens not shared: whichever way the mode
// switches, the driver it selects ends up holding the device.
TEST_F(PortSettingsTest, Port5SwitchesBetweenSlaveAndTransmitterEveryWay)
{
    // Starting from off, the steps cover both directions between slave and transmitter, from slave
    // modes 1 and 2 alike, and passing through off.
    const std::pair<std::uint16_t, const char*> steps[] = {
        {1, "serial5"}, {3, "kvq5"}, {2, "serial5"}, {0, ""}, {3, "kvq5"}, {1, "serial5"},
    };
    for (const auto& [mode, holder] : steps) {
        SCOPED_TRACE("ComMode_5 " + std::to_string(mode));
        SetU16(VarFamily::ComMode[5], mode);
        // Step 1 to 3 shows why the order counts: serial5 must clear the holder first, then kvq5
        // enters itself. The other way round, kvq5 would find the device held and stay stopped,
        // and serial5 would then clear the holder, leaving it empty instead of "kvq5".
        ApplyPortSettings(5);
        EXPECT_EQ(m_com3.holder, holder);
        EXPECT_EQ(m_serial5.m_running, mode == 1 || mode == 2);
        EXPECT_EQ(m_kvq5.m_running, mode == 3);
    }
}

TEST_F(PortSettingsTest, ModbusAddressesAndSettingsReachTheirSlaves)
{
    struct Case {
        const char* name;
        bool address; // ApplyModbusAddress, else ApplyModbusSettings
        int port;
        std::uint16_t id; // ModbusID of the port first, when it has one
        std::vector<std::string> frames;
        std::vector<std::string> calls;
    };
    // 247 is sent and 248 is refused; the refusal must also keep the slave from being told. Port 5
    // has an address but no board frame, and the settings cases expect driver calls without
    // frames.
    const Case cases[] = {
        {"port 1 address", true, 1, 17, {"#641: 17"}, {"can1.ApplySettings", "wago.SetAddress"}},
        {"port 2 address on 643", true, 2, 247, {"#643: 247"}, {"can2.ApplySettings"}},
        {"an address the board refuses goes nowhere", true, 0, 248, {}, {}},
        {"port 5 address", true, 5, 9, {}, {"serial5.ApplySettings"}},
        {"port 3 has no address", true, 3, 0, {}, {}},
        {"port 1 settings", false, 1, 1, {}, {"can1.ApplySettings", "wago.SetAddress"}},
        {"port 6 settings", false, 6, 1, {}, {"serial6.ApplySettings"}},
        {"TCP settings", false, MODBUS_TCP_PORT, 0, {}, {"tcp.ApplySettings"}},
        {"port 3 settings", false, 3, 0, {}, {}},
    };
    // Indexed by port number. Port 3 has no ModbusID, so its entry merely fills the gap and the
    // loop below skips it.
    const VarU16Id ids[] = {Var::ModbusID_0, Var::ModbusID_1, Var::ModbusID_2, Var::ModbusID_2,
                            Var::ModbusID_4, Var::ModbusID_5, Var::ModbusID_6};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.port != 3 && c.port < 7)
            SetU16(ids[c.port], c.id);
        if (c.address)
            ApplyModbusAddress(c.port);
        else
            ApplyModbusSettings(c.port);
        EXPECT_EQ(TakeFrames(), c.frames);
        EXPECT_EQ(m_log.Take(), c.calls);
    }
}

TEST_F(PortSettingsTest, StartUpSendsTheBoardSettingsThenTheDsfgData)
{
    // Declared before the links that point to it, so the link ends before the recorder does.
    RecordingDsfgServices dsfg(m_log);
    ScopedLinks links([&](ServiceLinks& l) { l.dsfg = &dsfg; });
    SetU16(VarFamily::ComMode[2], 4);
    SetU16(Var::ModbusID_1, 33);
    SendStartupPortSettings();
    // Two values differ from the defaults to prove that current settings are sent: mode 4 of port
    // 2 arrives as 3, and address 33 goes out on 641.
    EXPECT_EQ(TakeFrames(), (std::vector<std::string>{
                                "#59: 0", "#45: 0 0", "#90: 0 6 0 0", "#90: 1 6 0 0",
                                "#90: 3 6 0 3", "#90: 4 6 0 0", "#640: 1", "#641: 33", "#643: 1"}));
    // The complete list holds DSFG calls alone, so sending the start-up settings must not touch
    // the port drivers.
    EXPECT_EQ(m_log.Take(),
              (std::vector<std::string>{"dsfg.CheckDsfgAddresses(1,0,G,0)",
                                        "dsfg.CheckDsfgAddresses(1,1,G,0)",
                                        "dsfg.SendDsfgPresetCrcs", "dsfg.SendDsfgStartOfDay"}));
}

// A written setting runs its work on the executor, after the writer's call returned, in the order
// the settings were written.
TEST_F(PortSettingsTest, ChangeCallbacksHandTheirWorkToTheExecutorInOrder)
{
    RegisterPortSettingsCallbacks();
    ServiceExecutor executor;
    ASSERT_TRUE(executor.Start());
    PortDrivers d = InstalledPortDrivers();
    d.executor = &executor;
    InstallPortDrivers(d);
    Event release;
    // Occupies the executor until the event is set, so the work posted by the writes below piles
    // up behind it and the log can be checked while still empty. The wait is bounded, so it ends
    // even if the event is never set.
    ASSERT_TRUE(executor.Post([&] { (void)release.Wait(10000); }));

    const auto writer = std::this_thread::get_id();
    Set(VarFamily::ComMode[5], 1);
    Set(Var::ModbusID_5, 12);
    Set(Var::ModbusTextMode_0, 1);
    Set(Var::ModbusTcpUserList, 1);
    Set(Var::InterfaceModbusTcpIp, 3);
    Set(VarFamily::ComBits[3], 2);
    EXPECT_TRUE(m_log.Take().empty()) << "work ran on the writer's thread";
    release.Set();
    ASSERT_TRUE(executor.WaitIdle(10000));
    // The first three calls come from the mode of port 5. After that the writes give one call
    // each, except that the TCP interface setting must lead to Start and not to ApplySettings.
    EXPECT_EQ(m_log.Take(),
              (std::vector<std::string>{"kvq5.Update", "serial5.Update", "serial5.ConfigurePort",
                                        "serial5.ApplySettings", "can0.ApplySettings",
                                        "tcp.ApplySettings", "tcp.Start", "kvq3.Update"}));
    EXPECT_NE(m_tcp.m_startThread, writer);
    // The executor is a local object, so it is stopped and its pointer withdrawn from the
    // installed drivers before it goes out of scope.
    executor.Stop();
    InstallPortDrivers({});
}
