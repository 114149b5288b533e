#include "app/CControllerApp.h"

#include "core/Checksums.h"
#include "core/links/DsfgLink.h"
#include "core/links/ServiceLinks.h"
#include "core/log/DiagnosticLog.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/DeviceProfile.h"
#include "platform/files/Registry.h"
#include "tests/fieldio/modbus/ModbusTestPeers.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TempDevice.h"
#include "tests/support/WaitFor.h"
#include "ui/frame/CGcDlg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Collects the memory-trace texts (without " diff=...") as they are logged, while the result
// exists.
ScopedLogListener CollectTraces(std::vector<std::string>& traces)
{
    return ScopedLogListener(
        [](const LogEntry& e, void* user) {
            if (std::string(LogChannelName(e.channel)) == "TraceMem")
                static_cast<std::vector<std::string>*>(user)->push_back(
                    e.text.substr(0, e.text.find(" diff=")));
        },
        &traces);
}

// Records its stop in a shared list, as every interface object's Stop would run.
class FakeService : public ServiceObject {
public:
    FakeService(std::vector<std::string>& stops, std::string name)
        : m_stops(stops)
        , m_name(std::move(name))
    {
    }
    void Stop() override { m_stops.push_back(m_name); }

private:
    std::vector<std::string>& m_stops;
    std::string m_name;
};

// Runs start-up with the dialog already told to end, so the modal loop returns at once. The
// analyser link it starts dials this host.
void RunStartup(CControllerApp& app, const TempDevice& dev, CGcDlg& dlg)
{
    ASSERT_TRUE(dev.PointAnalyserAtLoopback());
    app.Configure(AppOptions{dev.Root(), false}, &dlg);
    dlg.EndModal();
    EXPECT_FALSE(app.InitInstance());
}

} // namespace

TEST(CControllerApp, DilSwitchesSetTheirVariablesAndTheFirewallRule)
{
    QtTestApp();
    struct Case {
        std::uint8_t dil;
        std::uint16_t expect;
    } cases[] = {{0x00, 1}, {0xE0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dil);
        TempDevice dev;
        std::ofstream(dev.Root() / "DIO1", std::ios::binary)
            << '\xff' << static_cast<char>(c.dil) << '\xff';
        CGcDlg dlg;
        CControllerApp app;
        RunStartup(app, dev, dlg);
        EXPECT_EQ(GetU16(Var::MzMode), c.expect);
        EXPECT_EQ(GetU16(Var::RemoteControl), c.expect);
        EXPECT_EQ(GetU16(Var::CpGeneration), c.expect);
        std::string key = "Comm\\Firewall\\Rules\\AllowInboundPort" +
                          std::to_string(GetU16(Var::RemoteControlPort));
        EXPECT_EQ(Registry::Instance().KeyExists(key), c.expect == 1);
        app.ExitInstance();
    }
}

TEST(CControllerApp, StartupPublishesChecksumsAndStartValues)
{
    QtTestApp();
    TempDevice dev;
    std::filesystem::create_directories(dev.Root() / "SDCard" / "Bin");
    std::ofstream(dev.Root() / "SDCard" / "Bin" / "GcStartup.cmd") << "gc.exe\r\n";
    // A fresh device in automatic mode starts with a calibration, which marks the streams'
    // values as calibrating as soon as the analysis controller runs; in stop mode the start
    // values stay.
    ASSERT_TRUE(dev.PointAnalyserAtLoopback());
    SetU16(Var::GCMode, 1);
    ASSERT_TRUE(VarDescriptor::Save(Desc(Var::GCMode)));
    SetI32(Var::DSfGStartCalib, 1);
    CGcDlg dlg;
    CControllerApp app;
    RunStartup(app, dev, dlg);
    ASSERT_EQ(GetU16(Var::GCMode), 1);
    std::string cmd = "gc.exe\r\n";
    EXPECT_EQ(static_cast<std::uint32_t>(GetI32(Var::GcStartupCRC)),
              Crc32({reinterpret_cast<const std::uint8_t*>(cmd.data()), cmd.size()}));
    EXPECT_EQ(GetI32(Var::DioCRC), 0); // missing file
    EXPECT_NE(GetI32(Var::SoftwareCRC32), 0);
    EXPECT_EQ(GetI32(Var::KernelCRC), 1111);
    EXPECT_EQ(GetI32(Var::BitsMeas_S4), 1);
    EXPECT_EQ(GetI32(Var::BitsRefgas), 1);
    EXPECT_EQ(GetI32(Var::DSfGStartCalib), 0);
    EXPECT_EQ(GetText(Var::CpIPAddress), "127.0.0.1");
    // The DSfG stack is set up and linked: the posting callers reach it until shut-down.
    {
        HeldDsfgStack dsfg;
        ASSERT_TRUE(dsfg);
        EXPECT_EQ(dsfg->sendCalibration(0, 4), 1);
    }
    app.ExitInstance();
    EXPECT_EQ(Links().dsfgStack, nullptr);
}

// Files holding secrets that an older version left open are closed by a start, whether or not it
// writes them: the variable files of the secrets' classes (NVars.bin holds the last code word
// entered and is not saved at start), the web password file while the web server is off, and the
// private signature key. The files without secrets keep their access.
TEST(CControllerApp, StartupClosesTheFilesHoldingSecrets)
{
    QtTestApp();
    TempDevice dev;
    {
        CGcDlg dlg;
        CControllerApp app;
        RunStartup(app, dev, dlg);
        app.ExitInstance();
    }
    SetU16(Var::InterfaceWebserver, 0);
    ASSERT_TRUE(VarDescriptor::Save(Desc(Var::InterfaceWebserver)));
    const std::pair<const char*, unsigned> files[] = {
        {"\\SDCard\\config\\BVars.bin", 0600u},     {"\\SDCard\\config\\EVars.bin", 0600u},
        {"\\SDCard\\config\\NVars.bin", 0600u},     {"\\SDCARD\\pwprotected", 0600u},
        {"\\SDCARD\\Signatur\\license.kvq", 0600u}, {"\\SDCARD\\Signatur\\debug.cfg", 0644u},
        {"\\SDCard\\config\\PVars.bin", 0644u},     {"\\SDCard\\config\\BVars.mac", 0644u},
    };
    for (const auto& [file, mode] : files) {
        const std::filesystem::path host = dev.Map(file);
        if (!std::filesystem::exists(host))
            std::ofstream(host) << "older version";
        ASSERT_EQ(::chmod(host.c_str(), 0644), 0) << host;
    }
    ASSERT_EQ(GetU16(Var::InterfaceWebserver), 0);
    CGcDlg dlg;
    CControllerApp app;
    RunStartup(app, dev, dlg);
    for (const auto& [file, mode] : files) {
        struct stat st {};
        ASSERT_EQ(::stat(dev.Map(file).c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 0777, mode) << file;
    }
    app.ExitInstance();
}

// A new analyser address reaches the running link without a restart: the analyser listens on
// another loopback address than the one the link starts with, and is dialled once the setting
// names it.
TEST(CControllerApp, AChangedAnalyserAddressReachesTheRunningLink)
{
    QtTestApp();
    TempDevice dev;
    mbtest::AnalyserSim sim({"--bind", "127.0.0.2"});
    ASSERT_TRUE(sim.Ready());
    std::ofstream(dev.Root() / "device.ini") << "[ports]\nanalyser_modbus = " << sim.Port() << "\n";
    auto connections = [&sim] {
        const std::string stats = sim.Command("stats"); // "ok connections N replies N"
        int n = -1;
        return std::sscanf(stats.c_str(), "ok connections %d", &n) == 1 ? n : -1;
    };
    CGcDlg dlg;
    CControllerApp app;
    RunStartup(app, dev, dlg);
    ASSERT_NE(app.m_pAnalysisController, nullptr);
    EXPECT_EQ(connections(), 0);

    std::string error;
    ASSERT_TRUE(VarDescriptor::SetText(Desc(Var::CpIPAddress), "127.0.0.2", true, &error)) << error;
    EXPECT_TRUE(WaitUntil([&] { return connections() >= 1; })) << connections();
    app.ExitInstance();
    DeviceProfile::Instance().Clear();
}

// A kill during a whole-file write leaves its temporary beside the file; the next start removes
// it from every folder the program writes such files into, the day folders of the stored runs
// included, and keeps the files that only look like one.
TEST(CControllerApp, StartupRemovesTheTemporariesOfInterruptedWrites)
{
    QtTestApp();
    TempDevice dev;
    const std::pair<const char*, const char*> files[] = {
        {"\\SDCard\\Data\\CP4900\\", "Chrom_0001.dat"},
        {"\\SDCard\\Data\\Errorlog\\", "ERRORLOG_20261216101500.txt"},
        {"\\SDCard\\Data\\ChromFlush\\", "F_20261216101500.pks"},
        {"\\SDCard\\Data\\Chrom\\20261216\\", "00_261216101500.pks"},
        {"\\SDCard\\Data\\Chrom\\20240305\\", "EVars.bin"},
        {"\\SDCard\\config\\", "Varian.csv"},
        {"\\SDCARD\\config\\", "usrmbl.csv"},
        {"\\SDCARD\\", "pwprotected"},
        {"\\SDCARD\\WWW\\", "index.html"},
        {"\\SDCARD\\htdocs\\", "badrequest.html"},
        {"\\SDCARD\\htdocs\\protected\\", "index.html"},
        {"\\SDCARD\\archives\\", "miw.txt"},
    };
    std::vector<std::filesystem::path> leftovers;
    std::vector<std::filesystem::path> lookalikes;
    for (const auto& [folder, file] : files) {
        const std::filesystem::path host = dev.Map(folder);
        std::filesystem::create_directories(host);
        leftovers.push_back(host / ("." + std::string(file) + ".tmpQ1w2E3"));
        lookalikes.push_back(host / ("." + std::string(file) + ".tmpQ1w2E"));
        lookalikes.push_back(host / (std::string(file) + ".tmpQ1w2E3"));
    }
    for (const auto& path : leftovers)
        std::ofstream(path) << "half a file";
    for (const auto& path : lookalikes)
        std::ofstream(path) << "kept";
    CGcDlg dlg;
    CControllerApp app;
    RunStartup(app, dev, dlg);
    for (const auto& path : leftovers)
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
    for (const auto& path : lookalikes)
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
    app.ExitInstance();
}

TEST(CControllerApp, ShutDownStopsObjectsInOrderWithTheirTraceLines)
{
    QtTestApp();
    TempDevice dev;
    CGcDlg dlg;
    CControllerApp app;
    RunStartup(app, dev, dlg);

    // The start-up made the analysis controller; it goes first ("Gc aus").
    EXPECT_NE(app.m_pAnalysisController, nullptr);
    std::vector<std::string> stops;
    auto make = [&](const char* name) { return std::make_unique<FakeService>(stops, name); };
    // The network services let go of the servers the fakes replace (the tick thread runs).
    NetworkServices::Objects objects = app.m_netServices.GetObjects();
    objects.rc = nullptr;
    objects.web = nullptr;
    objects.dhcp = nullptr;
    objects.modbusTcp = nullptr;
    app.m_netServices.SetObjects(objects);
    app.m_pRCServer = make("rc");
    app.m_pWebServer = make("web");
    app.m_pDhcpServer = make("dhcp");
    for (int i = 0; i < 3; ++i) {
        app.m_pModbusSerial[i] = make("serial");
        app.m_pModbusCan[i] = make("can");
        app.m_pKvqbus[i] = make("kvq");
    }
    app.m_pModbusTcp = make("tcp");
    app.m_pWago = make("wago");

    std::vector<std::string> traces;
    {
        ScopedLogListener listener = CollectTraces(traces);
        EXPECT_EQ(app.ExitInstance(), 0);
    }
    EXPECT_EQ(traces,
              (std::vector<std::string>{"Gc aus", "Webserver aus", "DHCPServer aus", "MbCOM5 aus",
                                        "MbCOM6 aus", "MbCOM7 aus", "MbTcpIp aus", "MbCan alle aus",
                                        "Wago aus", "KVQBus COM3 aus", "KVQBus COM4 aus",
                                        "KVQBus COM6 aus", "Dsfg aus", "Can aus"}));
    EXPECT_EQ(app.m_pAnalysisController, nullptr);
    EXPECT_EQ(stops,
              (std::vector<std::string>{"rc", "web", "dhcp", "serial", "serial", "serial", "tcp",
                                        "can", "can", "can", "wago", "kvq", "kvq", "kvq"}));
    EXPECT_EQ(app.m_pWebServer, nullptr);
    EXPECT_EQ(app.m_pModbusCan[2], nullptr);
}

TEST(CControllerApp, EarlyEndTracesOnlyTheAlwaysStoppedDrivers)
{
    QtTestApp();
    TempDevice dev;
    CControllerApp first;
    CGcDlg dlg1;
    RunStartup(first, dev, dlg1);

    // A second application object on the same device folder ends at once.
    CControllerApp second;
    CGcDlg dlg2;
    second.Configure(AppOptions{dev.Root(), false}, &dlg2);
    std::vector<std::string> traces;
    {
        ScopedLogListener listener = CollectTraces(traces);
        EXPECT_FALSE(second.InitInstance());
        EXPECT_EQ(second.StartExitCode(), CControllerApp::EXIT_ALREADY_RUNNING);
        EXPECT_FALSE(dlg2.IsWindow());
        EXPECT_TRUE(traces.empty());
        second.ExitInstance();
    }
    EXPECT_EQ(traces, (std::vector<std::string>{"MbCan alle aus", "Can aus"}));
    EXPECT_EQ(first.StartExitCode(), 0);
    first.ExitInstance();
}

TEST(CControllerApp, UnusableDeviceFolderEndsStartupWithItsOwnExitCode)
{
    QtTestApp();
    TempDevice dev;
    std::ofstream(dev.Root() / "file") << "not a folder";
    for (const auto& root : {dev.Root() / "file", dev.Root() / "file" / "device"}) {
        SCOPED_TRACE(root);
        CControllerApp app;
        CGcDlg dlg;
        app.Configure(AppOptions{root, false}, &dlg);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(app.InitInstance());
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(app.StartExitCode(), CControllerApp::EXIT_DEVICE_FOLDER_UNUSABLE);
        EXPECT_NE(err.find(root.string()), std::string::npos) << err;
        EXPECT_EQ(err.find("already running"), std::string::npos) << err;
        app.ExitInstance();
    }
}
