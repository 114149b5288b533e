#pragma once

#include "core/ScopedProgramLock.h"
#include "results/RecordFile.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

class ParamLogLink;
struct VarDescriptor;

// The parameter log: every change of a calibration-relevant (class E) or code-word-protected
// (class B) setting while LogParameter is 1, with its time (UTC), the variable number and the old
// and new value texts, in "\SDCARD\gclogs\parlog.dat". At most 1000 entries; it never overwrites:
// when full, further entries are refused until the log is cleared. Each entry is written before
// the header, so an interrupted add leaves the previous state.
//
// Thread rules: every operation that touches the file runs under CParamLogLock, which is taken
// before CEventLogLock and never while CDataLock is held; IsFull and Count may be called without
// it from any thread.

std::recursive_mutex& ParamLogLockMutex();

using CParamLogLock = ScopedProgramLock<&ParamLogLockMutex>;

struct ParamLogHeader {
    static constexpr std::size_t SIZE = 6;
    std::uint16_t maxentries = 0;
    std::uint16_t anzentries = 0;
    std::uint16_t entrysize = 0;
};

struct ParamLogEntry {
    static constexpr std::size_t SIZE = 94;
    static constexpr std::size_t TEXT_UNITS = 21; // 20 characters and a terminating 0

    std::int64_t time = 0; // UTC seconds
    std::uint16_t number = 0;
    std::u16string oldText;
    std::u16string newText;

    static ParamLogEntry Decode(std::span<const std::uint8_t> bytes);
};

class CParamLog {
public:
    static constexpr std::uint16_t MAX_ENTRIES = 1000;
    static constexpr std::uint64_t FILE_LENGTH =
        ParamLogHeader::SIZE + std::uint64_t{MAX_ENTRIES} * ParamLogEntry::SIZE;
    static constexpr std::size_t MAX_TEXT = 20;

    // Verifies the file or makes a new empty one (a failing file is kept as ".bak"). False when no
    // usable file exists.
    bool Open();
    // Takes the log out of use (program exit, tests).
    void Close();

    bool IsFull() const { return Count() >= MAX_ENTRIES; }
    std::uint16_t Count() const { return m_count.load(std::memory_order_acquire); }

    // Appends one entry: now, the variable number and the two value texts (UTF-8, each cut to 20
    // characters). False when the log is full (nothing written, nothing posted), not open, or the
    // entry did not reach the file (the log then stays as it was).
    bool Add(std::uint16_t number, std::string_view oldText, std::string_view newText);
    // The setters' entry: the variable's number and its current (new) value text beside oldText,
    // the text they formatted before storing. Must not be called while holding CDataLock.
    bool Add(const VarDescriptor& variable, std::string_view oldText);
    // Empties the log and writes "Parameter log deleted" (text 1022) into the event log.
    bool Clear();

    // Reads up to n entries from index first into buffer (n * 94 bytes): the number read, 0 when
    // there is nothing to read, -1 on a file error.
    int ReadRange(std::span<std::uint8_t> buffer, std::int64_t first, std::int64_t n);
    std::int64_t Read(ParamLogEntry& entry, std::int64_t index);
    std::int64_t EntryTime(std::int64_t index);
    std::int64_t FindByTime(std::int64_t t, bool first);
    std::int64_t PhysicalIndex(std::int64_t index) const;

    [[nodiscard]] bool EnsureOpen(bool& openedHere) { return m_file.EnsureOpen(openedHere); }
    void CloseIfOpened(bool openedHere) { m_file.CloseIfOpened(openedHere); }
    std::filesystem::path GetPath() const { return m_file.Path(); }
    ParamLogHeader Header() const;

private:
    bool ReadAtIndex(std::int64_t index, std::span<std::uint8_t> bytes);

    RecordFile m_file;
    ParamLogHeader m_header;
    // anzentries, readable without the lock.
    std::atomic<std::uint16_t> m_count{0};
    bool m_writeFailing = false;
};

// The program's parameter log.
CParamLog& TheParamLog();

// The access layer's parameter-log link (ServiceLinks::paramLog): enters the changes of settings
// into TheParamLog() and clears it.
ParamLogLink& ParamLogForSettings();
