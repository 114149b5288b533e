/*
 * Drives a POSIX serial line through one non-blocking descriptor, so every wait happens in poll,
 * where a stop descriptor can end it early. Opening claims the device in a process-wide registry,
 * then opens, locks and probes it, and a failed step undoes the earlier ones through Close.
 * Configure must follow to set speed and framing; it also derives the silence that ends a chunk in
 * Read and switches on the DSR check in Write. Failures leave their text in the shared error
 * string and come back as false or -1.
 */
#include "platform/serial/SerialPort.h"

#include "platform/Clock.h"
#include "platform/DeviceProfile.h"
#include "platform/PlatformLog.h"
#include "platform/serial/SerialTermios.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The devices this process holds open, by resolved path: flock alone would also refuse a second
// open here, but only once the second descriptor exists; the registry refuses it up front.
std::mutex g_openLock; // guards g_open
std::set<std::string> g_open;

struct BaudEntry {
    int baud;
    speed_t speed;
};
constexpr BaudEntry BAUD_TABLE[] = {
    {300, B300},   {600, B600},     {1200, B1200},   {2400, B2400},   {4800, B4800},
    {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};

// No rounding to a near speed: an unlisted rate gives nullopt, which makes FillSerialTermios
// refuse the settings.
std::optional<speed_t> SpeedOf(int baud)
{
    for (const auto& e : BAUD_TABLE)
        if (e.baud == baud)
            return e.speed;
    return std::nullopt;
}

using SteadyClock = std::chrono::steady_clock;

// How often a write held back by DSR looks at the line again.
constexpr int DSR_RECHECK_MS = 20;

// Whole milliseconds, rounded down, so 0.9 ms left counts as 0. A passed deadline must give 0 as
// well, because poll takes a negative timeout as "wait without limit".
int MillisLeft(SteadyClock::time_point deadline)
{
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

} // namespace

// The frame index packs three choices: its half gives the stop bits, the group of three within
// that half the data bits, and the remainder by 3 the parity. Index 10 gives 10 % 6 = 4, so 7
// bits; 10 % 3 = 1, so even; and 10 >= 6, so 2 stop bits: 7E2. On a bad index, out stays as it
// was.
bool SerialLineSettingsOf(int baudIndex, int frameIndex, SerialLineSettings& out)
{
    static constexpr int BAUDS[10] = {300,  600,   1200,  2400,  4800,
                                      9600, 19200, 38400, 57600, 115200};
    static constexpr SerialParity PARITIES[3] = {SerialParity::None, SerialParity::Even,
                                                 SerialParity::Odd};
    if (baudIndex < 0 || baudIndex > 9 || frameIndex < 0 || frameIndex > 11)
        return false;
    out.baud = BAUDS[baudIndex];
    out.dataBits = (frameIndex % 6) < 3 ? 8 : 7;
    out.parity = PARITIES[frameIndex % 3];
    out.stopBits = frameIndex < 6 ? 1 : 2;
    return true;
}

int SerialCharacterMicros(const SerialLineSettings& settings)
{
    if (settings.baud <= 0)
        return 0;
    int bits =
        1 + settings.dataBits + (settings.parity == SerialParity::None ? 0 : 1) + settings.stopBits;
    // Rounds up, so the time is not understated: 8N1 at 19200 baud is 10 bits, 520.83 us, returned
    // as 521. The long long factor keeps the product out of int arithmetic.
    return static_cast<int>((bits * 1000000LL + settings.baud - 1) / settings.baud);
}

std::optional<std::filesystem::path> SerialPort::DevicePathOf(const std::string& portName)
{
    if (portName != "COM1:" && portName != "COM2:" && portName != "COM3:")
        return std::nullopt;
    // The profile key is the name without its colon: "COM3:" looks up "COM3".
    std::string path =
        DeviceProfile::Instance().GetString("serial", portName.substr(0, 4), std::string());
    if (path.empty())
        return std::nullopt;
    return std::filesystem::path(path);
}

// Returns false so that callers can report and leave in one statement. The text uses m_path, so
// OpenPath stores the path before its first step that can fail.
bool SerialPort::Fail(const std::string& operation, int code)
{
    m_error = operation + " \"" + m_path + "\": " + std::strerror(code);
    return false;
}

bool SerialPort::Open(const std::string& portName, SerialModemControl lines)
{
    auto path = DevicePathOf(portName);
    if (!path) {
        // An earlier port is closed here too, so a failed Open does not leave the previous device
        // in use under the new name.
        Close();
        m_path = portName;
        m_error = "open \"" + portName + "\": no device configured for this port";
        return false;
    }
    return OpenPath(*path, lines);
}

bool SerialPort::OpenPath(const std::filesystem::path& path, SerialModemControl lines)
{
    Close();
    m_path = path.string();
    std::error_code ec;
    // Resolving symbolic links gives a device one key whatever path names it: a link "ch0" to
    // "/dev/pts/7" and that path itself collide in the registry. A path that does not exist fails
    // here already.
    std::string key = std::filesystem::canonical(path, ec).string();
    if (ec)
        return Fail("open", ec.value());
    {
        std::scoped_lock guard(g_openLock);
        if (!g_open.insert(key).second)
            return Fail("open", EBUSY);
    }
    // Set only after the insert succeeded. A refused open leaves it empty, so a later Close cannot
    // erase the key of the port that really holds the device.
    m_registered = key;
    // O_NONBLOCK keeps the open from waiting for a carrier and makes read and write return EAGAIN
    // instead of blocking. O_NOCTTY keeps the line from becoming the process's controlling
    // terminal.
    m_fd.Reset(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!m_fd) {
        // errno is saved first because the calls inside Close may overwrite it. Close leaves
        // m_path alone, so the error text can still name the device.
        int code = errno;
        Close();
        return Fail("open", code);
    }
    if (::flock(m_fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        // A lock held elsewhere is reported as EBUSY, the same cause the registry gives for a
        // second open in this process.
        int code = errno == EWOULDBLOCK ? EBUSY : errno;
        Close();
        return Fail("lock", code);
    }
    // The values are not used; the call fails with ENOTTY on something that is not a terminal,
    // such as a regular file.
    termios tio{};
    if (::tcgetattr(m_fd.Get(), &tio) != 0) {
        int code = errno;
        Close();
        return Fail("read line settings of", code);
    }
    // Modem lines are absent on pseudo-terminals; a refusal there is expected and harmless.
    int rts = TIOCM_RTS;
    // RTS and DTR go in separate calls because one may have to be set while the other is cleared;
    // each call changes just the bit it is given.
    int dtr = TIOCM_DTR;
    (void)::ioctl(m_fd.Get(), lines.rts ? TIOCMBIS : TIOCMBIC, &rts);
    (void)::ioctl(m_fd.Get(), lines.dtr ? TIOCMBIS : TIOCMBIC, &dtr);
    m_modemControl = lines;
    return true;
}

void SerialPort::Close()
{
    // The descriptor goes before the registry key. In the reverse order another thread could claim
    // the key while this descriptor still held the lock, and be refused by flock.
    m_fd.Reset();
    m_dsrFlow = false;
    if (!m_registered.empty()) {
        std::scoped_lock guard(g_openLock);
        g_open.erase(m_registered);
        m_registered.clear();
    }
}

bool FillSerialTermios(const SerialLineSettings& settings, termios& tio)
{
    auto speed = SpeedOf(settings.baud);
    if (!speed || (settings.dataBits != 7 && settings.dataBits != 8) ||
        (settings.stopBits != 1 && settings.stopBits != 2))
        return false;
    // Changes are made on a copy, so a refusal further down leaves the caller's termios as it was.
    termios out = tio;
    ::cfmakeraw(&out);
    // The character size is a field of several bits, so it has to be cleared before CS7 or CS8 is
    // merged in.
    out.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    out.c_cflag |= CLOCAL | CREAD | (settings.dataBits == 7 ? CS7 : CS8);
    if (settings.ctsFlow)
        out.c_cflag |= CRTSCTS;
    if (settings.parity != SerialParity::None)
        out.c_cflag |= PARENB | (settings.parity == SerialParity::Odd ? PARODD : 0);
    if (settings.stopBits == 2)
        out.c_cflag |= CSTOPB;
    out.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With both at 0 the driver does no waiting of its own; Read times its waits with poll.
    out.c_cc[VMIN] = 0;
    out.c_cc[VTIME] = 0;
    if (::cfsetispeed(&out, *speed) != 0 || ::cfsetospeed(&out, *speed) != 0)
        return false;
    tio = out;
    return true;
}

bool SerialPort::Configure(const SerialLineSettings& settings)
{
    if (!m_fd)
        return Fail("configure", EBADF);
    termios tio{};
    if (::tcgetattr(m_fd.Get(), &tio) != 0)
        return Fail("read line settings of", errno);
    if (!FillSerialTermios(settings, tio))
        return Fail("configure", EINVAL);
    if (::tcsetattr(m_fd.Get(), TCSANOW, &tio) != 0)
        return Fail("set line settings of", errno);
    // 3.5 character times, rounded up to whole microseconds per character and then to
    // milliseconds. At 300 baud 8N1 a character takes 33334 us, times 7 / 2 is 116669, which gives
    // 117 ms and outweighs the default minimum of 20; at 19200 baud it gives 2 ms and the minimum
    // rules.
    m_characterGapMs = (SerialCharacterMicros(settings) * 7 / 2 + 999) / 1000;
    // Taken over only once the driver has accepted the rest, so a refused Configure keeps the
    // former DSR setting.
    m_dsrFlow = settings.dsrFlow;
    return true;
}

bool SerialPort::ReadSettings(SerialLineSettings& out)
{
    if (!m_fd)
        return Fail("read line settings of", EBADF);
    termios tio{};
    if (::tcgetattr(m_fd.Get(), &tio) != 0)
        return Fail("read line settings of", errno);
    out.baud = 0;
    for (const auto& e : BAUD_TABLE)
        if (e.speed == ::cfgetospeed(&tio))
            out.baud = e.baud;
    switch (tio.c_cflag & CSIZE) {
    case CS5:
        out.dataBits = 5;
        break;
    case CS6:
        out.dataBits = 6;
        break;
    case CS7:
        out.dataBits = 7;
        break;
    default:
        out.dataBits = 8;
        break;
    }
    if ((tio.c_cflag & PARENB) == 0)
        out.parity = SerialParity::None;
    else
        out.parity = (tio.c_cflag & PARODD) != 0 ? SerialParity::Odd : SerialParity::Even;
    out.stopBits = (tio.c_cflag & CSTOPB) != 0 ? 2 : 1;
    out.ctsFlow = (tio.c_cflag & CRTSCTS) != 0;
    // termios has no flag for DSR flow, so this comes from the port's own state, not from the
    // device.
    out.dsrFlow = m_dsrFlow;
    return true;
}

bool SerialPort::ReadModemLines(SerialModemLines& out)
{
    if (!m_fd)
        return Fail("read modem lines of", EBADF);
    int lines = 0;
    if (::ioctl(m_fd.Get(), TIOCMGET, &lines) != 0) {
        // These two codes mean that the device does not know the request; other codes are real
        // failures.
        if (errno != ENOTTY && errno != EINVAL)
            return Fail("read modem lines of", errno);
        static std::atomic<bool> s_logged{false};
        // exchange lets a single caller see false, so the message appears once even if several
        // ports get here at the same time.
        if (!s_logged.exchange(true))
            PlatformLog("Gc", "\"" + m_path +
                                  "\" has no modem lines: taken as CTS and DSR on, ring and "
                                  "carrier off");
        out = {true, true, false, false};
        return true;
    }
    out.cts = (lines & TIOCM_CTS) != 0;
    out.dsr = (lines & TIOCM_DSR) != 0;
    out.ring = (lines & TIOCM_RNG) != 0;
    out.carrier = (lines & TIOCM_CAR) != 0;
    return true;
}

bool SerialPort::Purge()
{
    if (!m_fd)
        return Fail("purge", EBADF);
    if (::tcflush(m_fd.Get(), TCIOFLUSH) != 0)
        return Fail("purge", errno);
    return true;
}

void SerialPort::SetMinimumGap(int ms)
{
    m_minimumGapMs = ms;
}

long SerialPort::Read(std::span<std::uint8_t> buffer, int firstByteMs, const WakeFd* stop)
{
    if (!m_fd) {
        Fail("read", EBADF);
        return -1;
    }
    std::size_t count = 0;
    auto firstDeadline = SteadyClock::now() + std::chrono::milliseconds(firstByteMs);
    // The gap is the program clock's steady time since the last bytes came, read before each wait
    // for more: a byte that came before the reading is seen by the wait, so the chunk ends only
    // when the clock showed the whole gap and still nothing came (a clock held still holds the
    // chunk open).
    std::int64_t lastBytesMs = 0;
    while (count < buffer.size()) {
        int waitMs = MillisLeft(firstDeadline);
        bool gapPassed = false;
        if (count > 0) {
            // Measured anew on each pass, so an interrupted wait does not lengthen the gap. With a
            // gap of 20, last bytes at 1000 and the clock at 1012, 8 ms are left; if poll times
            // out, gapPassed is still false and the loop reads the clock again. At 1020 left is 0,
            // and one last poll without waiting decides whether the chunk ends.
            const std::int64_t left = lastBytesMs + Gap() - GetClock().SteadyMillis();
            gapPassed = left <= 0;
            waitMs = static_cast<int>(std::max<std::int64_t>(left, 0));
        }
        pollfd fds[2] = {{m_fd.Get(), POLLIN, 0}, {stop ? stop->Fd() : -1, POLLIN, 0}};
        int ready = ::poll(fds, stop ? 2 : 1, waitMs);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            Fail("wait on", errno);
            return -1;
        }
        // Stop outranks data: bytes already collected in this call are not reported.
        if (stop && (fds[1].revents & POLLIN))
            return 0;
        if (ready == 0 && (count == 0 || gapPassed))
            break;
        if (ready == 0)
            continue;
        if (fds[0].revents & (POLLERR | POLLNVAL)) {
            Fail("read", EIO);
            return -1;
        }
        // Appends behind what has come so far, so one chunk may be built from many short reads.
        ssize_t n = ::read(m_fd.Get(), buffer.data() + count, buffer.size() - count);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            Fail("read", errno);
            return -1;
        }
        if (n == 0) {
            // End of file: the far side of a pseudo-terminal closed. Nothing more comes; wait out
            // the first wait instead of spinning.
            if (count == 0 && stop)
                (void)stop->Wait(MillisLeft(firstDeadline));
            else if (count == 0)
                ::poll(nullptr, 0, MillisLeft(firstDeadline));
            break;
        }
        count += static_cast<std::size_t>(n);
        lastBytesMs = GetClock().SteadyMillis();
    }
    return static_cast<long>(count);
}

bool SerialPort::Write(std::span<const std::uint8_t> bytes, int timeoutMs, const WakeFd* stop)
{
    std::size_t written = 0;
    return Write(bytes, timeoutMs, written, stop);
}

bool SerialPort::ReadDsr(bool& on)
{
    SerialModemLines lines;
    if (!ReadModemLines(lines))
        return false;
    on = lines.dsr;
    return true;
}

bool SerialPort::Write(std::span<const std::uint8_t> bytes, int timeoutMs, std::size_t& written,
                       const WakeFd* stop)
{
    // Cleared before the first check, so a failure on a closed port also reports 0 bytes.
    written = 0;
    if (!m_fd)
        return Fail("write", EBADF);
    auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t& done = written;
    while (done < bytes.size()) {
        bool dsrOn = true;
        // Checked before each write, not once per call, so a DSR drop between two partial writes
        // holds back the remainder.
        if (m_dsrFlow && !ReadDsr(dsrOn))
            return false;
        if (dsrOn) {
            ssize_t n = ::write(m_fd.Get(), bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                // Progress goes straight to the next attempt; the deadline and stop are looked at
                // when the line takes nothing or DSR is off.
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return Fail("write", errno);
        }
        // Comes after the attempt, so even a timeout of 0 sends what the driver's queue can take
        // at once.
        int left = MillisLeft(deadline);
        if (left == 0)
            return Fail("write", ETIMEDOUT);
        // While DSR is off only the stop can wake the wait, so DSR is looked at again soon.
        pollfd fds[2] = {{dsrOn ? m_fd.Get() : -1, POLLOUT, 0},
                         {stop ? stop->Fd() : -1, POLLIN, 0}};
        // poll skips entries with a negative descriptor, so a missing stop or a line held by DSR
        // needs no separate call. With DSR off and 7 ms left it waits 7 ms, not 20, and so keeps
        // to the deadline.
        int ready = ::poll(fds, 2, dsrOn ? left : std::min(left, DSR_RECHECK_MS));
        if (ready < 0 && errno != EINTR)
            return Fail("wait to write", errno);
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            m_error = "write \"" + m_path + "\": stopped";
            return false;
        }
    }
    return true;
}
