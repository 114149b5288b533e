/*
 * Offers a pseudo-terminal under a fixed path that other programs can open like a serial line, and
 * reads text lines from a named pipe. Pty keeps both ends open: bytes pass through the master,
 * while the line side serves to set raw mode and to discard unread output. LineFifo collects what
 * arrives in a buffer owned by the caller and hands out whole lines only. The descriptors are
 * non-blocking, so a read with nothing waiting returns at once.
 */
#include "platform/serial/Pty.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

// The code comes in as a parameter and the text is built before Close, whose own calls may change
// errno.
bool Pty::Fail(const std::string& operation, int code)
{
    m_error = operation + " \"" + m_link.string() + "\": " + std::strerror(code);
    Close();
    return false;
}

bool Pty::Open(const std::filesystem::path& link)
{
    Close();
    m_link = link;
    m_master.Reset(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!m_master)
        return Fail("create pseudo-terminal for", errno);
    // The line side can be opened only after unlockpt, so these two calls must precede the open
    // below.
    if (::grantpt(m_master.Get()) != 0 || ::unlockpt(m_master.Get()) != 0)
        return Fail("unlock pseudo-terminal for", errno);
    char name[128] = {};
    if (::ptsname_r(m_master.Get(), name, sizeof name) != 0)
        return Fail("name pseudo-terminal for", errno);
    m_lineName = name;
    // Held open for the life of the Pty: the terminal keeps its settings, and the master does not
    // start to fail with EIO, when the last outside program closes the line.
    m_line.Reset(::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!m_line)
        return Fail("open line side of pseudo-terminal for", errno);
    // A new terminal echoes input and translates line ends. Raw mode turns that off; otherwise
    // bytes written to the master would come back in Read and binary data would be altered.
    termios tio{};
    if (::tcgetattr(m_line.Get(), &tio) != 0)
        return Fail("read line settings of pseudo-terminal for", errno);
    ::cfmakeraw(&tio);
    if (::tcsetattr(m_line.Get(), TCSANOW, &tio) != 0)
        return Fail("set raw mode of pseudo-terminal for", errno);
    std::error_code ec;
    // Clears a link left at the path. A failed removal needs no check of its own, since
    // create_symlink then finds the path taken and sets ec itself.
    std::filesystem::remove(link, ec);
    std::filesystem::create_symlink(name, link, ec);
    if (ec)
        return Fail("link pseudo-terminal as", ec.value());
    return true;
}

void Pty::Close()
{
    // The link is dealt with before the descriptors are closed. Once the master is gone the system
    // may give the same line name to another pseudo-terminal, and the link would lead there.
    if (m_master.Valid() && !m_link.empty()) {
        // Only our own link goes; a newer owner of the path keeps its link.
        std::error_code ec;
        if (std::filesystem::read_symlink(m_link, ec) == m_lineName)
            std::filesystem::remove(m_link, ec);
    }
    m_line.Reset();
    m_master.Reset();
}

// A return of 0 means nothing to read for now, not the end; the caller may go on polling.
long Pty::Read(std::uint8_t* buffer, std::size_t size)
{
    for (;;) {
        ssize_t n = ::read(m_master.Get(), buffer, size);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EIO) // EIO: no line side open at the moment
            return 0;
        m_error = "read pseudo-terminal \"" + m_link.string() + "\": " + std::strerror(errno);
        return -1;
    }
}

bool Pty::Write(const std::uint8_t* data, std::size_t size)
{
    std::size_t done = 0;
    // Allows one flush per call. If the terminal still takes nothing after it, the second EAGAIN
    // ends the loop as a failure instead of repeating forever.
    bool flushed = false;
    while (done < size) {
        ssize_t n = ::write(m_master.Get(), data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN && !flushed) {
            // Nobody reads the line: what waits there is stale, and a tool that opens the line
            // later should see the newest bytes, not the oldest.
            flushed = true;
            (void)::tcflush(m_line.Get(), TCIFLUSH);
            continue;
        }
        if (n <= 0) {
            m_error = "write pseudo-terminal \"" + m_link.string() +
                      "\": " + std::strerror(n < 0 ? errno : EAGAIN);
            return false;
        }
        // A write may take only part: of 10 bytes perhaps 6, and the next round starts at data + 6
        // with 4 left. When a later round fails, the earlier part has already been handed over.
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool LineFifo::Open(const std::filesystem::path& path)
{
    // A pipe left by an earlier run is used again, hence EEXIST is no failure. Mode 0600 lets only
    // the owner open a newly made one.
    if (::mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) {
        m_error = "create pipe \"" + path.string() + "\": " + std::strerror(errno);
        return false;
    }
    // Read and write: the pipe then never reports end-of-file when the last writer leaves.
    m_fd.Reset(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!m_fd) {
        m_error = "open pipe \"" + path.string() + "\": " + std::strerror(errno);
        return false;
    }
    return true;
}

// The caller passes the same pending each time, as it carries an unfinished line over to the next
// call. On a read error lines is empty, but pending keeps what had arrived.
bool LineFifo::ReadLines(std::string& pending, std::string& lines)
{
    lines.clear();
    char buffer[512];
    for (;;) {
        ssize_t n = ::read(m_fd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            m_error = std::string("read control pipe: ") + std::strerror(errno);
            return false;
        }
        // Reached with EAGAIN, when the pipe has been emptied.
        if (n <= 0)
            break;
        pending.append(buffer, static_cast<std::size_t>(n));
    }
    // Searching from the end takes all complete lines at once. With "a\nb\nc" pending, end is 3,
    // lines becomes "a\nb\n" and "c" stays pending.
    auto end = pending.rfind('\n');
    if (end != std::string::npos) {
        lines = pending.substr(0, end + 1);
        pending.erase(0, end + 1);
    }
    return true;
}
