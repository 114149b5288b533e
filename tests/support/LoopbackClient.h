#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// A plain TCP client of a server on 127.0.0.1, for tests that need what a library client never
// does: half frames, a small receive window, an abrupt reset, replies left unread.
class LoopbackClient {
public:
    using Bytes = std::vector<std::uint8_t>;

    // receiveBuffer > 0 asks for that small a receive buffer, set before connecting so the
    // window the server sees is small from the start. source, when given, is the loopback address
    // the connection comes from (another peer than 127.0.0.1 for the server).
    explicit LoopbackClient(int port, int receiveBuffer = 0, const char* source = nullptr);
    ~LoopbackClient();
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool Connected() const { return m_connected; }
    void Close();
    // Closes with a reset, as a client that vanished mid-way.
    void Abort();
    // Ends what it sends (the server reads the end of the stream) but keeps reading, so that the
    // server's close can be seen (ClosedWithin).
    void EndSending();

    // All of bytes in one send; false when the connection took fewer.
    bool TrySend(const Bytes& bytes);
    void Send(const Bytes& bytes)
    {
        ASSERT_TRUE(TrySend(bytes)) << "the server took too few bytes";
    }
    // Sends without waiting longer than timeoutMs for room; false when the bytes did not go out
    // in time (SendError() 0) or the connection failed (SendError() the cause).
    bool SendWithin(const Bytes& bytes, int timeoutMs);
    int SendError() const { return m_sendError; }

    // What arrives within timeoutMs, up to wanted bytes; *closed is set when the server closed.
    Bytes Receive(std::size_t wanted, int timeoutMs, bool* closed = nullptr);
    // True when the server ends the connection within timeoutMs; what arrives before is dropped.
    bool ClosedWithin(int timeoutMs);

private:
    int m_fd = -1;
    bool m_connected = false;
    int m_sendError = 0;
};
