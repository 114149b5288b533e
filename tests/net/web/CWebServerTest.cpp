#include "net/web/CWebServer.h"

#include "core/GuessLimiter.h"
#include "core/log/DiagnosticLog.h"
#include "core/time/TimeConversion.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "net/web/ChromListings.h"
#include "net/web/UserRegisterListTransfer.h"
#include "net/web/WebAccess.h"
#include "net/web/WebHelpers.h"
#include "net/web/WebStaticPages.h"
#include "platform/Clock.h"
#include "platform/DeviceProfile.h"
#include "platform/WakeFd.h"
#include "platform/files/DevicePath.h"
#include "platform/files/File.h"
#include "platform/net/TcpServer.h"
#include "tests/net/web/RawHttp.h"
#include "tests/net/web/WebClient.h"
#include "tests/net/web/WebServerSetup.h"
#include "tests/support/EndsWithin.h"
#include "tests/support/LogFollower.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/TempDevice.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <civetweb.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string Get(int port, const std::string& path)
{
    return RawHttpExchange(port, "GET " + path + " HTTP/1.1\r\nHost: gc\r\n\r\n");
}

std::string StatusLine(const std::string& answer)
{
    return answer.substr(0, answer.find("\r\n"));
}

// A request for target (sent as written) with the digest answer of password made for uri.
std::string DigestRequest(int port, const std::string& target, const std::string& uri,
                          const std::string& password)
{
    return webclient::AuthorizedRequest(webclient::Nonce(port), target, password, uri);
}

// curl as a client on the loopback address source, asking for the protected page count times (a
// query n=1..count makes each a request of its own) with password; prints "CODE <status>" for
// each.
std::unique_ptr<PeerProcess> Curl(int port, const char* source, const std::string& password,
                                  int count)
{
    return std::make_unique<PeerProcess>(
        std::vector<std::string>{"/usr/bin/curl", "--silent", "--digest", "--user",
                                 std::string(CWebServer::USER) + ":" + password, "--interface",
                                 source, "--write-out", "\nCODE %{http_code}\n", "--url",
                                 "http://127.0.0.1:" + std::to_string(port) +
                                     "/protected/index.html?n=[1-" + std::to_string(count) + "]"});
}

// The program's answer of text, with the length it says.
std::string TextAnswer(const std::string& body)
{
    return std::string(WEB_HEAD_200) +
           "Content-Type: text/plain; charset=UTF-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A server on a port of the system's choice at the host address of LAN-1, on a fresh device
// folder with the program's static pages.
class WebServerTest : public ::testing::Test {
protected:
    void SetUp() override { PrepareWebServer(m_device, ""); }
    void TearDown() override
    {
        Stop();
        DeviceProfile::Instance().Clear();
    }
    // The server's start (which first stops a retry and a running server) and stop, each
    // bounded: one that hangs fails the test within a minute.
    void Start()
    {
        EndsWithin([this] { m_server.Start(); }, "the server's start");
    }
    void Stop()
    {
        EndsWithin([this] { m_server.Stop(); }, "the server's stop");
    }
    int Started()
    {
        Start();
        EXPECT_TRUE(m_server.IsRunning());
        return m_server.ListeningPort();
    }

    TempDevice m_device;
    CWebServer m_server;
};

} // namespace

TEST_F(WebServerTest, ProgramAnswersCarryTheirExactHeads)
{
    m_server.SetChromatogramSource([](int& stream, std::string& path) {
        stream = 2;
        path = "\\SDCard\\Data\\Chrom\\20261215\\01_x.dat";
    });
    const int port = Started();
    ASSERT_GT(port, 0);
    std::vector<std::uint8_t> page;
    ASSERT_TRUE(ReadWholeFile(m_device.Map("\\SDCARD\\htdocs\\badrequest.html"), page));
    const std::string badRequest = "HTTP/1.1 400 Bad Request\r\ncontent-Type: text/html\r\n"
                                   "Content-Length: " +
                                   std::to_string(page.size()) + "\r\n\r\n" +
                                   std::string(page.begin(), page.end());

    EXPECT_EQ(Get(port, "/getchromdates"), TextAnswer("Directory\r\n"));
    EXPECT_EQ(Get(port, "/getchromdir"), TextAnswer("File;Dir;Size\r\n"));
    EXPECT_EQ(Get(port, "/getchromfiles?date=20990101"), TextAnswer("File;Dir;Size\r\n"));
    EXPECT_EQ(Get(port, "/getlatestchrom"), TextAnswer("20261215/01_x.dat"));
    EXPECT_EQ(Get(port, "/getchromfiles?date=."), badRequest);
    EXPECT_EQ(Get(port, "/usrmbl.csv"),
              "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(RawHttpExchange(port, "POST /usrmbl.csv HTTP/1.1\r\nContent-Length: 0\r\n\r\n"),
              badRequest);

    const std::string list = "GCMode;1000\r\n";
    std::ofstream(m_device.Map(USER_REGISTER_LIST_FILE), std::ios::binary) << list;
    EXPECT_EQ(Get(port, "/usrmbl.csv"),
              std::string(WEB_HEAD_200) +
                  "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; "
                  "filename=usrmbl.csv\r\nContent-Length: 13\r\n\r\n" +
                  list);

    // Without its page a 400 turns into a bare 500.
    std::filesystem::remove(m_device.Map("\\SDCARD\\htdocs\\badrequest.html"));
    EXPECT_EQ(Get(port, "/getchromfiles"),
              "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
}

TEST_F(WebServerTest, OnlyTheExactUriIsTheProgramsTheRestIsStatic)
{
    const int port = Started();
    for (const char* path :
         {"/Usrmbl.csv", "/getchromdates/", "/GETCHROMDATES", "/getchromdatesx"}) {
        SCOPED_TRACE(path);
        const std::string answer = Get(port, path);
        EXPECT_EQ(StatusLine(answer), "HTTP/1.1 404 Not Found");
        // The library's page ends with the connection: it comes chunked, ended.
        EXPECT_EQ(webclient::Body(answer).find(webclient::CUT), std::string::npos) << answer;
    }
    EXPECT_EQ(StatusLine(Get(port, "/getchromdates?x=1")), "HTTP/1.1 200 OK");
}

TEST_F(WebServerTest, ProtectedAreaIsClosedWithoutPasswordOrPasswordFile)
{
    const int port = Started();
    const char* paths[] = {"/protected/index.html", "/Protected/getevtlog", "/%70rotected/",
                           "//protected/index.html"};
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        EXPECT_EQ(StatusLine(Get(port, path)), "HTTP/1.1 401 Unauthorized");
    }
    // A password whose file is gone: still closed.
    SetText(Var::ArchivePassword, "s3cret");
    Start();
    std::filesystem::remove(m_device.Map("\\SDCARD\\pwprotected"));
    EXPECT_EQ(StatusLine(Get(m_server.ListeningPort(), paths[0])), "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(StatusLine(Get(m_server.ListeningPort(), "/index.html")), "HTTP/1.1 200 OK");
}

TEST_F(WebServerTest, OffStaysStoppedAndStopIsHarmlessTwice)
{
    SetU16(Var::InterfaceWebserver, 0);
    Start();
    EXPECT_FALSE(m_server.IsRunning());
    EXPECT_EQ(m_server.ListeningPort(), 0);
    Stop();
    SetU16(Var::InterfaceWebserver, 1);
    const int port = Started();
    Stop();
    Stop();
    EXPECT_FALSE(m_server.IsRunning());
    EXPECT_EQ(Get(port, "/index.html"), "");
}

TEST_F(WebServerTest, APortTakenByAnotherProgramIsNamedOnceOnTheLogWithItsCause)
{
    std::string error;
    UniqueFd taken = TcpListen("127.0.0.1", 0, 5, error);
    ASSERT_TRUE(taken) << error;
    const std::string port = std::to_string(TcpLocalPort(taken.Get()));
    std::ofstream(m_device.Root() / "device.ini") << "[ports]\nweb = " << port << "\n";
    ASSERT_TRUE(DeviceProfile::Instance().Load(m_device.Root() / "device.ini"));
    LogFollower log("Webserver");
    Start();
    EXPECT_FALSE(m_server.IsRunning());
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("127.0.0.1:" + port), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("Address already in use"), std::string::npos) << lines[0];
    // A restart, as a link coming up makes one, names it no second time.
    Start();
    EXPECT_FALSE(m_server.IsRunning());
    // Once the port is free the server serves on its own, and says nothing.
    taken.Reset();
    ASSERT_TRUE(WaitUntil([this] { return m_server.IsRunning(); }));
    EXPECT_EQ(m_server.ListeningPort(), std::stoi(port));
    EXPECT_EQ(StatusLine(Get(std::stoi(port), "/index.html")), "HTTP/1.1 200 OK");
    Start();
    EXPECT_TRUE(m_server.IsRunning());
    EXPECT_EQ(log.Lines().size(), 1u);
}

TEST_F(WebServerTest, StartFromTwoThreadsAtOnceLeavesOneServer)
{
    std::vector<int> ports[2];
    std::thread starters[2];
    for (int t = 0; t < 2; ++t)
        starters[t] = std::thread([this, &seen = ports[t]] {
            for (int i = 0; i < 3; ++i) {
                m_server.Start();
                seen.push_back(m_server.ListeningPort());
            }
        });
    for (std::thread& t : starters)
        t.join();
    ASSERT_TRUE(m_server.IsRunning());
    const int current = m_server.ListeningPort();
    EXPECT_EQ(StatusLine(Get(current, "/index.html")), "HTTP/1.1 200 OK");
    for (const auto& seen : ports)
        for (int port : seen)
            if (port != current) {
                EXPECT_EQ(Get(port, "/index.html"), "") << "port " << port << " still served";
            }
}

// Program URIs and the library's own directory listings side by side.
TEST_F(WebServerTest, TenClientsAtOnceAreEachAnswered)
{
    std::filesystem::create_directories(m_device.Map("\\SDCard\\Data\\Chrom\\20261214"));
    std::ofstream(m_device.Map("\\SDCard\\Data\\Chrom\\20261214\\a.dat")) << "a";
    const int port = Started();
    std::vector<std::string> answers(10);
    std::vector<std::thread> clients;
    for (std::size_t i = 0; i < answers.size(); ++i)
        clients.emplace_back([port, i, &answer = answers[i]] {
            answer = Get(port, i % 2 ? "/chrom/20261214/" : "/getchromdates");
        });
    for (std::thread& t : clients)
        t.join();
    for (std::size_t i = 0; i < answers.size(); ++i) {
        if (i % 2) {
            EXPECT_EQ(StatusLine(answers[i]), "HTTP/1.1 200 OK");
            EXPECT_NE(webclient::Body(answers[i]).find("a.dat"), std::string::npos);
            EXPECT_EQ(webclient::Body(answers[i]).find(webclient::CUT), std::string::npos);
        } else {
            EXPECT_EQ(answers[i], TextAnswer("Directory\r\n20261214\r\n"));
        }
    }
}

// 200 connections from 200 addresses hold requests open: idle ones send nothing, slow ones their
// request line and then one header line after another. A client from another address (curl) that
// connects after them is answered while they all stay open: a connection without its whole head
// costs the front a descriptor, never one of the library's workers. The client's bound of a minute
// is far beyond what that takes, and far short of the ten minutes the 200 would hold ten workers
// if each had one until its head was in.
TEST_F(WebServerTest, ARequestIsAnsweredWhile200ConnectionsSendNothingOrTrickleTheirRequests)
{
    using Bytes = LoopbackClient::Bytes;
    const int port = Started();
    struct Case {
        const char* name;
        bool trickles;
    };
    for (const Case& c : {Case{"idle", false}, Case{"slow", true}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<LoopbackClient>> holders;
        for (int i = 0; i < 200; ++i) {
            const std::string source = "127.0.5." + std::to_string(i + 1);
            holders.push_back(std::make_unique<LoopbackClient>(port, 0, source.c_str()));
            ASSERT_TRUE(holders.back()->Connected()) << source;
            if (c.trickles)
                (void)holders.back()->TrySend(Bytes{'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T',
                                                    'P', '/', '1', '.', '1', '\r', '\n'});
        }
        // The slow ones' pace: a header line from each every half second, until the client is
        // answered (what the server closed meanwhile takes no more).
        WakeFd answered;
        ASSERT_TRUE(answered.Valid());
        std::thread trickle;
        if (c.trickles)
            trickle = std::thread([&holders, &answered] {
                while (!answered.Wait(500))
                    for (auto& h : holders)
                        (void)h->TrySend(Bytes{'X', '-', 'A', ':', ' ', 'b', '\r', '\n'});
            });
        PeerProcess curl({"/usr/bin/curl", "--silent", "--interface", "127.0.6.1", "--max-time",
                          "60", "--output", "/dev/null", "--write-out",
                          "CODE %{http_code}\nTIME %{time_total}\n", "--url",
                          "http://127.0.0.1:" + std::to_string(port) + "/"});
        EXPECT_EQ(curl.WaitForLine("CODE ", 90000), "200");
        std::printf("%s: the request took %s s\n", c.name, curl.WaitForLine("TIME ", 5000).c_str());
        answered.Set();
        if (trickle.joinable())
            trickle.join();
    }
}

// A client that asks before it sends its body (curl does for a list of more than a kilobyte) is
// told to go on: it would otherwise wait a second of its own before it sends the list.
TEST_F(WebServerTest, AnUploadWhoseClientAsksBeforeSendingItsBodyIsTaken)
{
    SetText(Var::ArchivePassword, "pw");
    const int port = Started();
    std::string list;
    for (int i = 0; i < 125; ++i)
        list += std::to_string(60000 + i) + " ; GCMode ; M\r\n";
    const std::filesystem::path file = m_device.Root() / "new.csv";
    std::ofstream(file, std::ios::binary) << list;
    PeerProcess curl({"/usr/bin/curl", "--silent", "--digest", "--user",
                      std::string(CWebServer::USER) + ":pw", "--upload-file", file.string(),
                      "--output", "/dev/null", "--write-out", "CODE %{http_code}\n", "--url",
                      "http://127.0.0.1:" + std::to_string(port) + "/usrmbl.csv"});
    EXPECT_EQ(curl.WaitForLine("CODE ", 60000), "200");
    std::vector<std::uint8_t> stored;
    ASSERT_TRUE(ReadWholeFile(m_device.Map(USER_REGISTER_LIST_FILE), stored));
    EXPECT_EQ(std::string(stored.begin(), stored.end()), list);
}

// The password file is the library's, but a file left from an earlier password (its rewrite
// failed: an immutable file, a full card) opens nothing: the old password never opens the area
// again after a change, whatever became of the write.
TEST_F(WebServerTest, AfterAPasswordChangeTheOldPasswordNeverOpensTheArea)
{
    // Each try two seconds after the last, so that none waits after a wrong one.
    FakeClock clock{1700000000000};
    ScopedClock lent(clock);
    SetText(Var::ArchivePassword, "old-pw");
    const int port = Started();
    const std::string page = "/protected/index.html";
    auto status = [&](const char* password) {
        clock.Advance(GuessLimiter::PAUSE_MS);
        return StatusLine(RawHttpExchange(port, DigestRequest(port, page, page, password)));
    };
    ASSERT_EQ(status("old-pw"), "HTTP/1.1 200 OK");
    // Changed, and the file could not be written anew: the area is closed to both.
    SetText(Var::ArchivePassword, "new-pw");
    EXPECT_EQ(status("old-pw"), "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(status("new-pw"), "HTTP/1.1 401 Unauthorized");
    // Written at last: only the new one opens it.
    ASSERT_TRUE(WritePasswordFile());
    EXPECT_EQ(status("new-pw"), "HTTP/1.1 200 OK");
    EXPECT_EQ(status("old-pw"), "HTTP/1.1 401 Unauthorized");
    // The workers read the lent clock: they end before it does.
    Stop();
}

// A digest answer covers the uri it names: one captured for a page opens no other target, and
// the target includes its query as sent.
TEST_F(WebServerTest, ADigestAnswerOpensOnlyTheTargetItNames)
{
    FakeClock clock{1700000000000};
    ScopedClock lent(clock);
    SetText(Var::ArchivePassword, "pw");
    const int port = Started();
    const struct {
        const char* target;
        const char* uri;
        bool opens;
    } cases[] = {
        {"/protected/index.html", "/protected/index.html", true},
        {"/protected/getparlog?typ=bin", "/protected/index.html", false},
        {"/protected/getparlog?typ=bin", "/protected/getparlog", false},
        {"/protected/getparlog?typ=bin", "/protected/getparlog?typ=html", false},
        {"/protected/index.html?x=1", "/protected/index.html", false},
        {"/protected/getparlog?typ=bin", "/protected/getparlog?typ=bin", true},
        {"/%70rotected/index.html", "/%70rotected/index.html", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.uri) + " for " + c.target);
        clock.Advance(GuessLimiter::PAUSE_MS);
        const std::string answer =
            RawHttpExchange(port, DigestRequest(port, c.target, c.uri, "pw"));
        EXPECT_EQ(StatusLine(answer) == "HTTP/1.1 401 Unauthorized", !c.opens)
            << StatusLine(answer);
    }
    // A '+' in the path is no space: the page of that name is served.
    const std::filesystem::path folder = DevicePath::MapOrEmpty("\\SDCARD\\htdocs\\protected");
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "a+b.html") << "plus";
    const std::string plus = "/protected/a+b.html";
    const std::string answer = RawHttpExchange(port, DigestRequest(port, plus, plus, "pw"));
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 200 OK");
    EXPECT_EQ(webclient::Body(answer), "plus");
    Stop();
}

// The protected page's time request is answered from the program clock, not the host's, as the
// device's wall clock in local-time seconds; like the rest of the area only with the password.
TEST_F(WebServerTest, LocalTimeIsTheProgramClocksWallClockBehindThePassword)
{
    // Years away from the host's clock, an hour east of UTC: the device's date is already the
    // next year's while its UTC date is not.
    FakeClock clock(ParseDateTime("31.12.2040 23:30:00") * 1000);
    ScopedClock lent(clock);
    ScopedTimeZone hourEast(ScopedTimeZone::Fixed(3600));
    SetText(Var::ArchivePassword, "pw");
    const int port = Started();
    const std::string path = "/protected/getlocaltime";

    EXPECT_EQ(StatusLine(Get(port, path)), "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(RawHttpExchange(port, DigestRequest(port, path, path, "pw")),
              TextAnswer(std::to_string(ParseDateTime("01.01.2041 00:30:00"))));
    Stop();
}

// A burst of wrong passwords from 127.0.0.1 is answered 429 after its first, unchecked, while
// 127.0.0.2 with the right password is served at once; on the program clock standing still, so
// the burst's pause never ends. The log counts the wrong tries without their text.
TEST_F(WebServerTest, ABurstOfWrongPasswordsFromOneAddressKeepsNoOtherAddressOut)
{
    FakeClock clock{1700000000000};
    ScopedClock lent(clock);
    SetText(Var::ArchivePassword, "pw-right");
    const int port = Started();
    ClearLogQueue();

    auto attacker = Curl(port, "127.0.0.1", "guessed-pw", 40);
    ASSERT_EQ(attacker->Wait(600000), 0);
    EXPECT_EQ(attacker->CountLines("CODE 401"), 1);
    EXPECT_EQ(attacker->CountLines("CODE 429"), 39);
    auto operatorClient = Curl(port, "127.0.0.2", "pw-right", 10);
    ASSERT_EQ(operatorClient->Wait(600000), 0);
    EXPECT_EQ(operatorClient->CountLines("CODE 200"), 10);
    auto late = Curl(port, "127.0.0.1", "pw-right", 1);
    ASSERT_EQ(late->Wait(600000), 0);
    EXPECT_EQ(late->CountLines("CODE 429"), 1);

    int lines = 0;
    for (const LogEntry& e : LogSnapshot()) {
        EXPECT_EQ(e.text.find("guessed-pw"), std::string::npos) << e.text;
        lines += e.channel == LogChannel("Webserver") && e.text.starts_with("wrong web password");
    }
    EXPECT_EQ(lines, 1);
    Stop();
}

// The rate on the program's own clock: wrong passwords sent by curl as fast as the server answers
// from one address are checked at most once every two seconds of the time they took, however
// fast that was; the rest are answered 429. Right after them the right password from another
// address is never refused. (One client at a time: the library formats the Date of its answers
// with gmtime, which two workers at once share.)
TEST_F(WebServerTest, WrongPasswordsFromOneAddressAreCheckedOnceEveryTwoSeconds)
{
    SetText(Var::ArchivePassword, "pw-right");
    const int port = Started();
    const std::int64_t start = GetClock().SteadyMillis();
    auto attacker = Curl(port, "127.0.0.1", "guessed-pw", 3000);
    ASSERT_EQ(attacker->Wait(600000), 0);
    const std::int64_t elapsed = GetClock().SteadyMillis() - start;
    auto operatorClient = Curl(port, "127.0.0.2", "pw-right", 100);
    ASSERT_EQ(operatorClient->Wait(600000), 0);
    const int checked = attacker->CountLines("CODE 401");
    const int refused = attacker->CountLines("CODE 429");
    std::printf("3000 wrong passwords from one address in %lld ms: %d checked, %d refused; the "
                "operator's 100 from another address: %d served\n",
                static_cast<long long>(elapsed), checked, refused,
                operatorClient->CountLines("CODE 200"));
    EXPECT_EQ(checked + refused, 3000);
    EXPECT_GE(checked, 1);
    EXPECT_LE(checked, 1 + elapsed / GuessLimiter::PAUSE_MS);
    EXPECT_EQ(operatorClient->CountLines("CODE 200"), 100);
}
