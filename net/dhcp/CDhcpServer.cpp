/*
 * Serves DHCP on the one interface that carries the configured address. Start launches a worker
 * that opens the socket, retries while that fails, and passes each datagram to HandleDatagram;
 * Stop wakes and joins it. ProcessRequest dispatches by message type to Discover, Request, Decline
 * or Release, which work on the lease list. The reply is built in the request's own buffer, so
 * fields that are not overwritten go back as the client sent them. A reply length of zero means
 * that nothing is sent.
 */
#include "net/dhcp/CDhcpServer.h"

#include "core/SystemHelpers.h"
#include "core/log/DiagnosticLog.h"
#include "platform/Clock.h"
#include "platform/net/IcmpPing.h"
#include "platform/net/NetInterfaces.h"
#include "platform/net/SendArp.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::uint16_t SERVER_PORT = 67; // "bootps"
constexpr std::uint16_t CLIENT_PORT = 68; // "bootpc"
// The options follow the four cookie bytes: 236 + 4 = 240.
constexpr std::size_t OPTIONS = 240;
constexpr std::size_t COOKIE = 236;
constexpr std::uint8_t MAGIC_COOKIE[4] = {99, 130, 83, 99};
constexpr std::size_t MAX_OPTION_WALK = 1219;
constexpr std::size_t MAX_HOST_NAME = 63;
constexpr const char* FALLBACK_HOST_NAME = "GC";
constexpr int ERROR_CONNECTION_RESET = 10054;
// The longest single wait for a datagram; after it the worker loop tests m_stop again.
constexpr int RECEIVE_SLICE_MS = 1000;

// Offsets of the message fields.
constexpr std::size_t OP = 0, HLEN = 2, CIADDR = 12, YIADDR = 16, GIADDR = 24, CHADDR = 28,
                      SNAME = 44, FILE_FIELD = 108;
constexpr std::size_t SNAME_SIZE = 64, FILE_SIZE = 128;

constexpr std::uint8_t BOOTREQUEST = 1, BOOTREPLY = 2;
constexpr std::uint8_t DHCPDISCOVER = 1, DHCPOFFER = 2, DHCPREQUEST = 3, DHCPDECLINE = 4,
                       DHCPACK = 5, DHCPNAK = 6, DHCPRELEASE = 7;
constexpr std::uint8_t OPTION_REQUESTED_ADDRESS = 50, OPTION_TYPE = 53, OPTION_SERVER_ID = 54;

// Indexed by the message type; entry 0 stands for a message without a type option.
const char* const DhcpMessageNames[] = {"BootP",       "DHCPDISCOVER", "DHCPOFFER",
                                        "DHCPREQUEST", "DHCPDECLINE",  "DHCPACK",
                                        "DHCPNAK",     "DHCPRELEASE",  "DHCPINFORM"};

const char* MessageName(std::uint8_t type)
{
    return type < std::size(DhcpMessageNames) ? DhcpMessageNames[type] : "Invalid Pkt";
}

// The bytes are copied as they stand, so the address stays in network order; use DhcpHostOrder
// before comparing by size or shifting.
std::uint32_t GetAddress(const DhcpBuffer& b, std::size_t offset)
{
    std::uint32_t a;
    std::memcpy(&a, b.data() + offset, 4);
    return a;
}

void PutAddress(DhcpBuffer& b, std::size_t offset, std::uint32_t a)
{
    std::memcpy(b.data() + offset, &a, 4);
}

// Both zero and DHCP_ADDRESS_NONE mean that no address is given.
bool IsSetAddress(std::uint32_t a)
{
    return a != 0 && a != DHCP_ADDRESS_NONE;
}

// The value of an option as an address; false when it is missing or shorter than 4 bytes.
bool OptionAddress(const DhcpBuffer& b, std::uint8_t code, std::uint32_t& address)
{
    std::size_t length = 0;
    const std::uint8_t* v = FindDhcpOption(b, code, length);
    if (!v || length < 4)
        return false;
    // An option value can start at any offset, so it is copied rather than read through a cast
    // pointer.
    std::memcpy(&address, v, 4);
    return true;
}

// Writes the options of a reply from OPTIONS on.
class OptionWriter {
public:
    explicit OptionWriter(DhcpBuffer& b)
        : m_b(b)
    {
    }
    void Byte(std::uint8_t code, std::uint8_t value) { Bytes(code, &value, 1); }
    void Address(std::uint8_t code, std::uint32_t networkOrder)
    {
        Bytes(code, reinterpret_cast<const std::uint8_t*>(&networkOrder), 4);
    }
    void Number(std::uint8_t code, std::uint32_t value)
    {
        // Most significant byte first, whatever the processor's order: 3600 becomes 0, 0, 14, 16.
        const std::uint8_t be[4] = {
            static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
        Bytes(code, be, 4);
    }
    // The length is stored in one byte, so a value may have at most 255 bytes, and the caller must
    // keep all options within the buffer.
    void Bytes(std::uint8_t code, const std::uint8_t* value, std::size_t length)
    {
        m_b[m_at++] = code;
        m_b[m_at++] = static_cast<std::uint8_t>(length);
        std::memcpy(m_b.data() + m_at, value, length);
        m_at += length;
    }
    // The end option with two zero bytes, then zeros up to the BOOTP minimum; the length.
    std::size_t End()
    {
        m_b[m_at++] = 255;
        // The padding also overwrites what the client's own options left behind in the shared
        // buffer.
        std::size_t end = std::max(m_at + 2, DHCP_MIN_REPLY);
        std::fill(m_b.begin() + static_cast<std::ptrdiff_t>(m_at),
                  m_b.begin() + static_cast<std::ptrdiff_t>(end), 0);
        return end;
    }

private:
    DhcpBuffer& m_b;
    std::size_t m_at = OPTIONS;
};

std::string ServerHostName()
{
    std::string name = HostName();
    if (name.empty())
        name = FALLBACK_HOST_NAME;
    // Only the part before the first dot counts; a name without a dot stays whole, because find
    // then returns npos.
    name = name.substr(0, name.find('.'));
    return name.substr(0, MAX_HOST_NAME);
}

} // namespace

// Returns a pointer into the buffer, valid until those bytes are overwritten, or null with length
// 0. With 53, 1, 3 at offset 240, a search for 53 gives offset 242 and length 1.
const std::uint8_t* FindDhcpOption(const DhcpBuffer& buffer, std::uint8_t code, std::size_t& length)
{
    length = 0;
    if (std::memcmp(buffer.data() + COOKIE, MAGIC_COOKIE, 4) != 0)
        return nullptr;
    const std::size_t end = std::min(buffer.size(), OPTIONS + MAX_OPTION_WALK);
    std::size_t at = OPTIONS;
    while (at < end) {
        const std::uint8_t c = buffer[at];
        // A pad byte has no length byte, so it is stepped over alone.
        if (c == 0) {
            ++at;
            continue;
        }
        if (at + 1 >= end)
            return nullptr;
        const std::size_t len = buffer[at + 1];
        // The length comes from the client, so the value must end within the buffer before it is
        // used or skipped.
        if (at + 2 + len > buffer.size())
            return nullptr;
        if (c == code) {
            length = len;
            return buffer.data() + at + 2;
        }
        at += 2 + len;
    }
    return nullptr;
}

// ARP and ICMP echo on the served interface; a stop ends their waits.
class CDhcpServer::LinkProbe : public DhcpAddressProbe {
public:
    explicit LinkProbe(const CDhcpServer& server)
        : m_server(server)
    {
    }
    bool Arp(std::uint32_t address, std::uint8_t* hw, std::size_t& length) override
    {
        // Address and index are read at each call, so the probe follows the interface OpenSocket
        // found last.
        return SendARP(address, m_server.m_ownAddress, m_server.m_interfaceIndex, hw, length,
                       ARP_TIMEOUT_MS, &m_server.m_wake);
    }
    int Ping(std::uint32_t address, int timeoutMs) override
    {
        return IcmpPing(address, timeoutMs, nullptr, &m_server.m_wake);
    }

private:
    const CDhcpServer& m_server;
};

CDhcpServer::CDhcpServer(DhcpAddressProbe* probe)
    : m_channel(LogChannel("dhcpd"))
    , m_probe(probe)
{
    // A probe passed in is not owned and must outlive the server; otherwise the server creates and
    // owns its own.
    if (!m_probe) {
        m_ownProbe = std::make_unique<LinkProbe>(*this);
        m_probe = m_ownProbe.get();
    }
}

CDhcpServer::~CDhcpServer()
{
    // The worker uses the members, so it has to be joined before they are destroyed.
    Stop();
}

void CDhcpServer::SetDomain(const std::string& domain)
{
    // The worker reads the string while building a reply, so every access takes this lock.
    std::scoped_lock guard(m_domainLock);
    m_domain = domain.substr(0, DHCP_DOMAIN_MAX);
}

std::string CDhcpServer::Domain() const
{
    std::scoped_lock guard(m_domainLock);
    return m_domain;
}

void CDhcpServer::Log(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogPrintfV(m_channel, format, args);
    va_end(args);
}

void CDhcpServer::LogByPeer(const std::string& kind, const char* format, ...)
{
    // A longer line is cut to 255 characters.
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    m_peerLines.Add(m_channel, kind, line);
}

void CDhcpServer::Start()
{
    // Ends a running worker first, so a second call acts as a restart and there are never two
    // workers.
    Stop();
    m_channel = LogChannel("dhcpd");
    // Without an own address the server stays stopped.
    if (m_ownAddress == DHCP_ADDRESS_NONE)
        return;
    // Stop leaves the flag and the wake set; both are cleared before the thread starts, or it
    // would end at once.
    m_stop = false;
    m_wake.Reset();
    m_thread = StartWorkerThread([this] { ThreadProc(); }, THREAD_PRIORITY_NORMAL);
}

void CDhcpServer::Stop()
{
    // Set before the wake, so that the woken worker sees it. Not to be called on the worker
    // itself, which would then join itself.
    m_stop = true;
    m_wake.Set();
    if (m_thread) {
        m_thread->Join();
        m_thread.reset();
    }
    // Closed only after the join, because the worker uses the socket until it ends.
    m_socket.Close();
}

bool CDhcpServer::IsRunning() const
{
    // Tells that a worker exists, not that the port is bound: it is also true while OpenSocket is
    // being retried.
    return m_thread != nullptr;
}

bool CDhcpServer::OpenSocket(int port)
{
    const std::uint32_t own = m_ownAddress;
    const std::string ownText = FormatIPv4(own);
    const auto served = FindInterfaceByAddress(own);
    if (!served) {
        // The worker retries for as long as the interface is missing, so the line is logged once
        // until a bind succeeds.
        if (!m_bindFailureLogged)
            Log("no interface carries %s, nothing served", ownText.c_str());
        m_bindFailureLogged = true;
        return false;
    }
    if (!m_socket.Create()) {
        Log("Error : Can't create BootP socket");
        return false;
    }
    // Clients without an address are answered by broadcast, which the system refuses on a socket
    // without this option.
    if (!m_socket.EnableBroadcast()) {
        Log("Error: Can't set broadcast option.");
        m_socket.Close();
        return false;
    }
    // Bound to the device rather than to the address, the socket also hears the broadcasts of
    // clients that have no address yet, and only those of the served link.
    if (!m_socket.BindToDevice(served->name) ||
        !m_socket.Bind(0, static_cast<std::uint16_t>(port))) {
        if (!m_bindFailureLogged)
            Log("bind to %s:%d failed: %s", ownText.c_str(), port, m_socket.LastError().c_str());
        m_bindFailureLogged = true;
        m_socket.Close();
        return false;
    }
    // Kept only after a successful bind; FindOwnAddress and the link probe work with them.
    m_interface = served->name;
    m_interfaceIndex = served->index;
    Log("bind to %s:%d ok", ownText.c_str(), port);
    m_bindFailureLogged = false;
    return true;
}

void CDhcpServer::ThreadProc()
{
    Log("DHCP Server started");
    DhcpBuffer buffer;
    while (!m_stop) {
        // Opening inside the loop lets the server begin once the interface appears, without
        // another Start.
        if (!m_socket.IsOpen() && !OpenSocket(SERVER_PORT)) {
            (void)m_wake.Wait(DHCP_RETRY_MS);
            continue;
        }
        // Cleared each time, so that bytes behind a short datagram read as padding and not as
        // options of the previous one.
        buffer.fill(0);
        std::size_t received = 0;
        DhcpDestination from;
        auto r = m_socket.Receive(buffer.data(), buffer.size(), received, m_wake, RECEIVE_SLICE_MS,
                                  &from.address, &from.port);
        if (r == UdpSocket::Result::Woken || m_stop)
            break;
        if (r == UdpSocket::Result::Timeout)
            continue;
        if (r != UdpSocket::Result::Ok) {
            const int code = WinsockErrorFromErrno(m_socket.LastErrorCode());
            // A connection reset is passed over at once. Other errors are logged and followed by a
            // pause, so that a lasting one does not spin the loop.
            if (code != ERROR_CONNECTION_RESET) {
                Log("Recv error %d", code);
                (void)m_wake.Wait(DHCP_RETRY_MS);
            }
            continue;
        }
        std::size_t length = 0;
        DhcpDestination to[2];
        const int count = HandleDatagram(buffer, received, from, length, to);
        for (int i = 0; i < count; ++i) {
            if (!m_socket.SendTo(buffer.data(), length, to[i].address, to[i].port)) {
                const int code = WinsockErrorFromErrno(m_socket.LastErrorCode());
                // The destination is the sender's address, which any client chooses.
                LogByPeer("sendto error", "sendto error %d: %s", code,
                          WinsockErrorText(code).c_str());
            }
        }
    }
    m_socket.Close();
    // With no interface name, FindOwnAddress falls back to the configured address.
    m_interface.clear();
    m_interfaceIndex = 0;
    Log("DHCP Server stopped");
}

// Turns the request in the buffer into its reply and returns how many destinations to send it to:
// 0, 1 or 2.
int CDhcpServer::HandleDatagram(DhcpBuffer& buffer, std::size_t received, DhcpDestination from,
                                std::size_t& replyLength, DhcpDestination destinations[2])
{
    replyLength = 0;
    if (received < DHCP_MIN_REQUEST) {
        // No pause here: a flood of short datagrams must not keep real requests waiting.
        LogByPeer("Message truncated", "Message truncated (length was %d)",
                  static_cast<int>(received));
        return 0;
    }
    // The client may fill these fields completely, so a terminator is forced before they are read
    // as text.
    buffer[SNAME + SNAME_SIZE - 1] = 0;
    buffer[FILE_FIELD + FILE_SIZE - 1] = 0;
    const char* sname = reinterpret_cast<const char*>(buffer.data() + SNAME);
    // A client may name the server it wants. An empty name suits any server; another server's name
    // ends the request here.
    if ((sname[0] != 0 && ServerHostName() != sname) || buffer[OP] != BOOTREQUEST)
        return 0;
    // Without a usable hardware address a client cannot be told from any other.
    if (buffer[HLEN] == 0 || buffer[HLEN] > 16)
        return 0;
    std::uint32_t to = from.address;
    // A sender with no address yet, or with a loopback address (first byte 127), is answered by
    // broadcast.
    if (to == DHCP_ADDRESS_NONE || to == 0 || DhcpHostOrder(to) >> 24 == 127)
        to = DHCP_ADDRESS_NONE;
    if (!ProcessRequest(buffer, replyLength))
        return 0;
    // A set GIADDR marks a relayed request; its reply goes to the sender on both the server and
    // the client port.
    if (IsSetAddress(GetAddress(buffer, GIADDR))) {
        destinations[0] = {to, SERVER_PORT};
        destinations[1] = {to, CLIENT_PORT};
        return 2;
    }
    destinations[0] = {to, from.port};
    return 1;
}

bool CDhcpServer::ProcessRequest(DhcpBuffer& buffer, std::size_t& length)
{
    std::size_t typeLength = 0;
    const std::uint8_t* typeValue = FindDhcpOption(buffer, OPTION_TYPE, typeLength);
    // A missing or empty type option gives 0, which is treated as plain BOOTP.
    const std::uint8_t type = typeValue && typeLength > 0 ? typeValue[0] : 0;
    // This field is the server's to fill, so a message that already carries an address in it is
    // dropped.
    if (IsSetAddress(GetAddress(buffer, YIADDR)))
        return false;
    LogByPeer(std::string(MessageName(type)) + " received", "%s IP %s, Mac %s", MessageName(type),
              FormatIPv4(GetAddress(buffer, CIADDR)).c_str(),
              FormatHardwareAddress(buffer.data() + CHADDR, buffer[HLEN], ':'));
    length = 0;
    switch (type) {
    case 0:
        LogByPeer("BOOTP ignored", "BOOTP ignored");
        break;
    case DHCPDISCOVER:
        Discover(buffer, length);
        break;
    case DHCPREQUEST:
        Request(buffer, length);
        break;
    case DHCPDECLINE:
        Decline(buffer);
        break;
    case DHCPRELEASE:
        Release(buffer);
        break;
    // Other types, such as DHCPINFORM, get no reply because length stays zero.
    default:
        break;
    }
    return length > 0;
}

bool CDhcpServer::PoolUsable()
{
    // Each setting is read once, so the whole test uses one set of values.
    const std::uint32_t start = m_poolStart, own = m_ownAddress, mask = m_subnetMask;
    if (start != DHCP_ADDRESS_NONE && start != 0 && (start & mask) == (own & mask)) {
        m_unusablePoolLoggedValid = false;
        return true;
    }
    // Logged once for each pool start; a usable pool clears the memory, so a later bad start is
    // reported again.
    if (!m_unusablePoolLoggedValid || m_unusablePoolLogged != start) {
        Log("pool start %s is no address of the served subnet, nothing offered",
            FormatIPv4(start).c_str());
        m_unusablePoolLogged = start;
        m_unusablePoolLoggedValid = true;
    }
    return false;
}

void CDhcpServer::Discover(DhcpBuffer& buffer, std::size_t& length)
{
    std::uint32_t requested = 0;
    if (OptionAddress(buffer, OPTION_REQUESTED_ADDRESS, requested)) {
        // The wish replaces CIADDR, so the allocation below has one place to read it from.
        PutAddress(buffer, CIADDR, requested);
        LogByPeer("requested", "Client requested address %s", FormatIPv4(requested).c_str());
    }
    if (!PoolUsable())
        return;
    DhcpLease* lease =
        AllocateAddress(GetAddress(buffer, CIADDR), buffer.data() + CHADDR, buffer[HLEN]);
    if (!lease) {
        LogByPeer("no address offered",
                  "no more address or address previously allocated by another server");
        // Length is still zero, so the client hears nothing from this server.
        return;
    }
    PutAddress(buffer, YIADDR, lease->address);
    LogByPeer("proposed", "%s: proposed address %s", "DHCP", FormatIPv4(lease->address).c_str());
    length = Reply(buffer, DHCPOFFER, true);
}

bool CDhcpServer::IsOurRequest(const DhcpBuffer& buffer)
{
    std::uint32_t serverId = 0;
    // A request that names no server is treated as ours.
    if (!OptionAddress(buffer, OPTION_SERVER_ID, serverId))
        return true;
    // Offers carry the result of FindOwnAddress as server identifier, which can differ from
    // m_ownAddress when the interface has several addresses, so both are accepted.
    return serverId == m_ownAddress ||
           serverId == FindOwnAddress(GetAddress(buffer, CIADDR), m_subnetMask);
}

void CDhcpServer::Request(DhcpBuffer& buffer, std::size_t& length)
{
    std::uint32_t requested = 0;
    // Must come before IsOurRequest, which reads CIADDR to work out the server address.
    if (OptionAddress(buffer, OPTION_REQUESTED_ADDRESS, requested))
        PutAddress(buffer, CIADDR, requested);
    // A client that chose another server's offer names that server: it is not ours to answer.
    if (!IsOurRequest(buffer) || !PoolUsable())
        return;
    const std::uint32_t wanted = GetAddress(buffer, CIADDR);
    const std::uint8_t* hw = buffer.data() + CHADDR;
    const std::size_t hlen = buffer[HLEN];
    bool expired = false;
    DhcpLease* held = FindLeaseByAddress(wanted, expired);
    const bool inPool = IsInPool(DhcpHostOrder(wanted));
    // A lease left outside the pool by a changed pool setting goes with the refusal, so that the
    // client's next discover gets an address of the pool instead of this one again.
    if (held && !inPool) {
        DeleteLease(held);
        held = nullptr;
    }
    // A free or expired address in the pool is usable, and so is one this client holds; one under
    // another client's live lease is refused. At most six bytes of the hardware address are
    // compared.
    const bool usable =
        inPool && (!held || expired || OwnedBy(*held, hw, std::min<std::size_t>(hlen, 6)));
    if (!usable) {
        LogByPeer("unusable", "Client requested unusable address %s", FormatIPv4(wanted).c_str());
        length = Reply(buffer, DHCPNAK, false);
        LogByPeer("DHCPNAK", "DHCPNAK");
        return;
    }
    // The allocation can still fail for an address that passed the test, and the client is then
    // refused as well.
    DhcpLease* lease = AllocateAddress(wanted, hw, hlen);
    if (!lease) {
        LogByPeer("no address acknowledged",
                  "no more addresses or address previously allocated by another server");
        length = Reply(buffer, DHCPNAK, false);
        LogByPeer("DHCPNAK", "DHCPNAK");
        return;
    }
    const std::int64_t now = GetClock().UtcSeconds();
    // Zero means no offer time, as Release leaves it; an existing offer time is kept.
    if (lease->offeredAt == 0)
        lease->offeredAt = now;
    lease->ackedAt = now;
    LogByPeer("DHCPACK", "DHCPACK %s", FormatIPv4(lease->address).c_str());
    PutAddress(buffer, YIADDR, lease->address);
    length = Reply(buffer, DHCPACK, true);
}

void CDhcpServer::Decline(DhcpBuffer& buffer)
{
    const std::uint8_t* hw = buffer.data() + CHADDR;
    std::uint32_t declined = 0;
    const bool named = OptionAddress(buffer, OPTION_REQUESTED_ADDRESS, declined);
    // A client can only remove its own lease, and only when it names exactly that address.
    if (DhcpLease* own = FindLeaseByMac(hw, buffer[HLEN]); own && named && own->address == declined)
        DeleteLease(own);
    if (named)
        PutAddress(buffer, CIADDR, declined);
    // Without a requested address option, the CIADDR the client sent is taken as the declined
    // address.
    declined = GetAddress(buffer, CIADDR);
    if (!IsInPool(DhcpHostOrder(declined)))
        return;
    // The address is held for one lease time under whoever answers for it, or for nobody when
    // nobody does; a live lease of another client stays.
    std::uint8_t holder[6];
    // Holds the room in holder on entry and is then passed on as the length of the answering
    // address.
    std::size_t holderLength = sizeof holder;
    bool expired = false;
    // Looked up after the deletion above, so the pointer never refers to the lease just removed.
    DhcpLease* lease = FindLeaseByAddress(declined, expired);
    if (!m_probe->Arp(declined, holder, holderLength)) {
        if (lease && !expired)
            return;
        HoldAddress(lease, declined);
        return;
    }
    lease = AddOrUpdateLease(lease, declined, holder, holderLength);
    lease->ackedAt = GetClock().UtcSeconds();
}

void CDhcpServer::Release(DhcpBuffer& buffer)
{
    if (DhcpLease* lease = FindLeaseByMac(buffer.data() + CHADDR, buffer[HLEN])) {
        // The lease stays in the list with both times cleared instead of being deleted.
        lease->offeredAt = 0;
        lease->ackedAt = 0;
    }
}

std::size_t CDhcpServer::Reply(DhcpBuffer& buffer, std::uint8_t type, bool clearFile)
{
    buffer[OP] = BOOTREPLY;
    if (clearFile)
        std::fill_n(buffer.begin() + FILE_FIELD, FILE_SIZE, 0);
    return BuildReplyOptions(buffer, type);
}

// YIADDR must be final before this call, since the server identifier and the fallback gateway are
// derived from it.
std::size_t CDhcpServer::BuildReplyOptions(DhcpBuffer& buffer, std::uint8_t type)
{
    std::memcpy(buffer.data() + COOKIE, MAGIC_COOKIE, 4);
    const std::uint32_t yiaddr = GetAddress(buffer, YIADDR);
    const std::uint32_t mask = m_subnetMask, gateway = m_gateway, dns = m_dnsServer;
    // Whole minutes are halved before the conversion: 5 minutes give 300 seconds and a half of
    // 120, not 150.
    const std::uint32_t seconds = m_leaseMinutes * 60, half = m_leaseMinutes / 2 * 60;
    OptionWriter w(buffer);
    w.Byte(OPTION_TYPE, type);
    w.Address(OPTION_SERVER_ID, FindOwnAddress(yiaddr, mask));
    w.Address(1, mask);
    // Without a gateway the client gets its own address as router.
    w.Address(3, gateway == DHCP_ADDRESS_NONE ? yiaddr : gateway);
    // Nothing in the system names a log server, so option 7 is not sent.
    if (dns != DHCP_ADDRESS_NONE && dns != 0) {
        w.Address(6, dns);
        // The DNS server is also announced as the NetBIOS name server.
        w.Address(44, dns);
    }
    w.Number(51, seconds);
    w.Number(58, half);
    w.Number(59, half);
    {
        // Held while the bytes are copied, since a setter could replace the string meanwhile. An
        // empty domain adds no option.
        std::scoped_lock guard(m_domainLock);
        if (!m_domain.empty())
            w.Bytes(15, reinterpret_cast<const std::uint8_t*>(m_domain.data()), m_domain.size());
    }
    return w.End();
}

// Picks the address of the served interface that lies in the same subnet as the client's. If none
// does, the interface's first address is used, and if it lists none, the configured one.
std::uint32_t CDhcpServer::FindOwnAddress(std::uint32_t address, std::uint32_t mask) const
{
    const std::uint32_t own = m_ownAddress;
    if (m_interface.empty())
        return own;
    std::uint32_t first = own;
    bool any = false;
    for (const NetInterface& n : ListIPv4Interfaces()) {
        if (n.name != m_interface)
            continue;
        if ((n.address & mask) == (address & mask))
            return n.address;
        if (!any)
            first = n.address;
        any = true;
    }
    return first;
}
