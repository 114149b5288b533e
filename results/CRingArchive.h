#pragma once

#include "core/Checksums.h"
#include "core/log/DiagnosticLog.h"
#include "results/ArchiveRecords.h"
#include "results/CArchiveLock.h"
#include "results/RecordFile.h"
#include "results/RingIndex.h"
#include "results/ScopedOpen.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A fixed-size ring file of records of type R (ArchiveRecord or CalExtRecord) behind an
// ArchiveHeader. When it is full each new record overwrites the oldest. The header copy in
// memory is the authority while the program runs; every write stores it back, always after the
// record, so an interrupted append leaves the previous header in the file.
//
// An append that overwrites the oldest entry first writes a journal past the end of the file
// (RingJournal) and cuts it off again at the end; Open finishes an append that a kill cut off.
//
// Not thread-safe on its own: the caller holds CArchiveLock around every call, and around a whole
// read sequence that a ScopedOpen keeps the file open for.
template <typename R> class CRingArchive {
public:
    static constexpr std::uint32_t ENTRY_SIZE = R::SIZE;

    // Sets type and path, finishes an append that a kill cut off, then verifies the file or makes
    // a new empty one (a damaged file is kept as ".bak"). False when no usable file exists
    // afterwards: the archive is then a failing one, in use with its state not known (Known), which
    // reads as empty and takes no write until OpenAgain reads its file. quiet: a file that cannot
    // be read or made is not logged (the caller logged why, e.g. its folder could not be made).
    [[nodiscard]] bool Open(std::uint32_t type, const std::filesystem::path& path,
                            std::uint32_t capacity, bool quiet = false);
    // Opens a failing archive's file again as Open does; whether its state is known afterwards.
    [[nodiscard]] bool OpenAgain();
    // Whether the file was read (or made) at the last open, so that the header is the file's.
    bool Known() const { return m_known; }
    // Closes the file and takes the archive out of use (program exit, tests).
    void Close();

    std::uint32_t Count() const;
    // The sequence number of the oldest entry; entry index has FirstSequence() + index. Each
    // entry keeps its number while the program runs, so a reader that lets go of CArchiveLock
    // finds its place again after appends, a wrap of the ring, a Clear or a new Open (the
    // entries it had not read yet are then gone: their numbers lie below FirstSequence()).
    std::uint64_t FirstSequence() const { return m_appended - Count(); }
    // The slot of logical index (0 = oldest), or -1 when empty or out of range.
    std::int64_t PhysicalIndex(std::int64_t index) const;
    // Reads entry index into record; the index, or -1.
    std::int64_t Read(R& record, std::int64_t index);
    // Reads entries first, first + 1, ... into records as Read does, each run of neighbouring
    // slots (up to RUN_ENTRIES, cut where the ring wraps) with one read of the file; an entry that
    // cannot be read keeps what records held. The number of entries read.
    static constexpr std::size_t RUN_ENTRIES = 256;
    std::size_t ReadRun(std::int64_t first, std::span<R> records);
    // ReadRun reading into bytes, kept by a caller that reads run after run.
    std::size_t ReadRun(std::int64_t first, std::span<R> records, std::vector<std::uint8_t>& bytes);
    // The time of entry index, or -1 when it cannot be read.
    std::int64_t EntryTime(std::int64_t index);
    std::int64_t FindByTime(std::int64_t t, bool first);
    // The times of the oldest and the newest entry; false when empty or unreadable.
    [[nodiscard]] bool TimeRange(std::int64_t& firstTime, std::int64_t& lastTime);
    // The newest entry; nothing when the archive is empty. False when it cannot be read.
    [[nodiscard]] bool ReadNewest(std::optional<R>& newest);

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
    // Writes record into slot again, and the header as it stands: for writes that landed and may
    // not be on the card (a failed sync, a power cut). Neither changes the archive.
    [[nodiscard]] bool WriteSlotAgain(std::uint32_t slot, const R& record);
    [[nodiscard]] bool WriteHeaderAgain();
    // Empties the archive; the file length and the entries' bytes stay.
    [[nodiscard]] bool Clear();
    // Makes what was written to the file durable.
    [[nodiscard]] bool Sync();

    bool HasPath() const { return m_file.HasPath(); }
    std::filesystem::path GetPath() const { return m_file.Path(); }
    std::uint32_t Type() const { return m_type; }
    const ArchiveHeader& Header() const { return m_header; }
    // The header that Clear leaves, also while the state is not known: the ring of its capacity,
    // empty.
    ArchiveHeader ClearedHeader() const
    {
        ArchiveHeader cleared = m_header;
        cleared.empty = 1;
        cleared.oldest = 0;
        cleared.newest = 0;
        return cleared;
    }

private:
    static RingJournal Ring(std::uint32_t capacity)
    {
        RingJournal ring;
        ring.headerSize = ArchiveHeader::SIZE;
        ring.entrySize = ENTRY_SIZE;
        ring.length = ring.SlotOffset(capacity);
        return ring;
    }
    static std::uint64_t SlotOffset(std::uint32_t slot) { return Ring(0).SlotOffset(slot); }
    static std::uint64_t FileLength(std::uint32_t capacity) { return Ring(capacity).length; }
    [[nodiscard]] bool WriteHeader(const ArchiveHeader& header);
    [[nodiscard]] bool WriteSlot(std::uint32_t slot, std::span<const std::uint8_t> entry);
    [[nodiscard]] static bool FinishCutOffAppend(const std::filesystem::path& path,
                                                 std::uint32_t capacity, bool again);
    [[nodiscard]] bool OpenFile(std::uint32_t type, const std::filesystem::path& path,
                                std::uint32_t capacity, bool again);
    void NoteWrite(bool ok, const char* what);

    RecordFile m_file; // path (empty while not in use) and the file, open only during operations
    std::uint32_t m_type = 0;
    ArchiveHeader m_header;
    bool m_known = false;
    // What fails now (NoteWrite): writing (opens, writes, clears), syncing.
    unsigned m_failing = 0;
    // The entries appended (and found by Open) while the program runs: one past the newest's
    // sequence number.
    std::uint64_t m_appended = 0;
};

// The archive family's diagnostic channel.
int ArchiveLogChannel();
// The verification of an archive header against capacity and entry size; "" when it passes.
std::string CheckArchiveHeader(const ArchiveHeader& h, std::uint32_t capacity,
                               std::uint32_t entrySize);

template <typename R>
bool CRingArchive<R>::Open(std::uint32_t type, const std::filesystem::path& path,
                           std::uint32_t capacity, bool quiet)
{
    return OpenFile(type, path, capacity, quiet);
}

template <typename R>
bool CRingArchive<R>::OpenFile(std::uint32_t type, const std::filesystem::path& path,
                               std::uint32_t capacity, bool again)
{
    m_type = type;
    m_file.SetPath(path);
    m_known = false;
    m_header = ArchiveHeader{};
    m_header.maxentries = capacity;
    m_header.entrysize = ENTRY_SIZE;

    // A file whose cut-off append cannot be finished now is failing: the checks would take its
    // length for damage.
    if (!FinishCutOffAppend(path, capacity, again))
        return false;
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

    FixedFileOpen result = OpenFixedFile(path, layout, ArchiveLogChannel(), again);
    if (result == FixedFileOpen::Failed)
        return false;
    m_known = true;
    if (result == FixedFileOpen::Verified)
        m_header = fileHeader;
    // The entries found get numbers above all given before.
    m_appended += Count();
    return true;
}

template <typename R> bool CRingArchive<R>::OpenAgain()
{
    if (m_known || !HasPath())
        return m_known;
    const std::filesystem::path path = m_file.Path();
    if (!OpenFile(m_type, path, m_header.maxentries, true))
        return false;
    LogPrintf(ArchiveLogChannel(), "%s can be read again", path.string().c_str());
    return true;
}

template <typename R> void CRingArchive<R>::Close()
{
    m_file.SetPath({});
    m_header = ArchiveHeader{};
    m_known = false;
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

template <typename R> std::size_t CRingArchive<R>::ReadRun(std::int64_t first, std::span<R> records)
{
    std::vector<std::uint8_t> bytes;
    return ReadRun(first, records, bytes);
}

template <typename R>
std::size_t CRingArchive<R>::ReadRun(std::int64_t first, std::span<R> records,
                                     std::vector<std::uint8_t>& bytes)
{
    std::size_t read = 0;
    for (std::size_t done = 0; done < records.size();) {
        const std::int64_t index = first + static_cast<std::int64_t>(done);
        const std::int64_t slot = PhysicalIndex(index);
        // A slot past the ring (a header that names one) holds no entry to read.
        if (slot < 0 || slot >= static_cast<std::int64_t>(m_header.maxentries)) {
            ++done;
            continue;
        }
        // Neighbouring slots hold the following entries up to the newest or the ring's end.
        const std::size_t run = std::min<std::size_t>(
            {records.size() - done, RUN_ENTRIES, static_cast<std::size_t>(Count() - index),
             static_cast<std::size_t>(m_header.maxentries - slot)});
        bytes.resize(run * ENTRY_SIZE);
        if (m_file.ReadOpened(SlotOffset(static_cast<std::uint32_t>(slot)), bytes)) {
            for (std::size_t i = 0; i < run; ++i) {
                ByteReader in{
                    std::span<const std::uint8_t>(bytes).subspan(i * ENTRY_SIZE, ENTRY_SIZE)};
                records[done + i].Decode(in);
            }
            read += run;
        } else {
            for (std::size_t i = 0; i < run; ++i)
                if (Read(records[done + i], index + static_cast<std::int64_t>(i)) >= 0)
                    ++read;
        }
        done += run;
    }
    return read;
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
    if (!m_known || m_header.maxentries == 0)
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
    bool ok = false;
    if (Count() == m_header.maxentries) {
        ByteWriter header(ArchiveHeader::SIZE);
        next.Encode(header);
        ok = m_file.AppendOverOldest(Ring(m_header.maxentries), next.newest, entry.Bytes(),
                                     header.Bytes(), ArchiveLogChannel());
    } else {
        ok = WriteSlot(next.newest, entry.Bytes()) && WriteHeader(next);
    }
    NoteWrite(ok, "write");
    if (ok) {
        m_header = next;
        ++m_appended;
    }
    return ok;
}

template <typename R> bool CRingArchive<R>::ReadNewest(std::optional<R>& newest)
{
    newest.reset();
    const std::uint32_t n = Count();
    if (!m_known)
        return false;
    if (n == 0)
        return true;
    ScopedOpen open(*this);
    R record;
    if (!open.Ok() || Read(record, n - 1) != n - 1)
        return false;
    newest = record;
    return true;
}

template <typename R> bool CRingArchive<R>::WriteNewest(const R& record)
{
    if (!m_known)
        return false;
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

template <typename R> bool CRingArchive<R>::WriteSlotAgain(std::uint32_t slot, const R& record)
{
    ScopedOpen open(m_file);
    ByteWriter entry(ENTRY_SIZE);
    record.Encode(entry);
    const bool ok =
        m_known && open.Ok() && slot < m_header.maxentries && WriteSlot(slot, entry.Bytes());
    NoteWrite(ok, open.Ok() ? "write" : "open");
    return ok;
}

template <typename R> bool CRingArchive<R>::WriteHeaderAgain()
{
    ScopedOpen open(m_file);
    const bool ok = m_known && open.Ok() && WriteHeader(m_header);
    NoteWrite(ok, open.Ok() ? "write" : "open");
    return ok;
}

template <typename R> bool CRingArchive<R>::AppendLocked(const R& record)
{
    CArchiveLock lock;
    return Append(record);
}

template <typename R> bool CRingArchive<R>::Clear()
{
    if (!m_known)
        return false;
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

template <typename R> bool CRingArchive<R>::Sync()
{
    ScopedOpen open(m_file);
    const bool ok = m_known && open.Ok() && m_file.Sync();
    NoteWrite(ok, "sync");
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

// The header check and advance of FinishCutOffAppend for this ring.
template <typename R>
bool CRingArchive<R>::FinishCutOffAppend(const std::filesystem::path& path, std::uint32_t capacity,
                                         bool again)
{
    return ::FinishCutOffAppend(
        path, Ring(capacity),
        [capacity](std::span<const std::uint8_t> bytes, std::uint32_t& slot,
                   std::vector<std::uint8_t>& advanced) {
            ByteReader in(bytes);
            ArchiveHeader header;
            header.Decode(in);
            if (!CheckArchiveHeader(header, capacity, ENTRY_SIZE).empty())
                return false;
            if (header.Count() == capacity) {
                ArchiveHeader next = header.Advanced();
                slot = next.newest;
                ByteWriter out(ArchiveHeader::SIZE);
                next.Encode(out);
                advanced = out.Take();
            }
            return true;
        },
        ArchiveLogChannel(), again);
}

template <typename R> void CRingArchive<R>::NoteWrite(bool ok, const char* what)
{
    // One line when writing or syncing starts to fail and one when both work again, not one per
    // record: a write that works while the sync still fails is no recovery, and after a write that
    // failed only a sync that works after a write that works is.
    constexpr unsigned WRITING = 1;
    constexpr unsigned SYNCING = 2;
    unsigned failing = m_failing;
    if (std::string_view(what) != "sync")
        failing = ok ? failing & ~WRITING : WRITING | SYNCING;
    else if (!ok)
        failing |= SYNCING;
    else if ((failing & WRITING) == 0)
        failing = 0;
    if (failing != 0 && m_failing == 0)
        LogPrintf(ArchiveLogChannel(), "%s failed: %s", what, m_file.LastError().c_str());
    else if (failing == 0 && m_failing != 0)
        LogPrintf(ArchiveLogChannel(), "%s: writing works again", m_file.Path().string().c_str());
    m_failing = failing;
}
