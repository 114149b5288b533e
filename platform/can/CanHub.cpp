/*
 * Relays CAN frames between programs on one machine over a Unix datagram socket at a file path.
 * CanHubHost takes a file lock and then starts CanHub, whose thread keeps the member list local to
 * Run, so the list needs no lock. A round of Run waits, retries backlogs, reads what has arrived,
 * passes frames to the members other than their sender, and finally drops members that are gone or
 * silent.
 */
#include "platform/can/CanHub.h"

#include "platform/can/CanFrameCodec.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

// Frames are relayed while the backlog of a slow member is retried in slices this long.
constexpr int BACKLOG_RETRY_MS = 5;
// Bounds the wait when there is no traffic, so silent members are still noticed.
constexpr int IDLE_SLICE_MS = 500;

struct Member {
    sockaddr_un addr{};
    socklen_t length = 0;
    SteadyClock::time_point lastSeen;
    std::deque<std::array<std::uint8_t, CAN_FRAME_RECORD_SIZE>> backlog;

    bool Is(const sockaddr_un& other, socklen_t otherLength) const
    {
        // The lengths are compared first, so memcmp covers just the bytes that belong to the
        // address.
        return length == otherLength && std::memcmp(&addr, &other, length) == 0;
    }
};

// Sends one record to a member without waiting: true when it went out, false when the member's
// queue is full; gone is set when the member's socket no longer exists.
bool SendTo(int fd, const Member& m, const std::uint8_t* record, bool& gone)
{
    ssize_t n = ::sendto(fd, record, CAN_FRAME_RECORD_SIZE, MSG_DONTWAIT,
                         reinterpret_cast<const sockaddr*>(&m.addr), m.length);
    if (n >= 0)
        return true;
    gone = errno == ECONNREFUSED || errno == ENOENT || errno == ENOTCONN;
    return false;
}

void Deliver(int fd, Member& m, const std::array<std::uint8_t, CAN_FRAME_RECORD_SIZE>& record,
             bool& gone)
{
    // A record goes straight out only if none waits before it; otherwise it joins the end, which
    // keeps the order. At the limit the oldest record is lost and the newest kept.
    if (m.backlog.empty() && SendTo(fd, m, record.data(), gone))
        return;
    if (m.backlog.size() >= HUB_BACKLOG_LIMIT)
        m.backlog.pop_front();
    m.backlog.push_back(record);
}

void FlushBacklog(int fd, Member& m, bool& gone)
{
    while (!m.backlog.empty() && SendTo(fd, m, m.backlog.front().data(), gone))
        m.backlog.pop_front();
}

} // namespace

bool HubSocketAddress(const std::filesystem::path& hubPath, sockaddr_un& addr)
{
    const std::string& text = hubPath.native();
    // The terminating zero needs a place too: of the 108 bytes on Linux, 107 are left for the
    // path.
    if (text.size() >= sizeof addr.sun_path)
        return false;
    addr = sockaddr_un{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
    return true;
}

bool CanHub::Start(const std::filesystem::path& hubPath)
{
    m_path = hubPath;
    sockaddr_un addr{};
    const std::string text = hubPath.string();
    if (!HubSocketAddress(hubPath, addr)) {
        m_error = "bind CAN hub \"" + text + "\": path too long";
        return false;
    }
    if (!m_stop.Valid()) {
        m_error = "start CAN hub \"" + text + "\": " + m_stop.LastError();
        return false;
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
        m_error = "create CAN hub socket: " + std::string(std::strerror(errno));
        return false;
    }
    ::unlink(text.c_str());
    // bind refuses a path that exists, hence the unlink before it, which clears a socket file left
    // by an earlier run.
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        m_error = "bind CAN hub \"" + text + "\": " + std::strerror(errno);
        return false;
    }
    m_fd = std::move(fd);
    // An earlier Stop left the wake set; without this, Run would return at once.
    m_stop.Reset();
    if (!m_thread.Start([this] { Run(); }, "CanHub")) {
        m_error = "start CAN hub thread: cannot create thread";
        m_fd.Reset();
        ::unlink(text.c_str());
        return false;
    }
    return true;
}

void CanHub::Stop()
{
    if (!m_thread.Running())
        return;
    m_stop.Set();
    m_thread.Join();
    // Run uses the bare descriptor number, so its thread must have ended before the close.
    m_fd.Reset();
    ::unlink(m_path.c_str());
}

void CanHub::Run()
{
    std::vector<Member> members;
    const int fd = m_fd.Get();
    for (;;) {
        bool backlog = false;
        for (auto& m : members)
            backlog = backlog || !m.backlog.empty();
        PollResult r = PollReadable(fd, m_stop, backlog ? BACKLOG_RETRY_MS : IDLE_SLICE_MS);
        if (r == PollResult::Woken)
            return;
        if (r == PollResult::Error && m_stop.Wait(IDLE_SLICE_MS))
            return; // never spin on a failing wait
        auto now = SteadyClock::now();
        std::vector<bool> gone(members.size(), false);
        for (std::size_t i = 0; i < members.size(); ++i) {
            bool g = false;
            FlushBacklog(fd, members[i], g);
            gone[i] = g;
        }
        for (;;) {
            // One byte more than a record: a 20-byte datagram is cut to 17 and fails the size
            // check below, where a 16-byte buffer would let it pass as a frame.
            std::uint8_t buf[CAN_FRAME_RECORD_SIZE + 1];
            sockaddr_un from{};
            socklen_t fromLength = sizeof from;
            ssize_t n = ::recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n < 0)
                break;
            // An index past the end stands for no member; the relay loop then skips nobody.
            std::size_t sender = members.size();
            // An unbound sender cannot be answered; its frames are still relayed.
            if (fromLength > sizeof(sa_family_t)) {
                for (std::size_t i = 0; i < members.size(); ++i)
                    if (members[i].Is(from, fromLength))
                        sender = i;
                if (sender == members.size()) {
                    Member m;
                    m.addr = from;
                    m.length = fromLength;
                    members.push_back(std::move(m));
                    gone.push_back(false);
                }
                // With three members a newcomer has sender 3, by now its own index. A datagram of
                // another size counts as well, so a quiet member can stay by repeating its join.
                members[sender].lastSeen = now;
            }
            if (n != static_cast<ssize_t>(CAN_FRAME_RECORD_SIZE))
                continue; // a join, or not a frame
            std::array<std::uint8_t, CAN_FRAME_RECORD_SIZE> record;
            std::memcpy(record.data(), buf, record.size());
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (i == sender)
                    continue;
                bool g = false;
                Deliver(fd, members[i], record, g);
                gone[i] = gone[i] || g;
            }
        }
        // Members are dropped after the reading, because sender and gone rely on stable indices.
        // One that sends again later joins afresh with an empty backlog.
        std::vector<Member> kept;
        kept.reserve(members.size());
        for (std::size_t i = 0; i < members.size(); ++i) {
            bool silent =
                now - members[i].lastSeen > std::chrono::milliseconds(HUB_MEMBER_TIMEOUT_MS);
            if (!gone[i] && !silent)
                kept.push_back(std::move(members[i]));
        }
        members.swap(kept);
    }
}

bool CanHubHost::TryHost()
{
    if (m_hub.Running())
        return true;
    if (!m_lock) {
        std::string lockPath = m_path.string() + ".lock";
        UniqueFd fd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
        if (!fd) {
            m_error = "open \"" + lockPath + "\": " + std::strerror(errno);
            return false;
        }
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
            // A lock held elsewhere is an ordinary outcome: false with an empty error. The lock
            // goes when its holder closes the descriptor or ends, so a later TryHost can succeed.
            m_error.clear();
            if (errno != EWOULDBLOCK)
                m_error = "lock \"" + lockPath + "\": " + std::strerror(errno);
            return false;
        }
        m_lock = std::move(fd);
    }
    if (!m_hub.Start(m_path)) {
        m_error = m_hub.LastError();
        m_lock.Reset();
        return false;
    }
    m_error.clear();
    return true;
}

void CanHubHost::Release()
{
    // The hub ends first: with the lock freed earlier, a new host could bind the path and Stop
    // would then unlink its socket file.
    m_hub.Stop();
    m_lock.Reset();
}
