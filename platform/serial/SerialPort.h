#pragma once

#include "platform/UniqueFd.h"
#include "platform/WakeFd.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

enum class SerialParity { None, Even, Odd };

// The framing of a serial line. No software flow control; hardware flow control only on request.
struct SerialLineSettings {
    int baud = 19200; // 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600 or 115200
    int dataBits = 8; // 7 or 8
    SerialParity parity = SerialParity::None;
    int stopBits = 1;     // 1 or 2
    bool ctsFlow = false; // sending pauses while the peer holds CTS off (the driver does it)
    bool dsrFlow = false; // sending pauses while the peer holds DSR off (Write does it)

    bool operator==(const SerialLineSettings&) const = default;
};

// The line settings the ports' settings name by index: a baud index 0..9 (300 .. 115200) and a
// frame index 0..11 (8N1, 8E1, 8O1, 7N1, 7E1, 7O1, 8N2, 8E2, 8O2, 7N2, 7E2, 7O2); false for an
// index out of range.
[[nodiscard]] bool SerialLineSettingsOf(int baudIndex, int frameIndex, SerialLineSettings& out);

// The time one character takes on the line (start bit, data, parity, stop bits), in
// microseconds; 0 for a baud rate of 0 or less.
int SerialCharacterMicros(const SerialLineSettings& settings);

// The modem status lines a peer drives.
struct SerialModemLines {
    bool cts = false;
    bool dsr = false;
    bool ring = false;
    bool carrier = false;
};

// The modem control lines the controller drives towards the peer.
struct SerialModemControl {
    bool rts = true;
    bool dtr = false;

    bool operator==(const SerialModemControl&) const = default;
};

// One of the controller's own serial ports, opened for reading and writing and not shared: a
// second open of the same device fails, whether from this process or another (an in-process
// registry of open devices and flock on the descriptor; root ignores TIOCEXCL, so that is not
// used). Modem lines as Open asks for them (by default RTS on, DTR off); a device without them (a
// pseudo-terminal) is accepted.
//
// Flow control on a device without modem lines: a pseudo-terminal keeps CTS flow in its settings
// but has no CTS to pause on, and DSR flow finds no DSR and takes it as on; both then send freely,
// as towards a peer that is always ready.
//
// No retries, no logging: after a failure LastError() names the operation, the device and the
// cause. Threads: one reader and one writer may run at once; Open, Configure, Purge and Close
// while neither does.
class SerialPort {
public:
    SerialPort() = default;
    ~SerialPort() { Close(); }
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // The device path of a port name "COM1:", "COM2:" or "COM3:": device.ini [serial] key COM1,
    // COM2 or COM3. None for another name or when the key is missing or empty: the port does not
    // exist on this host.
    static std::optional<std::filesystem::path> DevicePathOf(const std::string& portName);

    // Opens the port of a name ("COM3:") through DevicePathOf, or a path, and sets the modem
    // control lines before the call returns.
    [[nodiscard]] bool Open(const std::string& portName, SerialModemControl lines = {});
    [[nodiscard]] bool OpenPath(const std::filesystem::path& path, SerialModemControl lines = {});
    void Close();
    bool IsOpen() const { return m_fd.Valid(); }
    // The descriptor, for tests that read back the line settings.
    int Fd() const { return m_fd.Get(); }
    // The modem control lines the last successful open set, also where the device has none.
    SerialModemControl ModemControl() const { return m_modemControl; }

    // Raw mode with the settings' speed and framing, receiver on, modem control lines ignored,
    // CTS and DSR flow control as the settings ask. Refused (the port untouched) for a value
    // outside the lists above.
    [[nodiscard]] bool Configure(const SerialLineSettings& settings);
    // The line's present speed, framing and flow control; a speed outside the list reads as baud
    // 0, a character size other than 7 or 8 as its own bit count. DSR flow is off after Open.
    [[nodiscard]] bool ReadSettings(SerialLineSettings& out);
    // The present modem status lines. A device without them (a pseudo-terminal) reports CTS and
    // DSR on, ring and carrier off, as a peer that is always ready would; the first such device
    // of the process is logged once.
    [[nodiscard]] bool ReadModemLines(SerialModemLines& out);
    // Drops what waits in both directions.
    [[nodiscard]] bool Purge();

    // The shortest pause that ends a chunk (see Read); Configure raises the gap to 3.5 character
    // times when that is longer. Any thread; a read in progress uses the new gap from its next
    // wait on.
    void SetMinimumGap(int ms);
    int Gap() const { return std::max(m_minimumGapMs.load(), m_characterGapMs.load()); }

    // Reads one chunk into buffer: waits up to firstByteMs for a byte; once bytes come, the chunk
    // ends when the gap passes without another byte or when buffer is full. A chunk being
    // received is never cut by the first wait's limit (a long frame at a low rate takes seconds).
    // The gap is steady time on the program clock (GetClock), read after bytes come and before
    // each wait for more; the first wait is real time.
    // Returns the byte count, 0 after the wait or when stop (may be null) is set, -1 on error.
    [[nodiscard]] long Read(std::span<std::uint8_t> buffer, int firstByteMs, const WakeFd* stop);
    // Writes every byte, waiting while the line's queue is full (and, with DSR flow, while the
    // peer holds DSR off), for at most timeoutMs in all. False after the time-out, on error, or
    // as soon as stop (may be null) is set while the write waits; LastError() then ends in
    // "stopped". Linux has no DSR flow in its drivers: DSR is checked before bytes are handed to
    // the driver, so what its queue already holds still goes out after DSR drops.
    [[nodiscard]] bool Write(std::span<const std::uint8_t> bytes, int timeoutMs,
                             const WakeFd* stop = nullptr);
    // The same; written tells how many bytes the line took, also after a failure, time-out or
    // stop.
    [[nodiscard]] bool Write(std::span<const std::uint8_t> bytes, int timeoutMs,
                             std::size_t& written, const WakeFd* stop = nullptr);

    const std::string& LastError() const { return m_error; }

private:
    bool Fail(const std::string& operation, int code);
    // DSR as Write's flow control sees it (through ReadModemLines: on without modem lines).
    [[nodiscard]] bool ReadDsr(bool& on);

    UniqueFd m_fd;
    std::string m_path;       // as opened, for error texts
    std::string m_registered; // the registry key while open
    std::string m_error;
    std::atomic<int> m_minimumGapMs{20};
    std::atomic<int> m_characterGapMs{0}; // 3.5 characters at the configured rate
    std::atomic<bool> m_dsrFlow{false};   // set by Configure, read by Write
    SerialModemControl m_modemControl;    // as the last open set it
};
