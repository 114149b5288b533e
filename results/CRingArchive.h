#pragma once

#include "core/Checksums.h"
#include "core/log/DiagnosticLog.h"
#include "results/ArchiveRecords.h"
#include "results/CArchiveLock.h"
#include "results/RecordFile.h"
#include "results/RingIndex.h"
#include "results/ScopedOpen.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

// A fixed-size ring file of records of type R (ArchiveRecord or CalExtRecord) behind an
// ArchiveHeader. When it is full each new record overwrites the oldest. The header copy in
// memory is the authority while the program runs; every write stores it back, always after the
// record, so an interrupted append leaves the previous header in the file.
//
// An append that overwrites the oldest entry first writes a journal past the end of the file (the
// slot, the record and a CRC-32 over both) and cuts it off again at the end. Nothing else in the
// file could tell a record cut off before its header from the oldest entry it replaced (times
// prove nothing once the clock was set back); with the journal, Open finishes such an append.
//
// Not thread-safe on its own: the caller holds CArchiveLock around every call, and around a whole
// read sequence that a ScopedOpen keeps the file open for.
template <typename R> class CRingArchive {
public:
    static constexpr std::uint32_t ENTRY_SIZE = R::SIZE;

    // Sets type and path, finishes an append that a kill cut off, then verifies the file or makes
    // a new empty one (a failing file is kept as ".bak"). False when no usable file exists
    // afterwards; the archive is then not in use.
    [[nodiscard]] bool Open(std::uint32_t type, const std::filesystem::path& path,
                            std::uint32_t capacity);
    // Closes the file and takes the archive out of use (program exit, tests).
    void Close();

    std::uint32_t Count() const;
    // The slot of logical index (0 = oldest), or -1 when empty or out of range.
    std::int64_t PhysicalIndex(std::int64_t index) const;
    // Reads entry index into record; the index, or -1.
    std::int64_t Read(R& record, std::int64_t index);
    // The time of entry index, or -1 when it cannot be read.
    std::int64_t EntryTime(std::int64_t index);
    std::int64_t FindByTime(std::int64_t t, bool first);
    // The times of the oldest and the newest entry; false when empty or unreadable.
    [[nodiscard]] bool TimeRange(std::int64_t& firstTime, std::int64_t& lastTime);

    [[nodiscard]] bool EnsureOpen(bool& openedHere) { return m_file.EnsureOpen(openedHere); }
    void CloseIfOpened(bool openedHere) { m_file.CloseIfOpened(openedHere); }

    // Adds record as the newest entry. False when it did not reach the file; the archive then
    // stays as it was while the program runs. When only its journal landed, the next Open still
    // finishes it.
    [[nodiscard]] bool Append(const R& record);
    // Append inside its own CArchiveLock.
    [[nodiscard]] bool AppendLocked(const R& record);
    // Overwrites the newest entry in place and writes the header.
    [[nodiscard]] bool WriteNewest(const R& record);
    // Empties the archive; the file length and the entries' bytes stay.
    [[nodiscard]] bool Clear();

    bool HasPath() const { return m_file.HasPath(); }
    std::filesystem::path GetPath() const { return m_file.Path(); }
    std::uint32_t Type() const { return m_type; }
    const ArchiveHeader& Header() const { return m_header; }

private:
    // Slot (u32), record, CRC-32 over both.
    static constexpr std::uint64_t JOURNAL_SIZE = 4 + ENTRY_SIZE + 4;

    static std::uint64_t SlotOffset(std::uint32_t slot)
    {
        return ArchiveHeader::SIZE + std::uint64_t{slot} * ENTRY_SIZE;
    }
    static std::uint64_t FileLength(std::uint32_t capacity) { return SlotOffset(capacity); }
    [[nodiscard]] bool WriteHeader(const ArchiveHeader& header);
    [[nodiscard]] bool WriteSlot(std::uint32_t slot, std::span<const std::uint8_t> entry);
    [[nodiscard]] bool AppendOverOldest(const ArchiveHeader& next,
                                        std::span<const std::uint8_t> entry);
    static void FinishCutOffAppend(const std::filesystem::path& path, std::uint32_t capacity);
    // A whole journal past length, or one that a kill cut off, which ends a write at a page
    // boundary.
    static bool IsJournalLength(std::uint64_t size, std::uint64_t length)
    {
        constexpr std::uint64_t PAGE = 4096;
        return size == length + JOURNAL_SIZE ||
               (size > length && size < length + JOURNAL_SIZE && size % PAGE == 0);
    }
    void NoteWrite(bool ok, const char* what);

    RecordFile m_file; // path (empty while not in use) and the file, open only during operations
    std::uint32_t m_type = 0;
    ArchiveHeader m_header;
    bool m_writeFailing = false;
};

// The archive family's diagnostic channel.
int ArchiveLogChannel();
// The verification of an archive header against capacity and entry size; "" when it passes.
std::string CheckArchiveHeader(const ArchiveHeader& h, std::uint32_t capacity,
                               std::uint32_t entrySize);

template <typename R>
bool CRingArchive<R>::Open(std::uint32_t type, const std::filesystem::path& path,
                           std::uint32_t capacity)
{
    m_type = type;
    m_file.SetPath(path);
    m_header = ArchiveHeader{};
    m_header.maxentries = capacity;
    m_header.entrysize = ENTRY_SIZE;

    FinishCutOffAppend(path, capacity);
    FixedFileLayout layout;
    layout.length = FileLength(capacity);
    layout.headerSize = ArchiveHeader::SIZE;
    layout.lengthReason = "filelength";
    ArchiveHeader fileHeader;
    layout.checkHeader = [&](std::span<const std::uint8_t> bytes) {
        ByteReader in(bytes);
        fileHeader.Decode(in);
        return CheckArchiveHeader(fileHeader, capacity, ENTRY_SIZE);
    };
    ByteWriter fresh;
    m_header.Encode(fresh);
    layout.freshHeader = fresh.Take();

    FixedFileOpen result = OpenFixedFile(path, layout, ArchiveLogChannel());
    if (result == FixedFileOpen::Failed) {
        m_file.SetPath({});
        return false;
    }
    if (result == FixedFileOpen::Verified)
        m_header = fileHeader;
    return true;
}

template <typename R> void CRingArchive<R>::Close()
{
    m_file.SetPath({});
    m_header = ArchiveHeader{};
}

template <typename R> std::uint32_t CRingArchive<R>::Count() const
{
    return m_header.Count();
}

template <typename R> std::int64_t CRingArchive<R>::PhysicalIndex(std::int64_t index) const
{
    return RingIndex::Slot(m_header, index);
}

template <typename R> std::int64_t CRingArchive<R>::Read(R& record, std::int64_t index)
{
    std::int64_t slot = PhysicalIndex(index);
    if (slot < 0)
        return -1;
    std::array<std::uint8_t, ENTRY_SIZE> bytes;
    if (!m_file.ReadOpened(SlotOffset(static_cast<std::uint32_t>(slot)), bytes))
        return -1;
    ByteReader in(bytes);
    record.Decode(in);
    return index;
}

template <typename R> std::int64_t CRingArchive<R>::EntryTime(std::int64_t index)
{
    std::int64_t slot = PhysicalIndex(index);
    if (slot < 0)
        return -1;
    // The time is the first field of both record types.
    std::array<std::uint8_t, 8> bytes;
    if (!m_file.ReadOpened(SlotOffset(static_cast<std::uint32_t>(slot)), bytes))
        return -1;
    ByteReader in(bytes);
    return in.ReadI64Le();
}

template <typename R> std::int64_t CRingArchive<R>::FindByTime(std::int64_t t, bool first)
{
    std::uint32_t n = Count();
    return m_file.FindByTime(n, t, first, [this](std::int64_t i) { return EntryTime(i); });
}

template <typename R>
bool CRingArchive<R>::TimeRange(std::int64_t& firstTime, std::int64_t& lastTime)
{
    std::uint32_t n = Count();
    if (n == 0)
        return false;
    ScopedOpen open(m_file);
    if (!open.Ok())
        return false;
    std::int64_t a = EntryTime(0);
    std::int64_t b = EntryTime(n - 1);
    if (a == -1 || b == -1)
        return false;
    firstTime = a;
    lastTime = b;
    return true;
}

template <typename R> bool CRingArchive<R>::Append(const R& record)
{
    if (!HasPath() || m_header.maxentries == 0)
        return false;
    ScopedOpen open(m_file);
    if (!open.Ok()) {
        NoteWrite(false, "open");
        return false;
    }
    ArchiveHeader next = m_header.Advanced();
    ByteWriter entry(ENTRY_SIZE);
    record.Encode(entry);
    // The record first: until the header is written the file still describes the previous state.
    bool ok = Count() == m_header.maxentries
                  ? AppendOverOldest(next, entry.Bytes())
                  : WriteSlot(next.newest, entry.Bytes()) && WriteHeader(next);
    NoteWrite(ok, "write");
    if (ok)
        m_header = next;
    return ok;
}

// Journal, record, header, then the journal is cut off. A journal that did not land whole is cut
// off at once; a whole one stays when a later write fails, so that the next Open finishes the
// append instead of presenting its record as the oldest entry.
template <typename R>
bool CRingArchive<R>::AppendOverOldest(const ArchiveHeader& next,
                                       std::span<const std::uint8_t> entry)
{
    const std::uint64_t length = FileLength(m_header.maxentries);
    ByteWriter journal(JOURNAL_SIZE);
    journal.WriteU32Le(next.newest);
    journal.WriteBytes(entry);
    journal.WriteU32Le(Crc32(journal.Bytes()));
    if (!m_file.WriteAt(length, journal.Bytes())) {
        // Cleaning up after a failure the caller reports; a full disk, the usual cause of a short
        // write, still lets a file shrink.
        (void)m_file.SetSize(length);
        return false;
    }
    if (!WriteSlot(next.newest, entry) || !WriteHeader(next))
        return false;
    // The append is complete; a journal left behind is cut off by the next Open.
    if (!m_file.SetSize(length))
        LogPrintf(ArchiveLogChannel(), "%s", m_file.LastError().c_str());
    return true;
}

template <typename R> bool CRingArchive<R>::WriteNewest(const R& record)
{
    ScopedOpen open(m_file);
    if (!open.Ok()) {
        NoteWrite(false, "open");
        return false;
    }
    ByteWriter entry(ENTRY_SIZE);
    record.Encode(entry);
    // The record first: until the header is written the file still describes the previous state.
    bool ok = WriteSlot(m_header.newest, entry.Bytes()) && WriteHeader(m_header);
    NoteWrite(ok, "write");
    return ok;
}

template <typename R> bool CRingArchive<R>::AppendLocked(const R& record)
{
    CArchiveLock lock;
    return Append(record);
}

template <typename R> bool CRingArchive<R>::Clear()
{
    ScopedOpen open(m_file);
    if (!open.Ok()) {
        NoteWrite(false, "open");
        return false;
    }
    ArchiveHeader cleared = m_header;
    cleared.empty = 1;
    cleared.oldest = 0;
    cleared.newest = 0;
    bool ok = WriteHeader(cleared);
    NoteWrite(ok, "clear");
    if (ok)
        m_header = cleared;
    return ok;
}

template <typename R> bool CRingArchive<R>::WriteHeader(const ArchiveHeader& header)
{
    ByteWriter out(ArchiveHeader::SIZE);
    header.Encode(out);
    return m_file.WriteAt(0, out.Bytes());
}

template <typename R>
bool CRingArchive<R>::WriteSlot(std::uint32_t slot, std::span<const std::uint8_t> entry)
{
    return m_file.WriteAt(SlotOffset(slot), entry);
}

// A whole journal for the slot after the newest entry of a full ring proves that its append was
// under way: its record and the advanced header are written again. The journal is then cut off.
// A file whose header fails the checks, whose length is no journal's, or that is no regular file is
// left to the checks (and kept as ".bak").
template <typename R>
void CRingArchive<R>::FinishCutOffAppend(const std::filesystem::path& path, std::uint32_t capacity)
{
    const std::uint64_t length = FileLength(capacity);
    std::error_code ec;
    // A link is left to the checks, which never follow one: the cut would land where it points.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec)))
        return;
    File file;
    std::uint64_t size = 0;
    std::array<std::uint8_t, ArchiveHeader::SIZE> headerBytes;
    if (!file.Open(path, File::Mode::ReadWrite) || !file.Size(size) ||
        !IsJournalLength(size, length) || !file.ReadAt(0, headerBytes))
        return;
    ByteReader in(headerBytes);
    ArchiveHeader header;
    header.Decode(in);
    if (!CheckArchiveHeader(header, capacity, ENTRY_SIZE).empty())
        return;
    std::array<std::uint8_t, JOURNAL_SIZE> journal;
    if (size == length + JOURNAL_SIZE && file.ReadAt(length, journal)) {
        std::span<const std::uint8_t> covered = std::span(journal).first(4 + ENTRY_SIZE);
        ByteReader j(journal);
        std::uint32_t slot = j.ReadU32Le();
        j.Skip(ENTRY_SIZE);
        ArchiveHeader next = header.Advanced();
        if (j.ReadU32Le() == Crc32(covered) && header.Count() == capacity && next.newest == slot) {
            ByteWriter out(ArchiveHeader::SIZE);
            next.Encode(out);
            bool ok =
                file.WriteAt(SlotOffset(slot), covered.subspan(4)) && file.WriteAt(0, out.Bytes());
            LogPrintf(ArchiveLogChannel(), "%s: append cut off before its header %s",
                      path.string().c_str(), ok ? "finished" : "left for the next start");
            if (!ok)
                return;
        }
    }
    if (!file.SetSize(length))
        LogPrintf(ArchiveLogChannel(), "%s", file.LastError().c_str());
}

template <typename R> void CRingArchive<R>::NoteWrite(bool ok, const char* what)
{
    // One line when writing starts to fail and one when it works again, not one per record.
    if (!ok && !m_writeFailing)
        LogPrintf(ArchiveLogChannel(), "%s failed: %s", what, m_file.LastError().c_str());
    else if (ok && m_writeFailing)
        LogPrintf(ArchiveLogChannel(), "%s: writing works again", m_file.Path().string().c_str());
    m_writeFailing = !ok;
}
