#include "net/web/WebFront.h"

#include "core/log/CountedLog.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "net/web/CWebServer.h"
#include "net/web/UserRegisterListTransfer.h"
#include "net/web/WebStaticPages.h"
#include "platform/Clock.h"
#include "platform/DeviceProfile.h"
#include "platform/files/File.h"
#include "tests/net/web/WebClient.h"
#include "tests/net/web/WebServerSetup.h"
#include "tests/support/LogFollower.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <thread>
#include <vector>

// The web server on links of the test's own over loopback: paced writers and readers that send a
// head or a body and take an answer as a slow, lossy or stalling network does. No bound on the
// wall time: each case waits for what the server does at the client's pace.

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A client's pace: pieces of `piece` bytes `gap` apart, and once, after `stallAt` bytes, a stall.
struct Pace {
    std::size_t piece = 65536;
    std::chrono::milliseconds gap{0};
    std::size_t stallAt = SIZE_MAX;
    std::chrono::milliseconds stall{0};
};

// The pace of a link of bits per second in pieces of `piece` bytes.
Pace LinkPace(int bitsPerSecond, std::size_t piece)
{
    return {piece,
            std::chrono::milliseconds(piece * 8000 / static_cast<std::size_t>(bitsPerSecond))};
}

// Sends bytes at the pace; false when the connection failed.
bool SendPaced(int fd, const std::string& bytes, const Pace& pace)
{
    for (std::size_t at = 0; at < bytes.size(); at += pace.piece) {
        if (at >= pace.stallAt && at < pace.stallAt + pace.piece)
            std::this_thread::sleep_for(pace.stall);
        else if (at > 0)
            std::this_thread::sleep_for(pace.gap);
        if (!webclient::SendAll(fd, bytes.substr(at, pace.piece)))
            return false;
    }
    return true;
}

// Reads the answer at the pace until the server closes: a piece, then the gap, and the stall
// once.
std::string ReadPaced(int fd, const Pace& pace)
{
    std::string answer;
    bool stalled = false;
    // Far beyond what any case here takes: only a server that never closes meets it.
    const auto giveUp = Clock::now() + 15min;
    while (Clock::now() < giveUp && webclient::ReadSome(fd, answer, pace.piece, 1000ms)) {
        if (!stalled && answer.size() >= pace.stallAt) {
            stalled = true;
            std::this_thread::sleep_for(pace.stall);
        } else {
            std::this_thread::sleep_for(pace.gap);
        }
    }
    return answer;
}

std::string StatusLine(const std::string& answer)
{
    return answer.substr(0, answer.find("\r\n"));
}

// The request of the user register list's upload of body, with the digest answer for nonce.
std::string UploadHead(const std::string& nonce, std::size_t length)
{
    using webclient::Md5;
    const std::string uri = "/usrmbl.csv";
    const std::string ha1 =
        Md5(std::string(CWebServer::USER) + ":" + CWebServer::REALM + ":" + webclient::PASSWORD);
    const std::string response =
        Md5(ha1 + ":" + nonce + ":00000001:c0ffee:auth:" + Md5("PUT:" + uri));
    return "PUT " + uri + " HTTP/1.1\r\nHost: gc\r\nAuthorization: Digest username=\"" +
           CWebServer::USER + "\", realm=\"" + CWebServer::REALM + "\", nonce=\"" + nonce +
           "\", uri=\"" + uri + "\", qop=auth, nc=00000001, cnonce=\"c0ffee\", response=\"" +
           response + "\"\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// A user register list of about `size` bytes.
std::string RegisterList(std::size_t size)
{
    std::string list;
    for (int i = 0; list.size() < size; ++i)
        list += std::to_string(60000 + i % 5000) + " ; GCMode ; M\r\n";
    return list;
}

std::string Bytes(std::size_t size, int seed)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + static_cast<std::size_t>(seed)) % 251);
    return bytes;
}

bool WriteText(const std::filesystem::path& path, const std::string& text)
{
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    return WriteFileAtomic(path, std::span<const std::uint8_t>(bytes, text.size()));
}

// True when the server ends the connection within a minute; what comes before is dropped.
bool ClosedWithinAMinute(int fd)
{
    std::string ignored;
    for (const auto end = Clock::now() + 60s; Clock::now() < end;)
        if (!webclient::ReadSome(fd, ignored, 65536, 1000ms))
            return true;
    return false;
}

class WebFrontTest : public ::testing::Test {
protected:
    void SetUp() override { PrepareWebServer(m_device, webclient::PASSWORD); }
    void TearDown() override
    {
        m_server.Stop();
        CWebServer::SetIdleLimitsMs(0, 0);
        DeviceProfile::Instance().Clear();
    }
    int Started()
    {
        m_server.Start();
        EXPECT_TRUE(m_server.IsRunning());
        return m_server.ListeningPort();
    }
    std::string FileText(const char* devicePath)
    {
        std::vector<std::uint8_t> bytes;
        if (!ReadWholeFile(m_device.Map(devicePath), bytes))
            return "<no file>";
        return std::string(bytes.begin(), bytes.end());
    }
    // The answer to one upload of body at the pace.
    std::string Upload(int port, const std::string& body, const Pace& pace)
    {
        const int fd = webclient::Connect(port);
        if (fd < 0)
            return "<no connection>";
        std::string answer;
        if (webclient::SendAll(fd, UploadHead(webclient::Nonce(port), body.size())))
            answer = SendPaced(fd, body, pace) ? webclient::ReadToEnd(fd) : "<send failed>";
        close(fd);
        return answer;
    }

    TempDevice m_device;
    CWebServer m_server;
};

} // namespace

// A head that comes in pieces a second apart (segments retransmitted on a lossy link), or at
// 64 kbit/s, is read whole and answered: the head has a deadline of its own, not the pace of its
// pieces.
TEST_F(WebFrontTest, AHeadIsReadAtTheLinksPace)
{
    const int port = Started();
    const std::string page = FileText("\\SDCARD\\WWW\\index.html");
    std::string padded = "GET /index.html HTTP/1.1\r\nHost: gc\r\n";
    while (padded.size() < 1500)
        padded += "X-Padding: " + std::string(40, 'p') + "\r\n";
    padded += "\r\n";
    const struct {
        const char* name;
        std::string head;
        Pace pace;
    } cases[] = {
        {"in three pieces a second apart", "GET /index.html HTTP/1.1\r\nHost: gc\r\n\r\n",
         Pace{17, 1000ms}},
        {"1.5 KB at 64 kbit/s", padded, LinkPace(64000, 100)},
    };
    std::vector<std::string> answers(std::size(cases));
    std::vector<std::thread> clients;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        clients.emplace_back([&, i] {
            const int fd = webclient::Connect(port);
            if (fd >= 0 && SendPaced(fd, cases[i].head, cases[i].pace))
                answers[i] = webclient::ReadToEnd(fd);
            if (fd >= 0)
                close(fd);
        });
    for (std::thread& t : clients)
        t.join();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(StatusLine(answers[i]), "HTTP/1.1 200 OK");
        EXPECT_EQ(webclient::Body(answers[i]), page);
    }
}

// A connection whose head is not in by its deadline is closed, on the program clock; one that
// talks meanwhile is answered at once.
TEST_F(WebFrontTest, AHeadNotInByItsDeadlineIsClosed)
{
    FakeClock clock{1700000000000};
    ScopedClock lent(clock);
    const int port = Started();
    const int slow = webclient::Connect(port);
    ASSERT_GE(slow, 0);
    ASSERT_TRUE(webclient::SendAll(slow, "GET /index.html HTTP/1.1\r\nHost:"));
    EXPECT_EQ(StatusLine(webclient::GetPlain(port, "/index.html")), "HTTP/1.1 200 OK");
    clock.Advance(WebFront::HEAD_DEADLINE_MS - 1000);
    EXPECT_EQ(StatusLine(webclient::GetPlain(port, "/index.html")), "HTTP/1.1 200 OK");
    clock.Advance(1001);
    // Closed without answer.
    EXPECT_TRUE(ClosedWithinAMinute(slow));
    close(slow);
    m_server.Stop();
}

// Connections that had their answer but stay open fill the front's places; a new client takes the
// place of the oldest of them and is answered.
TEST_F(WebFrontTest, ConnectionsThatHadTheirAnswerMakeRoomForANewClient)
{
    const int port = Started();
    const std::string answer = webclient::GetPlain(port, "/getchromdates");
    ASSERT_EQ(StatusLine(answer), "HTTP/1.1 200 OK");
    std::vector<int> held;
    for (std::size_t i = 0; i < WebFront::MAX_CONNECTIONS; ++i) {
        const int fd = webclient::Connect(port);
        ASSERT_GE(fd, 0);
        held.push_back(fd);
        ASSERT_TRUE(webclient::SendAll(fd, webclient::PlainRequest("/getchromdates")));
        std::string got;
        while (got.size() < answer.size() && webclient::ReadSome(fd, got, 65536, 1000ms)) {
        }
        ASSERT_EQ(got, answer);
    }
    EXPECT_EQ(StatusLine(webclient::GetPlain(port, "/index.html")), "HTTP/1.1 200 OK");
    for (int fd : held)
        close(fd);
}

// An upload whose body comes at 64 kbit/s, a few seconds after its head, or with a stall in its
// middle is taken whole: a stall is no end of the body.
TEST_F(WebFrontTest, AnUploadAtTheLinksPaceIsTakenWhole)
{
    const int port = Started();
    const std::string list = RegisterList(20000);
    const struct {
        const char* name;
        Pace pace;
    } cases[] = {
        {"at 64 kbit/s", LinkPace(64000, 500)},
        {"2 s after its head", Pace{65536, 0ms, 0, 2000ms}},
        {"with a stall of 3 s in its middle", Pace{1000, 0ms, 10000, 3000ms}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteText(m_device.Map(USER_REGISTER_LIST_FILE), "old\r\n"));
        const std::string answer = Upload(port, list, c.pace);
        EXPECT_EQ(StatusLine(answer), "HTTP/1.1 200 OK");
        EXPECT_EQ(FileText(USER_REGISTER_LIST_FILE), list);
    }
}

// A body that stops before its announced length for longer than the idle limit is refused, and
// the list stays as it was: what came is not taken for the whole body.
TEST_F(WebFrontTest, ABodyThatStopsShortIsRefused)
{
    CWebServer::SetIdleLimitsMs(0, 1000);
    const int port = Started();
    ASSERT_TRUE(WriteText(m_device.Map(USER_REGISTER_LIST_FILE), "old\r\n"));
    const std::string list = RegisterList(20000);
    const int fd = webclient::Connect(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(webclient::SendAll(fd, UploadHead(webclient::Nonce(port), list.size())));
    ASSERT_TRUE(webclient::SendAll(fd, list.substr(0, list.size() / 2)));
    // The rest never comes; the connection stays open while the answer is read.
    const std::string answer = webclient::ReadToEnd(fd);
    close(fd);
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(FileText(USER_REGISTER_LIST_FILE), "old\r\n");
}

// A client that takes nothing of its answer for longer than the front waits gets it cut, visibly
// (fewer bytes than its length, never a gap), and the cut is one line on the log, naming the
// client and why, however the library's send then fails.
TEST_F(WebFrontTest, AnAnswerTheClientTakesNothingOfIsCutOnceOnTheLog)
{
    CWebServer::SetIdleLimitsMs(1000, 60000);
    const std::string list = Bytes(20000000, 3);
    ASSERT_TRUE(WriteText(m_device.Map(USER_REGISTER_LIST_FILE), list));
    const int port = Started();
    LogFollower log("Webserver");
    const int fd = webclient::Connect(port, 8192);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(webclient::SendAll(fd, webclient::PlainRequest("/usrmbl.csv")));
    std::string answer;
    while (answer.size() < 65536 && webclient::ReadSome(fd, answer, 8192, 1000ms)) {
    }
    // Far longer than the front waits; the front's cut comes as a reset.
    std::this_thread::sleep_for(5s);
    answer = webclient::ReadToEnd(fd, answer);
    close(fd);
    const std::string body = webclient::Body(answer);
    EXPECT_TRUE(body.ends_with(webclient::CUT));
    EXPECT_TRUE(list.starts_with(body.substr(0, body.size() - std::strlen(webclient::CUT))));
    // Every worker ended, every count on the log.
    m_server.Stop();
    FlushCountedLogsNow();
    std::vector<std::string> cuts;
    for (const std::string& line : log.Lines())
        if (line.starts_with("answer to "))
            cuts.push_back(line);
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_EQ(cuts[0], "answer to 127.0.0.1 cut: it took nothing for 1 s");
}

// Every kind of answer reaches a client at 64 kbit/s, one reading 30 000 bytes a second through an
// 8 KiB window, and one that stalls 5 s, whole: the program's own download and a file the library
// serves.
TEST_F(WebFrontTest, EveryAnswerReachesASlowOrStallingClientWhole)
{
    // Larger than what the buffers between the front and the client hold, so that the front waits
    // for the client's room.
    const std::string list = Bytes(400000, 1);
    const std::string chromatogram = Bytes(400000, 2);
    ASSERT_TRUE(WriteText(m_device.Map(USER_REGISTER_LIST_FILE), list));
    std::filesystem::create_directories(m_device.Map("\\SDCard\\Data\\Chrom\\20261214"));
    ASSERT_TRUE(
        WriteText(m_device.Map("\\SDCard\\Data\\Chrom\\20261214\\00_big.dat"), chromatogram));
    const int port = Started();
    const struct {
        const char* path;
        const std::string& body;
    } answers[] = {{"/usrmbl.csv", list}, {"/chrom/20261214/00_big.dat", chromatogram}};
    const struct {
        const char* name;
        Pace pace;
        int window;
    } readers[] = {
        {"64 kbit/s", LinkPace(64000, 1024), 8192},
        {"30 000 bytes a second", Pace{3000, 100ms}, 8192},
        {"a stall of 5 s", Pace{65536, 0ms, 65536, 5000ms}, 8192},
    };
    struct Run {
        std::string name;
        const std::string* body;
        std::string answer;
    };
    std::vector<Run> runs;
    for (const auto& a : answers)
        for (const auto& r : readers)
            runs.push_back({std::string(a.path) + " by " + r.name, &a.body, {}});
    std::vector<std::thread> clients;
    std::size_t i = 0;
    for (const auto& a : answers)
        for (const auto& r : readers) {
            clients.emplace_back([&, path = std::string(a.path), &run = runs[i++]] {
                const int fd = webclient::Connect(port, r.window);
                if (fd >= 0 && webclient::SendAll(fd, webclient::PlainRequest(path)))
                    run.answer = ReadPaced(fd, r.pace);
                if (fd >= 0)
                    close(fd);
            });
        }
    for (std::thread& t : clients)
        t.join();
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        EXPECT_EQ(StatusLine(run.answer), "HTTP/1.1 200 OK");
        const std::string body = webclient::Body(run.answer);
        EXPECT_EQ(body.size(), run.body->size());
        EXPECT_TRUE(body == *run.body);
    }
}
