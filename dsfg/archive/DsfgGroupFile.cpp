#include "dsfg/archive/DsfgGroupFile.h"

#include "platform/files/FileStore.h"

#include <limits>
#include <string>
#include <system_error>
#include <vector>

RingJournal DsfgGroupFile::Ring() const
{
    RingJournal ring;
    ring.headerSize = DSFG_RECORD_SIZE;
    ring.entrySize = DSFG_RECORD_SIZE;
    ring.length = DsfgArchiveFileLength(m_header.capacity);
    return ring;
}

FixedFileLayout DsfgGroupFile::Layout(DsfgArchiveHeader& fileHeader) const
{
    FixedFileLayout layout;
    layout.length = DsfgArchiveFileLength(m_header.capacity);
    layout.headerSize = DSFG_RECORD_SIZE;
    layout.lengthReason = "file length";
    layout.checkHeader = [&fileHeader,
                          capacity = m_header.capacity](std::span<const std::uint8_t> bytes) {
        ByteReader in(bytes);
        fileHeader.Decode(in);
        return fileHeader.Check(capacity);
    };
    DsfgArchiveHeader empty;
    empty.capacity = m_header.capacity;
    ByteWriter fresh(DSFG_RECORD_SIZE);
    empty.Encode(fresh);
    layout.freshHeader = fresh.Take();
    // Readers of the format take a slot of zeros for "no record".
    layout.lastByte = 0;
    return layout;
}

FixedFileOpen DsfgGroupFile::Setup(const std::filesystem::path& path, std::uint32_t capacity,
                                   int logChannel)
{
    m_logChannel = logChannel;
    m_file.SetPath(path);
    m_header = DsfgArchiveHeader{};
    m_header.capacity = capacity;
    // A file whose cut-off append cannot be finished now is failing, not damaged.
    if (!FinishCutOffAppend(
            path, Ring(),
            [capacity](std::span<const std::uint8_t> bytes, std::uint32_t& slot,
                       std::vector<std::uint8_t>& advanced) {
                ByteReader in(bytes);
                DsfgArchiveHeader header;
                header.Decode(in);
                if (!header.Check(capacity).empty())
                    return false;
                if (header.count == capacity) {
                    slot = header.writeIndex;
                    ByteWriter out(DSFG_RECORD_SIZE);
                    header.Advanced().Encode(out);
                    advanced = out.Take();
                }
                return true;
            },
            logChannel))
        return FixedFileOpen::Failed;
    DsfgArchiveHeader fileHeader;
    FixedFileOpen result = OpenFixedFile(path, Layout(fileHeader), logChannel);
    if (result == FixedFileOpen::Verified)
        m_header = fileHeader;
    return result;
}

void DsfgGroupFile::Reset()
{
    m_file.SetPath({});
    m_header = DsfgArchiveHeader{};
}

bool DsfgGroupFile::Clear()
{
    m_file.Close();
    m_header = DsfgArchiveHeader{.capacity = m_header.capacity};
    std::error_code ec;
    RemovePath(m_file.Path(), ec);
    DsfgArchiveHeader unused;
    return OpenFixedFile(m_file.Path(), Layout(unused), m_logChannel) == FixedFileOpen::Created;
}

bool DsfgGroupFile::Open()
{
    bool openedHere = false;
    return m_file.EnsureOpen(openedHere);
}

bool DsfgGroupFile::Append(const DsfgArchiveRecord& record)
{
    m_error.clear();
    if (m_header.newest == std::numeric_limits<std::uint32_t>::max()) {
        m_error = "newest ordinal " + std::to_string(m_header.newest) + " is the last one";
        return false;
    }
    if (m_header.capacity == 0 || !Open())
        return false;
    DsfgArchiveHeader next = m_header.Advanced();
    ByteWriter entry(DSFG_RECORD_SIZE);
    record.Encode(entry);
    ByteWriter header(DSFG_RECORD_SIZE);
    next.Encode(header);
    const std::uint32_t slot = m_header.writeIndex;
    bool ok = false;
    if (m_header.count == m_header.capacity)
        ok = m_file.AppendOverOldest(Ring(), slot, entry.Bytes(), header.Bytes(), m_logChannel);
    else
        ok = m_file.WriteAt(DsfgSlotOffset(slot), entry.Bytes()) &&
             m_file.WriteAt(0, header.Bytes());
    if (!ok || !m_file.Sync())
        return false;
    m_header = next;
    return true;
}

bool DsfgGroupFile::ReadSlot(std::uint32_t slot, std::span<std::uint8_t, DSFG_RECORD_SIZE> out)
{
    return slot < m_header.capacity && Open() && m_file.ReadAt(DsfgSlotOffset(slot), out);
}
