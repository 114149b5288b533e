#include "results/print/CDataPrinter.h"

#include "core/status/StatusCodes.h"
#include "core/status/StatusNames.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/DeviceProfile.h"
#include "platform/serial/Pty.h"
#include "tests/support/SocatPair.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A scripted printer line. Every answer comes from a queue and falls back to a ready printer that
// takes everything. Only the print job's thread calls it while a job runs; the test reads it
// after Join().
class FakePrinterPort : public PrinterPort {
public:
    bool Open() override
    {
        ++opens;
        open = !busy;
        return open;
    }
    bool ReadSettings(SerialLineSettings& out) override
    {
        out = found;
        return true;
    }
    bool ApplySettings(const SerialLineSettings& s) override
    {
        applied.push_back(s);
        return !(refuseFlow && s.ctsFlow);
    }
    bool ReadModemStatus(std::uint32_t& status) override
    {
        {
            std::unique_lock lock(gateMutex);
            gateCv.wait(lock, [this] { return !gate; });
        }
        status = PRINTER_CTS_ON | PRINTER_DSR_ON;
        if (!modem.empty()) {
            status = modem.front();
            modem.pop_front();
        } else if (offline) {
            status = PRINTER_CTS_ON;
        }
        return status != MODEM_READ_FAILS;
    }
    std::size_t Write(std::span<const std::uint8_t> bytes, int timeoutMs,
                      const WakeFd& stop) override
    {
        timeouts.push_back(timeoutMs);
        lengths.push_back(bytes.size());
        std::size_t n = bytes.size();
        if (!accepts.empty()) {
            n = std::min(n, accepts.front());
            accepts.pop_front();
        } else if (msPerByte > 0) {
            // A slow line: what it carries within the time-out, which the write takes in full
            // when the bytes need longer.
            n = std::min(n, static_cast<std::size_t>(timeoutMs / msPerByte));
            *clockMs += n < bytes.size() ? timeoutMs : static_cast<std::int64_t>(n * msPerByte);
        } else if (hangs) {
            // Nothing goes out until the stop.
            writing = true;
            (void)stop.Wait(-1);
            n = 0;
        }
        output.append(reinterpret_cast<const char*>(bytes.data()), n);
        return n;
    }
    void Close() override
    {
        ++closes;
        open = false;
    }
    const std::string& LastError() const override { return error; }

    void Release()
    {
        {
            std::scoped_lock lock(gateMutex);
            gate = false;
        }
        gateCv.notify_all();
    }

    static constexpr std::uint32_t MODEM_READ_FAILS = 0xFFFF;

    // Script.
    bool busy = false;
    bool refuseFlow = false;
    bool offline = false; // DSR low unless the modem queue says otherwise
    double msPerByte = 0; // the line's time per byte; 0: instant
    bool hangs = false;   // each write waits for the stop
    std::int64_t* clockMs = nullptr;
    SerialLineSettings found{9600, 8, SerialParity::None, 1, false};
    std::deque<std::uint32_t> modem;
    std::deque<std::size_t> accepts;
    bool gate = false; // holds the job before its first status read until Release()
    std::mutex gateMutex;
    std::condition_variable gateCv;

    // Record.
    int opens = 0;
    int closes = 0;
    bool open = false;
    std::vector<SerialLineSettings> applied;
    std::vector<int> timeouts;
    std::vector<std::size_t> lengths; // bytes handed to each write
    std::atomic<bool> writing{false};
    std::string output;
    std::string error = "fake";
};

class FakePrinterClock : public PrinterClock {
public:
    bool SleepOrStop(int ms, const WakeFd& stop) override
    {
        sleeps.push_back(ms);
        now += ms;
        return stop.IsSet();
    }
    std::int64_t now = 1'000'000;
    std::vector<int> sleeps;
};

// The printout as a list of tokens: "H0001" a page header with its number, "<letter><stream>"
// a block title (with 'h', 'd' or 'm' for period values), "C" a calibration report,
// "!<codes>" a fault line.
std::vector<std::string> Tokens(const std::string& text)
{
    static const std::regex pattern(
        "\f[^\r]*\r\n[^\r]*([0-9]{4})\r\n|--- ([A-Za-z]) ([^\r]*)\r\n|Fault: ([0-9, ]*)\r\n");
    std::vector<std::string> tokens;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
         it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        if (m[1].matched) {
            tokens.push_back("H" + m[1].str());
        } else if (m[2].matched) {
            std::string title = m[3].str();
            std::string token = m[2].str();
            std::smatch s;
            if (std::regex_search(title, s, std::regex("(STREAM|Stream) = ([0-9]+)")))
                token += std::to_string(std::stoi(s[2].str()));
            for (const char* period : {"hourly", "dayly", "monthly"})
                if (title.find(period) != std::string::npos)
                    token += period[0];
            tokens.push_back(token);
        } else {
            tokens.push_back("!" + m[4].str());
        }
    }
    return tokens;
}

using Tokens_t = std::vector<std::string>;

class CDataPrinterTest : public ::testing::Test {
protected:
    CDataPrinterTest()
    {
        ResetAllVarsToDefault();
        ResetStatusTables();
        SetU16(Var::Language, 1);
        SetU16(Var::PrintMG, 1);
    }
    ~CDataPrinterTest() override { ResetStatusTables(); }

    // The printer with the fakes; PrintHeaderWanted is set by it.
    std::unique_ptr<CDataPrinter> MakePrinter()
    {
        auto port = std::make_unique<FakePrinterPort>();
        auto clock = std::make_unique<FakePrinterClock>();
        m_port = port.get();
        m_clock = clock.get();
        m_port->clockMs = &m_clock->now;
        return std::make_unique<CDataPrinter>(std::move(port), std::move(clock));
    }

    // One run of channel 0..6 (archive stream channel + 1), printed to the end.
    void Run(CDataPrinter& printer, std::uint32_t channel, std::uint32_t runKind = 0)
    {
        AnalysisResult r;
        r.stream = channel;
        r.runKind = runKind;
        r.Ho = 40.0f;
        r.time = 1772705700;
        ASSERT_TRUE(printer.StartPrint(r, CalExtRecord{}, static_cast<int>(channel) + 1));
        printer.Join();
    }

    Tokens_t Printed() const { return Tokens(m_port->output); }

    static void Publish(VarTimeId time, VarU16Id countges, std::int64_t t, std::uint16_t n)
    {
        SetTime(time, t);
        SetU16(countges, n);
    }

    TempDevice m_device;
    FakePrinterPort* m_port = nullptr;
    FakePrinterClock* m_clock = nullptr;
};

} // namespace

TEST(CDataPrinterRules, RunCounterRestartsAboveItsLimitAndPrintsEveryNthRun)
{
    struct Case {
        std::uint32_t counter, every, after;
        bool due;
    };
    const Case cases[] = {
        {0, 1, 1, true},          {0, 3, 1, false},
        {2, 3, 3, true},          {99999999, 100, 100000000, true},
        {100000000, 1, 1, true}, // restarts: the next run counts as 1
        {100000000, 2, 1, false}, {5, 0, 6, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.counter << " every " << c.every);
        std::uint32_t counter = c.counter;
        EXPECT_EQ(CountPrinterRun(counter, c.every), c.due);
        EXPECT_EQ(counter, c.after);
    }
    const int pages[][2] = {{0, 1}, {1, 2}, {9998, 9999}, {9999, 0}};
    for (const auto& p : pages)
        EXPECT_EQ(NextPageNumber(p[0]), p[1]);
}

TEST_F(CDataPrinterTest, RunsPrintByTheirChannelsSettingAndEveryNthRunOfEachStream)
{
    struct Case {
        const char* name;
        std::uint16_t printMG, printRef, printCal, printSkip, every;
        std::vector<std::uint32_t> channels;
        Tokens_t printed;
        int opens;
    };
    const Case cases[] = {
        {"sample streams off: neither counted nor opened",
         0,
         1,
         0,
         0,
         1,
         {0, 1, 4, 5, 6, 3},
         {"H0001", "T5"},
         1},
        {"every third run of each stream; the gases every time",
         1,
         1,
         1,
         1,
         3,
         {0, 1, 0, 1, 4, 0, 1, 5, 6, 0, 1, 0, 1, 0, 1},
         {"H0001", "T5", "T1", "T2", "T6", "T7", "T1", "T2"},
         15},
        {"nothing enabled", 0, 0, 0, 0, 1, {0, 4, 5, 6}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetU16(Var::PrintMG, c.printMG);
        SetU16(Var::PrintRef, c.printRef);
        SetU16(Var::PrintCal, c.printCal);
        SetU16(Var::PrintSkip, c.printSkip);
        SetU16(Var::PrinterFrequencyMG, c.every);
        auto printer = MakePrinter();
        for (std::uint32_t channel : c.channels)
            Run(*printer, channel);
        EXPECT_EQ(Printed(), c.printed);
        EXPECT_EQ(m_port->opens, c.opens);
        EXPECT_EQ(m_port->closes, c.opens);
    }
    // The streams' counters did not count while PrintMG was 0: the first run after is the first.
    SetU16(Var::PrintMG, 0);
    SetU16(Var::PrinterFrequencyMG, 2);
    auto printer = MakePrinter();
    Run(*printer, 0);
    SetU16(Var::PrintMG, 1);
    Run(*printer, 0);
    Run(*printer, 0);
    EXPECT_EQ(Printed(), (Tokens_t{"H0001", "T1"}));
}

TEST_F(CDataPrinterTest, PeriodValuesPrintOnceAtTheNextRunOfTheirStream)
{
    SetU16(Var::PrintHourValsMG, 1);
    SetU16(Var::PrintDayValsMG, 1);
    SetU16(Var::PrintMonthValsMG, 1);
    SetU16(Var::PrinterFrequencyMG, 3);
    // Published before the printer existed, for every stream and period: never printed.
    const std::array<std::array<std::pair<VarTimeId, VarU16Id>, 4>, 3> before = {{
        {{{Var::HV_Time_S1, Var::HV_countges_S1},
          {Var::HV_Time_S2, Var::HV_countges_S2},
          {Var::HV_Time_S3, Var::HV_countges_S3},
          {Var::HV_Time_S4, Var::HV_countges_S4}}},
        {{{Var::DV_Time_S1, Var::DV_countges_S1},
          {Var::DV_Time_S2, Var::DV_countges_S2},
          {Var::DV_Time_S3, Var::DV_countges_S3},
          {Var::DV_Time_S4, Var::DV_countges_S4}}},
        {{{Var::MV_Time_S1, Var::MV_countges_S1},
          {Var::MV_Time_S2, Var::MV_countges_S2},
          {Var::MV_Time_S3, Var::MV_countges_S3},
          {Var::MV_Time_S4, Var::MV_countges_S4}}},
    }};
    for (const auto& period : before)
        for (const auto& [time, count] : period)
            Publish(time, count, 1000 * 3600, 12);
    auto printer = MakePrinter();
    Run(*printer, 0);
    // New hour values of stream 2 while stream 1 runs; a day of stream 2 with no runs at all.
    Publish(Var::HV_Time_S2, Var::HV_countges_S2, 1001 * 3600, 12);
    Publish(Var::DV_Time_S2, Var::DV_countges_S2, 1001 * 3600, 0);
    Run(*printer, 0);
    Run(*printer, 0); // the analysis of stream 1 is due
    Run(*printer, 1); // not due by the interval, but its new hour values print
    Run(*printer, 1); // nothing new
    // The day gets its count: printed now, with the same time stamp it had.
    SetU16(Var::DV_countges_S2, 20);
    // A month of stream 4 and new hour values of stream 1 together.
    Publish(Var::MV_Time_S4, Var::MV_countges_S4, 1001 * 3600, 700);
    Publish(Var::HV_Time_S1, Var::HV_countges_S1, 1002 * 3600, 12);
    Run(*printer, 1);
    Run(*printer, 3);
    Run(*printer, 0);
    Run(*printer, 2); // stream 3 has nothing new
    EXPECT_EQ(Printed(), (Tokens_t{"H0001", "T1", "A2h", "A2d", "T2", "A4m", "A1h"}));
}

TEST_F(CDataPrinterTest, BlockLetterShowsFaultsThatCameOrWentSinceTheLastCollection)
{
    SetU16(Var::PrintHourValsMG, 1);
    // Class W codes are never listed; an E code active at the start counts as came.
    SetStatus(Status::ConfigFile, true, -1);
    SetStatus(152, true, -1);
    auto printer = MakePrinter();
    Run(*printer, 0);
    // One came, one went: only the went code is listed.
    SetStatus(Status::ConfigFile, false, -1);
    SetStatus(Status::AdcOutOfRange, true, -1);
    Run(*printer, 0);
    // Came and went between two printouts: listed once as went. Went and came again: unlisted.
    SetStatus(Status::RebootBios, true, -1);
    SetStatus(Status::RebootBios, false, -1);
    SetStatus(Status::AdcOutOfRange, false, -1);
    SetStatus(Status::AdcOutOfRange, true, -1);
    Run(*printer, 0);
    Run(*printer, 0);
    // Hour values and the analysis in one job: the hour block takes the change, the analysis
    // collected a moment later has nothing new.
    SetStatus(Status::TempOpenCircuit, true, -1);
    Publish(Var::HV_Time_S1, Var::HV_countges_S1, 7200, 1);
    Run(*printer, 0);
    EXPECT_EQ(Printed(), (Tokens_t{"H0001", "F1", "!1, ", "Q1", "!1, ", "Q1", "!8, ", "T1", "F1h",
                                   "!10, ", "T1"}));
}

TEST_F(CDataPrinterTest, PagesHoldSeventyLinesAndCalibrationReportsStandAlone)
{
    SetU16(Var::PrintCal, 1);
    auto printer = MakePrinter();
    Tokens_t want = {"H0001"};
    // Header 7 + 7 long blocks of 8 = 63 lines; the 8th block opens page 2, which the header
    // and block make 15 lines long, so again 7 blocks fit.
    for (int i = 0; i < 15; ++i) {
        Run(*printer, 0);
        if (i == 7)
            want.push_back("H0002");
        if (i == 14)
            want.push_back("H0003");
        want.push_back("T1");
    }
    // A header asked for in mid-page adds its 7 lines: the next break comes one block earlier.
    PrintHeaderWanted = true;
    want.push_back("H0004");
    for (int i = 0; i < 5; ++i) {
        Run(*printer, 0);
        want.push_back("T1");
    }
    // The end of a regular calibration series: analysis, a new page, the report; the next block
    // begins another page.
    Run(*printer, 5, 256);
    Run(*printer, 5, 4096);
    Run(*printer, 5, 0);
    for (const char* t : {"T6", "H0005", "C", "H0006", "T6", "H0007", "C", "H0008", "T6"})
        want.push_back(t);
    EXPECT_EQ(Printed(), want);
    const std::string& out = m_port->output;
    EXPECT_NE(out.find("regular calibration"), std::string::npos);
    EXPECT_NE(out.find("basic calibration"), std::string::npos);
}

TEST_F(CDataPrinterTest, ShortBlocksCountFourLinesAndNeverCollectFaults)
{
    SetU16(Var::PrintShortYN, 1);
    SetStatus(Status::ConfigFile, true, -1);
    auto printer = MakePrinter();
    Tokens_t want = {"H0001"};
    for (int i = 0; i < 31; ++i) {
        Run(*printer, 0);
        if (i == 15 || i == 30)
            want.push_back(i == 15 ? "H0002" : "H0003");
        want.push_back("t1");
    }
    EXPECT_EQ(Printed(), want);
    // The long block after them still sees the fault that was active all along as new.
    SetU16(Var::PrintShortYN, 0);
    Run(*printer, 0);
    EXPECT_EQ(Printed().back(), "!1, ");
}

TEST_F(CDataPrinterTest, LineFailuresCostOneWaitAndRaiseOrClearPrinterNotReady)
{
    using Q = std::deque<std::uint32_t>;
    using W = std::deque<std::size_t>;
    constexpr std::uint32_t READY = PRINTER_CTS_ON | PRINTER_DSR_ON;
    constexpr std::uint32_t FAIL = FakePrinterPort::MODEM_READ_FAILS;
    struct Case {
        const char* name;
        Q modem;
        W accepts;
        bool offline;
        std::vector<int> sleeps;
        bool headerWhole, blockWhole;
        bool notReady;
    };
    const Case cases[] = {
        {"ready", {}, {}, false, {}, true, true, false},
        {"partial writes continue without a wait",
         {},
         {10, 300, 1, 50},
         false,
         {},
         true,
         true,
         false},
        {"one write that sends nothing", {}, {0}, false, {2000}, true, true, false},
        {"two writes that send nothing drop the header only",
         {},
         {100, 0, 0},
         false,
         {2000},
         false,
         true,
         false},
        {"DSR low once", {READY & ~PRINTER_DSR_ON}, {}, false, {2000}, true, true, false},
        {"carrier detect: never ready",
         Q(4, READY | PRINTER_CARRIER_ON),
         {},
         false,
         {2000, 2000},
         false,
         false,
         true},
        {"ring and carrier on",
         {READY | PRINTER_RING_ON, READY | PRINTER_CARRIER_ON},
         {},
         false,
         {2000},
         false,
         true,
         false},
        {"status unreadable twice", {FAIL, FAIL}, {}, false, {2000}, false, true, false},
        {"printer off", {}, {}, true, {2000, 2000}, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetStatusTables();
        auto printer = MakePrinter();
        m_port->modem = c.modem;
        m_port->accepts = c.accepts;
        m_port->offline = c.offline;
        Run(*printer, 0);
        EXPECT_EQ(m_clock->sleeps, c.sleeps);
        const Tokens_t tokens = Printed();
        // Nothing is ever sent twice; a dropped text is not sent again.
        const bool header = std::count(tokens.begin(), tokens.end(), "H0001") == 1;
        const bool block = std::count(tokens.begin(), tokens.end(), "T1") == 1;
        EXPECT_EQ(header, c.headerWhole);
        EXPECT_EQ(block, c.blockWhole);
        EXPECT_EQ(IsStatusActive(Status::PrinterNotReady), c.notReady);
        const std::string& out = m_port->output;
        EXPECT_LE(std::count(out.begin(), out.end(), '\f'), 1);
    }
}

TEST_F(CDataPrinterTest, PrinterBackOnClearsNotReadyWithTheFirstCompleteText)
{
    auto printer = MakePrinter();
    m_port->offline = true;
    Run(*printer, 0);
    EXPECT_TRUE(IsStatusActive(Status::PrinterNotReady));
    EXPECT_EQ(m_port->output, "");
    m_port->offline = false;
    Run(*printer, 0);
    EXPECT_FALSE(IsStatusActive(Status::PrinterNotReady));
    // The header was dropped with the first job; it is not repeated.
    EXPECT_EQ(Printed(), (Tokens_t{"T1"}));
}

TEST_F(CDataPrinterTest, PortIsSetFromThePortSettingsAndLeftAsFoundWhenRefused)
{
    struct Case {
        const char* name;
        std::uint16_t bits, baud;
        bool refuse, busy;
        std::vector<SerialLineSettings> applied;
        bool prints;
    };
    const SerialLineSettings found{9600, 8, SerialParity::None, 1, false};
    const Case cases[] = {
        {"7E1 at 2400", 4, 3, false, false, {{2400, 7, SerialParity::Even, 1, true, true}}, true},
        {"8O2 at 115200",
         8,
         9,
         false,
         false,
         {{115200, 8, SerialParity::Odd, 2, true, true}},
         true},
        {"a rate index out of range keeps the rate found",
         0,
         12,
         false,
         false,
         {{9600, 8, SerialParity::None, 1, true, true}},
         true},
        {"refused",
         0,
         6,
         true,
         false,
         {{19200, 8, SerialParity::None, 1, true, true}, found},
         false},
        {"busy", 0, 6, false, true, {}, false},
    };
    std::int64_t hour = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetU16(Var::ComBits_4, c.bits);
        SetU16(Var::ComBaudrate_4, c.baud);
        SetU16(Var::PrintHourValsMG, 1);
        SetU16(Var::PrinterFrequencyMG, 2);
        auto printer = MakePrinter();
        m_port->refuseFlow = c.refuse;
        m_port->busy = c.busy;
        Publish(Var::HV_Time_S1, Var::HV_countges_S1, 3600 * ++hour, 1);
        Run(*printer, 0);
        EXPECT_EQ(m_port->applied, c.applied);
        EXPECT_EQ(m_port->output.empty(), !c.prints);
        EXPECT_FALSE(m_port->open);
        EXPECT_FALSE(IsStatusActive(Status::PrinterNotReady));
        // The run was counted and its hour values were not marked as printed: the next run,
        // on a working port, prints both.
        m_port->refuseFlow = false;
        m_port->busy = false;
        m_port->output.clear();
        Run(*printer, 0);
        EXPECT_EQ(Printed(), c.prints ? (Tokens_t{"T1"}) : (Tokens_t{"H0001", "A1h", "T1"}));
    }
}

TEST_F(CDataPrinterTest, EachWriteIsBoundedByItsTimeOutAndTheJobByNothingElse)
{
    constexpr double BAUD_300 = 10000.0 / 300; // ms per 8N1 character
    struct Case {
        const char* name;
        double msPerByte;
        Tokens_t printed;
        std::vector<int> sleeps;
        bool notReady;
    };
    const Case cases[] = {
        {"300 baud: the calibration job takes about two minutes and prints whole",
         BAUD_300,
         {"H0001", "T6", "H0002", "C"},
         {},
         false},
        {"a printer that takes nothing: every text gives up after two time-outs",
         1e9,
         {},
         {2000, 2000, 2000, 2000},
         true},
    };
    SetU16(Var::PrintCal, 1);
    // The job's output on a line that takes everything at once.
    auto reference = MakePrinter();
    Run(*reference, STREAM_CALIBRATION_GAS, 4096);
    const std::string whole = m_port->output;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetStatusTables();
        auto printer = MakePrinter();
        m_port->msPerByte = c.msPerByte;
        const std::int64_t start = m_clock->now;
        Run(*printer, STREAM_CALIBRATION_GAS, 4096);
        EXPECT_EQ(Printed(), c.printed);
        EXPECT_EQ(m_clock->sleeps, c.sleeps);
        EXPECT_EQ(IsStatusActive(Status::PrinterNotReady), c.notReady);
        EXPECT_FALSE(m_port->open);
        // Each write may take 5000 ms and 1 ms for each byte it is given.
        ASSERT_EQ(m_port->timeouts.size(), m_port->lengths.size());
        for (std::size_t i = 0; i < m_port->timeouts.size(); ++i)
            EXPECT_EQ(m_port->timeouts[i], 5000 + static_cast<int>(m_port->lengths[i]));
        if (!c.notReady) {
            EXPECT_EQ(m_port->output, whole);
            EXPECT_GT(m_clock->now - start, 100000);
        }
    }
}

TEST_F(CDataPrinterTest, StopEndsAJobAtOnceWithoutCallingThePrinterNotReady)
{
    auto printer = MakePrinter();
    m_port->hangs = true;
    AnalysisResult run;
    run.stream = 0;
    ASSERT_TRUE(printer->StartPrint(run, CalExtRecord{}, 1));
    for (int i = 0; i < 2000 && !m_port->writing; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(m_port->writing);
    printer->Stop();
    // The header's write ended; the block was never begun, and the port is closed again.
    EXPECT_EQ(m_port->timeouts.size(), 1u);
    EXPECT_TRUE(m_clock->sleeps.empty());
    EXPECT_FALSE(IsStatusActive(Status::PrinterNotReady));
    EXPECT_FALSE(m_port->open);
    // A stopped printer starts no more output.
    m_port->hangs = false;
    ASSERT_TRUE(printer->StartPrint(run, CalExtRecord{}, 1));
    printer->Join();
    EXPECT_EQ(m_port->output, "");
}

TEST_F(CDataPrinterTest, JobPrintsItsOwnRunWhileTheCallerRewritesItsRecord)
{
    SetF32(Var::FactorHs, 3.6f);
    auto printer = MakePrinter();
    m_port->gate = true;
    AnalysisResult working;
    working.stream = 0;
    working.Ho = 36.0f;
    ASSERT_TRUE(printer->StartPrint(working, CalExtRecord{}, 1));
    // The next run rewrites the working record while the job still waits for the printer.
    working.Ho = 72.0f;
    m_port->Release();
    printer->Join();
    // Printed in the header's unit (kWh/m3 here): 36 MJ/m3 is 10.
    EXPECT_NE(m_port->output.find("\r\n     10.000   "), std::string::npos) << m_port->output;
}

TEST_F(CDataPrinterTest, ChangedFrequencyAsksForAPageHeaderOnlyWhenTheCandidateIsZero)
{
    RegisterPrinterCallbacks();
    struct Case {
        std::uint16_t candidate;
        bool accepted, headerWanted;
    };
    const Case cases[] = {{5, true, false}, {0, false, true}, {5, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.candidate);
        PrintHeaderWanted = false;
        std::string error;
        EXPECT_EQ(VarDescriptor::SetU16(Desc(Var::PrinterFrequencyMG), c.candidate, true, &error),
                  c.accepted);
        EXPECT_EQ(PrintHeaderWanted.load(), c.headerWanted);
    }
    RegisterVarCallbacks(Var::PrinterFrequencyMG, nullptr, nullptr);
}

TEST(CDataPrinterLine, PrintsWholeTextsToThePrinterOnCom2)
{
    TempDevice device;
    const auto line = device.Root() / "com2";
    const auto farEnd = device.Root() / "printer";
    SocatPair pair(line, farEnd);
    ASSERT_TRUE(pair.Ready()) << "socat could not make a pseudo-terminal pair";
    const auto ini = device.Root() / "device.ini";
    std::ofstream(ini) << "[serial]\nCOM2 = " << line.string() << "\n";
    ASSERT_TRUE(DeviceProfile::Instance().Load(ini));
    ResetAllVarsToDefault();
    ResetStatusTables();
    SetU16(Var::PrinterType, 1);
    SetU16(Var::PrintMG, 1);
    SetU16(Var::PrintCal, 1);
    SetTime(Var::CurrentLocalTime, 1772705700);
    const int far = ::open(farEnd.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(far, 0);
    std::string received;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        // Reads until the printer is done and the line has been quiet for a moment.
        int quiet = 0;
        while (!done || quiet < 5) {
            pollfd p{far, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) {
                ++quiet;
                continue;
            }
            quiet = 0;
            char buffer[4096];
            const ssize_t n = ::read(far, buffer, sizeof buffer);
            if (n > 0)
                received.append(buffer, static_cast<std::size_t>(n));
        }
    });
    AnalysisResult run;
    run.time = 1772705700;
    run.Ho = 40.0f;
    CalExtRecord cal;
    cal.time = 1772705000;
    cal.RFZ[0] = 1.0f;
    cal.RF[0] = 0.99f;
    {
        CDataPrinter printer;
        run.stream = 0;
        EXPECT_TRUE(printer.StartPrint(run, cal, 1));
        run.stream = STREAM_CALIBRATION_GAS;
        run.runKind = 4096;
        EXPECT_TRUE(printer.StartPrint(run, cal, 6));
        printer.Join();
    }
    done = true;
    reader.join();
    ::close(far);
    DeviceProfile::Instance().Clear();

    const PrintoutLabels labels = CurrentPrintoutLabels();
    const PageHeaderFields header = CurrentPageHeader();
    const PrintedFigures figures = AnalysisFigures(run, GetF32(Var::FactorHs));
    const std::string time = PrintTimeText(run.time);
    const std::string want =
        PrintHeader(header, 1) + PrintAnalysis(labels, 'T', time, 1, figures, {}) +
        PrintAnalysis(labels, 'T', time, 6, figures, {}) + PrintHeader(header, 2) +
        PrintBasicCalibration(labels, PrintTimeText(cal.time), cal);
    EXPECT_TRUE(received == want) << received;
    EXPECT_EQ(received.front(), '\f');
    EXPECT_NE(received.find("Ger\xE4te Nr."), std::string::npos);
    EXPECT_NE(received.find("Grundkalibrierung"), std::string::npos);
    for (std::size_t i = received.find('\n'); i != std::string::npos;
         i = received.find('\n', i + 1))
        EXPECT_EQ(received[i - 1], '\r') << "at byte " << i;
    EXPECT_FALSE(IsStatusActive(Status::PrinterNotReady));
}

// A printer that reads RTS or DTR as a request to send (or as a terminal's readiness) must see
// both off; the printer's own CTS and DSR pace the sending.
TEST(CDataPrinterLine, OpensCom2WithRtsAndDtrOff)
{
    TempDevice device;
    Pty pty;
    ASSERT_TRUE(pty.Open(device.Root() / "com2")) << pty.LastError();
    const auto ini = device.Root() / "device.ini";
    std::ofstream(ini) << "[serial]\nCOM2 = " << (device.Root() / "com2").string() << "\n";
    ASSERT_TRUE(DeviceProfile::Instance().Load(ini));
    SerialPrinterPort port("COM2:");
    ASSERT_TRUE(port.Open()) << port.LastError();
    EXPECT_EQ(port.ModemControl(), (SerialModemControl{.rts = false, .dtr = false}));
    port.Close();
    DeviceProfile::Instance().Clear();
}
