/*
 * Keeps the log of parameter changes in a fixed-length file: a small header with the entry count,
 * then entries filled from slot 0 upward. Unlike the event log it does not wrap, so a full log
 * refuses further entries until Clear sets the count back to zero. Open checks or creates the file
 * and loads the header; after that m_header is the working copy, and m_count repeats its entry
 * count as an atomic. Add and Clear change both only once the file has taken the new header. The
 * object at the end offers the log to the variables' layer through ParamLogLink.
 */
#include "results/CParamLog.h"

#include "core/ByteReader.h"
#include "core/ByteWriter.h"
#include "core/links/UiBridge.h"
#include "core/links/VarLinks.h"
#include "core/log/DiagnosticLog.h"
#include "core/text/LangText.h"
#include "core/vars/VarDescriptor.h"
#include "platform/Clock.h"
#include "platform/files/DevicePath.h"
#include "results/CEventLog.h"
#include "results/ScopedOpen.h"

#include <array>

namespace {

constexpr int TEXT_PARAM_LOG_DELETED = 1022;

// The field order is the file format: checkHeader in Open reads the same three 16-bit values back
// in this order.
void EncodeHeader(const ParamLogHeader& h, ByteWriter& out)
{
    out.WriteU16Le(h.maxentries);
    out.WriteU16Le(h.anzentries);
    out.WriteU16Le(h.entrysize);
}

// Serves both as the state in memory while no file is usable and as the header bytes Open hands
// over for a new file.
ParamLogHeader FreshHeader()
{
    ParamLogHeader h;
    h.maxentries = CParamLog::MAX_ENTRIES;
    h.entrysize = ParamLogEntry::SIZE;
    return h;
}

std::u16string UpToZero(std::u16string text)
{
    if (auto end = text.find(u'\0'); end != std::u16string::npos)
        text.resize(end);
    return text;
}

} // namespace

// Recursive because FindByTime holds the lock while its callback EntryTime takes it again.
std::recursive_mutex& ParamLogLockMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

// Reads the fields in the order Add writes them. Each text is read at its full width and only then
// cut at its zero, so a short old text does not shift the start of the new one.
ParamLogEntry ParamLogEntry::Decode(std::span<const std::uint8_t> bytes)
{
    ByteReader in(bytes);
    ParamLogEntry entry;
    entry.time = in.ReadI64Le();
    entry.number = in.ReadU16Le();
    entry.oldText = UpToZero(in.ReadU16Text(TEXT_UNITS));
    entry.newText = UpToZero(in.ReadU16Text(TEXT_UNITS));
    return entry;
}

bool CParamLog::Open()
{
    CParamLogLock lock;
    std::filesystem::path path = DevicePath::MapOrEmpty(std::string(LOG_FOLDER) + "\\parlog.dat");
    // Reset before anything can fail, so each early return leaves the log empty and without a
    // path.
    m_file.SetPath({});
    m_header = FreshHeader();
    m_count.store(0, std::memory_order_release);
    if (path.empty())
        return false;

    FixedFileLayout layout;
    layout.length = FILE_LENGTH;
    layout.headerSize = ParamLogHeader::SIZE;
    layout.lengthReason = "size";
    ParamLogHeader fileHeader;
    layout.checkHeader = [&](std::span<const std::uint8_t> bytes) -> std::string {
        ByteReader in(bytes);
        fileHeader.maxentries = in.ReadU16Le();
        fileHeader.anzentries = in.ReadU16Le();
        fileHeader.entrysize = in.ReadU16Le();
        if (fileHeader.entrysize != ParamLogEntry::SIZE)
            return "entrysize";
        if (fileHeader.maxentries != MAX_ENTRIES)
            return "maxentries";
        // A count equal to maxentries passes, since a full log is a valid one.
        if (fileHeader.anzentries > fileHeader.maxentries)
            return "anzentries";
        return "";
    };
    ByteWriter fresh;
    EncodeHeader(m_header, fresh);
    layout.freshHeader = fresh.Take();

    FixedFileOpen result = OpenFixedFile(path, layout, LogsLogChannel());
    if (result == FixedFileOpen::Failed)
        return false;
    // For a newly made file m_header stays the fresh header, which is what was passed as
    // freshHeader.
    if (result == FixedFileOpen::Verified)
        m_header = fileHeader;
    m_count.store(m_header.anzentries, std::memory_order_release);
    m_file.SetPath(path);
    return true;
}

void CParamLog::Close()
{
    CParamLogLock lock;
    m_file.SetPath({});
    m_header = FreshHeader();
    m_count.store(0, std::memory_order_release);
}

ParamLogHeader CParamLog::Header() const
{
    CParamLogLock lock;
    return m_header;
}

bool CParamLog::Add(std::uint16_t number, std::string_view oldText, std::string_view newText)
{
    std::u16string oldUnits = CutToUnits(oldText, MAX_TEXT);
    std::u16string newUnits = CutToUnits(newText, MAX_TEXT);

    CParamLogLock lock;
    // A full log is refused before the file is touched, with no diagnostic line and no message to
    // the dialog.
    if (m_header.anzentries >= m_header.maxentries)
        return false;
    // Now is read under the lock, so that entries reach the log in time order: the search by time
    // relies on it.
    ByteWriter entry(ParamLogEntry::SIZE);
    entry.WriteI64Le(GetClock().UtcSeconds());
    entry.WriteU16Le(number);
    entry.WriteU16Text(oldUnits, ParamLogEntry::TEXT_UNITS);
    entry.WriteU16Text(newUnits, ParamLogEntry::TEXT_UNITS);
    bool ok = false;
    if (ScopedOpen open(m_file); open.Ok()) {
        // With anzentries at 3, the entry goes into slot 3, the fourth, and the header then says
        // 4.
        ParamLogHeader next = m_header;
        ++next.anzentries;
        ByteWriter header(ParamLogHeader::SIZE);
        EncodeHeader(next, header);
        // The entry first: until the header is written the file describes the previous state.
        ok = m_file.WriteAt(ParamLogHeader::SIZE +
                                std::uint64_t{m_header.anzentries} * ParamLogEntry::SIZE,
                            entry.Bytes()) &&
             m_file.WriteAt(0, header.Bytes());
        if (ok) {
            m_header = next;
            m_count.store(m_header.anzentries, std::memory_order_release);
        }
    }
    // Only the first failure in a row is logged; a successful add arms the message again.
    if (!ok && !m_writeFailing)
        LogPrintf(LogsLogChannel(), "parameter log: %s",
                  m_file.HasPath() ? m_file.LastError().c_str() : "not open");
    m_writeFailing = !ok;
    if (ok || m_file.HasPath())
        PostToGcDlg(WM_GC_PARLOG);
    return ok;
}

// The new text is the variable's value at the time of the call, so call this after the change,
// with oldText taken before it.
bool CParamLog::Add(const VarDescriptor& variable, std::string_view oldText)
{
    // Formatted before the log lock: the value text may need CDataLock.
    return Add(variable.GetNumber(), oldText, variable.FormatValue());
}

bool CParamLog::Clear()
{
    // The text is fetched before the lock: CDataLock is never taken under a log lock.
    std::string deleted = GetLangText(TEXT_PARAM_LOG_DELETED);
    // Held until the event-log entry at the end is added, so the order is this lock before
    // CEventLogLock; taking them the other way round elsewhere could deadlock.
    CParamLogLock lock;
    bool ok = false;
    {
        ScopedOpen open(m_file);
        if (!open.Ok())
            return false;
        // Only the header is rewritten. The old entries' bytes stay in the file beyond the count
        // until later adds overwrite them.
        ParamLogHeader next = m_header;
        next.anzentries = 0;
        ByteWriter header(ParamLogHeader::SIZE);
        EncodeHeader(next, header);
        ok = m_file.WriteAt(0, header.Bytes());
        if (ok) {
            m_header = next;
            m_count.store(0, std::memory_order_release);
        } else {
            LogPrintf(LogsLogChannel(), "parameter log: %s", m_file.LastError().c_str());
        }
        PostToGcDlg(WM_GC_PARLOG);
    }
    // The event log logs its own failure; the result reports the clearing.
    (void)TheEventLog().Add(deleted);
    return ok;
}

// Entries never wrap, so a valid index is its own slot: with 5 entries, 4 gives 4 and 5 gives -1.
std::int64_t CParamLog::PhysicalIndex(std::int64_t index) const
{
    return (index >= 0 && index < Count()) ? index : -1;
}

bool CParamLog::ReadAtIndex(std::int64_t index, std::span<std::uint8_t> bytes)
{
    if (PhysicalIndex(index) < 0)
        return false;
    return m_file.ReadOpened(
        ParamLogHeader::SIZE + static_cast<std::uint64_t>(index) * ParamLogEntry::SIZE, bytes);
}

// Success returns the index itself, so 0 is a valid result; on -1 entry is left unchanged.
std::int64_t CParamLog::Read(ParamLogEntry& entry, std::int64_t index)
{
    CParamLogLock lock;
    std::array<std::uint8_t, ParamLogEntry::SIZE> bytes;
    if (!ReadAtIndex(index, bytes))
        return -1;
    entry = ParamLogEntry::Decode(bytes);
    return index;
}

std::int64_t CParamLog::EntryTime(std::int64_t index)
{
    CParamLogLock lock;
    // The time is the first field of an entry, so its 8 bytes are enough for the search.
    std::array<std::uint8_t, 8> bytes;
    if (!ReadAtIndex(index, bytes))
        return -1;
    ByteReader in(bytes);
    return in.ReadI64Le();
}

int CParamLog::ReadRange(std::span<std::uint8_t> buffer, std::int64_t first, std::int64_t n)
{
    CParamLogLock lock;
    std::int64_t count = Count();
    if (first < 0 || first >= count || n <= 0)
        return 0;
    // Compared without first + n, which overflows for a reader asking for "all from first on".
    if (n > count - first)
        n = count - first;
    std::size_t bytes = static_cast<std::size_t>(n) * ParamLogEntry::SIZE;
    if (bytes > buffer.size())
        return -1;
    bool ok = m_file.ReadOpened(ParamLogHeader::SIZE +
                                    static_cast<std::uint64_t>(first) * ParamLogEntry::SIZE,
                                buffer.first(bytes));
    return ok ? static_cast<int>(n) : -1;
}

std::int64_t CParamLog::FindByTime(std::int64_t t, bool first)
{
    CParamLogLock lock;
    std::uint16_t n = Count();
    return m_file.FindByTime(n, t, first, [this](std::int64_t i) { return EntryTime(i); });
}

CParamLog& TheParamLog()
{
    static CParamLog log;
    return log;
}

namespace {

// The program's parameter log as the variables' access layer reaches it.
class ParamLogForSettings : public ParamLogLink {
public:
    bool IsFull() const override { return TheParamLog().IsFull(); }
    bool Add(std::uint16_t number, std::string_view oldText, std::string_view newText) override
    {
        return TheParamLog().Add(number, oldText, newText);
    }
    bool Clear() override { return TheParamLog().Clear(); }
};

// Holds no state and reaches TheParamLog() only when called, so constructing it at start-up does
// not touch the log.
ParamLogForSettings g_paramLogForSettings;

} // namespace

ParamLogLink& ParamLogForSettings()
{
    return g_paramLogForSettings;
}
