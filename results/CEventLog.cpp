#include "results/CEventLog.h"

#include "core/ByteReader.h"
#include "core/ByteWriter.h"
#include "core/links/UiBridge.h"
#include "core/log/DiagnosticLog.h"
#include "core/status/IoBoardState.h"
#include "core/text/LangText.h"
#include "core/text/TextCodec.h"
#include "platform/Clock.h"
#include "platform/files/DevicePath.h"
#include "results/RingIndex.h"
#include "results/ScopedOpen.h"

#include <algorithm>
#include <array>

namespace {

constexpr int TEXT_EVENT_LOG_DELETED = 907;

// The event-log lines of status codes 9 and 8 becoming active. They carry the time the I/O board
// kept before its restart instead of now.
constexpr std::string_view REBOOT_TEXTS[] = {
    "Alarm \"Neustart RU6100\" kommt",
    "Alarm \"Reboot RU6100\" set",
    "Alarm \"Neustart RU6100 (Bios)\" kommt",
    "Alarm \"Reboot RU6100 (Bios)\" set",
};

void EncodeHeader(const EventLogHeader& h, ByteWriter& out)
{
    out.WriteU16Le(h.empty);
    out.WriteU16Le(h.maxentries);
    out.WriteU16Le(h.oldest);
    out.WriteU16Le(h.newest);
    out.WriteU16Le(h.entrysize);
}

EventLogHeader DecodeHeader(std::span<const std::uint8_t> bytes)
{
    ByteReader in(bytes);
    EventLogHeader h;
    h.empty = in.ReadU16Le();
    h.maxentries = in.ReadU16Le();
    h.oldest = in.ReadU16Le();
    h.newest = in.ReadU16Le();
    h.entrysize = in.ReadU16Le();
    return h;
}

EventLogHeader FreshHeader()
{
    EventLogHeader h;
    h.empty = 1;
    h.maxentries = CEventLog::MAX_ENTRIES;
    h.entrysize = EventLogEntry::SIZE;
    return h;
}

// The file's layout for the journal of an append over the oldest entry.
RingJournal Ring()
{
    RingJournal ring;
    ring.length = CEventLog::FILE_LENGTH;
    ring.headerSize = EventLogHeader::SIZE;
    ring.entrySize = EventLogEntry::SIZE;
    return ring;
}

std::string CheckHeader(const EventLogHeader& h)
{
    if (h.maxentries != CEventLog::MAX_ENTRIES)
        return "maxentries";
    if (h.entrysize != EventLogEntry::SIZE)
        return "entrysize";
    if (h.empty > 1)
        return "empty";
    if (h.empty == 0) {
        if (h.oldest >= h.maxentries)
            return "oldest invalid";
        if (h.newest >= h.maxentries)
            return "newsest invalid";
        if (h.oldest != 0 && h.oldest != h.newest + 1)
            return "oldest newer newest";
    }
    return "";
}

} // namespace

std::recursive_mutex& EventLogLockMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

int LogsLogChannel()
{
    static const int channel = LogChannel("Logs");
    return channel;
}

std::u16string CutToUnits(std::string_view utf8, std::size_t maxUnits)
{
    std::u16string text = Utf8ToUtf16(utf8);
    if (text.size() > maxUnits) {
        text.resize(maxUnits);
        // Never keep the first half of a surrogate pair.
        if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF)
            text.pop_back();
    }
    return text;
}

std::string EventLogEntry::TextUtf8() const
{
    return Utf16ToUtf8(text);
}

EventLogEntry EventLogEntry::Decode(std::span<const std::uint8_t> bytes)
{
    ByteReader in(bytes);
    EventLogEntry entry;
    entry.time = in.ReadI64Le();
    entry.text = in.ReadU16Text(TEXT_UNITS);
    if (auto end = entry.text.find(u'\0'); end != std::u16string::npos)
        entry.text.resize(end);
    return entry;
}

bool CEventLog::Open()
{
    CEventLogLock lock;
    std::filesystem::path path = DevicePath::MapOrEmpty(std::string(LOG_FOLDER) + "\\evtlog.dat");
    m_file.SetPath({});
    m_header = FreshHeader();
    if (path.empty())
        return false;

    // A file whose cut-off append cannot be finished now is failing, not damaged.
    if (!FinishCutOffAppend(
            path, Ring(),
            [](std::span<const std::uint8_t> bytes, std::uint32_t& slot,
               std::vector<std::uint8_t>& advanced) {
                EventLogHeader header = DecodeHeader(bytes);
                if (!CheckHeader(header).empty())
                    return false;
                if (RingIndex::Count(header) == MAX_ENTRIES) {
                    EventLogHeader next = RingIndex::Advanced(header);
                    slot = next.newest;
                    ByteWriter out(EventLogHeader::SIZE);
                    EncodeHeader(next, out);
                    advanced = out.Take();
                }
                return true;
            },
            LogsLogChannel()))
        return false;
    FixedFileLayout layout;
    layout.length = FILE_LENGTH;
    layout.headerSize = EventLogHeader::SIZE;
    layout.lengthReason = "size";
    EventLogHeader fileHeader;
    layout.checkHeader = [&](std::span<const std::uint8_t> bytes) {
        fileHeader = DecodeHeader(bytes);
        return CheckHeader(fileHeader);
    };
    ByteWriter fresh;
    EncodeHeader(m_header, fresh);
    layout.freshHeader = fresh.Take();

    FixedFileOpen result = OpenFixedFile(path, layout, LogsLogChannel());
    if (result == FixedFileOpen::Failed)
        return false;
    if (result == FixedFileOpen::Verified)
        m_header = fileHeader;
    m_file.SetPath(path);

    while (!m_pending.empty()) {
        Pending p = std::move(m_pending.front());
        m_pending.pop_front();
        // WriteEntry logs a failure; the result of Open says whether the file is usable.
        (void)WriteEntry(p.time, p.text);
    }
    return true;
}

void CEventLog::Close()
{
    CEventLogLock lock;
    m_file.SetPath({});
    m_header = FreshHeader();
    m_pending.clear();
}

bool CEventLog::Add(std::string_view text)
{
    bool reboot = std::ranges::find(REBOOT_TEXTS, text) != std::end(REBOOT_TEXTS);
    std::u16string cut = CutToUnits(text, MAX_TEXT);

    CEventLogLock lock;
    // Now is read under the lock, so that entries reach the ring in time order: the search by
    // time relies on it.
    std::int64_t now = GetClock().UtcSeconds();
    std::int64_t time = reboot ? RebootActivationTime(now) : now;
    if (!m_file.HasPath()) {
        // The start-up raises status codes before the log is open; keep them for Open.
        if (m_pending.size() >= MAX_PENDING)
            m_pending.pop_front();
        m_pending.push_back({time, std::move(cut)});
        return false;
    }
    return WriteEntry(time, cut);
}

bool CEventLog::WriteEntry(std::int64_t time, const std::u16string& text)
{
    bool ok = false;
    if (ScopedOpen open(m_file); open.Ok()) {
        EventLogHeader next = RingIndex::Advanced(m_header);
        ByteWriter entry(EventLogEntry::SIZE);
        entry.WriteI64Le(time);
        entry.WriteU16Text(text, EventLogEntry::TEXT_UNITS);
        ByteWriter header(EventLogHeader::SIZE);
        EncodeHeader(next, header);
        // The entry first: until the header is written the file describes the previous state. In
        // a full log the entry replaces the oldest one, which the header still names: the journal
        // lets the next Open finish such an add.
        if (Count() == MAX_ENTRIES)
            ok = m_file.AppendOverOldest(Ring(), next.newest, entry.Bytes(), header.Bytes(),
                                         LogsLogChannel());
        else
            ok = m_file.WriteAt(Ring().SlotOffset(next.newest), entry.Bytes()) &&
                 m_file.WriteAt(0, header.Bytes());
        if (ok)
            m_header = next;
    }
    if (!ok && !m_writeFailing)
        LogPrintf(LogsLogChannel(), "event log: %s", m_file.LastError().c_str());
    m_writeFailing = !ok;
    PostToGcDlg(WM_GC_EVTLOG);
    return ok;
}

bool CEventLog::WriteHeader()
{
    ByteWriter header(EventLogHeader::SIZE);
    EncodeHeader(m_header, header);
    return m_file.WriteAt(0, header.Bytes());
}

bool CEventLog::Clear()
{
    // The text is fetched before the lock: the event-log lock is the innermost one.
    std::string deleted = GetLangText(TEXT_EVENT_LOG_DELETED);
    CEventLogLock lock;
    bool ok = false;
    {
        ScopedOpen open(m_file);
        if (!open.Ok())
            return false;
        EventLogHeader before = m_header;
        m_header.empty = 1;
        m_header.oldest = 0;
        m_header.newest = 0;
        ok = WriteHeader();
        if (!ok) {
            LogPrintf(LogsLogChannel(), "event log: %s", m_file.LastError().c_str());
            m_header = before;
        }
    }
    PostToGcDlg(WM_GC_EVTLOG);
    // Add logs its own failure; the result reports the clearing.
    (void)Add(deleted);
    return ok;
}

std::uint16_t CEventLog::Count() const
{
    return RingIndex::Count(m_header);
}

std::int64_t CEventLog::PhysicalIndex(std::int64_t index) const
{
    return RingIndex::Slot(m_header, index);
}

bool CEventLog::ReadSlot(std::int64_t slot, std::span<std::uint8_t> bytes)
{
    return m_file.ReadOpened(
        EventLogHeader::SIZE + static_cast<std::uint64_t>(slot) * EventLogEntry::SIZE, bytes);
}

std::int64_t CEventLog::Read(EventLogEntry& entry, std::int64_t index)
{
    CEventLogLock lock;
    std::int64_t slot = PhysicalIndex(index);
    std::array<std::uint8_t, EventLogEntry::SIZE> bytes;
    if (slot < 0 || !ReadSlot(slot, bytes))
        return -1;
    entry = EventLogEntry::Decode(bytes);
    return index;
}

std::int64_t CEventLog::EntryTime(std::int64_t index)
{
    CEventLogLock lock;
    std::int64_t slot = PhysicalIndex(index);
    std::array<std::uint8_t, 8> bytes;
    if (slot < 0 || !ReadSlot(slot, bytes))
        return -1;
    ByteReader in(bytes);
    return in.ReadI64Le();
}

int CEventLog::ReadRange(std::span<std::uint8_t> buffer, std::int64_t first, std::int64_t n)
{
    CEventLogLock lock;
    ScopedOpen open(m_file);
    if (!open.Ok())
        return -1;
    int count = 0;
    // i - first < n, not i < first + n: a reader may ask for "all from first on" with a huge n.
    for (std::int64_t i = first; i >= 0 && i < Count() && i - first < n; ++i) {
        std::size_t at = static_cast<std::size_t>(count) * EventLogEntry::SIZE;
        std::int64_t slot = PhysicalIndex(i);
        if (at + EventLogEntry::SIZE > buffer.size() || slot < 0 ||
            !ReadSlot(slot, buffer.subspan(at, EventLogEntry::SIZE)))
            return -1;
        ++count;
    }
    return count;
}

std::int64_t CEventLog::FindByTime(std::int64_t t, bool first)
{
    CEventLogLock lock;
    std::uint16_t n = Count();
    return m_file.FindByTime(n, t, first, [this](std::int64_t i) { return EntryTime(i); });
}

CEventLog& TheEventLog()
{
    static CEventLog log;
    return log;
}

bool WriteStatusToEventLog(std::string_view text)
{
    return TheEventLog().Add(text);
}
