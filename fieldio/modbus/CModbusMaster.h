#pragma once

#include "core/log/CountedLog.h"
#include "fieldio/modbus/CModbusTransaction.h"
#include "fieldio/modbus/ModbusMasterFrames.h"
#include "platform/Thread.h"
#include "platform/WakeFd.h"
#include "platform/net/TcpSocket.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

// One subscribed register block, shared by every client that subscribed its start register.
// Guarded by the master's block lock, except valid, which only ever changes from 0 to 1 and is
// read without the lock.
struct ModbusRegisterBlock {
    int start = 0;
    int count = 0;
    std::vector<std::uint16_t> words; // latest values, host order
    int references = 0;
    std::atomic<std::uint32_t> valid{0};
};

// The master thread's current poll read: registers [start, start + count) and their words.
struct ModbusPollRange {
    int start = 0;
    int count = 0;
    std::array<std::uint16_t, MODBUS_MAX_WORDS> words{};
};

// The pauses and limits of the master thread, in milliseconds.
struct ModbusMasterTimings {
    // A pass without connection, a poll cycle that read nothing; also the least time between
    // two connect attempts, so a peer that fails every exchange is not dialled flat out.
    int idleSleepMs = 100;
    int replyPauseMs = 50;       // after every complete reply
    int sendFailPauseMs = 500;   // after a failed send
    int receiveTimeoutMs = 5000; // for each of header and body
    int connectTimeoutMs = 10000;
};

// The Modbus TCP client of the analyser link. Its thread alone owns the connection: it connects
// (again after every link failure or address change), executes one queued write per pass and
// reads the subscribed register blocks over and over, merged into reads of up to 100 registers.
// Other threads queue writes (each completed with result 0 or 1, never left waiting), subscribe
// blocks through CModbusMasterClient and read CommError(). Two locks, never held together nor
// across a send or receive: the queue lock (request queue) and the block lock (block list and
// every block). The lines a peer can cause by failing and recovering (its faults, "Modbus ok", a
// new connection, the link it refuses) reach the log at most once a minute per kind, with their
// count (CountedLog).
class CModbusMaster {
public:
    explicit CModbusMaster(const ModbusMasterTimings& timings = {});
    // Stops the thread, completes every queued write with result 1 and frees the blocks.
    virtual ~CModbusMaster();
    CModbusMaster(const CModbusMaster&) = delete;
    CModbusMaster& operator=(const CModbusMaster&) = delete;

    // Logs to channelName; the thread is named "ModbusMaster" + deviceName (cut to 15
    // characters). False when the thread could not be started or runs already.
    [[nodiscard]] bool Start(const char* channelName, const char* deviceName);
    // Ends the thread (an ongoing connect or receive wait at once) and completes every queued
    // write with result 1. Any thread but the master's own.
    void Stop();

    // The analyser's address (dotted IPv4 or host name) and port; the thread drops any connection
    // and connects to it in its next pass. Any thread.
    void SetTcpAddress(const std::string& address, std::uint32_t port);
    // Put into every request and required in every reply (low 8 bits). Any thread.
    void SetUnitId(std::uint32_t unit);

    // Queue a write of count words of transaction->data from start: function 16, or function 5
    // (one register, low byte first). Takes a reference on the transaction. A count outside
    // 1..100, or a master whose thread does not run, completes it at once with result 1.
    void QueueWriteRegisters(int start, int count, CModbusTransaction* transaction);
    void QueueWriteCoil(int start, int count, CModbusTransaction* transaction);

    // 1 while the link is down or the last poll cycle had a failed exchange, else 0.
    std::uint32_t CommError() const { return m_bCommError.load(); }

    // The poll merge and store of the master thread, public so that tests drive them directly.
    // The next gap-free run of blocks (at most 100 registers, never across register 20000) after
    // the previous range; count 0 ends a poll cycle. Takes the block lock.
    void NextPollRange(ModbusPollRange& range);
    // The words of an accepted read into every block that starts in the range; sets valid.
    void StorePollReply(const ModbusPollRange& range);

private:
    friend class CModbusMasterClient;

    struct ModbusRequest {
        enum class Kind { WriteRegisters = 0, WriteCoil = 3 };
        Kind kind = Kind::WriteRegisters;
        int start = 0;
        int count = 0;
        CModbusTransaction* transaction = nullptr; // the queue's reference
    };

    // Caller holds the block lock.
    ModbusRegisterBlock* FindOrAddBlock(int start);
    ModbusRegisterBlock* FindBlock(int start);
    void RemoveBlock(ModbusRegisterBlock* block);
    void LogOverlaps(const ModbusRegisterBlock& block);

    void Queue(ModbusRequest::Kind kind, int start, int count, CModbusTransaction* transaction);
    void ThreadProc();
    void Pass(bool& errorInCycle, bool& readInCycle, ModbusPollRange& range);
    // Waits until the last connect attempt is idleSleepMs ago; false when stopping.
    [[nodiscard]] bool PaceConnect();
    [[nodiscard]] bool Connect();
    void LinkFailed();
    [[nodiscard]] bool ExecuteQueued();
    [[nodiscard]] bool PollRead(ModbusPollRange& range);
    void FailAllQueued();
    static void Complete(ModbusRequest& request, std::uint32_t result);

    [[nodiscard]] bool Send(std::span<const std::uint8_t> body);
    [[nodiscard]] bool Receive();
    [[nodiscard]] bool ReceiveHeader(std::size_t& length);
    [[nodiscard]] bool ReceiveBody(std::size_t length);
    // The texts of one part of a reply: cut short, closed before any byte, receive error.
    struct ReceiveTexts {
        std::uint32_t tooFew;
        std::uint32_t closed;
        std::uint32_t error;
    };
    // Logs why a part of the reply did not arrive (nothing when stopping) and drops the link.
    void ReceiveFailed(TcpSocket::Result result, std::size_t got, const ReceiveTexts& texts);
    // Reads exactly size bytes into m_reply from offset until done, closed, error or the limit.
    TcpSocket::Result ReceiveAll(std::size_t offset, std::size_t size, std::size_t& got);
    // Fault lines are written only when they differ from the last one since the link was last
    // good: a peer failing the same way on every attempt is reported once. The text alone, or
    // formatted with one detail text.
    void LogFault(std::uint32_t text);
    void LogFault(std::uint32_t text, const std::string& detail);
    void LogFault(const ModbusReplyFault& fault);
    // A line of language text (its kind) that the peer can cause as often as it makes the link
    // fail and recover: at most once a minute per kind, with its count. A fault of the settings
    // (the address, no socket) goes to the log as it is.
    void LogByPeer(std::uint32_t text, const std::string& line);
    // False when key names the fault reported last; otherwise it becomes that fault.
    [[nodiscard]] bool FaultChanged(std::string key);
    // Logs a new connection unless it is another attempt at a peer whose fault was reported.
    void LogConnected(const std::string& address, std::uint32_t port);
    // A whole poll cycle went through: "Modbus ok", and the next fault is reported again.
    void LinkGood();
    void Pause(int ms);
    // The pause after a complete reply, once the reply has been handed over.
    void PauseAfterReply();

    const ModbusMasterTimings m_timings;
    std::atomic<std::uint32_t> m_bCommError{1};
    std::atomic<int> m_channel;
    CountedLog m_peerLines;
    std::string m_deviceName;
    std::unique_ptr<WorkerThread> m_thread;
    std::atomic<bool> m_run{false};
    std::atomic<bool> m_reconnect{false};
    std::atomic<std::uint8_t> m_unit{0};
    WakeFd m_wake; // set only by Stop

    // Guards the address the thread connects to; read by the thread only when it connects.
    std::mutex m_addressLock;
    std::string m_address;
    std::uint32_t m_port = 0;
    bool m_tcpSelected = false;

    // Master thread only.
    TcpSocket m_socket;
    bool m_connected = false;
    int m_notConnectedPasses = 0;
    std::chrono::steady_clock::time_point m_lastConnectAttempt{};
    bool m_connectAttempted = false;
    // Since the link was last good: the last fault line logged, and the address and port of the
    // last connection that was reported (a reconnect to them is not reported again).
    std::string m_lastFault;
    std::string m_reportedPeer;
    std::array<std::uint8_t, MODBUS_MAX_BODY> m_reply{};
    std::size_t m_replyLength = 0;
    bool m_replyPauseDue = false; // a complete reply came; its pause is still to be made

    // Guards m_queue: writes in the order they were queued.
    std::mutex m_queueLock;
    std::deque<ModbusRequest> m_queue;

    // Guards m_blocks and every block in it (valid excepted, see above). Sorted by start, one
    // block per start; a block's address stays the same while it is listed.
    std::mutex m_blockLock;
    std::list<ModbusRegisterBlock> m_blocks;
};
