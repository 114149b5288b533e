#pragma once

#include "core/ScopedProgramLock.h"
#include "results/RecordFile.h"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

// The event log: the last 1000 events of the device (every activation and clearing of a status
// code, the clearing of the two logs) as short texts with their UTC time, in the ring file
// "\SDCARD\gclogs\evtlog.dat". The header copy in memory is the authority while the program runs;
// each entry is written before the header, so an interrupted add leaves the previous state. In a
// full log an add writes a journal past the end of the file first (RingJournal), so that Open
// finishes an add that a kill cut off instead of showing its entry as the oldest.
//
// Thread rules: every operation runs under CEventLogLock, the innermost lock of the program; Add
// and Clear take it themselves, readers hold it around a whole read sequence.

constexpr const char* LOG_FOLDER = "\\SDCARD\\gclogs";

std::recursive_mutex& EventLogLockMutex();

using CEventLogLock = ScopedProgramLock<&EventLogLockMutex>;

struct EventLogHeader {
    static constexpr std::size_t SIZE = 10;
    std::uint16_t empty = 1;
    std::uint16_t maxentries = 0;
    std::uint16_t oldest = 0;
    std::uint16_t newest = 0;
    std::uint16_t entrysize = 0;
};

struct EventLogEntry {
    static constexpr std::size_t SIZE = 92;
    static constexpr std::size_t TEXT_UNITS = 42; // 41 characters and a terminating 0

    std::int64_t time = 0; // UTC seconds
    std::u16string text;   // up to the terminating 0

    std::string TextUtf8() const;
    // Decodes one 92-byte entry.
    static EventLogEntry Decode(std::span<const std::uint8_t> bytes);
};

class CEventLog {
public:
    static constexpr std::uint16_t MAX_ENTRIES = 1000;
    static constexpr std::uint64_t FILE_LENGTH =
        EventLogHeader::SIZE + std::uint64_t{MAX_ENTRIES} * EventLogEntry::SIZE;
    static constexpr std::size_t MAX_TEXT = 41;
    // Events added before Open are kept (at most this many) and written by Open.
    static constexpr std::size_t MAX_PENDING = MAX_ENTRIES;

    // Verifies the file or makes a new empty one (a failing file is kept as ".bak"), then writes
    // the events that were added before. False when no usable file exists.
    [[nodiscard]] bool Open();
    // Takes the log out of use (program exit, tests); events added afterwards are kept again.
    void Close();

    // Appends one entry: the text (UTF-8) cut to 41 characters, stamped now, or with the I/O
    // board's stored time for the four reboot texts. Before Open the event is kept and written by
    // Open; the result is then false. False on a file error.
    [[nodiscard]] bool Add(std::string_view text);
    // Empties the log and writes "Event log deleted" (text 907) as its first entry.
    [[nodiscard]] bool Clear();

    std::uint16_t Count() const;
    std::int64_t PhysicalIndex(std::int64_t index) const;
    // Reads the entries first .. first + n - 1 that exist into buffer (n * 92 bytes); the number
    // read, or -1 on a file error.
    int ReadRange(std::span<std::uint8_t> buffer, std::int64_t first, std::int64_t n);
    std::int64_t Read(EventLogEntry& entry, std::int64_t index);
    std::int64_t EntryTime(std::int64_t index);
    // The search by time over the logical indexes; entries stamped with the I/O board's time can
    // be older than the ones before them, and the search does not correct for that.
    std::int64_t FindByTime(std::int64_t t, bool first);

    [[nodiscard]] bool EnsureOpen(bool& openedHere) { return m_file.EnsureOpen(openedHere); }
    void CloseIfOpened(bool openedHere) { m_file.CloseIfOpened(openedHere); }
    std::filesystem::path GetPath() const { return m_file.Path(); }
    const EventLogHeader& Header() const { return m_header; }

private:
    struct Pending {
        std::int64_t time;
        std::u16string text;
    };

    [[nodiscard]] bool WriteEntry(std::int64_t time, const std::u16string& text);
    [[nodiscard]] bool ReadSlot(std::int64_t slot, std::span<std::uint8_t> bytes);
    [[nodiscard]] bool WriteHeader();

    RecordFile m_file;
    EventLogHeader m_header;
    std::deque<Pending> m_pending;
    bool m_writeFailing = false;
};

// The program's event log.
CEventLog& TheEventLog();

// The status codes' event-log link (ServiceLinks::statusEventLog): adds the line to TheEventLog().
// Linked before the first status code can change, lines that come before OpenLogs (results/Logs.h)
// are kept and written by it.
bool WriteStatusToEventLog(std::string_view text);

// The diagnostic channel of the two logs.
int LogsLogChannel();

// A UTF-8 text as at most maxUnits UTF-16 units, cut at a character boundary.
std::u16string CutToUnits(std::string_view utf8, std::size_t maxUnits);
