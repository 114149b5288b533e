// The analyser link against peers on loopback: register writes and poll groups through the
// Modbus master, the controller's clock and method services and the settings that reach them.
#include "analysis/control/CAnalysisController.h"
#include "analysis/link/AnalyserClock.h"
#include "analysis/link/AnalyserLinkCallbacks.h"
#include "analysis/link/CModbusRegister.h"
#include "analysis/link/CModbusRegisterGroup.h"
#include "analysis/link/CModbusRegisterMap.h"
#include "analysis/link/DefaultRegisterMap.h"
#include "core/links/ServiceLinks.h"
#include "core/status/StatusCodes.h"
#include "core/text/LangText.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/DeviceProfile.h"
#include "tests/fieldio/modbus/ModbusTestPeers.h"
#include "tests/support/FakeDsfgStack.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <future>

using namespace mbtest;

namespace {

// The body a request is recorded with: unit 01, the function, then its data, all in hex.
std::string Body(int function, const std::string& data)
{
    char head[8];
    std::snprintf(head, sizeof head, "01%02x", function);
    return head + data;
}

// The recorded bodies without their transaction identifiers.
std::vector<std::string> Bodies(AnalyserSim& sim)
{
    std::vector<std::string> out;
    for (const auto& item : sim.RequestBodies())
        out.push_back(item.substr(item.find(':') + 1));
    return out;
}

// The recorded writes only: a poll cycle of the master may still read after a group's poll.
std::vector<std::string> Writes(AnalyserSim& sim)
{
    std::vector<std::string> out;
    for (auto& body : Bodies(sim))
        if (body.compare(0, 4, "0103") != 0 && body.compare(0, 4, "0104") != 0)
            out.push_back(body);
    return out;
}

std::string Hex(std::span<const std::uint16_t> words)
{
    std::string out;
    char w[8];
    for (auto v : words) {
        std::snprintf(w, sizeof w, "%04x", v);
        out += w;
    }
    return out;
}

// A master of the analyser link connected to port on 127.0.0.1.
struct Link {
    explicit Link(int port, const ModbusMasterTimings& timings = FastTimings())
        : master(timings)
    {
        EXPECT_TRUE(StartAt(master, "127.0.0.1", static_cast<std::uint32_t>(port)));
        client.SetMaster(&master);
    }
    ~Link()
    {
        master.Stop();
        client.Clear();
    }
    CModbusMaster master;
    CModbusMasterClient client;
};

void Change(VarU16Id id, std::uint16_t value)
{
    SetU16(id, value);
    Desc(id).OnChange()();
}

} // namespace

// Every write kind on the wire of the simulator, and the writes that send nothing.
TEST(AnalyserLink, WritesGoOutAsTheirRegisterTypesSay)
{
    AnalyserSim sim;
    ASSERT_TRUE(sim.Ready());
    Link link(sim.Port());
    struct Case {
        const char* what;
        CModbusRegister reg;
        bool integer;
        double value;
        bool result;
        std::string body; // empty: nothing sent
    };
    const Case cases[] = {
        {"command as function 5, 1 low byte first",
         {"StartGC", 100, RegisterType::UInt16, RegisterAccess::Write},
         true,
         1,
         true,
         Body(5, "00640100")},
        {"Int16 keeps the low 16 bits",
         {"I16", 101, RegisterType::Int16, RegisterAccess::Write},
         true,
         -2,
         true,
         Body(5, "0065feff")},
        {"Int32 high word first",
         {"I32", 300, RegisterType::Int32, RegisterAccess::Write},
         true,
         65538,
         true,
         Body(16, "012c00020400010002")},
        {"Float low word first",
         {"F", 310, RegisterType::Float, RegisterAccess::Write},
         false,
         1.0,
         true,
         Body(16, "0136000204"
                  "00003f80")},
        {"Double lowest word first",
         {"D", 320, RegisterType::Double, RegisterAccess::Write},
         false,
         2.0,
         true,
         Body(16, "014000040800000000"
                  "00004000")},
        {"real on Int16",
         {"I16", 101, RegisterType::Int16, RegisterAccess::Write},
         false,
         1.0,
         false,
         ""},
        {"integer on Float",
         {"F", 310, RegisterType::Float, RegisterAccess::Write},
         true,
         1,
         false,
         ""},
        {"integer on Text",
         {"T", 400, RegisterType::Text, RegisterAccess::Write},
         true,
         1,
         false,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(sim.Command("clear"), "ok");
        bool ok = c.integer ? c.reg.WriteInteger(link.master, static_cast<std::int32_t>(c.value))
                            : c.reg.WriteReal(link.master, c.value);
        EXPECT_EQ(ok, c.result);
        auto bodies = Bodies(sim);
        if (c.body.empty())
            EXPECT_TRUE(bodies.empty());
        else
            EXPECT_EQ(bodies, std::vector<std::string>{c.body});
    }
    // The simulator stores what a command write carries.
    EXPECT_EQ(sim.Command("get 100 1"), "ok 1");
    EXPECT_EQ(sim.Command("get 300 2"), "ok 1 2");
}

// A standard Modbus server refuses function 5 with 01 00 (only FF 00 and 00 00 are coil values):
// the write reports false. Its function-16 writes land as sent.
TEST(AnalyserLink, StandardServerRefusesTheCommandWriteAndTakesRegisterWrites)
{
    LibModbusServer server;
    Link link(server.Port());
    CModbusRegister command("StartGC", 100, RegisterType::UInt16, RegisterAccess::Write);
    CModbusRegister value("I32", 300, RegisterType::Int32, RegisterAccess::Write);
    EXPECT_FALSE(command.WriteInteger(link.master, 1));
    EXPECT_TRUE(value.WriteInteger(link.master, 0x00010002));
    EXPECT_EQ(server.Holding(300), 1);
    EXPECT_EQ(server.Holding(301), 2);
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].function, 5);
    EXPECT_EQ(requests[1].function, 16);
}

// A write waits for its reply only so long; a stopped master takes no write at all. The reply
// is held back 60 s and the master awaits it as long, so a write that ignored its short wait
// would take the 10-s default wait at least; the bounds lie far above what a busy machine adds
// to a 300-ms wait or an immediate answer, and below that default.
TEST(AnalyserLink, WriteWaitIsBoundedAndAStoppedMasterFailsAtOnce)
{
    static_assert(REGISTER_WRITE_WAIT_MS == 10000);
    AnalyserSim sim;
    ASSERT_TRUE(sim.Ready());
    ModbusMasterTimings patient = FastTimings();
    patient.receiveTimeoutMs = 60000;
    Link link(sim.Port(), patient);
    CModbusRegister reg("I32", 300, RegisterType::Int32, RegisterAccess::Write);
    ASSERT_EQ(sim.Command("fault delay 60000"), "ok");
    auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(reg.WriteInteger(link.master, 5, 300));
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 290ms);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);

    link.master.Stop();
    ASSERT_EQ(sim.Command("clear"), "ok");
    begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(reg.WriteInteger(link.master, 5));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
    EXPECT_TRUE(Bodies(sim).empty());
}

// A poll group decodes each value kind from the simulator's registers; a register of the wrong
// kind or unknown name is refused by Add.
TEST(AnalyserLink, PollGroupReadsEveryKind)
{
    TempDevice dev;
    std::filesystem::create_directories(dev.Map("\\SDCard\\config\\"));
    std::ofstream(dev.Map("\\SDCard\\config\\Map.csv"))
        << "State;200;1;UInt16;R\nSerial;201;2;Int32;R\nFw;203;2;Float;R\n"
           "Amb;205;4;Double;R\nName;20000;20;Text;R\n";
    CModbusRegisterMap map;
    ASSERT_TRUE(map.Load("Map.csv"));
    AnalyserSim sim;
    ASSERT_TRUE(sim.Ready());
    ASSERT_EQ(sim.Command("set 200 4 1 2 0 16320 0 0 0 16420"), "ok");
    ASSERT_EQ(sim.Command("set 20000 65 322 0 67"), "ok");
    Link link(sim.Port());
    std::atomic<bool> run{true};
    CModbusRegisterGroup group(link.client, map, run);
    std::int32_t state = -1, serial = -1;
    float firmware = 0;
    double ambient = 0, ambientAsDouble = 0;
    RegisterText name{};
    EXPECT_TRUE(group.Add(&state, "State"));
    EXPECT_TRUE(group.Add(&serial, "Serial"));
    EXPECT_TRUE(group.Add(&firmware, "Fw"));
    EXPECT_TRUE(group.Add(&ambient, "Amb"));
    EXPECT_TRUE(group.Add(&name, "Name"));
    EXPECT_FALSE(group.Add(&ambientAsDouble, "State"));
    EXPECT_FALSE(group.Add(&state, "Fw"));
    EXPECT_FALSE(group.Add(&state, "Missing"));
    EXPECT_EQ(group.Size(), 5u);
    EXPECT_EQ(group.RegisterTotal(), 29);
    ASSERT_TRUE(group.Poll());
    EXPECT_EQ(state, 4);
    EXPECT_EQ(serial, 65538);
    EXPECT_FLOAT_EQ(firmware, 1.5f);
    EXPECT_DOUBLE_EQ(ambient, 10.0);
    EXPECT_EQ(name[0], u'A');
    EXPECT_EQ(name[1], u'B');
    EXPECT_EQ(name[2], u'\0');
}

// The wait of a poll: an empty group completes after one step; a cleared run flag ends the wait
// as complete with nothing read; a silent analyser fails the poll after the limit, values kept.
TEST(AnalyserLink, PollWaitEndsByValidBlocksRunFlagOrLimit)
{
    TempDevice dev;
    std::filesystem::create_directories(dev.Map("\\SDCard\\config\\"));
    std::ofstream(dev.Map("\\SDCard\\config\\Map.csv")) << "State;200;1;UInt16;R\n";
    CModbusRegisterMap map;
    ASSERT_TRUE(map.Load("Map.csv"));
    // Nothing listens on port 1 of loopback: every connect is refused.
    CModbusMaster master(FastTimings());
    ASSERT_TRUE(StartAt(master, "127.0.0.1", 1));
    CModbusMasterClient client;
    client.SetMaster(&master);

    // The wait counts its steps rather than reading a clock, so a busy machine stretches it
    // (twice its length has been seen); only a lower bound is exact. The results tell the three
    // ends apart: true from a wait cut short, false from one that ran to its limit. The upper
    // bounds only ask for an end well before the limit, or for any end at all.
    constexpr auto limit = std::chrono::milliseconds(REGISTER_POLL_LIMIT_MS);
    std::atomic<bool> run{true};
    CModbusRegisterGroup empty(client, map, run);
    auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(empty.Poll());
    auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(took, std::chrono::milliseconds(REGISTER_POLL_STEP_MS));
    EXPECT_LT(took, limit);

    std::int32_t state = 77;
    CModbusRegisterGroup group(client, map, run);
    ASSERT_TRUE(group.Add(&state, "State"));
    begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(group.Poll());
    took = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(took, limit);
    EXPECT_LT(took, 12 * limit);
    EXPECT_EQ(state, 77);

    auto stopper = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(300ms);
        run = false;
    });
    begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(group.Poll());
    EXPECT_LT(std::chrono::steady_clock::now() - begin, limit);
    EXPECT_EQ(state, 77);
    stopper.get();
    master.Stop();
    client.Clear();
}

namespace {

// A started controller on a fresh device folder with the program's register map, pointed at the
// simulator through CpIPAddress and the device profile's port.
struct ControllerFixture : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(sim.Ready());
        ASSERT_TRUE(InstallDefaultRegisterMap());
        std::ofstream(dev.Root() / "device.ini")
            << "[ports]\nanalyser_modbus = " << sim.Port() << "\n";
        ASSERT_TRUE(DeviceProfile::Instance().Load(dev.Root() / "device.ini"));
        SetText(Var::CpIPAddress, "127.0.0.1");
        ASSERT_TRUE(controller.Start());
        RegisterAnalyserLinkCallbacks(
            {[this](const std::string& a, std::uint32_t p) { controller.SetAnalyzerAddress(a, p); },
             [this] { return controller.SendCp4900MethodParameters(); }});
        // A poll of one register proves the link up. The master clears its link error only at
        // the end of its read cycle, on its own thread, after the poll has its reply.
        std::atomic<bool> run{true};
        CModbusRegisterGroup group(*controller.Client(), *controller.RegisterMap(), run);
        std::int32_t state = 0;
        ASSERT_TRUE(group.Add(&state, "InstrumentState"));
        ASSERT_TRUE(group.Poll());
        ASSERT_TRUE(WaitUntil([this] { return controller.Master()->CommError() == 0; }));
        ASSERT_EQ(sim.Command("clear"), "ok");
    }
    void TearDown() override
    {
        controller.Stop();
        RegisterAnalyserLinkCallbacks({});
        DeviceProfile::Instance().Clear();
        ResetStatusTables();
    }

    TempDevice dev;
    AnalyserSim sim;
    // The link's services only: no cycle polls or writes beside them.
    CAnalysisController controller{SimTimings(), CAnalysisController::Cycling::ByCaller};
};

} // namespace

TEST_F(ControllerFixture, ClockSyncIsOneWriteOfTwelveWordsFrom1050)
{
    LogFollower time("Time");
    SetU16(Var::AnalyzerTimeSync, 0);
    controller.SyncAnalyserClock();
    EXPECT_TRUE(Writes(sim).empty());
    EXPECT_TRUE(time.Lines().empty());

    SetU16(Var::AnalyzerTimeSync, 1);
    AnalyserClockFrame before = AnalyserClockWordsNow();
    controller.SyncAnalyserClock();
    AnalyserClockFrame after = AnalyserClockWordsNow();
    auto bodies = Writes(sim);
    ASSERT_EQ(bodies.size(), 1u);
    // Function 16 from 1050 (041a), 12 registers, 24 bytes, then the frame of the moment.
    const std::string head = Body(16, "041a000c18");
    EXPECT_TRUE(bodies[0] == head + Hex(before) || bodies[0] == head + Hex(after)) << bodies[0];
    EXPECT_EQ(before[0], 0);
    EXPECT_EQ(time.Lines(), std::vector<std::string>{GetLangText(959)});
}

// A download belongs to no stream: whether it went through or failed, its status is raised for
// every stream and the bus is told of it for each of the four.
TEST_F(ControllerFixture, MethodDownloadWritesOnlyTheAnalysersOwnMethod)
{
    struct Case {
        const char* what;
        std::int32_t stored;
        std::int32_t analyser;
        int writes;
        int status;
    };
    const Case cases[] = {
        {"no stored method, analyser serial 0 too", 0, 0, 0, Status::SetMethodFailed},
        {"method of another analyser", 4711, 4712, 0, Status::SetMethodFailed},
        {"method of this analyser", 4711, 4711, 9, Status::SetMethodOk},
    };
    DsfgEventRecorder dsfg;
    ScopedLinks links([&](ServiceLinks& l) { l.dsfgStack = &dsfg; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(sim.Command("clear"), "ok");
        ResetStatusTables();
        dsfg.Clear();
        SetI32(Var::MessMethCpSerNo, c.stored);
        SetI32(Var::CpSerialNumber, c.analyser);
        Change(Var::MessMethDownload, 1);
        EXPECT_EQ(Writes(sim).size(), static_cast<std::size_t>(c.writes));
        EXPECT_TRUE(IsStatusActive(c.status));
        EXPECT_FALSE(IsStatusActive(c.status == Status::SetMethodOk ? Status::SetMethodFailed
                                                                    : Status::SetMethodOk));
        EXPECT_EQ(GetU16(Var::MessMethDownload), 0);
        // What the bus was told of the download's codes (kind, stream, flag, event number).
        std::vector<std::string> told, expected;
        for (const DsfgEvent& e : dsfg.Events())
            if (e.event == GetStatusEventNumber(Status::SetMethodOk) ||
                e.event == GetStatusEventNumber(Status::SetMethodFailed))
                told.push_back(std::string(1, e.kind) + " stream " + std::to_string(e.stream) +
                               " flag " + std::to_string(e.flag) + " event " +
                               std::to_string(e.event));
        for (int stream = 0; stream < 4; ++stream) {
            EXPECT_EQ(IsStatusFlagSet(c.status, stream), 1) << "stream " << stream;
            expected.push_back("A stream " + std::to_string(stream) + " flag 1 event " +
                               std::to_string(GetStatusEventNumber(c.status)));
        }
        EXPECT_EQ(told, expected);
    }
}

// Writes by register name (the bake-out's set-points): each a write of its register's kind; a
// name the map does not hold sends nothing.
TEST_F(ControllerFixture, RegisterWritesByName)
{
    struct Case {
        const char* name;
        double value;
        bool integer;
        bool written;
    };
    const Case cases[] = {
        {"SetColumn1Temp", 180.0, false, true},  {"SetColumn3Pressure", 150.0, false, true},
        {"SetTCDPowerColumn2", 255, true, true}, {"SetTCDPowerColumn2", 0, true, true},
        {"SetColumn4Temp", 1.0, false, false},   {"setcolumn1temp", 1.0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(sim.Command("clear"), "ok");
        EXPECT_EQ(controller.WriteRegister(c.name, c.value, c.integer), c.written);
        EXPECT_EQ(Writes(sim).size(), c.written ? 1u : 0u);
    }
    controller.Stop();
    EXPECT_FALSE(controller.WriteRegister("SetColumn1Temp", 1.0, false));
}

// Upload then download keeps the analyser's set values: the pressures are read as register /
// 100000 and written back as value x 100000.
TEST_F(ControllerFixture, MethodUploadThenDownloadKeepsTheAnalysersValues)
{
    SetI32(Var::CpSerialNumber, 31);
    const float temps[3] = {80.0f, 95.5f, 60.0f};
    const float pressures[3] = {2.0f, 1.75f, 0.8f};
    const VarF32Id tempVars[3] = {Var::SetColumnTemp_0, Var::SetColumnTemp_1, Var::SetColumnTemp_2};
    const VarF32Id pressureVars[3] = {Var::SetColumnPressure_0, Var::SetColumnPressure_1,
                                      Var::SetColumnPressure_2};
    for (int i = 0; i < 3; ++i) {
        SetF32(tempVars[i], temps[i]);
        SetF32(pressureVars[i], pressures[i]);
    }
    Change(Var::MessMethUpload, 1);
    EXPECT_EQ(GetU16(Var::MessMethUpload), 0);
    EXPECT_EQ(GetI32(Var::MessMethCpSerNo), 31);
    Change(Var::MessMethDownload, 1);
    EXPECT_TRUE(IsStatusActive(Status::SetMethodOk));
    const CModbusRegisterMap& map = *controller.RegisterMap();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        for (auto [name, expected] :
             {std::pair{"SetColumn" + std::to_string(i + 1) + "Temp", double(temps[i])},
              std::pair{"SetColumn" + std::to_string(i + 1) + "Pressure",
                        double(pressures[i]) * 100000.0}}) {
            const CModbusRegister* reg = map.Find(name);
            ASSERT_NE(reg, nullptr) << name;
            unsigned lo = 0, hi = 0;
            std::string answer = sim.Command("get " + std::to_string(reg->Address()) + " 2");
            ASSERT_EQ(std::sscanf(answer.c_str(), "ok %u %u", &lo, &hi), 2) << answer;
            const std::uint16_t words[2] = {static_cast<std::uint16_t>(lo),
                                            static_cast<std::uint16_t>(hi)};
            double value = 0;
            ASSERT_TRUE(reg->ReadDouble(words, value));
            EXPECT_NEAR(value, expected, 0.5) << name;
        }
        std::string power = sim.Command(
            "get " +
            std::to_string(map.Find("SetTCDPowerColumn" + std::to_string(i + 1))->Address()) +
            " 1");
        EXPECT_EQ(power, "ok 1");
    }
}

// CpIPAddress moves the link through its change callback and keeps its validator.
TEST_F(ControllerFixture, AddressSettingMovesTheLinkAndKeepsItsValidator)
{
    const VarDescriptor& var = Desc(Var::CpIPAddress);
    std::string error;
    // Written as a trusted source writes it: past the access levels, through the validator.
    EXPECT_FALSE(VarDescriptor::SetText(var, "1.2.3", true, &error));
    EXPECT_EQ(error, GetLangText(939));
    // 127.0.0.2 has no analyser: the link goes down; back at 127.0.0.1 it comes up again.
    ASSERT_TRUE(VarDescriptor::SetText(var, "127.0.0.2", true, &error)) << error;
    ASSERT_TRUE(WaitUntil([&] { return controller.Master()->CommError() == 1; }, 5s));
    std::atomic<bool> run{true};
    CModbusRegisterGroup group(*controller.Client(), *controller.RegisterMap(), run);
    std::int32_t state = 0;
    ASSERT_TRUE(group.Add(&state, "InstrumentState"));
    EXPECT_FALSE(group.Poll());
    ASSERT_TRUE(VarDescriptor::SetText(var, "127.0.0.1", true, &error)) << error;
    EXPECT_TRUE(group.Poll());
}

// Stop closes the write gate: a download under way returns soon, later writes send nothing.
TEST_F(ControllerFixture, StopEndsWritesUnderWayAndQueuesNoneAfter)
{
    SetI32(Var::MessMethCpSerNo, 9);
    SetI32(Var::CpSerialNumber, 9);
    // Two delayed replies: a read of the master's last poll cycle may still come first and take
    // one, and the download's first write then waits behind it and takes the other.
    ASSERT_EQ(sim.Command("fault delay 8000 2"), "ok");
    auto download =
        std::async(std::launch::async, [&] { return controller.SendCp4900MethodParameters(); });
    ASSERT_TRUE(WaitUntil([&] { return !Writes(sim).empty(); }, 20s));
    auto begin = std::chrono::steady_clock::now();
    controller.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
    EXPECT_FALSE(download.get());
    ASSERT_EQ(sim.Command("clear"), "ok");
    EXPECT_FALSE(controller.SendCp4900MethodParameters());
    SetU16(Var::AnalyzerTimeSync, 1);
    controller.SyncAnalyserClock();
    controller.SetAnalyzerAddress("127.0.0.1", 1);
    EXPECT_EQ(controller.Master(), nullptr);
    EXPECT_TRUE(Writes(sim).empty());
}

// The simulator as the analyser (it reads the program's register map): the controller's map
// decodes what it serves, and the clock setting moves the analyser's clock to the controller's.
TEST(AnalyserLink, ControllerAndAnalyserSimulatorShareTheMapAndTheClock)
{
    TempDevice dev;
    ASSERT_TRUE(InstallDefaultRegisterMap());
    const std::string mapFile = (SourceDir() / "data" / "Varian.csv").string();
    AnalyserSim sim(
        {"--map", mapFile, "--ftp-port", "0", "--firmware", "2.35", "--serial", "4321"});
    ASSERT_TRUE(sim.Ready());
    std::ofstream(dev.Root() / "device.ini") << "[ports]\nanalyser_modbus = " << sim.Port() << "\n";
    ASSERT_TRUE(DeviceProfile::Instance().Load(dev.Root() / "device.ini"));
    SetText(Var::CpIPAddress, "127.0.0.1");
    LogFollower masterLog(CHANNEL);
    CAnalysisController controller(SimTimings(), CAnalysisController::Cycling::ByCaller);
    ASSERT_TRUE(controller.Start());

    std::atomic<bool> run{true};
    CModbusRegisterGroup group(*controller.Client(), *controller.RegisterMap(), run);
    float firmware = 0;
    std::int32_t serial = 0;
    ASSERT_TRUE(group.Add(&firmware, "MPUFirmware"));
    ASSERT_TRUE(group.Add(&serial, "SerialNumber"));
    // The simulator may still be busy preparing its first run on a loaded machine; the
    // controller polls again each second too.
    bool polled = false;
    for (int attempt = 0; attempt < 6 && !polled; ++attempt)
        polled = group.Poll();
    ASSERT_TRUE(polled) << ::testing::PrintToString(masterLog.Lines()) << sim.Command("stats");
    EXPECT_FLOAT_EQ(firmware, 2.35f);
    EXPECT_EQ(serial, 4321);

    ASSERT_EQ(sim.Command("clock 2020-01-01 00:00:00"), "ok");
    SetU16(Var::AnalyzerTimeSync, 1);
    // The analyser's clock runs on from the setting: read back, it lies between the controller's
    // clock before the setting and after the read, however long a busy machine takes between.
    const AnalyserClockFrame before = AnalyserClockWordsNow();
    controller.SyncAnalyserClock();
    int year, month, day, hour, minute, second;
    std::string status = sim.Command("status");
    const AnalyserClockFrame after = AnalyserClockWordsNow();
    auto at = status.find("clock ");
    ASSERT_NE(at, std::string::npos) << status;
    ASSERT_EQ(std::sscanf(status.c_str() + at, "clock %d-%d-%dT%d:%d:%d", &year, &month, &day,
                          &hour, &minute, &second),
              6)
        << status;
    auto seconds = [](int y, int mo, int d, int h, int mi, int se) {
        std::tm t{};
        t.tm_year = y - 1900;
        t.tm_mon = mo - 1;
        t.tm_mday = d;
        t.tm_hour = h;
        t.tm_min = mi;
        t.tm_sec = se;
        return timegm(&t);
    };
    auto frameSeconds = [&](const AnalyserClockFrame& f) {
        return seconds(f[1], f[3], f[5], f[7], f[9], f[11]);
    };
    const std::time_t analyser = seconds(year, month, day, hour, minute, second);
    EXPECT_GE(analyser, frameSeconds(before) - 1) << status;
    EXPECT_LE(analyser, frameSeconds(after) + 1) << status;
    controller.Stop();
    DeviceProfile::Instance().Clear();
}
