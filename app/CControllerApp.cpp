#include "app/CControllerApp.h"

#include "analysis/calc/CalculationCallbacks.h"
#include "analysis/calc/TestGas.h"
#include "analysis/control/CAnalysisController.h"
#include "analysis/control/ControllerServices.h"
#include "analysis/link/AnalyserLinkCallbacks.h"
#include "analysis/link/DefaultRegisterMap.h"
#include "analysis/runs/ResultFolders.h"
#include "app/FirewallRule.h"
#include "app/InterruptedWrites.h"
#include "app/RemoteControlCallbacks.h"
#include "app/SettingCallbacks.h"
#include "app/TickThread.h"
#include "app/UiCallbacks.h"
#include "core/Checksums.h"
#include "core/SystemHelpers.h"
#include "core/links/NetLink.h"
#include "core/links/ServiceLinks.h"
#include "core/links/UiBridge.h"
#include "core/log/CountedLog.h"
#include "core/log/DiagnosticLog.h"
#include "core/status/IoBoardState.h"
#include "core/status/StatusCodes.h"
#include "core/time/TimeCallbacks.h"
#include "core/time/TimeConversion.h"
#include "core/time/TimeVariables.h"
#include "core/time/TimeZoneSelection.h"
#include "core/vars/IpAddressValidator.h"
#include "core/vars/VarAccessCallbacks.h"
#include "core/vars/VarBlockChecksums.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarFiles.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "dsfg/bus/C_CANInterface.h"
#include "dsfg/dfue/C_DSfGDfue.h"
#include "dsfg/signature/DsfgSignatureHook.h"
#include "dsfg/stack/C_DSfGApi.h"
#include "dsfg/stack/DsfgProductParts.h"
#include "fieldio/CKvqbusPort.h"
#include "fieldio/CWagoPort.h"
#include "fieldio/KvqbusWagoCallbacks.h"
#include "fieldio/PortSettings.h"
#include "fieldio/can/CCanDriver.h"
#include "fieldio/can/CanIoBoard.h"
#include "fieldio/can/CanIoLinks.h"
#include "fieldio/modbus/CModbusSlaveCan.h"
#include "fieldio/modbus/CModbusSlaveSerial.h"
#include "fieldio/modbus/CModbusSlaveTcp.h"
#include "net/dhcp/CDhcpServer.h"
#include "net/rc/CRCServer.h"
#include "net/web/CWebServer.h"
#include "net/web/WebAccess.h"
#include "net/web/WebStaticPages.h"
#include "platform/Clock.h"
#include "platform/DeviceProfile.h"
#include "platform/DilSwitches.h"
#include "platform/HostHooks.h"
#include "platform/PlatformLog.h"
#include "platform/SystemInfo.h"
#include "platform/files/DevicePath.h"
#include "platform/files/FileStore.h"
#include "platform/files/Registry.h"
#include "results/ArchiveSet.h"
#include "results/CEventLog.h"
#include "results/CParamLog.h"
#include "results/Logs.h"
#include "results/PeriodAverages.h"
#include "results/UserArchiveCallbacks.h"
#include "ui/frame/CGcDlg.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>

#include <chrono>
#include <iostream>
#include <thread>

CControllerApp theApp;

namespace {

constexpr std::uint32_t KERNEL_CRC_UNAVAILABLE = 1111;

// The clock's view of the variable database.
VarDbTimeVariables g_timeVariables;
// The I/O board as the variable files and the status codes reach it.
CanIoLinks g_canIoLinks;

int GcChannel()
{
    static const int channel = LogChannel("Gc");
    return channel;
}

void PlatformLogToDiagnosticLog(const char* channel, const std::string& text)
{
    LogText(LogChannel(channel), text);
}

// Stops and deletes one interface object, then writes its memory-trace line.
template <class T> void StopAndDelete(std::unique_ptr<T>& object, const char* trace)
{
    if (!object)
        return;
    object->Stop();
    object.reset();
    if (trace)
        TraceMem(trace);
}

// The settings' callbacks reach the interface objects through the application's forwarders.
SettingServices ServicesOf(CControllerApp& app)
{
    SettingServices services;
    services.analyserLink = {[&app](const std::string& address, std::uint32_t port) {
                                 app.SetAnalyzerAddress(address, port);
                             },
                             [&app] { return app.SendAnalyzerMethod(); }};
    services.runState = {[&app] { app.ApplyValveOutputs(); },
                         [&app] { app.ComputeNextCalibrationTime(); }};
    services.calculateTestGas = [&app] { app.CalculateTestGas(); };
    return services;
}

} // namespace

CControllerApp::CControllerApp()
{
    // No reply of the I/O board yet.
    g_ioParameter11 = IO_PARAMETER11_NO_REPLY;
}

CControllerApp::~CControllerApp()
{
    StopTickThread();
    UnlinkServices();
}

void CControllerApp::Configure(const AppOptions& options, CGcDlg* dialog)
{
    m_options = options;
    m_dialog = dialog;
    if (m_dialog) {
        m_dialog->SetIdleHandler([this](int count) { return OnIdle(count); });
        m_dialog->SetNewChromatogramSource(
            [this](int& stream, std::string& path) { GetNewChromatogram(stream, path); });
    }
}

bool CControllerApp::InitInstance()
{
    // 1. Base initialisation.
    m_bTaskBarHidden = false;
    SetLogMirror(m_options.logMirror);

    // 2. Single instance.
    m_startExitCode = LockDeviceFolder();
    if (m_startExitCode != 0)
        return false;
    OpenDeviceFolder();
    // Status changes from here on reach the event log (kept until it is open).
    LinkServices();
    RegisterSettingCallbacks(ServicesOf(*this));

    // 3. DIL switches.
    ReadHardwareOptions();
    // 4. Sockets need no start-up on this platform.
    // 5. Task bar.
    KillTaskBar();
    // 6. Event and parameter log.
    OpenLogs();
    // 7. Variables: defaults, then the variable files.
    LoadAllVariables();
    // The temporaries of whole-file writes that a kill cut off, while nothing writes yet.
    RemoveInterruptedWrites();
    // The variable files and the signature keys close their own; the web password file is
    // closed whether or not the web server starts.
    ClosePasswordFile();
    // The settings derived from loaded choices (reference conditions, units) follow them in the
    // analysis controller's first cycle.
    // 8. Calibration block and block checks from the I/O board; the requests wait in the send
    // queue until the CAN driver runs.
    (void)CanIoRequestCalibration();
    RequestEBlockCheck();
    RequestBBlockCheck();
    // 9. Adapter addresses.
    TheNetServices().ReadAdapterAddresses();
    TheNetServices().WriteAdapterAddresses();
    // 10. Time variables.
    InitTimeVariables();
    // 11. Firewall rule of the remote-display port.
    ApplyFirewallRule();
    // 12. Display contrast.
    HostHooks::ApplyDisplayContrast(GetU16(Var::DisplayContrast));
    // 13. Kernel checksum.
    ReadKernelChecksum();
    // 14. Per-group checksums of the E values.
    UpdateBlockCrcs();
    // 15. Checksums of the program and its two companion files.
    ComputeFileChecksums();
    // 16. DSfG request and answer variables.
    SetDsfgStartValues();
    // 17. Data-signature module.
    TheDsfgServices().ClearRandomStatistics();
    TheDsfgServices().SignatureInit();
    TheDsfgServices().CheckSignatureKeys();
    // 18. CAN driver.
    StartCanDriver();
    // 19. The Modbus slaves on the I/O-board channels.
    CreateCanSlaves();
    // 20. Telegram transmitters on the I/O board's channels 2 and 3.
    StartKvqbusCanPorts();
    // 21. The Modbus slaves on "COM2:" and "COM1:".
    CreateSerialSlave(4, "COM2:", "Modbus (COM5 WinCE-2)");
    CreateSerialSlave(6, "COM1:", "Modbus (COM7 WinCE-1)");
    // 22. The Modbus TCP slave.
    CreateTcpSlave();
    // 23. Fieldbus coupler driver.
    StartWagoDriver();
    // 24. Archives; a store that the end of the last run cut off is completed first, then run
    // files that a kill left before their store began are named.
    OpenAllArchives();
    FinishCutOffStores();
    LogRunFilesNotArchived();
    // 25. The DSfG stack.
    InitDsfgStack();
    // 26. Port 5 ("COM3:"): its Modbus slave and its telegram transmitter; the port settings
    // decide which of them holds the port.
    CreateSerialSlave(5, "COM3:", "Modbus (COM6 WinCE-3)");
    StartKvqbusComPort();
    // 27. The analysis controller; it reads its register map, and a fresh device gets the
    // program's own.
    (void)InstallDefaultRegisterMap();
    StartAnalysisController();
    // 28. Web server; a fresh device gets the program's static pages first.
    StartWebServer();
    // 29. DHCP server; its settings start it.
    CreateDhcpServer();
    // 30. Remote-display server.
    CreateRemoteControlServer();
    // 31. Port and board settings once more, with the CAN driver running.
    SendStartupPortSettings();
    // From here on settings changes start and stop drivers on the service executor.
    StartServiceExecutor();

    // 32. Tick thread.
    StartTickThread();
    // 33. Task bar hidden.
    m_bTaskBarHidden = HostHooks::HideTaskBar();
    // 34. The top-level dialog runs modally.
    m_pMainWnd = m_dialog;
    LogPrintf(GcChannel(), "GC started on device folder \"%s\"", m_options.root.c_str());
    if (m_pMainWnd && !m_stopRequested.load())
        m_pMainWnd->DoModal();
    // 35.
    return false;
}

int CControllerApp::ExitInstance()
{
    // The tick thread uses the remote-display server, the DSfG stack and the adapter routines:
    // stop and join it before any of them goes; a running time-server query ends at once.
    m_netServices.CancelQueries();
    StopTickThread();
    // No settings change starts or stops a driver any more: the drivers go next, and the port
    // settings let go of them first (the stopped executor stays installed and drops changes).
    StopServiceExecutor();
    m_portDrivers = PortDrivers{};
    m_portDrivers.executor = m_pServiceExecutor.get();
    InstallPortDrivers(m_portDrivers);

    StopAnalysisController();
    // No store or check follows: the open periods are kept with the second of the stop.
    StopPeriodAverages();
    InstallRemoteControlServer(nullptr);
    {
        NetworkServices::Objects objects = m_netServices.GetObjects();
        objects.rc = nullptr;
        m_netServices.SetObjects(objects);
    }
    StopAndDelete(m_pRCServer, nullptr);
    // No settings change reaches the web server, the DHCP server or the Modbus TCP slave once
    // they go.
    NetworkServices::Objects objects = m_netServices.GetObjects();
    objects.web = nullptr;
    objects.dhcp = nullptr;
    objects.modbusTcp = nullptr;
    m_netServices.SetObjects(objects);
    StopAndDelete(m_pWebServer, "Webserver aus\n");
    StopAndDelete(m_pDhcpServer, "DHCPServer aus\n");
    const char* serialTraces[3] = {"MbCOM5 aus\n", "MbCOM6 aus\n", "MbCOM7 aus\n"};
    for (std::size_t i = 0; i < m_pModbusSerial.size(); ++i)
        StopAndDelete(m_pModbusSerial[i], serialTraces[i]);
    StopAndDelete(m_pModbusTcp, "MbTcpIp aus\n");
    for (auto& slave : m_pModbusCan)
        StopAndDelete(slave, nullptr);
    TraceMem("MbCan alle aus\n");
    // The port settings let go of the drivers before they go.
    PortDrivers drivers = InstalledPortDrivers();
    drivers.wago = nullptr;
    drivers.kvqbus = {};
    InstallPortDrivers(drivers);
    StopAndDelete(m_pWago, "Wago aus\n");
    const char* kvqTraces[3] = {"KVQBus COM3 aus\n", "KVQBus COM4 aus\n", "KVQBus COM6 aus\n"};
    for (std::size_t i = 0; i < m_pKvqbus.size(); ++i)
        StopAndDelete(m_pKvqbus[i], kvqTraces[i]);
    if (m_pDsfg) {
        UnlinkDsfgStack();
        m_pDsfg->closeArchiveFiles();
        m_pDsfg->Exit();
        m_pDsfg.reset();
        TraceMem("Dsfg aus\n");
    }
    // The CAN driver stops whether or not it ran.
    if (m_pCanDriver) {
        m_pCanDriver->Stop();
        m_pCanDriver.reset();
    }
    TraceMem("Can aus\n");
    // Nothing that counts peer-caused lines runs any more, and no tick follows: the counts of the
    // last minute reach the log now.
    FlushCountedLogsNow();
    m_portDrivers = {};
    InstallPortDrivers(m_portDrivers);
    m_netServices.SetObjects({});
    m_pServiceExecutor.reset();
    if (m_bTaskBarHidden)
        HostHooks::ShowTaskBar();
    ClearLogQueue();
    TheDsfgServices().SignatureExit();
    m_hMutex.Release();
    UnlinkServices();
    // The archive and log objects go out of use; their files are closed after every operation.
    CloseAllArchives();
    CloseLogs();
    SetPlatformLogSink(nullptr);
    return 0;
}

int CControllerApp::OnIdle(long count)
{
    // Nothing of the device's idle processing (temporary-object clean-up) exists here.
    (void)count;
    return 0;
}

void CControllerApp::RequestStop()
{
    m_stopRequested = true;
    if (m_dialog)
        m_dialog->EndModal();
}

void CControllerApp::PostNewChromatogram(int stream, const std::string& path)
{
    {
        std::scoped_lock guard(m_chromLock);
        m_chromStream = stream;
        m_chromPath = path;
    }
    PostToGcDlg(WM_GC_NEWCHROM);
}

void CControllerApp::GetNewChromatogram(int& stream, std::string& path)
{
    std::scoped_lock guard(m_chromLock);
    stream = m_chromStream;
    path = m_chromPath;
}

void CControllerApp::PostDsfgArchiveChanged(std::uintptr_t stream, std::intptr_t group)
{
    PostToGcDlg(WM_GC_DSFG, stream, group);
}

void CControllerApp::PostResetUi()
{
    PostToGcDlg(WM_GC_RESETUI);
}

void CControllerApp::SetAnalyzerAddress(const std::string& address, std::uint32_t port)
{
    std::scoped_lock guard(m_analysisLock);
    if (m_pAnalysisController)
        m_pAnalysisController->SetAnalyzerAddress(address, port);
}

void CControllerApp::SetAnalyzerClock()
{
    std::scoped_lock guard(m_analysisLock);
    if (m_pAnalysisController)
        m_pAnalysisController->SyncAnalyserClock();
}

void CControllerApp::ApplyValveOutputs()
{
    std::scoped_lock guard(m_analysisLock);
    if (m_pAnalysisController)
        m_pAnalysisController->ApplyValveOutputs();
}

void CControllerApp::ComputeNextCalibrationTime()
{
    std::scoped_lock guard(m_analysisLock);
    if (m_pAnalysisController)
        m_pAnalysisController->ComputeNextCalibrationTime();
}

bool CControllerApp::SendAnalyzerMethod()
{
    std::scoped_lock guard(m_analysisLock);
    return m_pAnalysisController && m_pAnalysisController->SendCp4900MethodParameters();
}

void CControllerApp::CalculateTestGas()
{
    std::scoped_lock guard(m_analysisLock);
    if (m_pAnalysisController)
        RunTestGasCalculation(m_pAnalysisController->CalcJob());
}

bool CControllerApp::WriteAnalyserRegister(const std::string& name, double value, bool integer)
{
    std::scoped_lock guard(m_analysisLock);
    return m_pAnalysisController && m_pAnalysisController->WriteRegister(name, value, integer);
}

void CControllerApp::StartAnalysisController()
{
    auto controller = std::make_unique<CAnalysisController>();
    controller->SetAnalyzerClockHook([this] { SetAnalyzerClock(); });
    controller->SetHooks(
        MakeControllerHooks(*controller, [this](int stream, const std::string& path) {
            PostNewChromatogram(stream, path);
        }));
    if (!controller->Start())
        return;
    std::scoped_lock guard(m_analysisLock);
    m_pAnalysisController = std::move(controller);
}

void CControllerApp::StopAnalysisController()
{
    if (!m_pAnalysisController)
        return;
    // Outside the lock: a forwarder under way returns once the controller has stopped.
    m_pAnalysisController->Stop();
    {
        std::scoped_lock guard(m_analysisLock);
        m_pAnalysisController.reset();
    }
    TraceMem("Gc aus\n");
}

int CControllerApp::MakeDeviceFolder(const std::filesystem::path& root)
{
    // Nothing is logged yet: the diagnostic log lives in the device folder.
    std::error_code ec;
    if (PathExists(root, ec) && !IsFolder(root, ec)) {
        std::cerr << "gc: device folder \"" << root.string() << "\": not a folder\n";
        return EXIT_DEVICE_FOLDER_UNUSABLE;
    }
    if (!CreateFolders(root, ec) && ec) {
        std::cerr << "gc: create device folder \"" << root.string() << "\": " << ec.message()
                  << "\n";
        return EXIT_DEVICE_FOLDER_UNUSABLE;
    }
    return 0;
}

int CControllerApp::LockDeviceFolder()
{
    const auto& root = m_options.root;
    if (const int code = MakeDeviceFolder(root))
        return code;
    switch (m_hMutex.AcquireDevice(root)) {
    case InstanceLock::Result::Acquired:
        return 0;
    case InstanceLock::Result::HeldByOther:
        ShowAlreadyRunning();
        return EXIT_ALREADY_RUNNING;
    case InstanceLock::Result::Error:
        break;
    }
    std::cerr << "gc: " << m_hMutex.LastError() << "\n";
    return EXIT_DEVICE_FOLDER_UNUSABLE;
}

void CControllerApp::ShowAlreadyRunning()
{
    if (QGuiApplication::platformName() == "offscreen" || !qApp) {
        std::cerr << ALREADY_RUNNING_TEXT << std::endl;
    } else {
        QMessageBox::critical(nullptr, "GC", ALREADY_RUNNING_TEXT);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
}

void CControllerApp::OpenDeviceFolder()
{
    DevicePath::SetRoot(m_options.root);
    SetPlatformLogSink(&PlatformLogToDiagnosticLog);
    DeviceProfile::Instance().Load(m_options.root / "device.ini");
    if (!Registry::Instance().Open(m_options.root / "registry.json"))
        LogPrintf(GcChannel(), "%s; started with an empty registry",
                  Registry::Instance().LastError().c_str());
    FillPlatformRegistryKey();
    TheProgramClock().Load();
}

void CControllerApp::ReadHardwareOptions()
{
    std::uint8_t first = 0xFF, second = 0xFF;
    std::string error;
    if (!ReadDilSwitches(first, second, error)) {
        // The three settings keep their start value 0; they have no default to overwrite them.
        LogPrintf(GcChannel(), "%s", error.c_str());
        SetStatus(Status::DilSwitchUnreadable, true, -1);
        return;
    }
    // Active low.
    SetU16(Var::MzMode, (first & 0x20) ? 0 : 1);
    SetU16(Var::RemoteControl, (first & 0x40) ? 0 : 1);
    SetU16(Var::CpGeneration, (first & 0x80) ? 0 : 1);
}

void CControllerApp::LoadAllVariables()
{
    // Defaults only where a variable has one (the blocks are not zeroed), so the switch values
    // read before stay.
    ::LoadAllVariables();
}

void CControllerApp::KillTaskBar()
{
    if (HostHooks::KillTaskBar() == HostHooks::TaskBarResult::Failed)
        SetStatus(Status::ExplorerRunning, true, -1);
}

void CControllerApp::ApplyFirewallRule()
{
    int port = GetU16(Var::RemoteControlPort);
    if (GetU16(Var::RemoteControl) == 1) {
        if (AddFirewallRule(port))
            SetU16(Var::RemoteControl, 1);
        else
            LogPrintf(GcChannel(), "add the firewall rule for port %d: %s", port,
                      Registry::Instance().LastError().c_str());
    } else {
        if (!DeleteFirewallRule(port))
            LogPrintf(GcChannel(), "delete the firewall rule for port %d: %s", port,
                      Registry::Instance().LastError().c_str());
        SetU16(Var::RemoteControl, 0);
    }
}

void CControllerApp::ReadKernelChecksum()
{
    std::uint32_t crc = 0;
    bool ok = HostHooks::ReadKernelChecksum(crc);
    SetI32(Var::KernelCRC, static_cast<std::int32_t>(ok ? crc : KERNEL_CRC_UNAVAILABLE));
}

void CControllerApp::ComputeFileChecksums()
{
    auto crc = [](const std::filesystem::path& p) {
        return static_cast<std::int32_t>(Crc32OfFile(p));
    };
    SetI32(Var::SoftwareCRC32, crc(OwnExecutablePath()));
    SetI32(Var::GcStartupCRC, crc(DevicePath::MapOrEmpty("\\SDCard\\Bin\\GcStartup.cmd")));
    SetI32(Var::DioCRC, crc(DevicePath::MapOrEmpty("\\SDCard\\Bin\\Dio.exe")));
}

void CControllerApp::SetDsfgStartValues()
{
    for (auto id :
         {Var::BitsMeas_S1, Var::BitsMeas_S2, Var::BitsMeas_S3, Var::BitsMeas_S4, Var::BitsRefgas})
        SetI32(id, 1);
    for (auto id : {Var::DSfGClearErrors, Var::DSfGStartCalib, Var::DSfGCalibStatus,
                    Var::DSfGStartRefGas, Var::DSfGRefGasStatus})
        SetI32(id, 0);
}

// Without CAN the program goes on; the driver has logged why it could not start, and the queued
// requests wait for a later start.
void CControllerApp::StartCanDriver()
{
    m_pCanDriver = std::make_unique<CCanDriver>();
    m_pCanDriver->SetReceiveHandler(&CanIoDispatch);
    // The board sees the controller at once: the first keep-alive goes out as the port opens.
    m_pCanDriver->SetSendOpenHook([] { (void)CanIoKeepAlive(); });
    (void)m_pCanDriver->Start("CID1:");
    // The board's time stamp and restart record, for the analysis controller's first cycle.
    (void)CanIoRequestParameter(IO_PARAM_TIME_STAMP);
    (void)CanIoRequestParameter(IO_PARAM_RESTART);
}

void CControllerApp::CreateCanSlaves()
{
    const char* names[3] = {"Modbus (COM1)", "Modbus (COM2)", "Modbus (COM3)"};
    for (int port = 0; port < 3; ++port) {
        auto slave = std::make_unique<CModbusSlaveCan>();
        CModbusSlaveCan* raw = slave.get();
        m_pModbusCan[port] = std::move(slave);
        m_portDrivers.modbusCan[port] = raw;
        InstallPortDrivers(m_portDrivers);
        raw->Init(port, names[port]);
    }
}

void CControllerApp::CreateSerialSlave(int port, const char* device, const char* instanceName)
{
    auto slave = std::make_unique<CModbusSlaveSerial>();
    CModbusSlaveSerial* raw = slave.get();
    m_pModbusSerial[port - 4] = std::move(slave);
    m_portDrivers.modbusSerial[port - 4] = raw;
    InstallPortDrivers(m_portDrivers);
    raw->Init(port, device, instanceName);
}

void CControllerApp::CreateTcpSlave()
{
    auto slave = std::make_unique<CModbusSlaveTcp>(502, "Modbus (TCP/IP)");
    CModbusSlaveTcp* raw = slave.get();
    m_pModbusTcp = std::move(slave);
    m_portDrivers.modbusTcp = raw;
    InstallPortDrivers(m_portDrivers);
    NetworkServices::Objects objects = m_netServices.GetObjects();
    objects.modbusTcp = raw;
    m_netServices.SetObjects(objects);
    (void)raw->Start();
}

void CControllerApp::CreateRemoteControlServer()
{
    // Without a screen (the application's tests) there is nothing to show.
    if (!m_options.screen)
        return;
    auto server = std::make_unique<CRCServer>(*m_options.screen, GetU16(Var::RemoteControlPort));
    CRCServer* raw = server.get();
    m_pRCServer = std::move(server);
    NetworkServices::Objects objects = m_netServices.GetObjects();
    objects.rc = raw;
    m_netServices.SetObjects(objects);
    InstallRemoteControlServer(raw);
    // Stays stopped unless RemoteControl is 1 and an interface is chosen.
    (void)raw->Start();
}

void CControllerApp::CreateDhcpServer()
{
    auto server = std::make_unique<CDhcpServer>();
    NetworkServices::Objects objects = m_netServices.GetObjects();
    objects.dhcp = server.get();
    m_pDhcpServer = std::move(server);
    m_netServices.SetObjects(objects);
    m_netServices.ConfigureDhcpServer();
}

void CControllerApp::StartWebServer()
{
    (void)InstallWebStaticPages();
    auto server = std::make_unique<CWebServer>();
    CWebServer* raw = server.get();
    raw->SetChromatogramSource(
        [this](int& stream, std::string& path) { GetNewChromatogram(stream, path); });
    m_pWebServer = std::move(server);
    NetworkServices::Objects objects = m_netServices.GetObjects();
    objects.web = raw;
    m_netServices.SetObjects(objects);
    raw->Start();
}

void CControllerApp::StartServiceExecutor()
{
    m_pServiceExecutor = std::make_unique<ServiceExecutor>();
    if (!m_pServiceExecutor->Start()) {
        // Changes then apply on the writer's thread, as during start-up.
        LogPrintf(GcChannel(), "start service executor: cannot create thread");
        m_pServiceExecutor.reset();
        return;
    }
    m_portDrivers.executor = m_pServiceExecutor.get();
    InstallPortDrivers(m_portDrivers);
    NetworkServices::Objects objects = m_netServices.GetObjects();
    objects.executor = m_pServiceExecutor.get();
    m_netServices.SetObjects(objects);
}

void CControllerApp::StopServiceExecutor()
{
    // Stopped, it stays installed until the drivers are gone: later changes are dropped rather
    // than run on the writer's thread against drivers being deleted.
    if (m_pServiceExecutor)
        m_pServiceExecutor->Stop();
}

// Each transmitter runs while its port's mode says Kvqbus; with another mode it waits, stopped,
// for the port settings to change. Each driver joins the port settings before its first
// application of them.
void CControllerApp::StartKvqbusCanPorts()
{
    const std::pair<int, const char*> ports[2] = {{2, "Kvqbus (COM3)"}, {3, "Kvqbus (COM4)"}};
    for (std::size_t i = 0; i < 2; ++i) {
        auto port = std::make_unique<CKvqbusPort>();
        m_portDrivers.kvqbus[i] = port.get();
        InstallPortDrivers(m_portDrivers);
        port->InitCanPort(ports[i].first, ports[i].second);
        m_pKvqbus[i] = std::move(port);
    }
}

void CControllerApp::StartWagoDriver()
{
    auto wago = std::make_unique<CWagoPort>();
    m_portDrivers.wago = wago.get();
    InstallPortDrivers(m_portDrivers);
    wago->Init(1, "Wago_IO (COM2)");
    m_pWago = std::move(wago);
}

void CControllerApp::StartKvqbusComPort()
{
    auto port = std::make_unique<CKvqbusPort>();
    m_portDrivers.kvqbus[2] = port.get();
    InstallPortDrivers(m_portDrivers);
    port->InitComPort(5, "COM3:", "Kvqbus (COM6 WinCE-3)", KvqbusSerialLine());
    m_pKvqbus[2] = std::move(port);
}

void CControllerApp::LinkServices()
{
    // The variables of the clock are read first by step 10, after the variables have loaded. The
    // running DSfG stack joins when it is made.
    ServiceLinks links;
    links.statusEventLog = &WriteStatusToEventLog;
    links.statusActive = &IsStatusActive;
    links.paramLog = &ParamLogForSettings();
    links.timeVariables = &g_timeVariables;
    links.timeTextParser = &ParseTimeDate;
    links.ioBoardParam = &g_canIoLinks;
    links.ioIndicators = &g_canIoLinks;
    links.net = &m_netServices;
    links.dsfg = &m_dsfgServices;
    links.ui = m_dialog ? m_dialog->UiLink() : nullptr;
    InstallLinks(links);
    m_linksInstalled = true;
}

void CControllerApp::InitDsfgStack()
{
    DsfgStackParts parts = DsfgProductParts();
    AddDsfgBusParts(parts);
    AddDsfgDfueParts(parts);
    AddDsfgSignature(parts);
    auto dsfg = std::make_unique<C_DSfGApi>(
        DsfgApiOptions{std::move(parts), {}, true, C_DSfGGroupConfig()});
    (void)dsfg->Init();
    (void)dsfg->setArchiveStreams(4);
    (void)dsfg->setCanBuses(2);
    dsfg->setCanSendCallback(SendCanFrameForDsfg);
    m_pDsfg = std::move(dsfg);
    TheDsfgServices().SendDsfgPresetCrcs();
    ServiceLinks links = Links();
    links.dsfgStack = m_pDsfg.get();
    InstallLinks(links);
}

void CControllerApp::UnlinkDsfgStack()
{
    // Returns once no status change or clock synchronisation still holds the stack.
    ServiceLinks links = Links();
    links.dsfgStack = nullptr;
    InstallLinks(links);
}

void CControllerApp::UnlinkServices()
{
    if (!m_linksInstalled)
        return;
    InstallLinks(ServiceLinks{});
    m_linksInstalled = false;
}

void CControllerApp::StartTickThread()
{
    TickLinks links;
    links.saveBVars = SaveBVars;
    links.writeIoTimeStamp = [](std::uint32_t seconds) {
        (void)CanIoWriteParameter(IO_PARAM_TIME_STAMP, seconds);
    };
    links.ioKeepAlive = [] { (void)CanIoKeepAlive(); };
    links.checkPeriodChanges = CheckPeriodChanges;
    m_pTickThread = std::make_unique<TickThread>(std::move(links));
    if (!m_pTickThread->Start())
        LogPrintf(GcChannel(), "the tick thread could not be started");
}

void CControllerApp::StopTickThread()
{
    // Also waits for a running time-server query.
    m_pTickThread.reset();
}
