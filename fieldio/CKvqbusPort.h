#pragma once

#include "core/links/ServiceObject.h"
#include "fieldio/PortSettings.h"
#include "platform/Thread.h"
#include "platform/WakeFd.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

// The framing of the controller's own serial port as the transmitter sets it.
struct KvqbusLineSettings {
    int baud = 19200;
    int dataBits = 8;  // 7 or 8
    char parity = 'N'; // 'N', 'E' or 'O'
    int stopBits = 1;  // 1 or 2
};

// The line settings of a baud index 0..9 (300 .. 115200) and a frame index 0..11 (8N1, 8E1, 8O1,
// 7N1, 7E1, 7O1, 8N2, 8E2, 8O2, 7N2, 7E2, 7O2); false for an index out of range.
[[nodiscard]] bool KvqbusLineSettingsOf(int baudIndex, int frameIndex, KvqbusLineSettings& out);

// How long a write of length characters may take at these settings: twice the time the line
// needs for them, and never less than one second, so a slow line never cuts a telegram.
int KvqbusWriteLimitMs(std::size_t length, const KvqbusLineSettings& settings);

// The controller's own serial port as the transmitter uses it; the application hands in the real
// port (KvqbusSerialLine), tests a fake. Open, Configure and Close run on the thread that applies
// the settings, Write on the worker; the transmitter never lets Write overlap Configure or Close.
class KvqbusLine {
public:
    virtual ~KvqbusLine() = default;
    // Opens the device (a name like "COM3:") for reading and writing, not shared.
    [[nodiscard]] virtual bool Open(const std::string& device) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // Raw line with these settings, no flow control, RTS on, both directions purged.
    [[nodiscard]] virtual bool Configure(const KvqbusLineSettings& settings) = 0;
    // True only when every byte was written within timeoutMs; false at once when stop is set
    // while the write waits for the line.
    [[nodiscard]] virtual bool Write(std::span<const std::uint8_t> bytes, int timeoutMs,
                                     const WakeFd& stop) = 0;
    // Operation, device and cause of the last failure.
    virtual std::string LastError() const = 0;
};

// The line on one of the controller's own serial ports ("COM3:" through the device profile).
std::unique_ptr<KvqbusLine> KvqbusSerialLine();

// The CRC of a telegram: start 0; per character XOR it in, then 8 times shift right and XOR
// 0x0842 when the bit shifted out was set. "abc" gives 0x035A.
std::uint16_t KvqbusCrc(std::string_view text);

// The transmitter of one port: every interval it sends a 341-character ASCII telegram with the
// latest composition, the gas-quality values and a status byte, or in test mode the test values.
// Ports 2 and 3 are I/O-board channels carried over CAN; port 5 is the own port "COM3:".
class CKvqbusPort : public ServiceObject, public PortDriver {
public:
    static constexpr std::size_t TELEGRAM_LENGTH = 341;
    static constexpr std::size_t VALUE_COUNT = 39;

    explicit CKvqbusPort(int startDelayMs = 2000, int intervalMs = 10000);
    ~CKvqbusPort() override;
    CKvqbusPort(const CKvqbusPort&) = delete;
    CKvqbusPort& operator=(const CKvqbusPort&) = delete;

    // Port 2 or 3 over CAN: registers the log channel, clears state text and counter, applies the
    // port's settings (ApplyPortSettings, then Update, also when the port settings do not know
    // this transmitter yet).
    void InitCanPort(int port, const char* name);
    // Port 5 on the own device through line (null: the port cannot be opened).
    void InitComPort(int port, const std::string& device, const char* name,
                     std::unique_ptr<KvqbusLine> line);
    // Runs while the port's protocol is Kvqbus (ComMode_2 4, ComMode_3 2, ComMode_5 3): opens
    // when it should run and does not, closes when it runs and should not.
    void Update() override;
    // Line settings of the own port from ComBaudrate and ComBits of the port; nothing while the
    // port is closed or an index is out of range.
    void ConfigurePort() override;
    void Shutdown() { Close(); }
    void Stop() override { Close(); }
    bool Running() const { return m_thread != nullptr; }

    // The telegram for the current mode: in test mode (KVQBusTestModus 1) raises status 222
    // and builds the test telegram, else the normal one. Returns the length (341).
    std::size_t BuildCurrentTelegram();
    std::size_t BuildTelegram();
    std::size_t BuildTestTelegram();
    std::string_view Telegram() const { return {m_buffer.data(), m_length}; }
    const std::string& StateText() const { return m_stateText; }

    // Appends value's bits as 8 upper-case hex digits, most significant byte first.
    void AppendHexWord(float value);

private:
    struct Values;
    std::size_t Finish(const Values& values);
    void Append(std::string_view text);
    bool ShouldRun() const;
    bool Open();
    void Close();
    void ThreadProc();
    void Register(int port, const char* name);

    const int m_startDelayMs;
    const int m_intervalMs;
    std::unique_ptr<WorkerThread> m_thread;
    std::atomic<bool> m_stop{false};
    int m_channel = 0;
    int m_port = -1;
    std::string m_device;
    std::string m_stateText;
    std::uint16_t m_counter = 0;
    bool m_overCan = false;
    std::unique_ptr<Event> m_stopEvent;
    WakeFd m_stopWrite; // set with the stop event: ends a write that waits for a slow line
    std::unique_ptr<KvqbusLine> m_line;
    std::mutex m_lineLock; // a write and a change of the line settings never overlap
    // The write limit for a whole telegram at the port's current settings.
    std::atomic<int> m_writeLimitMs{1000};
    std::array<char, 512> m_buffer{};
    std::size_t m_length = 0;
};
