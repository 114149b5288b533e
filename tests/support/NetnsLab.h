#pragma once

#include <string>
#include <vector>

// Network fixtures for the tests that need a real link (ICMP, ARP, DHCP). Root only: a test
// calls EnterOwnNetns first and skips when it gives false.

// Moves the calling thread (and the threads it starts later) into a network namespace of its own
// with loopback up, once per process; true when it is (or already was) there.
bool EnterOwnNetns();

// Runs a command given as an argument list (never a shell) and waits for it; true on exit 0.
bool RunCommand(const std::vector<std::string>& argv);

// A peer host: a network namespace held by a child process, joined to the caller's namespace by
// a veth pair (localName here, "eth0" there). The namespace, and with it both veth ends, goes when
// the object goes (the child is killed by its pid).
class NetnsPeer {
public:
    explicit NetnsPeer(const std::string& localName);
    ~NetnsPeer();
    NetnsPeer(const NetnsPeer&) = delete;
    NetnsPeer& operator=(const NetnsPeer&) = delete;

    bool Ok() const { return m_ok; }
    // Runs argv inside the peer's namespace; true on exit 0.
    bool Run(std::vector<std::string> argv) const;

private:
    int m_pid = -1;
    bool m_ok = false;
};
