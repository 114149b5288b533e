#pragma once

#include "platform/UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

// A raw pseudo-terminal whose line side is reached through a symbolic link (for example
// "<dir>/ch0" -> "/dev/pts/7"), so that serial tools can open it like a serial port. The master
// side is ours. We keep the line side open as well: without that, the master reports hang-up
// whenever no tool has the line open, and a poll() on it would spin.
//
// Threads: Read and Write may run in different threads; Open and Close while neither does.
class Pty {
public:
    Pty() = default;
    ~Pty() { Close(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // Creates the terminal in raw mode (no echo, no line editing, 8 bits) and the link, replacing
    // a link or file left at that path. False with LastError() naming the cause.
    [[nodiscard]] bool Open(const std::filesystem::path& link);
    // Closes both sides and removes the link.
    void Close();
    bool IsOpen() const { return m_master.Valid(); }

    // The master descriptor, for PollReadable.
    int Fd() const { return m_master.Get(); }
    const std::string& LineName() const { return m_lineName; }

    // Reads what is waiting without blocking: the byte count, 0 when nothing is there, -1 on error.
    [[nodiscard]] long Read(std::uint8_t* buffer, std::size_t size);
    // Writes all bytes. When the line's queue is full (nobody reads), the unread bytes there are
    // discarded first. False on error.
    [[nodiscard]] bool Write(const std::uint8_t* data, std::size_t size);

    const std::string& LastError() const { return m_error; }

private:
    bool Fail(const std::string& operation, int code);

    UniqueFd m_master;
    UniqueFd m_line;
    std::filesystem::path m_link;
    std::string m_lineName;
    std::string m_error;
};

// The reading end of a named pipe that control lines are written into ("echo lock 1 > FIFO").
// Writers may come and go; the reader never sees end-of-file, since it holds a writing end itself.
class LineFifo {
public:
    // Creates the pipe at path when nothing is there and opens it. False with LastError().
    [[nodiscard]] bool Open(const std::filesystem::path& path);
    int Fd() const { return m_fd.Get(); }
    // Reads what is waiting without blocking and returns the complete lines (without their
    // newline) in order; an unfinished line stays for the next call.
    [[nodiscard]] bool ReadLines(std::string& pending, std::string& lines);
    const std::string& LastError() const { return m_error; }

private:
    UniqueFd m_fd;
    std::string m_error;
};
