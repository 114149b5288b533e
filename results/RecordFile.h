#pragma once

#include "platform/files/File.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

// What the three fixed-length file families (ring archives, event log, parameter log) share: the
// file that is open only during an operation or a reader's sequence, the verification on open with
// the ".bak" rule, and the search by time. Not thread-safe: the owner's lock is held around every
// call.

// The journal of an append over the oldest entry of a full ring, written past the end of the file:
// the slot, the record and a CRC-32 over both. Nothing else in the file could tell a record cut off
// before its header from the oldest entry it replaced (times prove nothing once the clock was set
// back); with the journal, the next open finishes such an append.
struct RingJournal {
    std::uint64_t length = 0;     // the file's length without a journal
    std::uint64_t headerSize = 0; // the ring's header at offset 0
    std::uint64_t entrySize = 0;  // the slots follow the header

    std::uint64_t SlotOffset(std::uint32_t slot) const { return headerSize + slot * entrySize; }
    std::uint64_t Size() const { return 4 + entrySize + 4; }
};

// The file of one archive or log. It is opened for one operation (or for a bulk reader's sequence)
// by a ScopedOpen and closed again at its end.
class RecordFile {
public:
    void SetPath(std::filesystem::path path);
    const std::filesystem::path& Path() const { return m_path; }
    bool HasPath() const { return !m_path.empty(); }
    bool IsOpen() const { return m_file.IsOpen(); }

    // Opens the file for reading and writing unless it is open, for reading alone where it cannot
    // be opened for writing (each write then fails, LastError() telling why it could not be
    // opened for writing); openedHere tells whether this call opened it. True when the file is
    // open afterwards.
    [[nodiscard]] bool EnsureOpen(bool& openedHere);
    void CloseIfOpened(bool openedHere);
    void Close() { m_file.Close(); }

    // Reads with the file open for this read (a file that is already open stays open).
    [[nodiscard]] bool ReadOpened(std::uint64_t offset, std::span<std::uint8_t> data);
    // SearchByTime over the file's n entries, with the file open for the search; -1 when there
    // are none or the file cannot be opened.
    std::int64_t FindByTime(std::int64_t n, std::int64_t t, bool first,
                            const std::function<std::int64_t(std::int64_t)>& timeAt);

    [[nodiscard]] bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> data);
    [[nodiscard]] bool WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data);
    // Sets the length of the open file.
    [[nodiscard]] bool SetSize(std::uint64_t size);
    // Makes what was written durable.
    [[nodiscard]] bool Sync();
    // Writes entry into slot of a full ring, over its oldest entry, and header after it: journal,
    // record, header, then the journal is cut off (a failure of that last cut goes to logChannel;
    // the next open cuts it). A journal that did not land whole is cut off at once; a whole one
    // stays when a later write fails, so that the next open finishes the append instead of
    // presenting its record as the oldest entry.
    [[nodiscard]] bool AppendOverOldest(const RingJournal& ring, std::uint32_t slot,
                                        std::span<const std::uint8_t> entry,
                                        std::span<const std::uint8_t> header, int logChannel);
    const std::string& LastError() const { return m_error.empty() ? m_file.LastError() : m_error; }

private:
    bool Faulted(std::uint64_t offset, std::span<const std::uint8_t>& data);
    // Whether the file is open for reading alone: a write fails (m_error set).
    bool OpenedToRead();

    std::filesystem::path m_path;
    File m_file;
    std::string m_error; // set when a write failed by RecordFileFault
    // Why the file could not be opened for writing when it was opened for reading alone ("": it
    // was opened for writing).
    std::string m_readOnly;
};

// Reads a ring's header for FinishCutOffAppend: false when it fails the checks. Otherwise, when the
// ring is full, advanced is the header after one more entry and slot its newest slot; advanced
// stays empty when the ring is not full.
using RingHeaderAdvance =
    std::function<bool(std::span<const std::uint8_t> header, std::uint32_t& slot,
                       std::vector<std::uint8_t>& advanced)>;

// At open, before the checks: a whole journal for the slot after the newest entry of a full ring
// proves that its append was under way; its record and the advanced header are written again. The
// journal is then cut off. A file whose header fails the checks, whose length is no journal's, or
// that is no regular file is left to the checks (and kept as ".bak"). False when the file cannot
// be looked at, or has a journal's length and cannot be opened, read, finished or cut now: it is
// then a failing file, not a damaged one, and is left as it is for the checks not to see. What it
// does goes to logChannel; with again (a failing file tried once more) a failure is not written
// again.
[[nodiscard]] bool FinishCutOffAppend(const std::filesystem::path& path, const RingJournal& ring,
                                      const RingHeaderAdvance& advance, int logChannel,
                                      bool again = false);

// A failing disk for tests. When set, it is asked before every write (size: its length) and every
// change of length (offset: the new length, size 0) of a record file in use; false makes the
// operation fail, after the first size bytes of a write (which it may shorten) reached the file.
// Set and reset only while no record file is written.
using RecordFileFault = std::function<bool(std::uint64_t offset, std::size_t& size)>;
void SetRecordFileFault(RecordFileFault fault);
// A failing disk told which file: asked before every write, change of length (sync false) and
// sync (sync true) of a record file in use; false makes it fail with nothing written.
using RecordFileStepFault = std::function<bool(const std::filesystem::path& path, bool sync)>;
void SetRecordFileStepFault(RecordFileStepFault fault);
// A failing disk's reads for tests: asked before every read of a record file (at its open too)
// and of the store's journal; false makes the read fail as an I/O error does.
using RecordFileReadFault = std::function<bool(const std::filesystem::path& path)>;
void SetRecordFileReadFault(RecordFileReadFault fault);
// Whether the read fault set for tests fails a read of path now.
bool RecordFileReadFails(const std::filesystem::path& path);

// How one family verifies its file on open.
struct FixedFileLayout {
    std::uint64_t length = 0;      // the exact file length
    std::size_t headerSize = 0;    // bytes read for the check
    const char* lengthReason = ""; // the family's name for a wrong length
    // Runs the header checks in their order; returns the first failing check's reason, or "".
    std::function<std::string(std::span<const std::uint8_t> header)> checkHeader;
    // The header of a new, empty file.
    std::vector<std::uint8_t> freshHeader;
    // The last byte of a new file; the families whose empty slots must read as zeros set 0.
    std::uint8_t lastByte = 0xFF;
};

enum class FixedFileOpen {
    Verified, // the existing file passed every check
    Created,  // there was no file; a new empty one was made
    Replaced, // the file failed a check, was kept as ".bak" and a new empty one was made
    Failed    // no usable file: it could not be opened or read, could not be created, or a
              // damaged file could not be moved aside
};

// Verifies the file at path against layout, or makes a new empty one: sparse at its full length
// with the layout's last byte, made complete and synced under path + ".new" and only then renamed
// to path. A file that was read and fails a check, a symbolic link (never followed) and anything
// else that is not a regular file are moved to path + ".bak" (an older ".bak" is replaced) once the
// new file is complete. A file that cannot be looked at, opened or read (no permission, an I/O
// error, no descriptor left) shows no damage: it is left as it is and the result is Failed. When
// the new file cannot be made or the failing one cannot be moved, the result is Failed: no
// half-made file is left, and a record file is never truncated. Failures and replacements are
// written to the diagnostic channel logChannel; with again (a failing file tried once more) a
// failure is not written again, and a new file's folder is made first where it is missing (its
// folder may be what failed).
[[nodiscard]] FixedFileOpen OpenFixedFile(const std::filesystem::path& path,
                                          const FixedFileLayout& layout, int logChannel,
                                          bool again = false);

// The search by time over logical indexes 0..n-1 of entries in ascending time order. With first:
// the lowest index whose time is at or after t, or -1 when every entry is older. Without first:
// the highest index whose time is at or before t, or -1 when every entry is newer. timeAt(i)
// gives the time of entry i or -1 when it cannot be read; a read error makes the result -1.
std::int64_t SearchByTime(std::int64_t n, std::int64_t t, bool first,
                          const std::function<std::int64_t(std::int64_t)>& timeAt);
