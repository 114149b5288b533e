#include "net/web/WebFront.h"

#include "core/log/CountedLog.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "net/web/CWebServer.h"
#include "net/web/UserRegisterListTransfer.h"
#include "net/web/WebHelpers.h"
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
#include <poll.h>
#include <span>
#include <string>
#include <sys/resource.h>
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
    for (const auto end = std::chrono::steady_clock::now() + 60s; Clock::now() < end;)
        if (!webclient::ReadSome(fd, ignored, 65536, 1000ms))
            return true;
    return false;
}

// True when nothing of an answer came on the connection and it is still open.
bool NothingCame(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 0;
}

// The answer's head (up to its empty line), read as it comes; what came when the server closed
// before it was whole.
std::string HeadOf(int fd)
{
    std::string answer;
    while (answer.find("\r\n\r\n") == std::string::npos &&
           webclient::ReadSome(fd, answer, 1, 60000ms)) {
    }
    return answer;
}

// Connections from source, each sending request and reading nothing of its answer.
std::vector<int> Silent(int port, const char* source, const std::string& request, std::size_t n)
{
    std::vector<int> fds;
    for (std::size_t i = 0; i < n; ++i) {
        const int fd = webclient::Connect(port, 4096, source);
        if (fd < 0 || !webclient::SendAll(fd, request))
            ADD_FAILURE() << "connection " << i << " from " << source << " failed";
        if (fd >= 0)
            fds.push_back(fd);
    }
    return fds;
}

void CloseAll(std::vector<int>& fds)
{
    for (int fd : fds)
        close(fd);
    fds.clear();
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

// A client that waits for "100 Continue" before it sends its body, as curl does for an upload,
// is told to continue at once and gets the library's answer, with no second interim answer.
TEST_F(WebFrontTest, AnUploadThatWaitsToContinueIsToldAtOnce)
{
    const int port = Started();
    const std::string list = RegisterList(20000);
    ASSERT_TRUE(WriteText(m_device.Map(USER_REGISTER_LIST_FILE), "old\r\n"));
    const int fd = webclient::Connect(port);
    ASSERT_GE(fd, 0);
    std::string head = UploadHead(webclient::Nonce(port), list.size());
    head.insert(head.size() - 2, "Expect: 100-continue\r\n");
    ASSERT_TRUE(webclient::SendAll(fd, head));
    // Nothing else is sent before the client is told to continue.
    std::string interim;
    for (const auto end = std::chrono::steady_clock::now() + 60s;
         interim.size() < 25 && std::chrono::steady_clock::now() < end &&
         webclient::ReadSome(fd, interim, 25 - interim.size(), 1000ms);) {
    }
    EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(webclient::SendAll(fd, list));
    const std::string answer = webclient::ReadToEnd(fd);
    close(fd);
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 200 OK");
    EXPECT_EQ(FileText(USER_REGISTER_LIST_FILE), list);
}

// A request that says nothing of a body has none, whatever its method: it is answered while its
// client keeps the connection open.
TEST_F(WebFrontTest, ARequestWithoutALengthHasNoBody)
{
    FakeClock clock{1700000000000};
    ScopedClock lent(clock);
    const int port = Started();
    const int fd = webclient::Connect(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(webclient::SendAll(fd, "POST /usrmbl.csv HTTP/1.1\r\nHost: gc\r\n\r\n"));
    EXPECT_EQ(StatusLine(webclient::ReadToEnd(fd)), "HTTP/1.1 400 Bad Request");
    close(fd);
    m_server.Stop();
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
    CWebServer::SetIdleLimitsMs(1000, 0);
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

// Requests whose body is withheld or whose head never ends for the library hold no worker: more
// of them than the library has workers, each from an address of its own, and another client is
// answered at once while every one of them is still waiting, unanswered.
TEST_F(WebFrontTest, ARequestNotYetWholeHoldsNoWorker)
{
    const int port = Started();
    const struct {
        const char* name;
        const char* request;
    } kinds[] = {
        {"a body withheld",
         "POST /getchromdates HTTP/1.1\r\nHost: gc\r\nContent-Length: 100000\r\n\r\n"},
        {"a line of LF alone, then CRLF", "GET /index.html HTTP/1.1\nHost: gc\n\r\n"},
    };
    std::vector<int> held;
    for (std::size_t k = 0; k < std::size(kinds); ++k)
        for (int i = 0; i < CWebServer::WORKERS + 6; ++i) {
            const std::string source =
                "127.0." + std::to_string(10 + k) + "." + std::to_string(i + 1);
            const std::vector<int> one = Silent(port, source.c_str(), kinds[k].request, 1);
            held.insert(held.end(), one.begin(), one.end());
        }
    const int fd = webclient::Connect(port, 0, "127.0.0.4");
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(webclient::SendAll(fd, webclient::PlainRequest("/index.html")));
    EXPECT_EQ(StatusLine(webclient::ReadToEnd(fd)), "HTTP/1.1 200 OK");
    close(fd);
    for (std::size_t i = 0; i < held.size(); ++i)
        EXPECT_TRUE(NothingCame(held[i]))
            << kinds[i / (held.size() / 2)].name << ": connection " << i << " answered or closed";
    CloseAll(held);
}

// A request longer than anything the server takes is refused with 413 before its body is sent:
// a length beyond the largest upload, chunks beyond it, a head beyond the front's bound.
TEST_F(WebFrontTest, ARequestLongerThanAnyRouteTakesIsRefusedAtOnce)
{
    const int port = Started();
    std::string longHead = "GET /index.html HTTP/1.1\r\nHost: gc\r\n";
    while (longHead.size() <= WebFront::MAX_HEAD)
        longHead += "X-Padding: " + std::string(100, 'p') + "\r\n";
    const struct {
        const char* name;
        std::string request;
    } cases[] = {
        {"a length one past the largest upload",
         "PUT /usrmbl.csv HTTP/1.1\r\nHost: gc\r\nContent-Length: " +
             std::to_string(WEB_MAX_UPLOAD + 1) + "\r\n\r\n"},
        {"a first chunk past it",
         "PUT /usrmbl.csv HTTP/1.1\r\nHost: gc\r\nTransfer-Encoding: chunked\r\n\r\n200000\r\n"},
        {"a head past the front's bound", longHead},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = webclient::Connect(port);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(webclient::SendAll(fd, c.request));
        const std::string answer = webclient::ReadToEnd(fd);
        close(fd);
        EXPECT_EQ(StatusLine(answer), "HTTP/1.1 413 Payload Too Large");
        EXPECT_EQ(webclient::Body(answer), "");
    }
}

// One address holds no more than its share: its downloads that take nothing hold at most
// PER_ADDRESS_ANSWERING workers while the rest of its requests wait, and another address's two
// downloads, a page and a digest challenge are answered meanwhile, with nothing cut. A request
// that waited the front's limit is answered 503 with Retry-After.
TEST_F(WebFrontTest, NoAddressHoldsTheServerFromAnother)
{
    FakeClock clock{1700000000000};
    ScopedClock lent(clock);
    CWebServer::SetIdleLimitsMs(4 * static_cast<int>(WebFront::WAIT_LIMIT_MS), 0);
    ASSERT_TRUE(WriteText(m_device.Map(USER_REGISTER_LIST_FILE), Bytes(20000000, 4)));
    const int port = Started();
    LogFollower log("Webserver");
    const std::string download = webclient::PlainRequest("/usrmbl.csv");
    std::vector<int> many = Silent(port, "127.0.0.2", download, 3 * CWebServer::WORKERS);
    std::vector<int> two = Silent(port, "127.0.0.3", download, 2);
    for (int fd : two)
        EXPECT_EQ(StatusLine(HeadOf(fd)), "HTTP/1.1 200 OK");
    const int page = webclient::Connect(port, 0, "127.0.0.4");
    ASSERT_GE(page, 0);
    ASSERT_TRUE(webclient::SendAll(page, webclient::PlainRequest("/index.html")));
    EXPECT_EQ(StatusLine(webclient::ReadToEnd(page)), "HTTP/1.1 200 OK");
    close(page);
    const int challenge = webclient::Connect(port, 0, "127.0.0.4");
    ASSERT_GE(challenge, 0);
    ASSERT_TRUE(webclient::SendAll(challenge, webclient::PlainRequest("/protected/index.html")));
    EXPECT_EQ(StatusLine(webclient::ReadToEnd(challenge)), "HTTP/1.1 401 Unauthorized");
    close(challenge);
    // The answers being sent reach their clients as the library makes them; the others never.
    std::size_t started = 0;
    for (const auto end = std::chrono::steady_clock::now() + 60s;
         started < WebFront::PER_ADDRESS_ANSWERING && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(100ms);
        started = 0;
        for (int fd : many)
            started += NothingCame(fd) ? 0 : 1;
    }
    EXPECT_EQ(started, static_cast<std::size_t>(WebFront::PER_ADDRESS_ANSWERING));
    for (const std::string& line : log.Lines())
        EXPECT_FALSE(line.starts_with("answer to ")) << line;

    clock.Advance(WebFront::WAIT_LIMIT_MS + 1);
    std::size_t refused = 0;
    for (int fd : many) {
        const std::string head = HeadOf(fd);
        if (head.starts_with("HTTP/1.1 503 Service Unavailable\r\nRetry-After: 10\r\n"))
            ++refused;
    }
    EXPECT_EQ(refused, many.size() - WebFront::PER_ADDRESS_ANSWERING);
    CloseAll(many);
    CloseAll(two);
    m_server.Stop();
}

// At the connection limit the link given up is the one that showed least progress: a client
// sending its head is kept while connections that sent nothing come after it and take places,
// and is answered. When every place holds a whole request of the newcomer's own address, the
// newcomer gets 503; one from another address takes the place of such a waiting request, which
// gets 503.
TEST_F(WebFrontTest, AtTheLimitTheLinkThatShowedLeastProgressIsGivenUp)
{
    FakeClock clock{1700000000000};
    ScopedClock lent(clock);
    const int port = Started();
    const int honest = webclient::Connect(port, 0, "127.0.0.5");
    ASSERT_GE(honest, 0);
    // What a link of 9.6 kbit/s brings in its first tenth of a second.
    ASSERT_TRUE(webclient::SendAll(honest, "GET /index.html HTTP/1.1\r\nHost: gc\r\nUser-Agent: " +
                                               std::string(80, 'u') + "\r\n"));
    std::vector<int> idle = Silent(port, "127.0.0.6", "", WebFront::MAX_CONNECTIONS + 20);
    clock.Advance(2000);
    // The places are full of connections that sent nothing in two seconds, and more come.
    std::vector<int> more = Silent(port, "127.0.0.6", "", 50);
    idle.insert(idle.end(), more.begin(), more.end());
    ASSERT_TRUE(webclient::SendAll(honest, "Accept: */*\r\n\r\n"));
    const std::string answer = webclient::ReadToEnd(honest);
    close(honest);
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 200 OK");
    CloseAll(idle);

    ASSERT_TRUE(WriteText(m_device.Map(USER_REGISTER_LIST_FILE), Bytes(20000000, 5)));
    std::vector<int> whole = Silent(port, "127.0.0.7", webclient::PlainRequest("/usrmbl.csv"),
                                    WebFront::MAX_CONNECTIONS);
    const int same = webclient::Connect(port, 0, "127.0.0.7");
    ASSERT_GE(same, 0);
    EXPECT_EQ(webclient::ReadToEnd(same), "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 10\r\n"
                                          "Content-Length: 0\r\nConnection: close\r\n\r\n");
    close(same);
    const int other = webclient::Connect(port, 0, "127.0.0.8");
    ASSERT_GE(other, 0);
    ASSERT_TRUE(webclient::SendAll(other, webclient::PlainRequest("/index.html")));
    EXPECT_EQ(StatusLine(webclient::ReadToEnd(other)), "HTTP/1.1 200 OK");
    close(other);
    std::size_t refused = 0;
    for (int fd : whole)
        refused += !NothingCame(fd) && HeadOf(fd).starts_with("HTTP/1.1 503") ? 1 : 0;
    EXPECT_EQ(refused, 1u);
    CloseAll(whole);
    m_server.Stop();
}

// HEAD gets the status and heads of the GET and no body, from every kind of page: the program's
// routes (a protected one with its digest answer made for HEAD), a file, a listing and an error
// page of the library.
TEST_F(WebFrontTest, HeadGetsTheHeadsOfTheGetAndNoBody)
{
    ASSERT_TRUE(WriteText(m_device.Map(USER_REGISTER_LIST_FILE), Bytes(3000000, 6)));
    std::filesystem::create_directories(m_device.Map("\\SDCard\\Data\\Chrom\\20261214"));
    ASSERT_TRUE(WriteText(m_device.Map("\\SDCard\\Data\\Chrom\\20261214\\00_a.dat"), "abc"));
    const int port = Started();
    const std::string nonce = webclient::Nonce(port);
    const auto protectedRequest = [&](const std::string& method) {
        std::string request = webclient::AuthorizedRequest(nonce, "/protected/getlocaltime");
        const std::string ha1 = webclient::Md5(std::string(CWebServer::USER) + ":" +
                                               CWebServer::REALM + ":" + webclient::PASSWORD);
        const std::string get = webclient::Md5(ha1 + ":" + nonce + ":00000001:c0ffee:auth:" +
                                               webclient::Md5("GET:/protected/getlocaltime"));
        const std::string own = webclient::Md5(ha1 + ":" + nonce + ":00000001:c0ffee:auth:" +
                                               webclient::Md5(method + ":/protected/getlocaltime"));
        request.replace(request.find(get), get.size(), own);
        return request.replace(0, 3, method);
    };
    const struct {
        const char* name;
        std::string path;
    } cases[] = {
        {"a download of the program", "/usrmbl.csv"},
        {"a list of the program", "/getchromdates"},
        {"a file", "/index.html"},
        {"a listing", "/chrom/"},
        {"an error page", "/nothing.html"},
        {"a protected page", ""},
    };
    // The heads of two answers alike but for their dates.
    const auto undated = [](std::string head) {
        for (std::size_t at; (at = head.find("\r\nDate: ")) != std::string::npos;)
            head.erase(at, head.find("\r\n", at + 2) - at);
        for (std::size_t at; (at = head.find("\r\nLast-Modified: ")) != std::string::npos;)
            head.erase(at, head.find("\r\n", at + 2) - at);
        return head;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string get = webclient::Exchange(
            port, c.path.empty() ? protectedRequest("GET") : webclient::PlainRequest(c.path));
        std::string headRequest =
            c.path.empty() ? protectedRequest("HEAD") : webclient::PlainRequest(c.path);
        if (!c.path.empty())
            headRequest.replace(0, 3, "HEAD");
        const std::string head = webclient::Exchange(port, headRequest);
        const std::size_t end = get.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(undated(head), undated(get.substr(0, end + 4)));
        EXPECT_NE(webclient::Body(get), "");
    }
}

// A header of the front's own that a client writes is dropped: a wrong password sent naming
// another address counts against the client's own, which then waits its pause.
TEST_F(WebFrontTest, AClientCannotNameAnotherAddress)
{
    // The pause after a wrong password lasts until the clock moves.
    FakeClock clock{1700000000000};
    ScopedClock lent(clock);
    const int port = Started();
    const std::string nonce = webclient::Nonce(port);
    std::string wrong = webclient::AuthorizedRequest(nonce, "/protected/index.html", "wrong");
    wrong.insert(wrong.find("\r\n") + 2, "X-Front-Client: 10.1.2.3\r\n");
    EXPECT_EQ(StatusLine(webclient::Exchange(port, wrong)), "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(StatusLine(webclient::Exchange(
                  port, webclient::AuthorizedRequest(nonce, "/protected/index.html"))),
              "HTTP/1.1 429 Too Many Requests");
    m_server.Stop();
}

// A client taking its answer at 1 200 bytes a second, far slower than the buffers between it and
// the library drain in the library's own waits, gets it whole: only taking nothing for the idle
// limit cuts.
TEST_F(WebFrontTest, AClientTakingItsAnswerSlowlyIsNeverCut)
{
    CWebServer::SetIdleLimitsMs(5000, 0);
    const std::string list = Bytes(600000, 7);
    ASSERT_TRUE(WriteText(m_device.Map(USER_REGISTER_LIST_FILE), list));
    const int port = Started();
    LogFollower log("Webserver");
    // The smallest receive window: it opens a little at a time as the client reads, as a link's
    // pace would let the answer in.
    const int fd = webclient::Connect(port, 1024);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(webclient::SendAll(fd, webclient::PlainRequest("/usrmbl.csv")));
    std::string answer;
    // 16 s at 1 200 bytes a second, then the rest as fast as it comes.
    for (int i = 0; i < 32 && webclient::ReadSome(fd, answer, 600, 1000ms); ++i)
        std::this_thread::sleep_for(500ms);
    answer = webclient::ReadToEnd(fd, answer);
    close(fd);
    EXPECT_TRUE(webclient::Body(answer) == list)
        << webclient::Body(answer).size() << " bytes after " << StatusLine(answer);
    for (const std::string& line : log.Lines())
        EXPECT_FALSE(line.starts_with("answer to ")) << line;
}

// When no descriptor is free for a new connection, the front takes none for a while, with one
// counted line, instead of trying again at once; once the pause is over and descriptors are
// free, the client that waited meanwhile is answered.
TEST_F(WebFrontTest, AnAcceptWithoutADescriptorPausesTakingConnections)
{
    FakeClock clock{1700000000000};
    ScopedClock lent(clock);
    const int port = Started();
    // One answer first, so that the front's thread has begun before the descriptors run out (the
    // sanitizers' runtime needs descriptors of its own when a thread starts).
    {
        const int first = webclient::Connect(port);
        ASSERT_GE(first, 0);
        ASSERT_TRUE(webclient::SendAll(first, webclient::PlainRequest("/index.html")));
        EXPECT_EQ(StatusLine(webclient::ReadToEnd(first)), "HTTP/1.1 200 OK");
        close(first);
    }
    LogFollower log("Webserver");
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(client, 0);
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    rlimit lowered = limit;
    lowered.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 1024);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> taken;
    for (int fd; (fd = dup(client)) >= 0;)
        taken.push_back(fd);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string line = "accept on port " + std::to_string(port) +
                             ": Too many open files; no new connection for 1 s";
    EXPECT_TRUE(log.WaitFor(line, 60s));
    // Time enough for a front that tries again at once to try many times.
    std::this_thread::sleep_for(1s);
    for (int fd : taken)
        close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    FlushCountedLogsNow();
    std::vector<std::string> accepts;
    for (const std::string& l : log.Lines())
        if (l.starts_with("accept on port"))
            accepts.push_back(l);
    EXPECT_EQ(accepts, std::vector<std::string>{line});
    clock.Advance(WebFront::ACCEPT_PAUSE_MS);
    ASSERT_TRUE(webclient::SendAll(client, webclient::PlainRequest("/index.html")));
    EXPECT_EQ(StatusLine(webclient::ReadToEnd(client)), "HTTP/1.1 200 OK");
    close(client);
    m_server.Stop();
}
