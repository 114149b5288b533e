/*
 * Plays DHCP clients against CDhcpServer and takes the replies apart byte by byte. A Request is
 * built into a buffer, HandleDatagram overwrites the same buffer with the reply and returns how
 * many destinations it goes to, so a reply must be checked before the next send. The datagram
 * tests run without sockets, on a fake clock and fake echo and ARP answers, and follow the
 * server's log. The thread tests at the end use real time and, where port 67 is needed, a network
 * namespace of their own.
 */
#include "net/dhcp/CDhcpServer.h"

#include "core/SystemHelpers.h"
#include "core/log/CountedLog.h"
#include "platform/Clock.h"
#include "platform/UniqueFd.h"
#include "tests/net/dhcp/DhcpTestSupport.h"
#include "tests/support/CountedLines.h"
#include "tests/support/LogFollower.h"
#include "tests/support/NetnsLab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <functional>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>

namespace {

constexpr std::int64_t START_MS = 1'800'000'000'000;
// Lies outside the byte values an ordinary client number takes, so it cannot be mistaken for one.
constexpr int ALL_ONES_CLIENT = -1;

// A request as a client writes it.
struct Request {
    std::uint8_t type = 1; // 0: no option 53
    int client = 1;        // hardware address 02:00:00:00:00:client; ALL_ONES_CLIENT FF:..:FF
    std::uint8_t op = 1;
    std::uint8_t hlen = 6;
    const char* ciaddr = "0.0.0.0";
    const char* yiaddr = "0.0.0.0";
    const char* giaddr = "0.0.0.0";
    const char* sname = "";
    // When false, the four cookie bytes stay zero, which makes the request plain BOOTP to the
    // server.
    bool cookie = true;
    std::optional<const char*> requested{};
    std::optional<const char*> serverId{};
    // Only the length reported to the server changes; Build still writes the whole request into
    // the buffer.
    std::size_t length = 0; // 0: up to the end option

    std::size_t Build(DhcpBuffer& b) const
    {
        // Wipes what the previous reply left, since one buffer serves request and reply in turn.
        b.fill(0);
        b[0] = op;
        b[1] = 1;
        b[2] = hlen;
        b[4] = 0x12;
        PutIp(b, 12, ciaddr);
        PutIp(b, 16, yiaddr);
        PutIp(b, 24, giaddr);
        const std::uint8_t mac[6] = {0x02, 0, 0, 0, 0, static_cast<std::uint8_t>(client)};
        // The hardware address field is at offset 28. Six bytes are filled whatever hlen says, so
        // a wrong hlen is the one thing a test changes.
        if (client == ALL_ONES_CLIENT)
            std::memset(b.data() + 28, 0xFF, 6);
        else
            std::memcpy(b.data() + 28, mac, 6);
        std::memcpy(b.data() + 44, sname, std::strlen(sname));
        // The fixed header is 236 bytes long; the cookie follows it and the options begin at 240,
        // also when no cookie is written.
        std::size_t at = 236;
        if (cookie) {
            const std::uint8_t c[4] = {99, 130, 83, 99};
            std::memcpy(b.data() + at, c, 4);
        }
        at = 240;
        if (type) {
            b[at++] = 53;
            b[at++] = 1;
            b[at++] = type;
        }
        // Option 50 is the requested address and option 54 the server identifier; each takes a
        // code byte, a length of 4 and the address.
        for (auto [code, value] : {std::pair{50, requested}, std::pair{54, serverId}}) {
            if (value) {
                b[at++] = static_cast<std::uint8_t>(code);
                b[at++] = 4;
                PutIp(b, at, *value);
                at += 4;
            }
        }
        b[at++] = 255;
        // A short request is padded with the zeros already there. With both addresses the options
        // end at 240 + 3 + 12 + 1 = 256, and 300 is reported.
        return length ? length : std::max<std::size_t>(at, 300);
    }
    static void PutIp(DhcpBuffer& b, std::size_t at, const char* text)
    {
        std::uint32_t a = Ip(text);
        // Ip() yields the address in network byte order, so the bytes can be copied unchanged.
        std::memcpy(b.data() + at, &a, 4);
    }
};

// The options of a reply as (code, value) in their order, up to the end option.
std::vector<std::pair<int, std::vector<std::uint8_t>>> Options(const DhcpBuffer& b,
                                                               std::size_t length)
{
    std::vector<std::pair<int, std::vector<std::uint8_t>>> list;
    // Starts behind the cookie. Pad bytes are not treated specially, so a zero between two options
    // would be read as a code with a length; the walk depends on replies that have none before the
    // end option.
    for (std::size_t at = 240; at < length;) {
        int code = b[at];
        // The end option is kept in the list, so a comparison of the codes also proves that it is
        // there, and the padding behind it is not read.
        if (code == 255) {
            list.push_back({255, {}});
            break;
        }
        std::size_t len = b[at + 1];
        list.push_back({code, {b.begin() + at + 2, b.begin() + at + 2 + len}});
        at += 2 + len;
    }
    return list;
}

std::vector<int> Codes(const DhcpBuffer& b, std::size_t length)
{
    std::vector<int> codes;
    for (const auto& o : Options(b, length))
        codes.push_back(o.first);
    return codes;
}

std::vector<std::uint8_t> Option(const DhcpBuffer& b, std::size_t length, int code)
{
    // The first match wins. A missing option and one without a value both give an empty vector.
    for (const auto& o : Options(b, length))
        if (o.first == code)
            return o.second;
    return {};
}

std::string Yiaddr(const DhcpBuffer& b)
{
    std::uint32_t a;
    std::memcpy(&a, b.data() + 16, 4);
    return FormatIPv4(a);
}

// A server of 192.168.20.2/24 with a pool of size addresses from 192.168.20.100.
void ServeTestSubnet(CDhcpServer& server, std::uint32_t size)
{
    server.SetOwnAddress(Ip("192.168.20.2"));
    server.SetSubnetMask(Ip("255.255.255.0"));
    server.SetPoolStart(Ip("192.168.20.100"));
    server.SetPoolSize(size);
}

class ServerTest : public ::testing::Test {
protected:
    ServerTest()
        : m_server(&m_probe)
    {
        m_server.SetOwnAddress(Ip("192.168.20.2"));
        m_server.SetSubnetMask(Ip("255.255.255.0"));
        m_server.SetGateway(Ip("192.168.20.254"));
        m_server.SetPoolStart(Ip("192.168.20.100"));
        m_server.SetPoolSize(10);
        m_server.SetLeaseMinutes(2880);
        m_server.SetDnsServer(Ip("192.168.20.53"));
    }
    // The number of replies; the reply in m_buffer, its length in m_length.
    int Send(const Request& r, const char* from = "0.0.0.0", std::uint16_t port = 68)
    {
        // m_buffer carries the request in and the reply out, so the length has to be taken before
        // the call.
        std::size_t received = r.Build(m_buffer);
        return m_server.HandleDatagram(m_buffer, received, {Ip(from), port}, m_length, m_to);
    }
    // at() throws when the reply has no message type, so the test fails instead of reading past
    // the end.
    std::uint8_t ReplyType() { return Option(m_buffer, m_length, 53).at(0); }
    // A minute on, so that the next line of each kind goes to the log at once.
    void NextMinute() { m_clock.Advance(CountedLog::INTERVAL_MS); }

    FakeClock m_clock{START_MS};
    ScopedClock m_useClock{m_clock};
    FakeProbe m_probe;
    CDhcpServer m_server;
    LogFollower m_log{"dhcpd"};
    DhcpBuffer m_buffer{};
    std::size_t m_length = 0;
    DhcpDestination m_to[2];
};

TEST_F(ServerTest, AnOfferCarriesTheOptionsInOrderAndIsBroadcastToANewClient)
{
    ASSERT_EQ(Send({}), 1);
    EXPECT_EQ(m_to[0].address, DHCP_ADDRESS_NONE);
    EXPECT_EQ(m_to[0].port, 68);
    EXPECT_EQ(m_length, 300u);
    EXPECT_EQ(m_buffer[0], 2);
    EXPECT_EQ(Yiaddr(m_buffer), "192.168.20.100");
    EXPECT_EQ(Codes(m_buffer, m_length), (std::vector<int>{53, 54, 1, 3, 6, 44, 51, 58, 59, 255}));
    EXPECT_EQ(ReplyType(), 2);
    using V = std::vector<std::uint8_t>;
    EXPECT_EQ(Option(m_buffer, m_length, 54), (V{192, 168, 20, 2}));
    EXPECT_EQ(Option(m_buffer, m_length, 1), (V{255, 255, 255, 0}));
    EXPECT_EQ(Option(m_buffer, m_length, 3), (V{192, 168, 20, 254}));
    EXPECT_EQ(Option(m_buffer, m_length, 6), (V{192, 168, 20, 53}));
    EXPECT_EQ(Option(m_buffer, m_length, 44), (V{192, 168, 20, 53}));
    // 2880 minutes are 172800 s, 0x0002A300. Renewal (58) and rebinding (59) both come at half of
    // that, 86400 s or 0x00015180.
    EXPECT_EQ(Option(m_buffer, m_length, 51), (V{0x00, 0x02, 0xA3, 0x00}));
    EXPECT_EQ(Option(m_buffer, m_length, 58), (V{0x00, 0x01, 0x51, 0x80}));
    EXPECT_EQ(Option(m_buffer, m_length, 59), (V{0x00, 0x01, 0x51, 0x80}));
    // Nothing of the request's options is left after the end option.
    const std::size_t end = 240 + 3 + 8 * 6 + 1;
    EXPECT_TRUE(std::all_of(m_buffer.begin() + end, m_buffer.begin() + 300,
                            [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(m_log.Count("DHCPDISCOVER IP 0.0.0.0, Mac 02:00:00:00:00:01"), 1);
    EXPECT_EQ(m_log.Count("DHCP: proposed address 192.168.20.100"), 1);
}

TEST_F(ServerTest, SettingsShapeTheOptions)
{
    // Options 6 and 44 come and go together, both carrying the DNS setting. Option 15 appears only
    // with a domain, after the fixed ones. The long domain adds 2 + 20 bytes and pushes the reply
    // to 316, past the minimum of 300.
    struct Case {
        const char* name;
        std::uint32_t leaseMinutes;
        const char* domain;
        std::uint32_t dns;
        std::uint32_t gateway;
        std::vector<int> codes;
        std::size_t length;
    } cases[] = {
        {"one minute",
         1,
         "",
         Ip("192.168.20.53"),
         Ip("192.168.20.254"),
         {53, 54, 1, 3, 6, 44, 51, 58, 59, 255},
         300},
        {"domain",
         2880,
         "abc",
         Ip("192.168.20.53"),
         Ip("192.168.20.254"),
         {53, 54, 1, 3, 6, 44, 51, 58, 59, 15, 255},
         300},
        {"long domain",
         2880,
         "a-twenty-letter-name",
         Ip("192.168.20.53"),
         Ip("192.168.20.254"),
         {53, 54, 1, 3, 6, 44, 51, 58, 59, 15, 255},
         240 + 3 + 8 * 6 + 22 + 3},
        {"no DNS server",
         2880,
         "",
         DHCP_ADDRESS_NONE,
         Ip("192.168.20.254"),
         {53, 54, 1, 3, 51, 58, 59, 255},
         300},
        {"DNS server 0.0.0.0",
         2880,
         "",
         0,
         Ip("192.168.20.254"),
         {53, 54, 1, 3, 51, 58, 59, 255},
         300},
        {"no gateway",
         2880,
         "",
         Ip("192.168.20.53"),
         DHCP_ADDRESS_NONE,
         {53, 54, 1, 3, 6, 44, 51, 58, 59, 255},
         300},
    };
    int client = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.SetLeaseMinutes(c.leaseMinutes);
        m_server.SetDomain(c.domain);
        m_server.SetDnsServer(c.dns);
        m_server.SetGateway(c.gateway);
        Request r;
        r.client = client++;
        ASSERT_EQ(Send(r), 1);
        EXPECT_EQ(Codes(m_buffer, m_length), c.codes);
        EXPECT_EQ(m_length, c.length);
        // The halving is done in whole minutes before the multiplication: 1 minute gives 1 / 2 *
        // 60 = 0 s for options 58 and 59, 2880 minutes give 86400 s.
        const std::uint32_t seconds = c.leaseMinutes * 60, half = c.leaseMinutes / 2 * 60;
        auto be = [](std::uint32_t v) {
            return std::vector<std::uint8_t>{
                static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
        };
        EXPECT_EQ(Option(m_buffer, m_length, 51), be(seconds));
        EXPECT_EQ(Option(m_buffer, m_length, 58), be(half));
        const auto domain = Option(m_buffer, m_length, 15);
        EXPECT_EQ(std::string(domain.begin(), domain.end()), c.domain);
        // Without a gateway setting option 3 is still sent and names the address offered to the
        // client itself. The temporary vector lives until the copy ends.
        std::uint32_t router;
        std::memcpy(&router, Option(m_buffer, m_length, 3).data(), 4);
        EXPECT_EQ(FormatIPv4(router),
                  c.gateway == DHCP_ADDRESS_NONE ? Yiaddr(m_buffer) : FormatIPv4(c.gateway));
    }
}

TEST_F(ServerTest, RequestsThatAreNotServedGetNoReply)
{
    // The first cases fail on the header and are dropped without a request line; the later ones
    // are read as requests, logged, and then not answered.
    struct Case {
        const char* name;
        Request request;
        bool logged; // the request line is written
    } cases[] = {
        {"yiaddr set", {.yiaddr = "192.168.20.7"}, false},
        {"another server's name", {.sname = "otherhost"}, false},
        {"a reply", {.op = 2}, false},
        {"no hardware address", {.hlen = 0}, false},
        {"hardware address over 16 bytes", {.hlen = 17}, false},
        {"short", {.length = 235}, false},
        {"plain BOOTP", {.type = 0, .cookie = false}, true},
        {"DHCPINFORM", {.type = 8}, true},
        {"DHCPRELEASE", {.type = 7}, true},
        {"DHCPREQUEST for another server",
         {.type = 3, .requested = "192.168.20.100", .serverId = "192.168.20.9"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each kind of line passes once a minute, so without this step a line from the case before
        // could hide the one expected here.
        NextMinute();
        m_log.Clear();
        EXPECT_EQ(Send(c.request), 0);
        // The short message is the exception: it has no request line but leaves a line about its
        // length.
        EXPECT_EQ(m_log.Lines().empty(), !c.logged && c.request.length == 0);
    }
    EXPECT_EQ(m_server.LeaseCount(), 0u);
    NextMinute();
    m_log.Clear();
    EXPECT_EQ(Send({.type = 0, .cookie = false}), 0);
    EXPECT_EQ(m_log.Lines(), (std::vector<std::string>{"BootP IP 0.0.0.0, Mac 02:00:00:00:00:01",
                                                       "BOOTP ignored"}));
    NextMinute();
    m_log.Clear();
    EXPECT_EQ(Send({.length = 235}), 0);
    EXPECT_EQ(m_log.Lines(), (std::vector<std::string>{"Message truncated (length was 235)"}));
}

TEST_F(ServerTest, RequestsAreAcknowledgedOrRefused)
{
    ASSERT_EQ(Send({.client = 1}), 1); // offered .100
    // The cases build on each other: client 1 has to hold .100 for its renewal and for the refusal
    // of client 2. Type 5 is an acknowledgement, 6 a refusal, which carries no address.
    struct Case {
        const char* name;
        Request request;
        std::uint8_t type;
        const char* yiaddr;
    } cases[] = {
        {"the offered address",
         {.type = 3, .client = 1, .requested = "192.168.20.100", .serverId = "192.168.20.2"},
         5,
         "192.168.20.100"},
        {"renewal from its own address",
         {.type = 3, .client = 1, .ciaddr = "192.168.20.100"},
         5,
         "192.168.20.100"},
        {"outside the pool", {.type = 3, .client = 2, .requested = "192.168.20.99"}, 6, "0.0.0.0"},
        {"another client's address",
         {.type = 3, .client = 2, .requested = "192.168.20.100"},
         6,
         "0.0.0.0"},
        {"a free address of the pool",
         {.type = 3, .client = 2, .requested = "192.168.20.105"},
         5,
         "192.168.20.105"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NextMinute();
        // A renewing client sends from the address it holds, so ciaddr doubles as the source.
        ASSERT_EQ(Send(c.request, c.request.ciaddr), 1);
        EXPECT_EQ(ReplyType(), c.type);
        EXPECT_EQ(Yiaddr(m_buffer), c.yiaddr);
        EXPECT_EQ(m_to[0].address,
                  Ip(c.request.ciaddr[0] == '0' ? "255.255.255.255" : c.request.ciaddr));
    }
    EXPECT_EQ(m_log.Count("DHCPACK 192.168.20.100"), 2);
    EXPECT_EQ(m_log.Count("Client requested unusable address 192.168.20.99"), 1);
    EXPECT_EQ(m_log.Count("DHCPNAK"), 2);
}

// Whatever clients send, each kind of line they cause reaches the log at most once a minute, and
// the next one with the count of that minute, so that no flood pushes the log's other lines out.
TEST_F(ServerTest, EachKindOfLineClientsCauseReachesTheLogOnceAMinuteWithItsCount)
{
    constexpr int EVENTS = 100;
    // 100 events 100 ms apart span 10 s, well within one minute, so just the first line of a kind
    // is written at once and the other 99 are counted.
    constexpr std::int64_t EVENT_GAP_MS = 100;
    using Setup = std::function<void(CDhcpServer&, FakeProbe&)>;
    using Datagrams = std::function<std::vector<Request>(CDhcpServer&, int)>;
    // Turns one request into a generator that returns it for every event, without regard to server
    // or index.
    const auto same = [](Request r) { return [r](CDhcpServer&, int) { return std::vector{r}; }; };
    const Setup plain = [](CDhcpServer&, FakeProbe&) {};
    const Setup everyAddressAnswers = [](CDhcpServer&, FakeProbe& p) { p.pingAll = 1; };
    std::vector<std::string> poolStarts;
    for (int i = 0; i < EVENTS; ++i)
        poolStarts.push_back("10." + std::to_string(i + 1) + ".0.1");
    struct Case {
        std::string line; // how the lines of the kind start
        Setup setup;
        Datagrams datagrams; // the i-th event's
        std::string first, last;
    } cases[] = {
        {"Message truncated", plain,
         [](CDhcpServer&, int i) {
             // Runs through the lengths 10 to 14; event 99 gives 14, the length in the last line.
             return std::vector{Request{.length = static_cast<std::size_t>(10 + i % 5)}};
         },
         "Message truncated (length was 10)", "Message truncated (length was 14)"},
        {"BootP IP", plain, same({.type = 0, .cookie = false}),
         "BootP IP 0.0.0.0, Mac 02:00:00:00:00:01", "BootP IP 0.0.0.0, Mac 02:00:00:00:00:01"},
        {"BOOTP ignored", plain, same({.type = 0, .cookie = false}), "BOOTP ignored",
         "BOOTP ignored"},
        {"DHCPINFORM IP", plain,
         [](CDhcpServer&, int i) { return std::vector{Request{.type = 8, .client = i}}; },
         "DHCPINFORM IP 0.0.0.0, Mac 02:00:00:00:00:00",
         "DHCPINFORM IP 0.0.0.0, Mac 02:00:00:00:00:63"},
        {"DHCPDISCOVER IP", plain, same({.client = 1}),
         "DHCPDISCOVER IP 0.0.0.0, Mac 02:00:00:00:00:01",
         "DHCPDISCOVER IP 0.0.0.0, Mac 02:00:00:00:00:01"},
        {"Client requested address", plain, same({.client = 1, .requested = "192.168.20.105"}),
         "Client requested address 192.168.20.105", "Client requested address 192.168.20.105"},
        {"DHCP: proposed", plain, same({.client = 1}), "DHCP: proposed address 192.168.20.100",
         "DHCP: proposed address 192.168.20.100"},
        {"no more address or", everyAddressAnswers, same({.client = 1}),
         "no more address or address previously allocated by another server",
         "no more address or address previously allocated by another server"},
        // One discover holds all 100 addresses of the pool.
        {"Suppress pingable",
         [](CDhcpServer& s, FakeProbe& p) {
             s.SetSubnetMask(Ip("255.255.0.0"));
             s.SetPoolSize(EVENTS);
             // The pool runs from .100 to .199, so the 100 lines stem from the first discover and
             // the last one names .199.
             p.pingAll = 1;
         },
         same({.client = 1}), "Suppress pingable address 192.168.20.100",
         "Suppress pingable address 192.168.20.199"},
        // Released, the address is probed again at the next discover.
        {"Client 02:00:00:00:00:01 requested own",
         [](CDhcpServer&, FakeProbe& p) { p.arp[Ip("192.168.20.100")] = {0x02, 0, 0, 0, 0, 1}; },
         [](CDhcpServer&, int) {
             // The release has to come first: while the offer holds, a repeated discover would not
             // be probed and would log no such line.
             return std::vector{Request{.type = 7, .client = 1}, Request{.client = 1}};
         },
         "Client 02:00:00:00:00:01 requested own IP-Address 192.168.20.100",
         "Client 02:00:00:00:00:01 requested own IP-Address 192.168.20.100"},
        {"Client requested unusable", plain,
         same({.type = 3, .client = 2, .requested = "192.168.20.99"}),
         "Client requested unusable address 192.168.20.99",
         "Client requested unusable address 192.168.20.99"},
        {"DHCPNAK", plain, same({.type = 3, .client = 2, .requested = "192.168.20.99"}), "DHCPNAK",
         "DHCPNAK"},
        // Each request is for the one address of a pool not yet probed, which answers echo.
        {"no more addresses or",
         [](CDhcpServer& s, FakeProbe& p) {
             // Own address and mask must cover each pool start the events use, since a pool
             // outside the served subnet offers nothing.
             s.SetOwnAddress(Ip("10.0.0.2"));
             s.SetSubnetMask(Ip("255.0.0.0"));
             s.SetPoolSize(1);
             p.pingAll = 1;
         },
         [&poolStarts](CDhcpServer& s, int i) {
             const char* start = poolStarts[static_cast<std::size_t>(i)].c_str();
             // The pool moves with each event because an address that has answered is held and
             // would not be probed again.
             s.SetPoolStart(Ip(start));
             return std::vector{Request{.type = 3, .client = 1, .requested = start}};
         },
         "no more addresses or address previously allocated by another server",
         "no more addresses or address previously allocated by another server"},
        {"DHCPACK", plain, same({.type = 3, .client = 1, .requested = "192.168.20.100"}),
         "DHCPACK 192.168.20.100", "DHCPACK 192.168.20.100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A server of its own keeps leases and held addresses of one kind of line away from the
        // next.
        FakeProbe probe;
        CDhcpServer server(&probe);
        ServeTestSubnet(server, 10);
        c.setup(server, probe);
        m_log.Clear();
        for (int i = 0; i < EVENTS; ++i) {
            for (const Request& r : c.datagrams(server, i)) {
                const std::size_t received = r.Build(m_buffer);
                (void)server.HandleDatagram(m_buffer, received, {0, 68}, m_length, m_to);
            }
            m_clock.Advance(EVENT_GAP_MS);
        }
        NextMinute();
        // The 99 later lines are still held back as a count; flushing after the minute writes the
        // last of them with that count.
        FlushCountedLogs();
        std::vector<std::string> lines;
        // One datagram can cause lines of several kinds, such as the BOOTP pair, so the lines are
        // filtered by how they start.
        for (const std::string& l : m_log.Lines())
            if (l.starts_with(c.line))
                lines.push_back(l);
        EXPECT_EQ(WithoutEventTimes(lines),
                  (std::vector<std::string>{c.first, c.last + " (" + std::to_string(EVENTS - 1) +
                                                         " times in the last minute)"}));
    }
}

TEST_F(ServerTest, ARelayedRequestIsAnsweredToPort67Then68)
{
    // The relay's address in giaddr takes the place of a broadcast. The result 2 says that both
    // entries of m_to are to be used.
    ASSERT_EQ(Send({.giaddr = "10.0.0.1"}, "10.0.0.1", 67), 2);
    EXPECT_EQ(m_to[0].address, Ip("10.0.0.1"));
    EXPECT_EQ(m_to[0].port, 67);
    EXPECT_EQ(m_to[1].address, Ip("10.0.0.1"));
    EXPECT_EQ(m_to[1].port, 68);
}

TEST_F(ServerTest, AReleasedAddressIsOfferedToItsClientAgain)
{
    ASSERT_EQ(Send({.client = 1}), 1);
    ASSERT_EQ(Send({.type = 3, .client = 1, .requested = "192.168.20.100"}), 1);
    ASSERT_EQ(Send({.client = 2}), 1);
    EXPECT_EQ(Yiaddr(m_buffer), "192.168.20.101");
    // A release gets no reply but must free .100 for the next discover.
    EXPECT_EQ(Send({.type = 7, .client = 1, .ciaddr = "192.168.20.100"}, "192.168.20.100"), 0);
    ASSERT_EQ(Send({.client = 1}), 1);
    EXPECT_EQ(Yiaddr(m_buffer), "192.168.20.100");
}

TEST_F(ServerTest, ADeclinedAddressIsHeldForOneLeaseTime)
{
    // The outcome is the same whether or not the holder answers ARP. The pool of three fills up
    // with the held .100, .101 for client 1 and .102 for client 2, so client 3 later depends on
    // the hold running out.
    struct Case {
        const char* name;
        bool holderAnswersArp;
    } cases[] = {{"holder answers ARP", true}, {"nobody answers ARP", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeProbe probe;
        CDhcpServer server(&probe);
        ServeTestSubnet(server, 3);
        if (c.holderAnswersArp)
            probe.arp[Ip("192.168.20.100")] = {0x02, 0x99, 0, 0, 0, 1};
        auto send = [&](const Request& r) {
            std::size_t received = r.Build(m_buffer);
            return server.HandleDatagram(m_buffer, received, {0, 68}, m_length, m_to);
        };
        ASSERT_EQ(send({.client = 1}), 1);
        ASSERT_EQ(Yiaddr(m_buffer), "192.168.20.100");
        EXPECT_EQ(send({.type = 4, .client = 1, .requested = "192.168.20.100"}), 0);
        ASSERT_EQ(send({.client = 1}), 1);
        EXPECT_EQ(Yiaddr(m_buffer), "192.168.20.101");
        ASSERT_EQ(send({.client = 2}), 1);
        EXPECT_EQ(Yiaddr(m_buffer), "192.168.20.102");
        m_clock.Advance((2880 * 60 + 1) * 1000LL);
        ASSERT_EQ(send({.client = 3}), 1);
        EXPECT_EQ(Yiaddr(m_buffer), "192.168.20.100");
    }
}

// Addresses held after an echo answer or a decline are nobody's: a client sending the all-ones
// hardware address neither gets them nor keeps the server probing them.
TEST_F(ServerTest, HeldAddressesAreNoClientsNotEvenTheAllOnesOne)
{
    // The messages in before put the server into its state and are not checked. Just .105 answers
    // echo: a discover for it falls back to .100, a request for it is refused, and a declined .100
    // leads on to .101.
    struct Case {
        const char* name;
        std::vector<Request> before;
        Request request;
        std::uint8_t type;
        const char* yiaddr;
    } cases[] = {
        {"discover for an address that answers echo",
         {},
         {.client = ALL_ONES_CLIENT, .requested = "192.168.20.105"},
         2,
         "192.168.20.100"},
        {"discover again after it was held",
         {{.client = ALL_ONES_CLIENT, .requested = "192.168.20.105"}},
         {.client = ALL_ONES_CLIENT, .requested = "192.168.20.105"},
         2,
         "192.168.20.100"},
        {"request for the held address",
         {{.client = 1, .requested = "192.168.20.105"}},
         {.type = 3, .client = ALL_ONES_CLIENT, .requested = "192.168.20.105"},
         6,
         "0.0.0.0"},
        {"discover for a declined address",
         {{.client = 1}, {.type = 4, .client = 1, .requested = "192.168.20.100"}},
         {.client = ALL_ONES_CLIENT, .requested = "192.168.20.100"},
         2,
         "192.168.20.101"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeProbe probe;
        probe.ping[Ip("192.168.20.105")] = 3;
        // The bound lets a server that kept probing the same address come to light: the count of
        // echoes must stay below 20.
        probe.answerLimit = 20;
        CDhcpServer server(&probe);
        ServeTestSubnet(server, 10);
        auto send = [&](const Request& r) {
            std::size_t received = r.Build(m_buffer);
            return server.HandleDatagram(m_buffer, received, {0, 68}, m_length, m_to);
        };
        for (const Request& r : c.before)
            send(r);
        m_log.Clear();
        ASSERT_EQ(send(c.request), 1);
        EXPECT_EQ(ReplyType(), c.type);
        EXPECT_EQ(Yiaddr(m_buffer), c.yiaddr);
        // The log was cleared after the earlier messages, so a line counts only if the checked
        // request itself probed .105.
        EXPECT_LE(m_log.Count("Suppress pingable address 192.168.20.105"), 1);
        EXPECT_LT(probe.pings, probe.answerLimit);
    }
}

// A pool moved at run time: the lease its client holds from before is dropped when met, and the
// client gets an address of the new pool.
TEST_F(ServerTest, ALeaseLeftOutsideAMovedPoolMakesWayForAPoolAddress)
{
    struct Case {
        const char* name;
        std::vector<Request> after; // the client's messages after the move; the last is checked
        std::uint8_t type;
        const char* yiaddr;
    } cases[] = {
        {"discover", {{.client = 1}}, 2, "192.168.20.150"},
        {"discover naming the old address",
         {{.client = 1, .requested = "192.168.20.100"}},
         2,
         "192.168.20.150"},
        {"renewal refused, then discover and request",
         {{.type = 3, .client = 1, .ciaddr = "192.168.20.100"},
          {.client = 1},
          {.type = 3, .client = 1, .requested = "192.168.20.150"}},
         5,
         "192.168.20.150"},
        {"request of the old address refused, then discover naming it",
         {{.type = 3, .client = 1, .requested = "192.168.20.100"},
          {.client = 1, .requested = "192.168.20.100"}},
         2,
         "192.168.20.150"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Moves the pool back for each case, as the previous one left it at .150.
        m_server.SetPoolStart(Ip("192.168.20.100"));
        ASSERT_EQ(Send({.client = 1}), 1);
        ASSERT_EQ(Send({.type = 3, .client = 1, .requested = "192.168.20.100"}), 1);
        ASSERT_EQ(ReplyType(), 5);
        m_server.SetPoolStart(Ip("192.168.20.150"));
        // A refusal is a reply too, so each message here must give exactly one.
        for (const Request& r : c.after)
            ASSERT_EQ(Send(r, r.ciaddr), 1);
        EXPECT_EQ(ReplyType(), c.type);
        EXPECT_EQ(Yiaddr(m_buffer), c.yiaddr);
        EXPECT_EQ(m_server.LeaseCount(), 1u);
        // Back for the next case: the client lets its lease go.
        const std::uint8_t mac[6] = {0x02, 0, 0, 0, 0, 1};
        if (DhcpLease* lease = m_server.FindLeaseByMac(mac, 6))
            m_server.DeleteLease(lease);
    }
}

TEST_F(ServerTest, AnUnusablePoolOffersNothingAndSaysSoOnce)
{
    struct Case {
        const char* name;
        std::uint32_t start;
    } cases[] = {{"no start", DHCP_ADDRESS_NONE},
                 {"start 0.0.0.0", 0},
                 {"start outside the served subnet", Ip("192.168.21.100")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.SetPoolStart(c.start);
        m_log.Clear();
        EXPECT_EQ(Send({.client = 1}), 0);
        EXPECT_EQ(Send({.client = 2}), 0);
        // Even a request is left without a refusal when the pool is unusable.
        EXPECT_EQ(Send({.type = 3, .client = 2, .requested = "192.168.20.100"}), 0);
        const std::string line = "pool start " + FormatIPv4(c.start) +
                                 " is no address of the served subnet, nothing offered";
        // Three messages give one line. No minute passes between the cases, so a changed pool
        // start must bring out a new line by itself.
        EXPECT_EQ(m_log.Count(line), 1);
    }
    EXPECT_EQ(m_server.LeaseCount(), 0u);
}

TEST(FindDhcpOption, StaysInsideTheBufferAndNeedsTheCookie)
{
    DhcpBuffer b{};
    std::size_t length = 0;
    EXPECT_EQ(FindDhcpOption(b, 53, length), nullptr); // no cookie
    const std::uint8_t cookie[4] = {99, 130, 83, 99};
    std::memcpy(b.data() + 236, cookie, 4);
    // A pad is a single byte without a length; read as an option it would throw the walk off the
    // ones behind it.
    b[240] = 0;  // pad
    b[241] = 12; // host name "ab"
    b[242] = 2;
    b[243] = 'a';
    b[244] = 'b';
    b[245] = 53;
    b[246] = 1;
    b[247] = 3;
    const std::uint8_t* v = FindDhcpOption(b, 53, length);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(*v, 3);
    // There is no end option in this buffer, so the search runs through zeros and must stop at its
    // end.
    EXPECT_EQ(FindDhcpOption(b, 50, length), nullptr);
    // An option whose value would run past the buffer is not found.
    b[245] = 0;
    // The walk gets here over pads and an option of code 1 with length 3. Code 50 stands in the
    // third last byte and claims 4 bytes, but one is left.
    b[DHCP_BUFFER_SIZE - 3] = 50;
    b[DHCP_BUFFER_SIZE - 2] = 4;
    EXPECT_EQ(FindDhcpOption(b, 50, length), nullptr);
}

} // namespace

namespace {

TEST(CDhcpServerThread, OffStartsNoThreadAndAnAddressNoInterfaceCarriesServesNothing)
{
    LogFollower log("dhcpd");
    CDhcpServer server;
    server.SetOwnAddress(DHCP_ADDRESS_NONE);
    server.Start();
    EXPECT_FALSE(server.IsRunning());
    // A valid but absent address does start the thread, unlike DHCP_ADDRESS_NONE, which means off.
    server.SetOwnAddress(Ip("10.77.0.1"));
    server.Start();
    EXPECT_TRUE(server.IsRunning());
    EXPECT_TRUE(
        log.WaitFor("no interface carries 10.77.0.1, nothing served", std::chrono::seconds(30)));
    server.Stop();
    EXPECT_FALSE(server.IsRunning());
    // Two starts but one stopped line, as the first start brought up no thread.
    EXPECT_EQ(log.Count("DHCP Server stopped"), 1);
}

// Port 67 held on the served link when the server starts: the log names the cause as text, once,
// and the server binds on its own as soon as the port is free.
TEST(CDhcpServerThread, APortHeldAtStartIsNamedOnceAndBoundOnceFree)
{
    if (!EnterOwnNetns())
        GTEST_SKIP() << "needs root for links and port 67 in a network namespace of its own";
    NetnsPeer peer("dhcp-h");
    ASSERT_TRUE(peer.Ok());
    ASSERT_TRUE(RunCommand({"ip", "addr", "add", "10.93.0.1/24", "dev", "dhcp-h"}));
    UniqueFd holder(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // Ties the socket to the served link; 6 is the length of the name.
    ASSERT_EQ(::setsockopt(holder.Get(), SOL_SOCKET, SO_BINDTODEVICE, "dhcp-h", 6), 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(67);
    ASSERT_EQ(::bind(holder.Get(), reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    // Follows the log from before the start, so the first bind attempt cannot be missed.
    LogFollower log("dhcpd");
    CDhcpServer server;
    server.SetOwnAddress(Ip("10.93.0.1"));
    server.SetSubnetMask(Ip("255.255.255.0"));
    server.SetPoolStart(Ip("10.93.0.100"));
    server.Start();
    const std::string failed = "bind to 10.93.0.1:67 failed: bind: Address already in use";
    ASSERT_TRUE(log.WaitFor(failed, std::chrono::seconds(30)))
        << testing::PrintToString(log.Lines());
    // Closing the socket frees the port. Nothing else is called, so the bind that follows must
    // come from the server's own retry.
    holder.Reset();
    ASSERT_TRUE(log.WaitFor("bind to 10.93.0.1:67 ok", std::chrono::seconds(30)));
    // Counted after the later success, so retries in between must not have repeated the line.
    EXPECT_EQ(log.Count(failed), 1);
    server.Stop();
}

// The server behind "dhcp-s" (10.92.0.1/24, as root in a namespace of the test's own), a peer
// 10.92.0.2 sends a request: the server asks ARP about the first pool address, which nobody
// answers for a second; a stop ends that wait.
TEST(CDhcpServerThread, StopEndsAProbeAtOnce)
{
    if (!EnterOwnNetns())
        GTEST_SKIP() << "needs root for links and port 67 in a network namespace of its own";
    NetnsPeer peer("dhcp-s");
    ASSERT_TRUE(peer.Ok());
    ASSERT_TRUE(RunCommand({"ip", "addr", "add", "10.92.0.1/24", "dev", "dhcp-s"}));
    ASSERT_TRUE(peer.Run({"ip", "addr", "add", "10.92.0.2/24", "dev", "eth0"}));
    LogFollower log("dhcpd");
    CDhcpServer server;
    server.SetOwnAddress(Ip("10.92.0.1"));
    server.SetSubnetMask(Ip("255.255.255.0"));
    server.SetPoolStart(Ip("10.92.0.100"));
    server.Start();
    ASSERT_TRUE(log.WaitFor("bind to 10.92.0.1:67 ok", std::chrono::seconds(30)));
    // A default request is a discover from client 1. It is turned into hex so that it can be
    // passed to the peer's script as an argument.
    DhcpBuffer request;
    const std::size_t length = Request{}.Build(request);
    std::string hex;
    for (std::size_t i = 0; i < length; ++i)
        hex += "0123456789abcdef"[request[i] >> 4] +
               std::string(1, "0123456789abcdef"[request[i] & 15]);
    ASSERT_TRUE(peer.Run({"python3", "-c",
                          "import socket, sys\n"
                          "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                          "s.sendto(bytes.fromhex(sys.argv[1]), ('10.92.0.1', 67))",
                          hex}));
    // The line shows that the server has taken up the request, so the stop falls into the probe.
    ASSERT_TRUE(
        log.WaitFor("DHCPDISCOVER IP 0.0.0.0, Mac 02:00:00:00:00:01", std::chrono::seconds(30)));
    const auto start = std::chrono::steady_clock::now();
    server.Stop();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    // The probe alone would hold it for 2.5 s (a second of ARP, three echoes of 500 ms).
    EXPECT_LT(ms, 500);
    EXPECT_EQ(log.Count("DHCP Server stopped"), 1);
    // An aborted probe must not count as silence, which would offer the address.
    EXPECT_EQ(log.Count("DHCP: proposed address 10.92.0.100"), 0);
}

} // namespace
