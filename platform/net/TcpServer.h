#pragma once

#include "platform/UniqueFd.h"
#include "platform/WakeFd.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The socket calls of the program's TCP servers, thin: no retries, no logging; failures leave an
// error text naming the call, the address and the cause. Sockets are non-blocking and close on
// exec; SIGPIPE is ignored once the first listener is made, so a vanished client is an error
// result, not the end of the process.

// A listening socket on address (dotted IPv4; empty: any address) and port (0: the system picks
// one) with SO_REUSEADDR. Invalid on failure, with error set.
UniqueFd TcpListen(const std::string& address, int port, int backlog, std::string& error);
// The port a socket is bound to; 0 when unknown.
int TcpLocalPort(int fd);
// Accepts one waiting client, non-blocking, with TCP_NODELAY. Invalid when none waits or on error.
// peerAddress, when given, gets the client's address as dotted text from the accept itself, so it
// is known also for a client that reset the connection while it waited (TcpPeerAddress knows no
// address then); empty when unknown.
// failure, when given, says why none came: 0 when none waits or a client left while it waited
// (try again at the next readiness), else the errno value of a failure that repeats until
// something changes (EMFILE, ENFILE, ENOBUFS, ENOMEM: no descriptor or memory free).
UniqueFd TcpAccept(int listenFd, std::string* peerAddress = nullptr, int* failure = nullptr);
// The text of an errno value, for log lines.
std::string TcpErrorText(int error);
// Starts a connection to address (dotted IPv4) and port without waiting for it: the socket is
// non-blocking and may still be connecting (TcpConnectResult tells once it is writable). A
// receiveBuffer > 0 fixes the receive buffer at about that many bytes before the connection is
// made, so that the window the peer sees is small from the start. Invalid on failure, with error
// set.
UniqueFd TcpConnectStart(const std::string& address, int port, int receiveBuffer,
                         std::string& error);
// The outcome of a connection TcpConnectStart began, once its socket polls writable: 0 when it
// is made, else the errno value of its failure.
int TcpConnectResult(int fd);
// Ends the sending direction (a FIN to the peer); the socket still receives.
void TcpShutdownSend(int fd);
// Fixes the send buffer of a socket at about bytes (the kernel adds its bookkeeping), where it
// would otherwise grow to megabytes towards a peer that takes nothing. False on failure.
bool TcpLimitSendBuffer(int fd, int bytes);
// Keep-alive probes after idleS seconds without traffic, every intervalS seconds, the connection
// failing after count unanswered ones; unsent data failing it after the same time, so a peer that
// vanished (cable pulled, host gone) ends the connection instead of holding it. False on failure.
bool TcpKeepAlive(int fd, int idleS, int intervalS, int count);
// The peer's address as dotted text; empty when unknown.
std::string TcpPeerAddress(int fd);

// What is waiting, without blocking: the byte count; 0 when the peer closed; -1 on error; -2
// when nothing is waiting.
long TcpReceive(int fd, std::span<std::uint8_t> buffer);
// Sends what the socket's queue takes now, without waiting: the byte count, 0 when the queue is
// full, -1 on error (the peer gone).
long TcpSend(int fd, std::span<const std::uint8_t> bytes);
// The bytes in a socket's send queue that its peer has not acknowledged yet: a peer that takes
// something, however little, makes this fall, where the room for a new send may open only once
// a whole queued segment is taken. -1 when unknown.
long TcpUnacknowledged(int fd);
// Closes a connection at once with a reset, dropping whatever it still had to send, so that a
// peer that takes nothing does not keep the socket and its queue alive after the close.
void TcpAbort(UniqueFd& fd);

// One socket of a poll: what to wait for, and what was found.
struct PollSocket {
    int fd = -1;
    bool wantWrite = false; // besides readable: writable
    bool wantRead = true;   // false: data waiting does not end the poll (a sender waiting for room
                            // while its peer keeps sending); end of stream and errors still do
    bool readable = false;  // data, end of stream or error waiting
    bool writable = false;  // room in the send queue
};
// Waits until wake is set or any socket is readable (or closed or in error) or, where wanted,
// writable, for at most timeoutMs (negative: no limit), and sets the found flags of each. Woken
// when wake is set, even when sockets are ready too.
enum class PollSetResult { Ready, Woken, Timeout, Error };
PollSetResult PollSockets(std::vector<PollSocket>& sockets, const WakeFd& wake, int timeoutMs);
