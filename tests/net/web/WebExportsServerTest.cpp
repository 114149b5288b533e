#include "net/web/CWebServer.h"
#include "net/web/WebStaticPages.h"
#include "platform/DeviceProfile.h"
#include "tests/net/web/ExportFixture.h"
#include "tests/net/web/WebClient.h"
#include "tests/net/web/WebServerSetup.h"
#include "tests/support/LogFollower.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace webclient;

// The fixture served by a web server on a port of the system's choice at LAN-1's host address.
class WebExportsServerTest : public ExportFixture {
protected:
    void StartServer()
    {
        PrepareWebServer(m_device, PASSWORD);
        m_server.Start();
        m_port = m_server.ListeningPort();
        ASSERT_GT(m_port, 0);
        // From here on only this test's threads stamp entries: later than every range asked.
        m_clock.Set(At("16.12.2025 00:00:00") * 1000);
    }
    void TearDown() override
    {
        m_server.Stop();
        DeviceProfile::Instance().Clear();
        ExportFixture::TearDown();
    }

    CWebServer m_server;
    int m_port = 0;
};

TEST_F(WebExportsServerTest, TenExportsAtOnceWhileAnalysesAndEventsAreAdded)
{
    StartServer();
    // One challenge before: the library formats the time of a challenge with gmtime, which is
    // not for several threads at once.
    const std::string nonce = Nonce(m_port);
    ASSERT_FALSE(nonce.empty());
    const std::string day = "von=15.12.2025+00:00:00&bis=15.12.2025+23:59:59";
    const struct {
        std::string path;
        const char* golden;
        const char* type;
    } kinds[] = {
        {"/protected/getgcarchive?archivetyp=jede&stream=s1&dec=p&von=15.12.2025+10:00:00"
         "&bis=15.12.2025+12:00:00&typ=show+csv",
         "gc_s1.csv", "text/plain"},
        {"/protected/getcalarchive?" + day, "cal.html", "text/html"},
        {"/protected/getevtlog?" + day + "&typ=show+csv", "evt.csv", "text/plain"},
        {"/protected/getparlog?" + day, "par.html", "text/html"},
    };
    std::atomic<bool> clientsDone{false};
    std::atomic<int> appended{0};
    std::thread appender([&] {
        // At least one append, even when a busy machine lets the clients finish first.
        for (int i = 0; i < 40 && (i == 0 || !clientsDone); ++i) {
            ArchiveRecord r = Analysis(i % 12);
            r.time = At("16.12.2025 00:00:00") + i;
            EXPECT_TRUE(GetArchive(ARCHIVE_ALL, STREAM_S1)->AppendLocked(r));
            EXPECT_TRUE(TheEventLog().Add("Appended " + std::to_string(i)));
            ++appended;
            std::this_thread::yield();
        }
    });
    std::vector<std::string> answers(10);
    std::vector<std::thread> clients;
    for (int c = 0; c < 10; ++c)
        clients.emplace_back(
            [&, c] { answers[c] = Exchange(m_port, AuthorizedRequest(nonce, kinds[c % 4].path)); });
    for (std::thread& t : clients)
        t.join();
    clientsDone = true;
    appender.join();
    EXPECT_GT(appended.load(), 0);
    for (int c = 0; c < 10; ++c) {
        SCOPED_TRACE(kinds[c % 4].golden);
        EXPECT_EQ(answers[c].substr(0, answers[c].find("\r\n")), "HTTP/1.1 200 OK");
        EXPECT_NE(answers[c].find(std::string("Content-Type: ") + kinds[c % 4].type),
                  std::string::npos);
        EXPECT_EQ(Body(answers[c]), ReadText(GoldenFolder() / kinds[c % 4].golden));
    }
}

// An export formatted as it is sent goes chunked to an HTTP/1.1 client; an HTTP/1.0 client, which
// reads no chunks, gets the same body up to the close.
TEST_F(WebExportsServerTest, AnHttp10ClientGetsAnExportWithoutChunks)
{
    StartServer();
    const std::string path = "/protected/getgcarchive?archivetyp=jede&stream=s1&dec=p"
                             "&von=15.12.2025+00:00:00&bis=15.12.2025+23:59:59";
    const std::string nonce = Nonce(m_port);
    const std::string http11 = Exchange(m_port, AuthorizedRequest(nonce, path));
    ASSERT_NE(http11.find("\r\nTransfer-Encoding: chunked\r\n"), std::string::npos);
    std::string request = AuthorizedRequest(nonce, path);
    request.replace(request.find(" HTTP/1.1\r\n"), 11, " HTTP/1.0\r\n");
    const std::string http10 = Exchange(m_port, request);
    const std::size_t end = http10.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(http10.substr(0, end + 2),
              http11.substr(0, http11.find("Transfer-Encoding: chunked\r\n")));
    EXPECT_EQ(http10.substr(end + 4), Body(http11));
}

// A client that reads its answer 1 KB a second until release is set or 20 s have passed, then
// the rest at full speed.
class SlowClient {
public:
    SlowClient(int port, const std::string& path, const std::atomic<bool>& release)
        : m_fd(Connect(port, 4096))
    {
        const std::string request = AuthorizedRequest(port, path);
        if (m_fd < 0 || !SendAll(m_fd, request))
            return;
        m_thread = std::thread([this, &release] {
            const auto slowUntil = Clock::now() + 20s;
            bool open = true;
            while (open && !release && Clock::now() < slowUntil) {
                open = ReadSome(m_fd, m_answer, 1024, 1000ms);
                m_received = m_answer.size();
                std::this_thread::sleep_for(1s); // the client's pace, not a wait for a thread
            }
            m_slowToTheEnd = !release;
            m_answer = ReadToEnd(m_fd, m_answer);
        });
    }
    ~SlowClient()
    {
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            close(m_fd);
    }
    // True once the first bytes of the answer came.
    bool Started() const
    {
        const auto deadline = Clock::now() + 30s;
        while (m_received == 0 && Clock::now() < deadline)
            std::this_thread::yield();
        return m_received > 0;
    }
    // The whole answer; slowToTheEnd tells whether the client was never released while reading
    // slowly.
    std::string Finish(bool& slowToTheEnd)
    {
        if (m_thread.joinable())
            m_thread.join();
        slowToTheEnd = m_slowToTheEnd;
        return m_answer;
    }

private:
    int m_fd;
    std::string m_answer;
    std::atomic<std::size_t> m_received{0};
    std::atomic<bool> m_slowToTheEnd{false};
    std::thread m_thread;
};

// Large answers to clients that read 1 KB a second: the analysis path stores a record and the
// event log takes an entry while most of each answer is still on its way.
using WebExportsSlowClientTest = WebExportsServerTest;

TEST_F(WebExportsSlowClientTest, AClientReadingSlowlyHoldsNoLock)
{
    StartServer();
    constexpr int RECORDS = 3000;
    for (int i = 0; i < RECORDS; ++i) {
        ArchiveRecord r = Analysis(i % 6);
        r.time = At("16.12.2025 00:00:00") + 10 * i;
        ASSERT_TRUE(GetArchive(ARCHIVE_ALL, STREAM_S1)->AppendLocked(r));
    }
    for (int i = 0; i < 750; ++i)
        ASSERT_TRUE(
            TheEventLog().Add("A longer text of forty-one characters " + std::to_string(i)));
    const std::string expectedLog = ReadText(m_device.Map("\\SDCARD\\gclogs\\evtlog.dat"));

    std::atomic<bool> stored{false};
    SlowClient archive(m_port,
                       "/protected/getgcarchive?archivetyp=jede&stream=s1&dec=p"
                       "&von=16.12.2025+00:00:00&bis=16.12.2025+23:59:59",
                       stored);
    SlowClient log(m_port, "/protected/getevtlog?typ=bin", stored);
    ASSERT_TRUE(archive.Started());
    ASSERT_TRUE(log.Started());
    ArchiveRecord later = Analysis(0);
    later.time = At("17.12.2025 00:00:00");
    EXPECT_TRUE(GetArchive(ARCHIVE_ALL, STREAM_S1)->AppendLocked(later));
    EXPECT_TRUE(TheEventLog().Add("Stored while sending"));
    stored = true;

    // Both were stored while the clients still read at their pace, and the whole answers came.
    bool slowToTheEnd = true;
    const std::string body = Body(archive.Finish(slowToTheEnd));
    EXPECT_FALSE(slowToTheEnd);
    EXPECT_TRUE(body.ends_with("</table>\r\n</body></html>\r\n"));
    std::size_t rows = 0;
    for (std::size_t at = body.find("<tr>"); at != std::string::npos;
         at = body.find("<tr>", at + 1))
        ++rows;
    EXPECT_EQ(rows, 2u + RECORDS);
    EXPECT_GT(body.size(), 1000000u);
    slowToTheEnd = true;
    EXPECT_EQ(Body(log.Finish(slowToTheEnd)), expectedLog);
    EXPECT_FALSE(slowToTheEnd);
}

// A client that takes nothing of a long export for longer than the front waits gets it cut,
// visibly (the chunks end without their last), and never continued after a gap once it reads
// again, though the handler's next send fails only then; the cut reaches the log as a counted
// line.
TEST_F(WebExportsSlowClientTest, AnAnswerTheClientStopsTakingIsCutNeverHoled)
{
    CWebServer::SetIdleLimitsMs(1000, 0);
    StartServer();
    // About 20 MB: more than the loopback's buffers between the library and the client hold, so
    // that the library's send waits for room.
    constexpr int RECORDS = 20000;
    SetU16(Var::NumRowsWebArchive, RECORDS);
    for (int i = 0; i < RECORDS; ++i) {
        ArchiveRecord r = Analysis(i % 6);
        r.time = At("16.12.2025 00:00:00") + 4 * i;
        ASSERT_TRUE(GetArchive(ARCHIVE_ALL, STREAM_S1)->AppendLocked(r));
    }
    const std::string path = "/protected/getgcarchive?archivetyp=jede&stream=s1&dec=p"
                             "&von=16.12.2025+00:00:00&bis=16.12.2025+23:59:59";
    const std::string request = AuthorizedRequest(m_port, path);
    const std::string whole = Exchange(m_port, request);
    ASSERT_EQ(Body(whole).find(CUT), std::string::npos);
    LogFollower log("Webserver");

    const int fd = Connect(m_port, 4096);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, request));
    std::string answer;
    while (answer.size() < 32768 && ReadSome(fd, answer, 4096, 1000ms)) {
    }
    // The client takes nothing more while the program clock goes on, past the front's wait, until
    // the front ends the connection.
    for (int i = 0; i < 600; ++i) {
        m_clock.Advance(2000);
        pollfd p{fd, POLLRDHUP, 0};
        if (poll(&p, 1, 100) > 0 && (p.revents & (POLLERR | POLLHUP | POLLRDHUP)) != 0)
            break;
    }
    answer = ReadToEnd(fd, answer);
    close(fd);

    EXPECT_LT(answer.size(), whole.size());
    EXPECT_TRUE(whole.starts_with(answer)) << "a hole after " << answer.size() << " bytes";
    EXPECT_TRUE(Body(answer).ends_with(CUT));
    m_server.Stop();
    CWebServer::SetIdleLimitsMs(0, 0);
    bool counted = false;
    for (const std::string& line : log.Lines())
        counted = counted || line.starts_with("answer to 127.0.0.1 cut");
    EXPECT_TRUE(counted);
}

} // namespace
