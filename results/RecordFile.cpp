#include "results/RecordFile.h"

#include "core/ByteReader.h"
#include "core/ByteWriter.h"
#include "core/Checksums.h"
#include "core/log/DiagnosticLog.h"
#include "platform/files/FileStore.h"
#include "results/ScopedOpen.h"

#include <algorithm>
#include <array>
#include <system_error>

namespace {

RecordFileFault& Fault()
{
    static RecordFileFault fault;
    return fault;
}

RecordFileStepFault& StepFault()
{
    static RecordFileStepFault fault;
    return fault;
}

RecordFileReadFault& ReadFault()
{
    static RecordFileReadFault fault;
    return fault;
}

} // namespace

void SetRecordFileFault(RecordFileFault fault)
{
    Fault() = std::move(fault);
}

void SetRecordFileStepFault(RecordFileStepFault fault)
{
    StepFault() = std::move(fault);
}

void SetRecordFileReadFault(RecordFileReadFault fault)
{
    ReadFault() = std::move(fault);
}

bool RecordFileReadFails(const std::filesystem::path& path)
{
    return ReadFault() && !ReadFault()(path);
}

bool RecordFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> data)
{
    return !RecordFileReadFails(m_path) && m_file.ReadAt(offset, data);
}

bool RecordFile::Sync()
{
    m_error.clear();
    if (StepFault() && !StepFault()(m_path, true)) {
        m_error = "sync \"" + m_path.string() + "\": injected fault";
        return false;
    }
    return m_file.Sync();
}

bool RecordFile::Faulted(std::uint64_t offset, std::span<const std::uint8_t>& data)
{
    m_error.clear();
    if (StepFault() && !StepFault()(m_path, false)) {
        data = data.first(0);
        m_error = "write \"" + m_path.string() + "\": injected fault";
        return true;
    }
    if (!Fault())
        return false;
    std::size_t size = data.size();
    if (Fault()(offset, size))
        return false;
    data = data.first(std::min(size, data.size()));
    m_error = "write \"" + m_path.string() + "\": injected fault";
    return true;
}

bool RecordFile::OpenedToRead()
{
    if (m_readOnly.empty() || !m_file.IsOpen())
        return false;
    m_error = m_readOnly;
    return true;
}

bool RecordFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data)
{
    if (OpenedToRead())
        return false;
    if (Faulted(offset, data)) {
        // The injected fault fails the write whatever writing its first bytes gives.
        if (!data.empty())
            (void)m_file.WriteAt(offset, data);
        return false;
    }
    return m_file.WriteAt(offset, data);
}

bool RecordFile::SetSize(std::uint64_t size)
{
    std::span<const std::uint8_t> none;
    if (OpenedToRead() || Faulted(size, none))
        return false;
    return m_file.SetSize(size);
}

bool RecordFile::AppendOverOldest(const RingJournal& ring, std::uint32_t slot,
                                  std::span<const std::uint8_t> entry,
                                  std::span<const std::uint8_t> header, int logChannel)
{
    ByteWriter journal(ring.Size());
    journal.WriteU32Le(slot);
    journal.WriteBytes(entry);
    journal.WriteU32Le(Crc32(journal.Bytes()));
    if (!WriteAt(ring.length, journal.Bytes())) {
        // Cleaning up after a failure the caller reports; a full disk, the usual cause of a short
        // write, still lets a file shrink.
        (void)SetSize(ring.length);
        return false;
    }
    if (!WriteAt(ring.SlotOffset(slot), entry) || !WriteAt(0, header))
        return false;
    // The append is complete; a journal left behind is cut off by the next open.
    if (!SetSize(ring.length))
        LogPrintf(logChannel, "%s", LastError().c_str());
    return true;
}

void RecordFile::SetPath(std::filesystem::path path)
{
    m_file.Close();
    m_path = std::move(path);
}

bool RecordFile::EnsureOpen(bool& openedHere)
{
    openedHere = false;
    if (m_file.IsOpen())
        return true;
    if (m_path.empty())
        return false;
    if (m_file.Open(m_path, File::Mode::ReadWrite)) {
        m_readOnly.clear();
    } else {
        // A file that cannot be opened for writing (a card turned read-only) is opened for
        // reading: what it holds is still known, and each write fails with why.
        std::string why = m_file.LastError();
        if (!m_file.Open(m_path, File::Mode::Read))
            return false;
        m_readOnly = std::move(why);
    }
    openedHere = true;
    return true;
}

void RecordFile::CloseIfOpened(bool openedHere)
{
    if (openedHere)
        m_file.Close();
}

namespace {

// What the file opened for reading shows: the reason why it is damaged, or "" when it passes
// every check. False when it cannot be read (error: why), which shows nothing about its records.
bool CheckExisting(File& file, const std::filesystem::path& path, const FixedFileLayout& layout,
                   std::string& reason, std::string& error)
{
    std::uint64_t size = 0;
    std::vector<std::uint8_t> header(layout.headerSize);
    if (!file.Size(size)) {
        error = file.LastError();
        return false;
    }
    if (size != layout.length) {
        reason = layout.lengthReason;
        return true;
    }
    if (RecordFileReadFails(path) || !file.ReadAt(0, header)) {
        error = file.LastError().empty() ? "read \"" + path.string() + "\": injected fault"
                                         : file.LastError();
        return false;
    }
    reason = layout.checkHeader(header);
    return true;
}

// Makes the new empty file complete under the name tmp: sparse at its full length, the layout's
// last byte, the fresh header, synced, so that it may take the file's name by a rename.
bool CreateEmpty(const std::filesystem::path& tmp, const FixedFileLayout& layout,
                 std::string& error)
{
    File file;
    const std::uint8_t last = layout.lastByte;
    bool ok = file.Open(tmp, File::Mode::ReadWriteCreate) && file.SetSize(0) &&
              file.SetSize(layout.length) && file.WriteAt(layout.length - 1, {&last, 1}) &&
              file.WriteAt(0, layout.freshHeader) && file.Sync();
    if (!ok) {
        error = file.LastError();
        file.Close();
        std::error_code ec;
        RemovePath(tmp, ec);
    }
    return ok;
}

// A whole journal past length, or one that a kill cut off, which ends a write at a page boundary.
bool IsJournalLength(const RingJournal& ring, std::uint64_t size)
{
    constexpr std::uint64_t PAGE = 4096;
    return size == ring.length + ring.Size() ||
           (size > ring.length && size < ring.length + ring.Size() && size % PAGE == 0);
}

} // namespace

bool FinishCutOffAppend(const std::filesystem::path& path, const RingJournal& ring,
                        const RingHeaderAdvance& advance, int logChannel, bool again)
{
    // A file left with a journal that could not be finished now: its length is no damage.
    const auto failing = [&](const std::string& error) {
        if (!again)
            LogPrintf(
                logChannel,
                "%s: append cut off before its header cannot be finished now (%s); left as it "
                "is until it can be",
                path.string().c_str(), error.c_str());
        return false;
    };
    std::error_code ec;
    const std::filesystem::file_status status = PathStatus(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        return failing(ec.message());
    // A link is left to the checks, which never follow one: the cut would land where it points.
    if (!std::filesystem::is_regular_file(status))
        return true;
    // Nearly always the file has its length: no need to open it to see that.
    const std::uintmax_t seen = PathSize(path, ec);
    if (ec)
        return failing(ec.message());
    if (!IsJournalLength(ring, seen))
        return true;
    File file;
    std::uint64_t size = 0;
    std::vector<std::uint8_t> header(ring.headerSize);
    if (!file.Open(path, File::Mode::ReadWrite) || !file.Size(size))
        return failing(file.LastError());
    if (!IsJournalLength(ring, size))
        return true;
    if (!file.ReadAt(0, header))
        return failing(file.LastError());
    std::uint32_t next = 0;
    std::vector<std::uint8_t> advanced;
    if (!advance(header, next, advanced))
        return true;
    std::vector<std::uint8_t> journal(ring.Size());
    if (!advanced.empty() && size == ring.length + ring.Size()) {
        // A journal that cannot be read is not cut off: it may be all that is left of the append.
        if (!file.ReadAt(ring.length, journal))
            return failing(file.LastError());
        std::span<const std::uint8_t> covered = std::span(journal).first(4 + ring.entrySize);
        ByteReader j(journal);
        std::uint32_t slot = j.ReadU32Le();
        j.Skip(ring.entrySize);
        if (j.ReadU32Le() == Crc32(covered) && next == slot) {
            bool ok = file.WriteAt(ring.SlotOffset(slot), covered.subspan(4)) &&
                      file.WriteAt(0, advanced);
            if (!ok)
                return failing(file.LastError());
            LogPrintf(logChannel, "%s: append cut off before its header finished",
                      path.string().c_str());
        }
    }
    if (!file.SetSize(ring.length))
        return failing(file.LastError());
    return true;
}

FixedFileOpen OpenFixedFile(const std::filesystem::path& path, const FixedFileLayout& layout,
                            int logChannel, bool again)
{
    std::filesystem::path tmp = path;
    tmp += ".new";
    std::error_code ec;
    // A new file that a kill cut off during its making; it never had the file's name.
    RemovePath(tmp, ec);
    const std::filesystem::file_status status = PathStatus(path, ec);
    std::string reason;
    // Nothing shows that the records are damaged while the file cannot be looked at, opened or
    // read: it is left as it is, to be read once it can be.
    const auto unreadable = [&](const std::string& error) {
        if (!again)
            LogPrintf(logChannel, "%s; left as it is until it can be read", error.c_str());
        return FixedFileOpen::Failed;
    };
    if (ec && ec != std::errc::no_such_file_or_directory)
        return unreadable("\"" + path.string() + "\": " + ec.message());
    if (std::filesystem::is_symlink(status)) {
        // Records are written in place: through a link they would land wherever it points.
        reason = "a symbolic link, not followed";
    } else if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        reason = "not a regular file";
    } else if (std::filesystem::exists(status)) {
        File file;
        std::string error;
        if (!file.Open(path, File::Mode::Read))
            return unreadable(file.LastError());
        if (!CheckExisting(file, path, layout, reason, error))
            return unreadable(error);
        if (reason.empty())
            return FixedFileOpen::Verified;
    }
    // The new file is made whole under a temporary name before anything is moved: a file that
    // could not be completed (a full disk) never takes the name, so it can neither pass for a
    // damaged file at the next start nor push the kept records out of ".bak".
    std::string error;
    if (std::error_code folderError; again)
        (void)CreateFolders(path.parent_path(), folderError);
    if (!CreateEmpty(tmp, layout, error)) {
        if (!again)
            LogPrintf(logChannel, "cannot create %s: %s%s", path.string().c_str(), error.c_str(),
                      reason.empty() ? "" : "; the failing file is left as it is");
        return FixedFileOpen::Failed;
    }
    if (!reason.empty()) {
        std::filesystem::path bak = path;
        bak += ".bak";
        RenamePath(path, bak, ec);
        if (ec) {
            if (!again)
                LogPrintf(logChannel,
                          "%s failed (%s) and cannot be moved to .bak: %s; left as it is",
                          path.string().c_str(), reason.c_str(), ec.message().c_str());
            RemovePath(tmp, ec);
            return FixedFileOpen::Failed;
        }
        LogPrintf(logChannel, "%s failed (%s); kept as %s", path.string().c_str(), reason.c_str(),
                  bak.filename().string().c_str());
    }
    RenamePath(tmp, path, ec);
    if (ec) {
        LogPrintf(logChannel, "cannot create %s: %s", path.string().c_str(), ec.message().c_str());
        RemovePath(tmp, ec);
        return FixedFileOpen::Failed;
    }
    return reason.empty() ? FixedFileOpen::Created : FixedFileOpen::Replaced;
}

std::int64_t SearchByTime(std::int64_t n, std::int64_t t, bool first,
                          const std::function<std::int64_t(std::int64_t)>& timeAt)
{
    if (n <= 0)
        return -1;
    constexpr std::int64_t UNRESOLVED = -2;
    std::int64_t result = UNRESOLVED;
    std::int64_t t0 = timeAt(0);
    if (t0 == -1)
        return -1;
    if (t == t0)
        result = 0;
    else if (t < t0)
        result = first ? 0 : -1;
    if (result == UNRESOLVED) {
        std::int64_t tl = timeAt(n - 1);
        if (tl == -1)
            return -1;
        if (t == tl)
            result = n - 1;
        else if (t > tl)
            result = first ? -1 : n - 1;
    }
    std::int64_t lo = 0;
    std::int64_t hi = n - 1;
    while (result == UNRESOLVED && lo + 1 < hi) {
        std::int64_t mid = (lo + hi) / 2;
        std::int64_t tm = timeAt(mid);
        if (tm == -1)
            return -1;
        if (tm == t)
            result = mid;
        else if (t < tm)
            hi = mid;
        else
            lo = mid;
    }
    if (result == UNRESOLVED)
        result = first ? lo + 1 : lo;
    if (result == -1)
        return -1;
    // Several entries can carry the same time: walk to the first or the last of them.
    if (first) {
        while (result >= 1 && timeAt(result - 1) == t)
            --result;
    } else {
        while (result < n - 1 && timeAt(result + 1) == t)
            ++result;
    }
    return result;
}

std::int64_t RecordFile::FindByTime(std::int64_t n, std::int64_t t, bool first,
                                    const std::function<std::int64_t(std::int64_t)>& timeAt)
{
    if (n == 0)
        return -1;
    ScopedOpen open(*this);
    if (!open.Ok())
        return -1;
    return SearchByTime(n, t, first, timeAt);
}

bool RecordFile::ReadOpened(std::uint64_t offset, std::span<std::uint8_t> data)
{
    ScopedOpen open(*this);
    return open.Ok() && ReadAt(offset, data);
}
