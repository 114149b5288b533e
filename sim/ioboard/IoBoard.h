#pragma once

#include "platform/Thread.h"
#include "platform/WakeFd.h"
#include "platform/can/CanPort.h"
#include "platform/serial/Pty.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A simulated I/O board on a CAN bus: it answers the controller's commands, sends its inputs from a
// state that tests or an operator set, keeps its parameters, and bridges its four serial channels
// to pseudo-terminals with the line framing of message 90.
//
// Frames from the board go out on the 29-bit identifier BOARD_ID_BASE + number; frames whose
// identifier is COMMAND_ID_BASE + number are the controller's commands.
class IoBoard {
public:
    static constexpr std::uint32_t COMMAND_ID_BASE = 0x15080000;
    static constexpr std::uint32_t BOARD_ID_BASE = 0x15000000;
    static constexpr int CHANNELS = 4;

    struct Options {
        std::filesystem::path logFile; // "rx <number> <hex>" lines; none when empty
        std::filesystem::path ptyDir;  // DIR/ch0..ch3; no bridge when empty
        int periodMs = 1000;           // the inputs are sent this often
        // The parameter memory, kept over restarts as the board's own memory is over a power
        // cycle: read by LoadMemory, rewritten within 200 ms of a change of a parameter and at
        // Stop. None when empty (a blank board at every start).
        std::filesystem::path memoryFile;
    };

    // Serial line modes the bridge knows.
    enum class LineMode { Off, Rtu, Ascii, Plain };

    IoBoard(CanPort& port, Options options);
    ~IoBoard();
    IoBoard(const IoBoard&) = delete;
    IoBoard& operator=(const IoBoard&) = delete;

    // Opens the pseudo-terminals and the port and starts the threads: the board is on the bus
    // when Start returns. A port that fails is retried every second, so the board may start
    // before the bus. False with error set when a pseudo-terminal or a thread cannot be created.
    [[nodiscard]] bool Start(std::string& error);
    void Stop();

    // Takes the parameters kept in the memory file; a missing file is a blank board. False with
    // error set when the file cannot be read or holds a line that is no "<index> <value>".
    // Before Start.
    [[nodiscard]] bool LoadMemory(std::string& error);

    // Diagnostics (dropped line frames, port failures and recoveries); any thread calls it.
    void SetNoteSink(std::function<void(const std::string&)> sink);

    // The settable state; any thread.
    void SetLock(bool locked);
    void SetDigitalInputs(std::uint16_t w0, std::uint16_t w1);
    // number: 100..170, 200, 210 or 700 (the message that carries the value); false for another.
    [[nodiscard]] bool SetAnalog(int number, std::int32_t raw);
    // The value is a float for the calibration parameters 20 and 22..53, an integer otherwise.
    [[nodiscard]] bool SetParameter(std::uint32_t index, const std::string& value);
    std::uint32_t Parameter(std::uint32_t index) const;
    // One frame from the board, now.
    [[nodiscard]] bool SendFrame(std::uint32_t number, const std::vector<std::uint8_t>& data);
    // One control line: "lock 0|1", "di W0 W1", "ai N RAW", "param N V", "send NUMBER HEX".
    // False with error naming the fault.
    [[nodiscard]] bool Command(const std::string& line, std::string& error);

    LineMode ChannelMode(int channel) const;
    // The lines logged so far (the newest 10000).
    std::vector<std::string> LogLines() const;

private:
    struct Channel {
        LineMode mode = LineMode::Off;
        int baudIndex = 5;
        int formatIndex = 0;
    };
    struct Reassembly {
        std::vector<std::uint8_t> bytes;
        bool active = false;
    };

    void CanLoop();
    void ChannelLoop(int channel);
    void Handle(const CanMessage& msg);
    void HandleChannelFrame(int channel, const CanMessage& msg, bool first);
    void SetLineSettings(const CanMessage& msg);
    void SendPeriodic();
    void SendVersions();
    void ToLine(int channel, const std::vector<std::uint8_t>& bare, bool framed);
    void FromLine(int channel, const std::vector<std::uint8_t>& bare);
    void LogRx(const CanMessage& msg);
    void Note(const std::string& text);
    std::uint32_t ParameterLocked(std::uint32_t index) const;
    void StoreParameter(std::uint32_t index, std::uint32_t bits);
    // Rewrites the memory file when a parameter changed since the last rewrite.
    void KeepMemory();

    CanPort& m_port;
    Options m_options;
    WakeFd m_stop;
    WorkerThread m_canThread;
    std::array<WorkerThread, CHANNELS> m_channelThreads;
    std::array<Pty, CHANNELS> m_ptys;              // open before the threads start
    std::array<Reassembly, CHANNELS> m_reassembly; // the CAN thread's alone

    std::mutex m_sendLock; // serialises Send, Open and Close of the port
    // Serialises the rewrites of the memory file, so that the last one holds the newest values.
    std::mutex m_memoryLock;

    mutable std::mutex m_lock; // guards every member below
    bool m_locked = false;
    std::uint16_t m_w0 = 0x0FFF; // a set bit is an open contact
    std::uint16_t m_w1 = 0x00FF;
    std::map<int, std::int32_t> m_analog;
    std::map<std::uint32_t, std::uint32_t> m_parameters;
    bool m_memoryChanged = false; // a parameter changed since the memory file was written
    bool m_pt1000 = false;
    std::array<Channel, CHANNELS> m_channels;
    std::vector<std::string> m_log;
    std::ofstream m_logFile;
    std::function<void(const std::string&)> m_noteSink;
};
