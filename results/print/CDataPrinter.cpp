/*
 * Prints what is due after a run on a serial printer, one job at a time on a thread of its own.
 * StartPrint waits for the job before, stores the run in members and starts PrintThread, which can
 * therefore read them without a lock. The job counts the run, opens the port, sends header, period
 * values, analysis and calibration report in that order, and closes the port. Page and line
 * counts, fault states and the last printed period times carry over from job to job.
 */
#include "results/print/CDataPrinter.h"

#include "core/log/DiagnosticLog.h"
#include "core/status/StatusNames.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "results/PeriodAverages.h"

#include <algorithm>

std::atomic<bool> PrintHeaderWanted{true};

namespace {

constexpr std::uint32_t MODEM_READY = PRINTER_CTS_ON | PRINTER_DSR_ON;
constexpr int RETRY_WAIT_MS = 2000;
constexpr int WRITE_CONSTANT_MS = 5000;
constexpr int WRITE_MS_PER_BYTE = 1;
constexpr std::uint32_t RUN_COUNTER_LIMIT = 99999999;
constexpr int HEADER_LINES = 7;
constexpr int LONG_BLOCK_LINES = 8;
constexpr int SHORT_BLOCK_LINES = 4;
constexpr int LAST_PAGE = 9999;

class SteadyPrinterClock : public PrinterClock {
public:
    bool SleepOrStop(int ms, const WakeFd& stop) override { return stop.Wait(ms); }
};

// Accepts every value and serves only to notice a change. It relies on GetU16 still giving the old
// value: going from 5 to 0 asks for a header, while 0 to 0 or 5 to 3 does not.
bool ValidatePrinterFrequency(const void* candidate, std::string* /*errorText*/)
{
    const auto value = *static_cast<const std::uint16_t*>(candidate);
    if (value == 0 && value != GetU16(Var::PrinterFrequencyMG))
        PrintHeaderWanted = true;
    return true;
}

// The frame from a choice text such as "7E1": data bits, parity, stop bits; a character that
// names none leaves its field as it was.
void ApplyFrameText(const std::string& text, SerialLineSettings& settings)
{
    if (text.size() > 0 && (text[0] == '7' || text[0] == '8'))
        settings.dataBits = text[0] - '0';
    if (text.size() > 1 && text[1] == 'N')
        settings.parity = SerialParity::None;
    else if (text.size() > 1 && text[1] == 'O')
        settings.parity = SerialParity::Odd;
    else if (text.size() > 1 && text[1] == 'E')
        settings.parity = SerialParity::Even;
    if (text.size() > 2 && (text[2] == '1' || text[2] == '2'))
        settings.stopBits = text[2] - '0';
}

PeriodType TypeOf(int period)
{
    static constexpr PeriodType TYPES[3] = {PeriodType::Hour, PeriodType::GasDay,
                                            PeriodType::GasMonth};
    return TYPES[period];
}

PrintedFigures FiguresOf(const ArchiveRecord& r)
{
    PrintedFigures f;
    std::copy_n(r.Conc.begin(), COMPONENT_COUNT, f.conc.begin());
    f.Ho = r.Ho;
    f.Hu = r.Hu;
    f.Rhon = r.Rhon;
    f.DV = r.DV;
    f.Wo = r.Wo;
    f.Wu = r.Wu;
    f.unNormSum = r.UnNormSum;
    f.Mz = r.Mz;
    return f;
}

} // namespace

struct CDataPrinter::PeriodSnapshot {
    ArchiveRecord record;
};

void RegisterPrinterCallbacks()
{
    RegisterVarCallbacks(Var::PrinterFrequencyMG, nullptr, &ValidatePrinterFrequency);
}

// With every at 3, runs 3, 6 and 9 are due. With 0 no run is due, though it is still counted; that
// test comes first and keeps the modulo from dividing by zero. After 100000000 the count starts
// again at 1.
bool CountPrinterRun(std::uint32_t& counter, std::uint32_t every)
{
    if (counter > RUN_COUNTER_LIMIT)
        counter = 0;
    ++counter;
    return every != 0 && counter % every == 0;
}

int NextPageNumber(int page)
{
    return page >= LAST_PAGE ? 0 : page + 1;
}

CDataPrinter::CDataPrinter()
    : CDataPrinter(std::make_unique<SerialPrinterPort>("COM2:"),
                   std::make_unique<SteadyPrinterClock>())
{
}

CDataPrinter::CDataPrinter(std::unique_ptr<PrinterPort> port, std::unique_ptr<PrinterClock> clock)
    : m_port(std::move(port))
    , m_clock(std::move(clock))
{
    PrintHeaderWanted = true;
    // Values published before this printer existed are never printed.
    for (int period = 0; period < 3; ++period)
        for (int stream = 1; stream <= 4; ++stream)
            m_lastPrinted[period * 4 + stream - 1] =
                ReadPublishedPeriod(TypeOf(period), stream).time;
}

CDataPrinter::~CDataPrinter()
{
    Stop();
}

// Blocks the caller until the job before has ended, since that job may still be reading the
// members set below. False means that no thread could be started and nothing is printed.
bool CDataPrinter::StartPrint(AnalysisResult result, CalExtRecord calibration, int stream)
{
    Join();
    m_result = std::move(result);
    m_calibration = std::move(calibration);
    m_stream = stream;
    try {
        m_thread = std::thread([this] {
            try {
                PrintThread();
            } catch (const std::exception& e) {
                // An exception leaving the thread function would end the whole program. It also
                // skipped the Close at the end of PrintThread, so the port is closed here.
                m_port->Close();
                LogText(LogChannel("Gc"),
                        std::string("data printer: print job ended: ") + e.what());
            }
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void CDataPrinter::Join()
{
    if (m_thread.joinable())
        m_thread.join();
}

void CDataPrinter::Stop()
{
    // Set before joining, so that a job waiting between two tries ends early instead of sitting
    // out the wait.
    m_stop.Set();
    Join();
}

void CDataPrinter::PrintThread()
{
    if (!RunEnabled())
        return;
    // Counted after the enable check and before the port is opened: a run whose printing is
    // switched off does not advance the frequency count, but one that finds the port unusable
    // does.
    m_analysisDue = CountRun();
    if (!OpenPort())
        return;
    m_labels = CurrentPrintoutLabels();
    if (PrintHeaderWanted)
        SendHeader();
    const std::uint32_t channel = m_result.stream;
    // Period values do not depend on m_analysisDue: they are printed after the first run that
    // finds a new period published, even when that run's analysis is not due.
    if (channel < STREAM_REFERENCE_GAS) {
        static constexpr VarU16Id WANTED[3] = {Var::PrintHourValsMG, Var::PrintDayValsMG,
                                               Var::PrintMonthValsMG};
        for (int p = 0; p < 3; ++p)
            if (GetU16(WANTED[p]) == 1)
                PrintPeriodValues(static_cast<Period>(p));
    }
    if (m_analysisDue) {
        if (GetU16(Var::PrintShortYN) == 1)
            PrintShortAnalysis();
        else
            PrintLongAnalysis();
    }
    if (channel == STREAM_CALIBRATION_GAS) {
        if (m_result.runKind == 256)
            PrintCalibrationReport(false);
        else if (m_result.runKind == 4096)
            PrintCalibrationReport(true);
    }
    m_port->Close();
}

bool CDataPrinter::RunEnabled() const
{
    switch (m_result.stream) {
    case STREAM_CALIBRATION_GAS:
        return GetU16(Var::PrintCal) != 0;
    case STREAM_REFERENCE_GAS:
        return GetU16(Var::PrintRef) != 0;
    case STREAM_NONE:
        return GetU16(Var::PrintSkip) != 0;
    default:
        return m_result.stream < STREAM_REFERENCE_GAS && GetU16(Var::PrintMG) != 0;
    }
}

bool CDataPrinter::CountRun()
{
    if (m_result.stream >= STREAM_REFERENCE_GAS)
        return true;
    return CountPrinterRun(m_runCounters[m_result.stream], GetU16(Var::PrinterFrequencyMG));
}

// A period is due once, when its time is new and it counts at least one run. The time is stored
// before anything is sent, so a failed print is not repeated. Channels count from 0 but published
// streams from 1: the day values of channel 2 are stream 3 and use slot 1 * 4 + 3 - 1 = 6.
bool CDataPrinter::PeriodValuesDue(Period period, PeriodSnapshot& snapshot)
{
    const int stream = static_cast<int>(m_result.stream) + 1;
    snapshot.record = ReadPublishedPeriod(TypeOf(static_cast<int>(period)), stream);
    std::int64_t& last = m_lastPrinted[static_cast<int>(period) * 4 + stream - 1];
    if (snapshot.record.time == last || snapshot.record.countges == 0)
        return false;
    last = snapshot.record.time;
    return true;
}

void CDataPrinter::PrintPeriodValues(Period period)
{
    PeriodSnapshot snapshot;
    if (!PeriodValuesDue(period, snapshot))
        return;
    m_letter = 'A';
    // Must come before the text is built: it may turn the letter into 'F' or 'Q', which selects
    // the faults shown and adds a ninth line to the block.
    CollectStatusChanges();
    const ArchiveRecord& r = snapshot.record;
    const std::string time = PrintTimeText(r.time);
    const int stream = static_cast<int>(m_result.stream) + 1;
    const PeriodCounts counts{static_cast<int>(r.countok), static_cast<int>(r.countges)};
    const PrintedFigures figures = FiguresOf(r);
    std::string text;
    switch (period) {
    case Period::Hour:
        text = PrintHourValues(m_labels, m_letter, time, stream, counts, figures, FaultsShown());
        break;
    case Period::Day:
        text = PrintDayValues(m_labels, m_letter, time, stream, counts, figures, FaultsShown());
        break;
    case Period::Month:
        text = PrintMonthValues(m_labels, m_letter, time, stream, counts, figures, FaultsShown());
        break;
    }
    SendBlock(text, LONG_BLOCK_LINES + (m_letter == 'F' || m_letter == 'Q' ? 1 : 0));
}

void CDataPrinter::PrintLongAnalysis()
{
    m_letter = 'T';
    CollectStatusChanges();
    const std::string text =
        PrintAnalysis(m_labels, m_letter, PrintTimeText(m_result.time), m_stream,
                      AnalysisFigures(m_result, GetF32(Var::FactorHs)), FaultsShown());
    SendBlock(text, LONG_BLOCK_LINES + (m_letter == 'F' || m_letter == 'Q' ? 1 : 0));
}

// Does not collect status changes, so they stay unreported until the next period block or long
// analysis compares the states.
void CDataPrinter::PrintShortAnalysis()
{
    m_letter = 't';
    const std::string text = PrintAnalysisShort(m_labels, PrintTimeText(m_result.time), m_stream,
                                                AnalysisFigures(m_result, GetF32(Var::FactorHs)));
    SendBlock(text, SHORT_BLOCK_LINES);
}

void CDataPrinter::PrintCalibrationReport(bool basic)
{
    m_letter = 'C';
    const std::string time = PrintTimeText(m_calibration.time);
    const std::string text = basic ? PrintBasicCalibration(m_labels, time, m_calibration)
                                   : PrintCalibration(m_labels, time, m_calibration);
    // A report always begins a page, and the next block a new one.
    m_lineCount = LINES_PER_PAGE;
    SendHeader();
    (void)Write(text);
}

// Gone faults are collected last, so 'Q' replaces 'F' when both kinds are found and the block
// lists only the gone ones. A change is found once: the next block, even in the same job, compares
// against the states taken here.
void CDataPrinter::CollectStatusChanges()
{
    m_cameCount = 0;
    m_wentCount = 0;
    SnapshotFaults();
    CollectNewFaults();
    CollectGoneFaults();
}

void CDataPrinter::SnapshotFaults()
{
    m_prevStates = m_curStates;
    // Codes that are undefined or not of class 'E' keep their old entry, so they match
    // m_prevStates and show no change.
    for (int code = 0; code < STATUS_CODE_COUNT; ++code)
        if (IsStatusDefined(code) && GetStatusClass(code) == 'E')
            m_curStates[code] = static_cast<std::uint32_t>(GetStatusState(code));
}

void CDataPrinter::CollectNewFaults()
{
    for (int code = 0; code < STATUS_CODE_COUNT; ++code)
        if (m_curStates[code] != m_prevStates[code] && m_curStates[code] == STATUS_ACTIVE) {
            m_cameCodes[m_cameCount++] = static_cast<std::uint32_t>(code);
            m_letter = 'F';
        }
}

void CDataPrinter::CollectGoneFaults()
{
    for (int code = 0; code < STATUS_CODE_COUNT; ++code)
        if (m_curStates[code] != m_prevStates[code] && m_curStates[code] == STATUS_GONE) {
            m_wentCodes[m_wentCount++] = static_cast<std::uint32_t>(code);
            m_letter = 'Q';
        }
}

// The span points into the member lists, so it is good only until the next CollectStatusChanges.
std::span<const std::uint32_t> CDataPrinter::FaultsShown() const
{
    if (m_letter == 'Q')
        return {m_wentCodes.data(), m_wentCount};
    if (m_letter == 'F')
        return {m_cameCodes.data(), m_cameCount};
    return {};
}

void CDataPrinter::SendHeader()
{
    m_pageNumber = NextPageNumber(m_pageNumber);
    m_lineCount += HEADER_LINES;
    // Cleared before the write, so that a request arriving while the header is being sent is kept
    // for the next job.
    PrintHeaderWanted = false;
    (void)Write(PrintHeader(CurrentPageHeader(), m_pageNumber));
}

// Keeps a block on one page: if it would pass LINES_PER_PAGE, the count restarts with the block's
// own lines and SendHeader adds its 7, so an 8-line block leaves the count at 15.
void CDataPrinter::SendBlock(const std::string& text, int lines)
{
    m_lineCount += lines;
    if (m_lineCount > LINES_PER_PAGE) {
        m_lineCount = lines;
        SendHeader();
    }
    (void)Write(text);
}

bool CDataPrinter::OpenPort()
{
    const bool opened = SetUpPort();
    // Logged when the port stops or starts working, not at every job.
    if (opened != m_portWorks)
        LogText(LogChannel("Gc"), opened ? std::string("data printer: port open again")
                                         : "data printer: " + m_port->LastError());
    m_portWorks = opened;
    return opened;
}

bool CDataPrinter::SetUpPort()
{
    if (!m_port->Open())
        return false;
    SerialLineSettings found;
    if (!m_port->ReadSettings(found)) {
        m_port->Close();
        return false;
    }
    // Starting from the settings found keeps every field that the variables do not set. If the
    // port refuses the result, the found settings are applied again before it is closed.
    SerialLineSettings wanted = found;
    ApplyFrameText(Desc(Var::ComBits_4).FormatValue(), wanted);
    SerialLineSettings byIndex;
    if (SerialLineSettingsOf(GetU16(Var::ComBaudrate_4), 0, byIndex))
        wanted.baud = byIndex.baud;
    // The printer holds CTS off while its buffer is full and DSR off while it is not ready;
    // either pauses the sending.
    wanted.ctsFlow = true;
    wanted.dsrFlow = true;
    if (!m_port->ApplySettings(wanted)) {
        (void)m_port->ApplySettings(found);
        m_port->Close();
        return false;
    }
    return true;
}

// Sends the text in as many parts as the port takes, going on from the first unsent byte. The
// second failure ends it, even if bytes went out in between. A stop gives false, even when the
// last byte has just been sent, and leaves the printer's status as it was.
bool CDataPrinter::Write(const std::string& text)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    std::size_t sent = 0;
    int failures = 0;
    bool stopped = m_stop.IsSet();
    while (sent < text.size() && failures < 2 && !stopped) {
        std::uint32_t status = 0;
        bool failed = !m_port->ReadModemStatus(status) || status != MODEM_READY;
        if (!failed) {
            const std::size_t rest = text.size() - sent;
            // The limit grows with what is left to send: 600 bytes get 5000 + 600 = 5600 ms.
            const int timeoutMs = WRITE_CONSTANT_MS + static_cast<int>(rest) * WRITE_MS_PER_BYTE;
            const std::size_t n = m_port->Write({bytes + sent, rest}, timeoutMs, m_stop);
            sent += std::min(n, rest);
            failed = n == 0;
        }
        stopped = m_stop.IsSet();
        if (failed && ++failures < 2 && !stopped)
            stopped = m_clock->SleepOrStop(RETRY_WAIT_MS, m_stop);
    }
    // A stopped job says nothing about the printer.
    if (stopped)
        return false;
    if (failures >= 2) {
        // The status is touched only when it changes, so a printer that stays off does not set it
        // again for every block.
        if (!IsStatusActive(Status::PrinterNotReady))
            SetStatus(Status::PrinterNotReady, true, -1);
        return false;
    }
    if (IsStatusActive(Status::PrinterNotReady))
        SetStatus(Status::PrinterNotReady, false, -1);
    return true;
}
