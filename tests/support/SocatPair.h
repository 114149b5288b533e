#pragma once

#include <filesystem>
#include <sys/types.h>

// Two linked pseudo-terminals made by socat, reached through the links a and b: what is written
// to one comes out of the other, as on a null-modem cable. The constructor waits until both links
// exist; the destructor stops socat by its pid. Ready() is false when socat could not be started.
class SocatPair {
public:
    SocatPair(const std::filesystem::path& a, const std::filesystem::path& b);
    ~SocatPair();
    SocatPair(const SocatPair&) = delete;
    SocatPair& operator=(const SocatPair&) = delete;

    bool Ready() const { return m_ready; }

private:
    pid_t m_pid = -1;
    bool m_ready = false;
};
