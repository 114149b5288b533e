#pragma once

#include "platform/Thread.h"
#include "platform/UniqueFd.h"
#include "platform/WakeFd.h"

#include <filesystem>
#include <string>

// The virtual CAN bus between processes: a relay on a Unix datagram socket (the hub path, in the
// device folder "run/canbus"). Members send 16-byte frame records (see CanFrameCodec.h) to the
// hub from their own sockets (autobound abstract names do) and receive every frame but their
// own. A member joins, and stays joined, by sending anything at least every second (an empty
// datagram will do); one silent for HUB_MEMBER_TIMEOUT_MS is dropped.
//
// The hub never blocks on a member: frames a member cannot take at once wait in a short backlog
// of its own (the oldest are dropped beyond HUB_BACKLOG_LIMIT) and are retried every few
// milliseconds.
inline constexpr int HUB_MEMBER_TIMEOUT_MS = 5000;
inline constexpr std::size_t HUB_BACKLOG_LIMIT = 4096;

struct sockaddr_un;

// The socket address of a hub path, its text NUL-terminated. False (addr untouched) when the path
// and its NUL do not fit into the address.
[[nodiscard]] bool HubSocketAddress(const std::filesystem::path& hubPath, sockaddr_un& addr);

class CanHub {
public:
    CanHub() = default;
    ~CanHub() { Stop(); }
    CanHub(const CanHub&) = delete;
    CanHub& operator=(const CanHub&) = delete;

    // Binds the hub path (removing a stale socket file there first: the caller holds the host
    // election lock) and starts the relay thread. False with LastError() on failure.
    [[nodiscard]] bool Start(const std::filesystem::path& hubPath);
    // Ends the relay and removes the socket file. Harmless when not started.
    void Stop();
    bool Running() const { return m_thread.Running(); }
    const std::string& LastError() const { return m_error; }

private:
    void Run();

    std::filesystem::path m_path;
    UniqueFd m_fd;
    WakeFd m_stop;
    WorkerThread m_thread;
    std::string m_error;
};

// Who hosts the hub of hubPath: the process that holds the election lock "<hubPath>.lock".
// A member that is not the host calls TryHost now and then, so that one takes over when the
// host ends. Not thread-safe: one owner thread.
class CanHubHost {
public:
    explicit CanHubHost(std::filesystem::path hubPath)
        : m_path(std::move(hubPath))
    {
    }
    // True when this object hosts the hub (now or already). False when another process holds
    // the lock (not an error) or the hub could not be started (Error() then says why).
    bool TryHost();
    void Release();
    bool Hosting() const { return m_hub.Running(); }
    const std::string& Error() const { return m_error; }

private:
    std::filesystem::path m_path;
    UniqueFd m_lock;
    CanHub m_hub;
    std::string m_error;
};
