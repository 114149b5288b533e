/*
 * Sends one ICMP echo request and waits for the answer that settles it, giving the round trip in
 * milliseconds or an ICMP_ failure code. IcmpPing() opens a socket, sends the request and then
 * repeats Wait() and ReceiveOne() until a verdict other than Skip reaches Finish(). The send time
 * travels in the request and is read back from the reply. Raw and datagram sockets differ in how
 * headers, TTL and error reports arrive, and IcmpExchange::raw selects the path. Each call has its
 * own socket and takes a sequence number from a process-wide counter, which tells its answer from
 * those of other calls.
 */
#include "platform/net/IcmpPing.h"

#include "platform/Clock.h"
#include "platform/UniqueFd.h"
#include "platform/WakeFd.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

namespace {

constexpr std::uint8_t ICMP_ECHO_REPLY = 0;
constexpr std::uint8_t ICMP_DEST_UNREACH = 3;
constexpr std::uint8_t ICMP_ECHO = 8;
constexpr std::uint8_t ICMP_TIME_EXCEED = 11;
constexpr std::uint8_t IDENTIFIER[2] = {0xD8, 0x00};
constexpr std::size_t RECEIVE_SIZE = 321;
constexpr std::size_t IP_HEADER_MIN = 20;
constexpr std::size_t ICMP_HEADER = 8;

// Atomic because calls may run on several threads. It wraps from 65535 to 0, so a number returns
// after 65536 requests.
std::atomic<std::uint16_t> g_sequence{1};

std::uint32_t NowMs()
{
    // Cut to 32 bits to fit the four bytes the request has for it; Finish() allows for the wrap.
    return static_cast<std::uint32_t>(GetClock().SteadyMillis());
}

int SendFailure(int err)
{
    return err == EACCES || err == EPERM ? ICMP_ACCESS_DENIED : ICMP_SEND_FAILED;
}

std::uint32_t ReadLe32(const std::uint8_t* p)
{
    // Lowest byte first: 78 56 34 12 gives 0x12345678. The last byte is cast because shifting a
    // value of 0x80 or more by 24 would overflow an int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint32_t ReadAddress(const std::uint8_t* p)
{
    std::uint32_t a;
    // Copied byte for byte, so the result stays in network order like the target it is compared
    // with; p need not be aligned.
    std::memcpy(&a, p, 4);
    return a;
}

// An IP header at data with its declared length; 0 when it is not one.
std::size_t IpHeaderLength(const std::uint8_t* data, std::size_t size)
{
    if (size < IP_HEADER_MIN || (data[0] >> 4) != 4)
        return 0;
    // The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20 bytes, 0x46 gives 24 with
    // options.
    std::size_t length = static_cast<std::size_t>(data[0] & 0x0F) * 4;
    return length >= IP_HEADER_MIN && length <= size ? length : 0;
}

bool CarriesOurNumbers(const IcmpExchange& x, const std::uint8_t* icmp)
{
    // The sequence number lies low byte first, as BuildIcmpEchoRequest() writes it: 0x1234 is
    // 0x34, then 0x12. The caller has checked that eight bytes are there.
    return icmp[4] == IDENTIFIER[0] && icmp[5] == IDENTIFIER[1] && icmp[6] == (x.sequence & 0xFF) &&
           icmp[7] == (x.sequence >> 8);
}

// An error report counts when it quotes this call's request: sent to the target, with our
// identifier and sequence number (a late report about an earlier request says nothing now).
bool QuotesOurRequest(const IcmpExchange& x, const std::uint8_t* icmp, std::size_t size)
{
    if (size < ICMP_HEADER)
        return false;
    // After its own header an error report carries the IP header of the datagram it is about and
    // the start of that datagram's content.
    const std::uint8_t* quoted = icmp + ICMP_HEADER;
    const std::size_t quotedSize = size - ICMP_HEADER;
    const std::size_t ip = IpHeaderLength(quoted, quotedSize);
    // Offset 16 of an IP header is the destination. The sender of the report is not compared,
    // since a router on the way may send it.
    if (ip == 0 || quotedSize < ip + ICMP_HEADER || ReadAddress(quoted + 16) != x.target)
        return false;
    const std::uint8_t* request = quoted + ip;
    return request[0] == ICMP_ECHO && CarriesOurNumbers(x, request);
}

// icmp points at the ICMP message (after the IP header of a raw socket's datagram).
IcmpVerdict Judge(const IcmpExchange& x, std::uint32_t source, const std::uint8_t* icmp,
                  std::size_t size)
{
    if (size < ICMP_HEADER)
        return IcmpVerdict::Skip;
    switch (icmp[0]) {
    case ICMP_DEST_UNREACH:
        return QuotesOurRequest(x, icmp, size) ? IcmpVerdict::Unreachable : IcmpVerdict::Skip;
    case ICMP_TIME_EXCEED:
        return QuotesOurRequest(x, icmp, size) ? IcmpVerdict::TimeExceeded : IcmpVerdict::Skip;
    case ICMP_ECHO_REPLY:
        break;
    // A raw socket that pings the host itself also receives its own request, which is skipped
    // here.
    default:
        return IcmpVerdict::Skip;
    }
    // The send time fills bytes 9 to 12, so a reply under 13 bytes could not be read by
    // ReadIcmpDatagram().
    if (source != x.target || size < 13)
        return IcmpVerdict::Skip;
    // The kernel gives a datagram socket only the replies to the identifier it chose itself.
    const bool ours = x.raw ? CarriesOurNumbers(x, icmp)
                            : icmp[6] == (x.sequence & 0xFF) && icmp[7] == (x.sequence >> 8);
    return ours ? IcmpVerdict::Reply : IcmpVerdict::Skip;
}

// The socket for the exchange; invalid with err set when none can be made. Without either kind,
// the raw socket's refusal is the one reported.
UniqueFd OpenSocket(IcmpSocketKind kind, bool& raw, int& err)
{
    int rawErr = 0;
    if (kind != IcmpSocketKind::Datagram) {
        UniqueFd fd(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
        raw = true;
        // Taken at once, before another call can change it; it means something only when the
        // socket is invalid.
        rawErr = errno;
        // Only a refusal for lack of permission leads on to the datagram socket, and only when the
        // caller did not insist on a raw one. Any other error, such as too many open files, is
        // returned as it is.
        if (fd.Valid() || kind == IcmpSocketKind::Raw || (rawErr != EPERM && rawErr != EACCES)) {
            err = rawErr;
            return fd;
        }
    }
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
    raw = false;
    err = kind == IcmpSocketKind::Datagram ? errno : rawErr;
    return fd;
}

bool SetOption(int fd, int option, int value)
{
    return ::setsockopt(fd, IPPROTO_IP, option, &value, sizeof value) == 0;
}

// A datagram socket learns of unreachable and time-exceeded reports through its error queue.
bool ReadErrorQueue(int fd, IcmpReceived& out)
{
    std::uint8_t data[RECEIVE_SIZE];
    alignas(cmsghdr) std::uint8_t control[512];
    iovec io{data, sizeof data};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // An empty queue is no failure: out stays as ReceiveOne() reset it and the caller goes on
    // waiting.
    if (::recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
        return errno == EAGAIN;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR)
            continue;
        sock_extended_err e;
        std::memcpy(&e, CMSG_DATA(c), sizeof e);
        // Errors raised by the local host itself arrive in the same queue and give no verdict.
        if (e.ee_origin != SO_EE_ORIGIN_ICMP)
            continue;
        // The socket is connected to the target, so every report is about a request to it.
        if (e.ee_type == ICMP_DEST_UNREACH)
            out.verdict = IcmpVerdict::Unreachable;
        else if (e.ee_type == ICMP_TIME_EXCEED)
            out.verdict = IcmpVerdict::TimeExceeded;
    }
    return true;
}

// One receive; false when it failed.
bool ReceiveOne(int fd, const IcmpExchange& x, bool pendingError, IcmpReceived& out)
{
    out = IcmpReceived{};
    // The queue has to be read here, as poll() keeps reporting the error while an entry is left. A
    // raw socket gets the reports as ordinary datagrams instead.
    if (pendingError && !x.raw)
        return ReadErrorQueue(fd, out);
    std::uint8_t data[RECEIVE_SIZE];
    alignas(cmsghdr) std::uint8_t control[64];
    sockaddr_in from{};
    iovec io{data, sizeof data};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
    // Nothing to read, or a signal, is not a failure; the caller waits again for the time left.
    if (n < 0)
        return errno == EAGAIN || errno == EINTR;
    out = ReadIcmpDatagram(x, from.sin_addr.s_addr, {data, static_cast<std::size_t>(n)});
    // A datagram socket delivers no IP header, so the TTL comes from the control message that
    // IP_RECVTTL asked for.
    if (!x.raw)
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL)
                std::memcpy(&out.ttl, CMSG_DATA(c), sizeof(int));
    return true;
}

// Gives -1 on failure, 0 when the time is up or the wake descriptor fired, and a positive number
// when a receive should be tried.
int Wait(int fd, const WakeFd* wake, int waitMs, bool& pendingError)
{
    pollfd p[2] = {{fd, POLLIN, 0}, {wake ? wake->Fd() : -1, POLLIN, 0}};
    int r = ::poll(p, wake ? 2 : 1, waitMs);
    // A signal counts as something to receive: the receive does not block, and the caller then
    // works out the time left anew.
    if (r < 0)
        return errno == EINTR ? 1 : -1;
    // Looked at first, so a wake wins over a reply that arrived at the same moment.
    if (wake && (p[1].revents & POLLIN))
        return 0;
    // poll() reports POLLERR without being asked for it.
    pendingError = (p[0].revents & POLLERR) != 0;
    return r;
}

int Finish(const IcmpReceived& r, int* ttl)
{
    if (r.verdict == IcmpVerdict::Unreachable)
        return ICMP_UNREACHABLE;
    if (r.verdict == IcmpVerdict::TimeExceeded)
        return ICMP_TIME_EXCEEDED;
    // Written for a reply only; after an unreachable or time-exceeded report the caller's value
    // stays as it was.
    if (ttl)
        *ttl = r.ttl;
    // The unsigned difference is right across the 32-bit wrap: sent at 0xFFFFFFF0 and received at
    // 0x10 gives 0x20, 32 ms.
    std::int32_t rtt = static_cast<std::int32_t>(NowMs() - r.sentMs);
    // A reply within the same millisecond counts as 1, so a success is a positive number.
    return rtt < 1 ? 1 : rtt;
}

} // namespace

std::uint16_t InternetChecksum(const std::uint8_t* data, std::size_t length)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2)
        sum += (static_cast<std::uint32_t>(data[i]) << 8) | data[i + 1];
    // An odd last byte counts as the high half of a word whose low half is zero.
    if (length % 2)
        sum += static_cast<std::uint32_t>(data[length - 1]) << 8;
    // Adds the carries back in until none is left. One round may not do: 0x1FFFF becomes 0x10000
    // and only then 1.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

IcmpReceived ReadIcmpDatagram(const IcmpExchange& x, std::uint32_t source,
                              std::span<const std::uint8_t> datagram)
{
    IcmpReceived out;
    const std::uint8_t* icmp = datagram.data();
    std::size_t size = datagram.size();
    if (x.raw) {
        const std::size_t ip = IpHeaderLength(icmp, size);
        if (ip == 0)
            return out;
        icmp += ip;
        size -= ip;
        // Byte 8 of the IP header is the TTL.
        out.ttl = datagram[8];
    }
    out.verdict = Judge(x, source, icmp, size);
    // Judge() gives Reply only for 13 bytes or more, so the four bytes from 9 on are there.
    if (out.verdict == IcmpVerdict::Reply)
        out.sentMs = ReadLe32(icmp + 9);
    return out;
}

void BuildIcmpEchoRequest(std::uint8_t* request, std::uint16_t sequence, std::uint32_t sendMs)
{
    // The buffer must hold ICMP_ECHO_REQUEST_SIZE bytes. The checksum field has to be zero while
    // the sum is taken, and byte 8 stays zero.
    std::memset(request, 0, ICMP_ECHO_REQUEST_SIZE);
    request[0] = ICMP_ECHO;
    request[4] = IDENTIFIER[0];
    request[5] = IDENTIFIER[1];
    request[6] = static_cast<std::uint8_t>(sequence);
    request[7] = static_cast<std::uint8_t>(sequence >> 8);
    for (int i = 0; i < 4; ++i)
        request[9 + i] = static_cast<std::uint8_t>(sendMs >> (8 * i));
    // The rest is a rising pattern: byte 13 is 0x20, byte 14 is 0x21.
    for (std::size_t i = 13; i < ICMP_ECHO_REQUEST_SIZE; ++i)
        request[i] = static_cast<std::uint8_t>(0x20 + (i - 13));
    // Comes last, as it covers every byte written above. For a datagram socket the kernel puts in
    // its own identifier and checksum.
    std::uint16_t sum = InternetChecksum(request, ICMP_ECHO_REQUEST_SIZE);
    request[2] = static_cast<std::uint8_t>(sum >> 8);
    request[3] = static_cast<std::uint8_t>(sum);
}

int IcmpPing(std::uint32_t addressNetworkOrder, int timeoutMs, int* ttl, const WakeFd* wake,
             IcmpSocketKind kind)
{
    IcmpExchange x;
    x.target = addressNetworkOrder;
    int err = 0;
    UniqueFd fd = OpenSocket(kind, x.raw, err);
    if (!fd.Valid())
        return SendFailure(err);
    // ttl works both ways: the request leaves with the value it points at, and a reply's TTL
    // replaces it.
    if (ttl && !SetOption(fd.Get(), IP_TTL, *ttl))
        return SendFailure(errno);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = addressNetworkOrder;
    if (!x.raw) {
        // Connected, the datagram socket hears the reports about its requests; without the
        // error queue it would drop the time-exceeded ones.
        if (!SetOption(fd.Get(), IP_RECVERR, 1) || !SetOption(fd.Get(), IP_RECVTTL, 1) ||
            ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
            return SendFailure(errno);
    }
    x.sequence = g_sequence.fetch_add(1);
    std::uint8_t request[ICMP_ECHO_REQUEST_SIZE];
    BuildIcmpEchoRequest(request, x.sequence, NowMs());
    ssize_t sent = ::sendto(fd.Get(), request, sizeof request, 0,
                            reinterpret_cast<const sockaddr*>(&to), sizeof to);
    // A request sent only in part has no errno of its own; EMSGSIZE makes it ICMP_SEND_FAILED.
    if (sent != static_cast<ssize_t>(sizeof request))
        return SendFailure(sent < 0 ? errno : EMSGSIZE);

    const std::int64_t start = GetClock().SteadyMillis();
    for (;;) {
        // Worked out anew each round, so skipped datagrams do not lengthen the wait: of 1000 ms,
        // 700 are left after 300. With a timeout of 0 or less the request is sent but no answer is
        // awaited.
        std::int64_t left = timeoutMs - (GetClock().SteadyMillis() - start);
        if (left <= 0)
            return ICMP_TIMEOUT;
        bool pendingError = false;
        int w = Wait(fd.Get(), wake, static_cast<int>(left), pendingError);
        if (w < 0)
            return ICMP_WAIT_FAILED;
        // A wake and an expired wait give the caller the same result.
        if (w == 0)
            return ICMP_TIMEOUT;
        IcmpReceived r;
        if (!ReceiveOne(fd.Get(), x, pendingError, r))
            return ICMP_WAIT_FAILED;
        if (r.verdict != IcmpVerdict::Skip)
            return Finish(r, ttl);
    }
}
