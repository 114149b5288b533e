/*
 * Runs the chromatogram and error log downloads against a Python FTP server in a process of its
 * own and checks the stored file, the result and the log. The fixture sets up the variables and
 * the folder to serve; Server starts the process and records its port, which Download then copies
 * into the settings, so Server has to come first. Failure lines are limited over time by counts
 * that outlive a fetch, so tests that expect fresh lines reset those counts or move a fake clock
 * on.
 */
#include "analysis/link/ChromatogramFetch.h"

#include "core/log/CountedLog.h"
#include "core/log/DiagnosticLog.h"
#include "core/text/LangText.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/Clock.h"
#include "platform/DeviceProfile.h"
#include "tests/support/CountedLines.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Shared by the server, the settings and the search through the log lines, which must not contain
// it.
constexpr const char* PASSWORD = "kw-test-77";

// Binary, so the bytes compare as stored. A file that cannot be opened gives an empty string.
std::string ReadAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A chromatogram file of the analyser: header, two blocks, three channels of samples.
std::string ChromatogramBytes(std::size_t samples)
{
    std::string bytes(432 + 4 * samples, '\0');
    // The factor 31 is odd, so each run of 256 bytes holds every byte value once, including zero,
    // CR and LF. A transfer that altered line ends would change the content.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 31 + 7) & 0xFF);
    return bytes;
}

// Keeps the order of logging, which the tests rely on: the language text comes first, its cause
// second.
std::vector<std::string> GcLines()
{
    std::vector<std::string> out;
    int channel = LogChannel("Gc");
    for (const auto& e : LogSnapshot()) {
        if (e.channel == channel)
            out.push_back(e.text);
    }
    return out;
}

class ChromatogramFetch : public testing::Test {
protected:
    void SetUp() override
    {
        ResetAllVarsToDefault();
        SetU16(Var::Language, 1);
        SetText(Var::CpIPAddress, "127.0.0.1");
        SetText(Var::CpFtpPassword, PASSWORD);
        fs::create_directories(serverRoot);
        std::ofstream(serverRoot / "CHROM.DAT", std::ios::binary) << ChromatogramBytes(120000);
        ClearLogQueue();
        // Without this, a failure in an earlier test could leave its line counted instead of
        // logged here.
        ResetFetchLineCounts();
    }

    // Sets port as a side effect, and callers assert that it is not 0 before going on. The caller
    // holds the returned pointer for as long as it needs the server.
    std::unique_ptr<PeerProcess> Server(const std::string& mode)
    {
        auto peer = std::make_unique<PeerProcess>(std::vector<std::string>{
            "/usr/bin/python3", (SourceDir() / "tests/support/ftp_test_server.py").string(),
            "--root", serverRoot.string(), "--user", "varian", "--password", PASSWORD, "--mode",
            mode});
        port = WaitForPort(*peer);
        return peer;
    }
    FtpDownload Download() const
    {
        FtpDownload d = ChromatogramDownload();
        // The test server listens on a port of its own, not on the one the settings give.
        d.port = port;
        return d;
    }
    fs::path Local() const { return dev.Map(CHROMATOGRAM_FILE); }

    // Must stay above serverRoot, whose initialiser uses it: members are initialised in the order
    // of their declaration.
    TempDevice dev;
    fs::path serverRoot = dev.Root() / "analyser";
    int port = 0;
};

} // namespace

TEST_F(ChromatogramFetch, TheProgramAndCurlFetchTheSameFile)
{
    auto server = Server("serve");
    ASSERT_NE(port, 0);
    fs::create_directories(Local().parent_path());
    // An older file is in place, so the fetch has to replace it and not only create one.
    std::ofstream(Local(), std::ios::binary) << "the previous run";
    Event stop;
    ASSERT_EQ(FetchChromatogram(Download(), stop), FetchResult::Fetched);

    fs::path viaCurl = dev.Root() / "curl.dat";
    // A second, independent client fetches the same file, so the comparison does not rest on the
    // program's own reading of it.
    PeerProcess curl(
        {"/usr/bin/curl", "-s", "--disable-epsv", "-u", std::string("varian:") + PASSWORD,
         "ftp://127.0.0.1:" + std::to_string(port) + "/CHROM.DAT", "-o", viaCurl.string()});
    ASSERT_EQ(curl.Wait(10000), 0);
    PeerProcess cmp({"/usr/bin/cmp", Local().string(), viaCurl.string()});
    EXPECT_EQ(cmp.Wait(10000), 0);
    // 480432 bytes. The comparison above would also pass if both copies were cut short alike.
    EXPECT_EQ(fs::file_size(Local()), 432u + 4 * 120000);
    EXPECT_TRUE(GcLines().empty());
}

TEST_F(ChromatogramFetch, AFailedFetchKeepsThePreviousFileLogsItsTextAndNeverThePassword)
{
    struct Case {
        const char* name;
        const char* mode;
        std::string host;
        std::string password;
        // Sets the size of the served file: 300000 samples make 1200432 bytes, above the limit of
        // 1048576.
        std::size_t samples;
        // Language text expected first: 921 when connecting or logging in fails, 922 when the
        // download itself does.
        std::uint32_t text;
        // Whether the server may see a connection at all. An empty password or a malformed host
        // must be refused before one is opened.
        bool connects;
    } cases[] = {
        {"download refused", "refuse", "127.0.0.1", PASSWORD, 100, 922, true},
        {"wrong password", "serve", "127.0.0.1", "wrong", 100, 921, true},
        {"oversize file", "serve", "127.0.0.1", PASSWORD, 300000, 922, true},
        {"no password set", "serve", "127.0.0.1", "", 100, 921, false},
        {"host that is no address", "serve", "127.0.0.1/x", PASSWORD, 100, 921, false},
        {"stalled transfer", "hang", "127.0.0.1", PASSWORD, 100, 922, true},
    };
    fs::create_directories(Local().parent_path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(serverRoot / "CHROM.DAT", std::ios::binary | std::ios::trunc)
            << ChromatogramBytes(c.samples);
        std::ofstream(Local(), std::ios::binary | std::ios::trunc) << "the previous run";
        auto server = Server(c.mode);
        ASSERT_NE(port, 0);
        SetText(Var::CpFtpPassword, c.password);
        FtpDownload d = Download();
        d.host = c.host;
        // Ends the stalled transfer after about one second instead of the usual 15.
        d.lowSpeedTimeMs = 1000;
        ClearLogQueue();
        // Several cases share a text; without the reset the later ones would only be counted and
        // the two lines expected below would be missing.
        ResetFetchLineCounts();
        Event stop;
        EXPECT_EQ(FetchChromatogram(d, stop), FetchResult::Failed);

        EXPECT_EQ(ReadAll(Local()), "the previous run");
        // Lists the whole folder, so a partial or temporary file left beside the old one would
        // show.
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(Local().parent_path()))
            left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"Chrom_0001.dat"});
        auto lines = GcLines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], GetLangText(c.text));
        for (const auto& line : lines)
            EXPECT_EQ(line.find(PASSWORD), std::string::npos) << line;
        // The server's lines arrive through a pipe: give a connection time to show.
        server->WaitForLine("CONNECT", c.connects ? PEER_LINE_DEADLINE_MS : 300);
        EXPECT_EQ(server->CountLines("CONNECT") > 0, c.connects);
    }
}

// A fetch follows the analyser's runs and states, which it may change as often as it likes: each
// kind of failure line reaches the log at most once a minute, the next one with the count of that
// minute.
TEST_F(ChromatogramFetch, EachKindOfFailureLineReachesTheLogOnceAMinuteWithItsCount)
{
    constexpr int FETCHES = 100;
    FakeClock clock{1'800'000'000'000};
    ScopedClock useClock{clock};
    // Repeated after SetUp because the clock has been exchanged since; the counts start again on
    // the fake time.
    ResetFetchLineCounts();
    auto server = Server("refuse");
    ASSERT_NE(port, 0);
    struct Case {
        const char* name;
        std::string host;
        std::string password;
        std::uint32_t text;
        std::string cause; // empty: the client's own words
    } cases[] = {
        {"no password set", "127.0.0.1", "", 921, "fetch \"CHROM.DAT\": no FTP password is set"},
        {"host that is no address", "127.0.0.1/x", PASSWORD, 921,
         "fetch \"CHROM.DAT\": \"127.0.0.1/x\" is no IPv4 address"},
        {"download refused", "127.0.0.1", PASSWORD, 922, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLogQueue();
        SetText(Var::CpFtpPassword, c.password);
        FtpDownload d = Download();
        d.host = c.host;
        Event stop;
        // 100 fetches, 100 ms apart, cover 10 seconds of fake time. That stays within one
        // interval, so only the first fetch logs its two lines.
        for (int i = 0; i < FETCHES; ++i) {
            ASSERT_EQ(FetchChromatogram(d, stop), FetchResult::Failed);
            clock.Advance(100);
        }
        const std::vector<std::string> first = GcLines();
        ASSERT_EQ(first.size(), 2u);
        EXPECT_EQ(first[0], GetLangText(c.text));
        // The client's own wording is not fixed here, so the first line logged becomes the text
        // that the later one must repeat.
        const std::string cause = c.cause.empty() ? first[1] : c.cause;
        EXPECT_EQ(first[1], cause);
        clock.Advance(CountedLog::INTERVAL_MS);
        FlushCountedLogs();
        // The first failure was logged itself, so 99 of the 100 remain for the count.
        const std::string times = " (" + std::to_string(FETCHES - 1) + " times in the last minute)";
        EXPECT_EQ(WithoutEventTimes(GcLines()),
                  (std::vector<std::string>{first[0], cause, first[0] + times, cause + times}));
        // Lets the interval run out before the next case. The first two cases share text 921, and
        // the counts are not reset between them.
        clock.Advance(CountedLog::INTERVAL_MS);
    }
}

// The stop, not a limit, ends the fetch, far within the two minutes its limits are stretched to
// here (a busy machine adds a second or so, not a minute). Before the login or in the transfer, a
// stopped fetch is no failure: it logs neither the connection nor the download text, only the
// line that says it was stopped, and leaves no file.
TEST_F(ChromatogramFetch, AStopEndsAFetchLongBeforeItsLimitsAndLogsNoFailure)
{
    struct Case {
        const char* name;
        const char* mode;
    } cases[] = {
        {"before the greeting", "silent"},
        {"in a stalled transfer", "hang"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = Server(c.mode);
        ASSERT_NE(port, 0);
        FtpDownload d = Download();
        d.connectTimeoutMs = 120000;
        d.lowSpeedTimeMs = 120000;
        d.totalTimeoutMs = 120000;
        ClearLogQueue();
        Event stop;
        // Starts as a value the test does not expect, so a result that was never set fails.
        FetchResult result = FetchResult::Fetched;
        // The thread writes result by reference, so it may be read only after the join. No
        // assertion that returns early may stand in between, as destroying a thread that is not
        // joined ends the program.
        std::thread fetch([&] { result = FetchChromatogram(d, stop); });
        // Waits until the server has seen the connection, so the stop meets a fetch under way and
        // not one yet to start.
        server->WaitForLine("CONNECT", PEER_LINE_DEADLINE_MS);
        auto begin = std::chrono::steady_clock::now();
        stop.Set();
        fetch.join();
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
        EXPECT_EQ(result, FetchResult::Stopped);
        EXPECT_FALSE(fs::exists(Local()));
        auto lines = GcLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(": stopped"), std::string::npos) << lines[0];
    }
}

TEST_F(ChromatogramFetch, TheDownloadFollowsTheSettingsAndTheProfilesPortMove)
{
    FtpDownload d = ChromatogramDownload();
    EXPECT_EQ(d.host, "127.0.0.1");
    EXPECT_EQ(d.port, 21);
    EXPECT_EQ(d.user, "varian");
    EXPECT_EQ(d.password, PASSWORD);
    EXPECT_EQ(d.remoteFile, "CHROM.DAT");
    EXPECT_EQ(d.connectTimeoutMs, 10000);
    EXPECT_EQ(d.lowSpeedBytesPerSecond, 1);
    EXPECT_EQ(d.lowSpeedTimeMs, 15000);
    EXPECT_EQ(d.totalTimeoutMs, 60000);
    // The largest valid chromatogram (432 + 4 x 120000 bytes) fits, with room to spare.
    EXPECT_EQ(d.maxBytes, 1024u * 1024);
    // The temporary stream closes at the end of this statement, so the profile is on disk before
    // Load reads it.
    std::ofstream(dev.Root() / "device.ini") << "[ports]\nanalyser_ftp = 2121\n";
    ASSERT_TRUE(DeviceProfile::Instance().Load(dev.Root() / "device.ini"));
    EXPECT_EQ(ChromatogramDownload().port, 2121);
    // The profile is a single shared instance; the moved port would otherwise carry over into
    // later tests.
    DeviceProfile::Instance().Clear();
}

TEST_F(ChromatogramFetch, TheErrorLogGoesIntoANewTimeStampedFileAndADeadAnalyserOnlyLogs921)
{
    SetU16(Var::Language, 0);
    // Holds CRLF, a control byte and 0xFF, so a transfer that treats the file as text would not
    // compare equal.
    const std::string errorLog = "10.12.2026 12:00:01 Oven fault\r\n\x01\xff binary tail";
    std::ofstream(serverRoot / "ERRORLOG.TXT", std::ios::binary) << errorLog;
    const fs::path folder = dev.Map(ERROR_LOG_FOLDER);
    // The folder does not exist yet, so the fetch has to create it.
    ASSERT_FALSE(fs::exists(folder));
    Event stop;
    {
        auto server = Server("serve");
        ASSERT_NE(port, 0);
        // FetchCp4900ErrorLog takes no download settings, so the server's port can reach it only
        // through the profile.
        std::ofstream(dev.Root() / "device.ini") << "[ports]\nanalyser_ftp = " << port << "\n";
        ASSERT_TRUE(DeviceProfile::Instance().Load(dev.Root() / "device.ini"));
        std::string stored;
        ASSERT_TRUE(FetchCp4900ErrorLog(stop, &stored));
        EXPECT_EQ(stored.rfind(ERROR_LOG_FOLDER, 0), 0u) << stored;
        const std::string name = stored.substr(std::string(ERROR_LOG_FOLDER).size());
        // The time stamp differs from run to run, so only the length and the prefix of the name
        // are compared.
        EXPECT_EQ(name.size(), std::string("ERRORLOG_20261215010203.txt").size()) << name;
        EXPECT_EQ(name.rfind("ERRORLOG_", 0), 0u) << name;
        EXPECT_EQ(ReadAll(dev.Map(stored)), errorLog);
        EXPECT_TRUE(GcLines().empty());
    }
    std::vector<std::string> lines = GcLines();
    // The server has gone: a connection failure, logged with its own text and a cause.
    ASSERT_FALSE(FetchCp4900ErrorLog(stop));
    // Cleared only after the second fetch, which still needs the moved port to reach for the
    // server that has ended.
    DeviceProfile::Instance().Clear();
    lines = GcLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), GetLangText(921));
    for (const std::string& line : lines)
        EXPECT_EQ(line.find(PASSWORD), std::string::npos) << line;
    // Only the file of the first fetch is there; the failed one must not leave an empty or partial
    // file.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}
