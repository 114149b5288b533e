#pragma once

#include "core/DiagnosticLog.h"
#include "results/ArchiveRecords.h"
#include "results/CArchiveLock.h"
#include "results/RecordFile.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

// A fixed-size ring file of records of type R (ArchiveRecord or CalExtRecord) behind an
// ArchiveHeader. When it is full each new record overwrites the oldest. The header copy in
// memory is the authority while the program runs; every write stores it back, always after the
// record, so an interrupted append leaves the previous header in the file.
//
// Not thread-safe on its own: the caller holds CArchiveLock around every call, and around a whole
// read sequence between EnsureOpen and CloseIfOpened.
template <typename R> class CRingArchive {
public:
    static constexpr std::uint32_t ENTRY_SIZE = R::SIZE;

    // Sets type and path, then verifies the file or makes a new empty one (a failing file is kept
    // as ".bak"). False when no usable file exists afterwards; the archive is then not in use.
    bool Open(std::uint32_t type, const std::filesystem::path& path, std::uint32_t capacity);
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
    bool TimeRange(std::int64_t& firstTime, std::int64_t& lastTime);

    [[nodiscard]] bool EnsureOpen(bool& openedHere) { return m_file.EnsureOpen(openedHere); }
    void CloseIfOpened(bool openedHere) { m_file.CloseIfOpened(openedHere); }

    // Adds record as the newest entry. False when it did not reach the file; the archive then
    // stays as it was.
    [[nodiscard]] bool Append(const R& record);
    // Append inside its own CArchiveLock.
    bool AppendLocked(const R& record);
    // Overwrites the newest entry in place and writes the header.
    [[nodiscard]] bool WriteNewest(const R& record);
    // Empties the archive; the file length and the entries' bytes stay.
    bool Clear();

    bool HasPath() const { return m_file.HasPath(); }
    std::filesystem::path GetPath() const { return m_file.Path(); }
    std::uint32_t Type() const { return m_type; }
    const ArchiveHeader& Header() const { return m_header; }

private:
    std::uint64_t SlotOffset(std::uint32_t slot) const
    {
        return ArchiveHeader::SIZE + static_cast<std::uint64_t>(slot) * m_header.entrysize;
    }
    bool WriteHeader();
    bool WriteSlot(std::uint32_t slot, const R& record);
    void RepairInterruptedAppend();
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

    FixedFileLayout layout;
    layout.length = ArchiveHeader::SIZE + static_cast<std::uint64_t>(capacity) * ENTRY_SIZE;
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
    if (result == FixedFileOpen::Verified) {
        m_header = fileHeader;
        RepairInterruptedAppend();
    }
    return true;
}

template <typename R> void CRingArchive<R>::Close()
{
    m_file.SetPath({});
    m_header = ArchiveHeader{};
}

template <typename R> std::uint32_t CRingArchive<R>::Count() const
{
    if (m_header.empty == 1)
        return 0;
    if (m_header.oldest != 0)
        return m_header.maxentries;
    return m_header.newest + 1;
}

template <typename R> std::int64_t CRingArchive<R>::PhysicalIndex(std::int64_t index) const
{
    if (m_header.empty == 1 || index < 0 || index >= static_cast<std::int64_t>(Count()))
        return -1;
    if (m_header.oldest == 0)
        return index;
    return (m_header.oldest + index) % m_header.maxentries;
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
    bool openedHere = false;
    if (!m_file.EnsureOpen(openedHere))
        return false;
    std::int64_t a = EntryTime(0);
    std::int64_t b = EntryTime(n - 1);
    m_file.CloseIfOpened(openedHere);
    if (a == -1 || b == -1)
        return false;
    firstTime = a;
    lastTime = b;
    return true;
}

template <typename R> bool CRingArchive<R>::Append(const R& record)
{
    if (!HasPath())
        return false;
    ArchiveHeader before = m_header;
    if (m_header.empty == 1) {
        m_header.oldest = 0;
        m_header.newest = 0;
        m_header.empty = 0;
    } else {
        if (++m_header.newest >= m_header.maxentries)
            m_header.newest = 0;
        if (m_header.oldest == m_header.newest) {
            if (++m_header.oldest >= m_header.maxentries)
                m_header.oldest = 0;
        }
    }
    if (!WriteNewest(record)) {
        m_header = before;
        return false;
    }
    return true;
}

template <typename R> bool CRingArchive<R>::WriteNewest(const R& record)
{
    bool openedHere = false;
    if (!m_file.EnsureOpen(openedHere)) {
        NoteWrite(false, "open");
        return false;
    }
    // The record first: until the header is written the file still describes the previous state.
    bool ok = WriteSlot(m_header.newest, record) && WriteHeader();
    NoteWrite(ok, "write");
    m_file.CloseIfOpened(openedHere);
    return ok;
}

template <typename R> bool CRingArchive<R>::AppendLocked(const R& record)
{
    CArchiveLock lock;
    return Append(record);
}

template <typename R> bool CRingArchive<R>::Clear()
{
    bool openedHere = false;
    if (!m_file.EnsureOpen(openedHere)) {
        NoteWrite(false, "open");
        return false;
    }
    ArchiveHeader before = m_header;
    m_header.empty = 1;
    m_header.oldest = 0;
    m_header.newest = 0;
    bool ok = WriteHeader();
    NoteWrite(ok, "clear");
    if (!ok)
        m_header = before;
    m_file.CloseIfOpened(openedHere);
    return ok;
}

template <typename R> bool CRingArchive<R>::WriteHeader()
{
    ByteWriter out(ArchiveHeader::SIZE);
    m_header.Encode(out);
    return m_file.WriteAt(0, out.Bytes());
}

template <typename R> bool CRingArchive<R>::WriteSlot(std::uint32_t slot, const R& record)
{
    ByteWriter out(ENTRY_SIZE);
    record.Encode(out);
    return m_file.WriteAt(SlotOffset(slot), out.Bytes());
}

// A full ring whose oldest entry is newer than its newest one was interrupted after the record of
// an append reached the slot of the oldest entry and before the header did: the record is whole,
// so the append is completed by advancing the header as the append would have.
template <typename R> void CRingArchive<R>::RepairInterruptedAppend()
{
    std::uint32_t n = Count();
    if (n < 2 || n != m_header.maxentries)
        return;
    bool openedHere = false;
    if (!m_file.EnsureOpen(openedHere))
        return;
    std::int64_t oldestTime = EntryTime(0);
    std::int64_t newestTime = EntryTime(n - 1);
    if (oldestTime != -1 && newestTime != -1 && oldestTime > newestTime) {
        m_header.newest = m_header.oldest;
        m_header.oldest = (m_header.oldest + 1) % m_header.maxentries;
        bool ok = WriteHeader();
        LogPrintf(ArchiveLogChannel(), "%s: interrupted append completed%s",
                  m_file.Path().string().c_str(), ok ? "" : " in memory only");
    }
    m_file.CloseIfOpened(openedHere);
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
