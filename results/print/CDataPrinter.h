#pragma once

#include "core/status/StatusCodes.h"
#include "platform/WakeFd.h"
#include "results/AnalysisResult.h"
#include "results/ArchiveRecords.h"
#include "results/print/PrinterPort.h"
#include "results/print/Printouts.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

// A page header is due at the start of the next print job. Set by every new printer and by a
// changed PrinterFrequencyMG, cleared by every page header; any thread.
extern std::atomic<bool> PrintHeaderWanted;

// Registers the validation of PrinterFrequencyMG: a candidate 0 that differs from the present
// value asks for a page header (the setter's range then refuses the 0 itself).
void RegisterPrinterCallbacks();

// Counts a run of a sample stream: a counter above 99,999,999 restarts at 0 first. True when the
// run is due for printing, every `every`-th run (never for 0).
[[nodiscard]] bool CountPrinterRun(std::uint32_t& counter, std::uint32_t every);
// The page after `page`: 0001 .. 9999, then 0000.
int NextPageNumber(int page);

// The printer's wait between two tries of a text; tests pass a fake.
class PrinterClock {
public:
    virtual ~PrinterClock() = default;
    // Waits ms milliseconds or until stop is set; true when stopped.
    virtual bool SleepOrStop(int ms, const WakeFd& stop) = 0;
};

// The data printer: after each processed run one print job on a thread of its own decides what
// the run prints (page header, new hour, day and month values of its stream, the run in long or
// short form, the calibration report after a calibration series), opens the printer's port,
// sends the texts and closes the port again. Nothing of its state is saved.
//
// A job has no time limit of its own: each write may take 5000 ms plus 1 ms per byte, and a text
// is given up after two tries that send nothing, so a printer that keeps taking bytes, however
// slowly (a calibration report at 300 baud takes about two minutes), prints everything.
//
// Threads: StartPrint, Join and Stop from the owner's thread (the analysis controller's worker). A
// job reads only its own copies of the run, the settings and the period variables (under
// CDataLock); it writes its own fields, PrintHeaderWanted, status code 224 and the port.
class CDataPrinter {
public:
    static constexpr int LINES_PER_PAGE = 70;

    // The printer on "COM2:", waiting with the steady clock.
    CDataPrinter();
    CDataPrinter(std::unique_ptr<PrinterPort> port, std::unique_ptr<PrinterClock> clock);
    // Stops the job that runs.
    ~CDataPrinter();
    CDataPrinter(const CDataPrinter&) = delete;
    CDataPrinter& operator=(const CDataPrinter&) = delete;

    // Waits for the previous job, takes the run's records (copies: the caller rewrites its working
    // record with the next run) and its archive stream 1..7, and starts the job. True when the
    // job's thread was started.
    bool StartPrint(AnalysisResult result, CalExtRecord calibration, int stream);
    // Waits for the job that runs, if any.
    void Join();
    // Ends the job that runs at once, if any, and waits for it (the owner's stop): a write in
    // progress and a wait between tries end, the rest of the job is dropped, and status code 224
    // is left as it is. Jobs started afterwards print nothing.
    void Stop();

private:
    enum class Period { Hour, Day, Month };
    struct PeriodSnapshot;

    void PrintThread();
    bool RunEnabled() const;
    bool CountRun();
    bool PeriodValuesDue(Period period, PeriodSnapshot& snapshot);
    void PrintPeriodValues(Period period);
    void PrintLongAnalysis();
    void PrintShortAnalysis();
    void PrintCalibrationReport(bool basic);

    void CollectStatusChanges();
    void SnapshotFaults();
    void CollectNewFaults();
    void CollectGoneFaults();
    std::span<const std::uint32_t> FaultsShown() const;

    void SendHeader();
    // The page rule for a block of `lines` lines, then the block.
    void SendBlock(const std::string& text, int lines);

    bool OpenPort();
    bool SetUpPort();
    // Sends one text; two failures (printer not ready, nothing sent) drop its rest and raise
    // status code 224, a complete text clears it. Nothing is sent once the printer is stopped.
    bool Write(const std::string& text);

    std::unique_ptr<PrinterPort> m_port;
    std::unique_ptr<PrinterClock> m_clock;
    std::thread m_thread; // the running or last job
    WakeFd m_stop;        // set by Stop, never reset

    // Job state, used only by the job's thread (and by StartPrint while no job runs).
    int m_lineCount = 0;
    int m_pageNumber = 0;
    std::array<std::uint32_t, STATUS_CODE_COUNT> m_prevStates{};
    std::array<std::uint32_t, STATUS_CODE_COUNT> m_curStates{};
    std::array<std::uint32_t, STATUS_CODE_COUNT> m_cameCodes{};
    std::array<std::uint32_t, STATUS_CODE_COUNT> m_wentCodes{};
    std::uint32_t m_cameCount = 0;
    std::uint32_t m_wentCount = 0;
    std::array<std::int64_t, 12> m_lastPrinted{}; // hour S1..S4, day S1..S4, month S1..S4
    std::array<std::uint32_t, 4> m_runCounters{};
    bool m_analysisDue = false;
    char m_letter = 'A';
    AnalysisResult m_result;
    CalExtRecord m_calibration;
    int m_stream = 7;
    PrintoutLabels m_labels;
    bool m_portWorks = true;
};
