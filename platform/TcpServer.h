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
UniqueFd TcpAccept(int listenFd);

// What is waiting, without blocking: the byte count; 0 when the peer closed; -1 on error; -2
// when nothing is waiting.
long TcpReceive(int fd, std::span<std::uint8_t> buffer);
// Sends every byte, waiting while the socket's queue is full, for at most timeoutMs in all, or
// until stop is set. False when not all went out.
[[nodiscard]] bool TcpSendAll(int fd, std::span<const std::uint8_t> bytes, int timeoutMs,
                              const WakeFd& stop);

// Waits until wake is set or any of fds is readable (or closed or in error), for at most
// timeoutMs (negative: no limit). ready receives one flag per fd. Woken when wake is set, even
// when sockets are ready too.
enum class PollSetResult { Ready, Woken, Timeout, Error };
PollSetResult PollReadableSet(const std::vector<int>& fds, const WakeFd& wake, int timeoutMs,
                              std::vector<bool>& ready);
