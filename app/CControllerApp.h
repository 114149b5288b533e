#pragma once

#include "core/links/DsfgLink.h"
#include "core/links/ServiceObject.h"
#include "dsfg/settings/DsfgSettings.h"
#include "fieldio/PortSettings.h"
#include "net/NetworkServices.h"
#include "platform/ServiceExecutor.h"
#include "platform/Thread.h"
#include "platform/files/InstanceLock.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

class CAnalysisController;
class CCanDriver;
class CGcDlg;
class ScreenAccess;
class TickThread;

// Options of one program run, from the command line.
struct AppOptions {
    std::filesystem::path root = "device"; // the device folder
    bool logMirror = false;                // every diagnostic line also to standard error
    ScreenAccess* screen = nullptr;        // what the remote display shows and injects into
};

// The application object: brings the system up in a fixed order, runs the top-level dialog
// modally on the GUI thread, and takes everything down again in a fixed order. It owns every
// interface object; other subsystems reach them through it.
class CControllerApp {
public:
    static constexpr const char* ALREADY_RUNNING_TEXT = "GC is already running \r\nExit GC";
    // Exit codes of a start that ended before the dialog ran (README.md lists them with the exit
    // code 2 of a wrong command line), so that service managers and scripts see it.
    static constexpr int EXIT_ALREADY_RUNNING = 3;
    static constexpr int EXIT_DEVICE_FOLDER_UNUSABLE = 4;

    // Makes the device folder where it is missing: 0, or EXIT_DEVICE_FOLDER_UNUSABLE after one
    // line on standard error naming the folder and the cause (a file in its place, no right to
    // make it). Needs nothing started, so main checks the folder before the GUI library starts.
    static int MakeDeviceFolder(const std::filesystem::path& root);

    CControllerApp();
    ~CControllerApp();
    CControllerApp(const CControllerApp&) = delete;
    CControllerApp& operator=(const CControllerApp&) = delete;

    void Configure(const AppOptions& options, CGcDlg* dialog);

    // Start-up, the modal loop, and false (also on every early end). GUI thread.
    bool InitInstance();
    // After InitInstance: 0 when start-up came through (also when a stop request ended it before
    // the dialog ran), otherwise the exit code of what ended it early.
    int StartExitCode() const { return m_startExitCode; }
    // Shut-down; returns 0. Also right after an early end of InitInstance. GUI thread.
    int ExitInstance();
    // Idle processing, driven by the dialog's timer with counts 0..9; non-zero for more work.
    int OnIdle(long count);

    // Ends the modal loop from any thread (window closed, SIGINT, SIGTERM).
    void RequestStop();

    // The newest stored chromatogram (stream 0..6, full path); any thread.
    void PostNewChromatogram(int stream, const std::string& path);
    void GetNewChromatogram(int& stream, std::string& path);
    void PostDsfgArchiveChanged(std::uintptr_t stream, std::intptr_t group);
    void PostResetUi();

    // The analysis controller's services for other threads; nothing while it does not exist.
    // The analyser link follows address and port (the change of CpIPAddress).
    void SetAnalyzerAddress(const std::string& address, std::uint32_t port);
    // Sets the analyser's clock (the run-state machine at the start of a calibration series).
    void SetAnalyzerClock();
    // The valve outputs follow FixedValve or SelectedValve (the change of FixedValve).
    void ApplyValveOutputs();
    // NextCalTime follows the schedule settings (the changes of CalMode, CalSpan, CalHour).
    void ComputeNextCalibrationTime();
    // Downloads the stored method (the command MessMethDownload); false without a controller.
    bool SendAnalyzerMethod();
    // The test-gas calculation on the controller's calculation job, its results into the _SIM
    // values (the command CalcSim); nothing without a controller. Any thread.
    void CalculateTestGas();
    // One analyser register by name (CAnalysisController::WriteRegister); false without a
    // running analysis controller. Any thread but the GUI's: it waits for the analyser.
    bool WriteAnalyserRegister(const std::string& name, double value, bool integer);

    // Interface objects, null until created and after deletion.
    std::unique_ptr<CAnalysisController> m_pAnalysisController;
    std::unique_ptr<ServiceObject> m_pModbusTcp;
    std::unique_ptr<DsfgStack> m_pDsfg;
    std::array<std::unique_ptr<ServiceObject>, 3> m_pModbusCan;
    std::array<std::unique_ptr<ServiceObject>, 3> m_pModbusSerial;
    std::unique_ptr<ServiceObject> m_pWago;
    std::array<std::unique_ptr<ServiceObject>, 3> m_pKvqbus;
    std::unique_ptr<ServiceObject> m_pWebServer;
    std::unique_ptr<ServiceObject> m_pDhcpServer;
    std::unique_ptr<ServiceObject> m_pRCServer;
    std::unique_ptr<CCanDriver> m_pCanDriver;
    // Runs the starts and stops that settings changes ask for (a slave may switch itself off).
    std::unique_ptr<ServiceExecutor> m_pServiceExecutor;
    // The network services of the links; they reach the servers above through it.
    NetworkServices m_netServices;
    DsfgSettingsServices m_dsfgServices;

private:
    // Start-up steps that run on the host.
    int LockDeviceFolder();
    void ShowAlreadyRunning();
    void OpenDeviceFolder();
    void ReadHardwareOptions();
    void LoadAllVariables();
    void SetDsfgStartValues();
    void KillTaskBar();
    void ApplyFirewallRule();
    void ReadKernelChecksum();
    void ComputeFileChecksums();
    void StartCanDriver();
    // Steps 19, 21, 22 and 26: the Modbus slaves, each known to the port settings before its
    // initialisation applies them.
    void CreateCanSlaves();
    void CreateSerialSlave(int port, const char* device, const char* instanceName);
    void CreateTcpSlave();
    void CreateRemoteControlServer();
    // Step 28: the web server, known to the network services, then started.
    void StartWebServer();
    void CreateDhcpServer();
    void StartServiceExecutor();
    void StopServiceExecutor();
    void StartKvqbusCanPorts();
    void StartWagoDriver();
    void StartKvqbusComPort();
    // Fills the links once at start-up; the shut-down clears them, the stack's before it goes.
    void LinkServices();
    // Creates and sets up the DSfG stack, then links it for the posting callers.
    void InitDsfgStack();
    void UnlinkDsfgStack();
    void UnlinkServices();
    void StartAnalysisController();
    void StopAnalysisController();
    void StartTickThread();
    void StopTickThread();

    AppOptions m_options;
    CGcDlg* m_pMainWnd = nullptr;
    CGcDlg* m_dialog = nullptr;
    std::unique_ptr<TickThread> m_pTickThread;
    PortDrivers m_portDrivers; // what the port settings reach; mirrors the objects above
    bool m_bTaskBarHidden = false;
    InstanceLock m_hMutex;
    std::string m_chromPath;
    int m_chromStream = 6;
    std::mutex m_chromLock; // guards m_chromPath and m_chromStream
    std::atomic<bool> m_stopRequested{false};
    int m_startExitCode = 0;
    // Guards m_pAnalysisController against its deletion while another thread uses it through
    // the forwarders (held while they run; the controller's Stop makes them return quickly).
    std::mutex m_analysisLock;
    bool m_linksInstalled = false; // by this object's start-up, until its shut-down
};

extern CControllerApp theApp;
