#pragma once

// A plain HTTP client for the web server's tests and benchmarks on 127.0.0.1: one request per
// connection, answered after a digest challenge of the protected area.
#include "net/web/CWebServer.h"
#include "tests/net/web/RawHttp.h"

#include <arpa/inet.h>
#include <chrono>
#include <civetweb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace webclient {

using namespace std::chrono_literals;

inline constexpr const char* PASSWORD = "pw-42";

// A connected socket to the server on 127.0.0.1, or -1. A small receive buffer keeps the kernel
// from taking up much of an answer the client does not read. source: the client's own address
// (any of 127.0.0.0/8 stands for a client of its own); null: the system's choice.
inline int Connect(int port, int receiveBuffer = 0, const char* source = nullptr)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    if (receiveBuffer > 0)
        (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (source != nullptr) {
        sockaddr_in own{};
        own.sin_family = AF_INET;
        if (inet_pton(AF_INET, source, &own.sin_addr) != 1 ||
            bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0) {
            close(fd);
            return -1;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Up to `most` bytes appended to out, waiting at most `wait`; false at the end of the answer.
inline bool ReadSome(int fd, std::string& out, std::size_t most, std::chrono::milliseconds wait)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0)
        return true;
    std::vector<char> piece(most);
    const ssize_t got = recv(fd, piece.data(), most, 0);
    if (got <= 0)
        return false;
    out.append(piece.data(), static_cast<std::size_t>(got));
    return true;
}

inline std::string ReadToEnd(int fd, std::string out = {})
{
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline && ReadSome(fd, out, 65536, 1000ms)) {
    }
    return out;
}

inline bool SendAll(int fd, const std::string& bytes)
{
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

inline std::string Md5(const std::string& text)
{
    char hex[33];
    mg_md5(hex, text.c_str(), nullptr);
    return hex;
}

// The whole answer to a request sent as written on a connection of its own.
inline std::string Exchange(int port, const std::string& request)
{
    return RawHttpExchange(port, request);
}

inline std::string PlainRequest(const std::string& path)
{
    return "GET " + path + " HTTP/1.1\r\nHost: gc\r\n\r\n";
}

// The answer to a request without credentials.
inline std::string GetPlain(int port, const std::string& path)
{
    return Exchange(port, PlainRequest(path));
}

// The nonce of a fresh challenge of the server; "" when none came.
inline std::string Nonce(int port)
{
    const std::string challenge = GetPlain(port, "/protected/");
    const std::size_t at = challenge.find("nonce=\"");
    if (at == std::string::npos)
        return "";
    return challenge.substr(at + 7, challenge.find('"', at + 7) - at - 7);
}

// The request for path with the digest answer for nonce (one nonce serves many requests, so that
// clients at once need no challenge each), made with password for uri (empty: the path).
inline std::string AuthorizedRequest(const std::string& nonce, const std::string& path,
                                     const std::string& password = PASSWORD, std::string uri = "")
{
    if (uri.empty())
        uri = path;
    const std::string ha1 =
        Md5(std::string(CWebServer::USER) + ":" + CWebServer::REALM + ":" + password);
    const std::string response =
        Md5(ha1 + ":" + nonce + ":00000001:c0ffee:auth:" + Md5("GET:" + uri));
    return "GET " + path + " HTTP/1.1\r\nHost: gc\r\nAuthorization: Digest username=\"" +
           CWebServer::USER + "\", realm=\"" + CWebServer::REALM + "\", nonce=\"" + nonce +
           "\", uri=\"" + uri + "\", qop=auth, nc=00000001, cnonce=\"c0ffee\", response=\"" +
           response + "\"\r\n\r\n";
}

inline std::string AuthorizedRequest(int port, const std::string& path)
{
    return AuthorizedRequest(Nonce(port), path);
}

// The answer to a request of the protected area.
inline std::string Get(int port, const std::string& path)
{
    return Exchange(port, AuthorizedRequest(port, path));
}

// The body of an answer as its head says where it ends: its Content-Length, or its chunks up to
// the last. An answer that does not say, or ends before it says, yields its bytes followed by
// CUT, so that no cut answer passes for a whole one.
inline constexpr const char* CUT = "\n<the answer does not say it is whole>";
inline std::string Body(const std::string& answer)
{
    const std::size_t end = answer.find("\r\n\r\n");
    if (end == std::string::npos)
        return CUT;
    const std::string head = answer.substr(0, end + 2);
    const std::string rest = answer.substr(end + 4);
    const std::size_t length = head.find("\r\nContent-Length: ");
    if (length != std::string::npos) {
        const std::size_t size = std::stoul(head.substr(length + 18));
        return rest.size() == size ? rest : rest + CUT;
    }
    if (head.find("\r\nTransfer-Encoding: chunked\r\n") == std::string::npos)
        return rest + CUT;
    std::string body;
    for (std::size_t at = 0;;) {
        const std::size_t line = rest.find("\r\n", at);
        if (line == std::string::npos)
            return body + CUT;
        const std::size_t size = std::stoul(rest.substr(at, line - at), nullptr, 16);
        if (size == 0)
            return rest.compare(line, 4, "\r\n\r\n") == 0 && rest.size() == line + 4 ? body
                                                                                     : body + CUT;
        if (rest.size() < line + 2 + size + 2 || rest.compare(line + 2 + size, 2, "\r\n") != 0)
            return body + rest.substr(line + 2) + CUT;
        body += rest.substr(line + 2, size);
        at = line + 2 + size + 2;
    }
}

} // namespace webclient
