#pragma once

#include "platform/WakeFd.h"
#include "platform/net/TcpSocket.h"

#include <cstdint>
#include <string>

// The whole answer of a server on 127.0.0.1 to a request sent as written, read until the server
// closes; "" when the server cannot be reached.
inline std::string RawHttpExchange(int port, const std::string& request)
{
    TcpSocket socket;
    WakeFd never;
    std::uint32_t loopback = 0;
    if (!socket.Create() || !TcpSocket::ResolveIPv4("127.0.0.1", loopback) ||
        socket.Connect(loopback, static_cast<std::uint16_t>(port), never, 5000) !=
            TcpSocket::Result::Ok)
        return "";
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(request.data());
    if (socket.Send(bytes, request.size(), 5000) != static_cast<long>(request.size()))
        return "";
    std::string answer;
    std::uint8_t piece[4096];
    for (;;) {
        std::size_t got = 0;
        if (socket.Receive(piece, sizeof piece, got, never, 30000) != TcpSocket::Result::Ok)
            return answer;
        answer.append(reinterpret_cast<const char*>(piece), got);
    }
}
