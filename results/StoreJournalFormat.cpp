#include "results/StoreJournalFormat.h"

#include "core/ByteReader.h"
#include "core/ByteWriter.h"
#include "core/Checksums.h"

#include <algorithm>

namespace StoreJournalFormat {

namespace {

constexpr std::uint32_t JOURNAL_MAGIC = 0x4A534347; // "GCSJ"
// 1: the analysis archives only, every run of one size; 2: with the period records; 3: with
// period writes that wait until their archive can be read; 4: with the clears not yet on the card,
// and writes of every archive that wait until it can be read; 5: the journal whole, then the
// changes appended to it since (Change); 6: with a salt, and frames on pages of their own whose
// check sums run on from the salt, their offsets and the frame before.
constexpr std::uint32_t JOURNAL_VERSION_1 = 1;
constexpr std::uint32_t JOURNAL_VERSION_3 = 3;
constexpr std::uint32_t JOURNAL_VERSION_4 = 4;
constexpr std::uint32_t JOURNAL_VERSION_5 = 5;
constexpr std::uint32_t JOURNAL_VERSION = 6;
// The salt SealStoreJournal takes, and a re-encoding of a journal that had none.
constexpr std::uint32_t FIXED_SALT = 0x5A17C0DE;
// From version 5 the journal whole is followed by the changes that each recording appended, one
// frame each: its length, what changed (Change), and a CRC-32 over both. A store then writes what
// changed, not every run in flight again.
enum Change : std::uint8_t {
    CHANGE_RUN = 1,    // a run's number and the run as it stands: a new one, or one changed
    CHANGE_GONE = 2,   // a run's number: it left the journal
    CHANGE_CLEARS = 3, // the clears not yet on the card, as they stand
};

constexpr std::uint8_t RUN_CALIBRATION = 0x01;
constexpr std::uint8_t WRITE_FOLD = 0x01;
constexpr std::uint8_t WRITE_NEWEST = 0x02;
constexpr std::uint8_t WRITE_UNREAD = 0x04;

std::vector<std::uint8_t> Bytes(const ArchiveRecord& record)
{
    ByteWriter out(ArchiveRecord::SIZE);
    record.Encode(out);
    return out.Take();
}

// The period record of the write before, per period target and stream, while a journal is
// encoded or decoded: a write's newest entry before it is that record, and is stored only where
// it is not (the first write in flight to an archive).
using PreviousPeriods = std::array<std::array<const ArchiveRecord*, ARCHIVE_STREAMS>, TARGETS>;

void EncodeRun(ByteWriter& out, const InFlight& run, PreviousPeriods& previous)
{
    std::uint8_t flags = run.calibration ? RUN_CALIBRATION : 0;
    for (int t = 0; t < TARGETS; ++t)
        flags |= run.writes[t] ? static_cast<std::uint8_t>(2u << t) : 0;
    out.WriteU8(flags);
    run.record.Encode(out);
    if (run.calibration)
        run.calibration->Encode(out);
    for (int t = 0; t < TARGETS; ++t) {
        if (!run.writes[t])
            continue;
        const Write& write = *run.writes[t];
        write.before.Encode(out);
        if (!IsPeriod(t)) {
            out.WriteU8(write.unread ? WRITE_UNREAD : 0);
            continue;
        }
        const ArchiveRecord*& before = previous[t][run.stream % ARCHIVE_STREAMS];
        const bool implied =
            before != nullptr && write.beforeNewest && Same(*before, write.beforeNewest);
        out.WriteU8(static_cast<std::uint8_t>((write.fold ? WRITE_FOLD : 0) |
                                              (write.beforeNewest && !implied ? WRITE_NEWEST : 0) |
                                              (write.unread ? WRITE_UNREAD : 0)));
        write.period.Encode(out);
        if (write.beforeNewest && !implied)
            write.beforeNewest->Encode(out);
        before = &write.period;
    }
}
} // namespace

bool Same(const std::optional<ArchiveRecord>& a, const std::optional<ArchiveRecord>& b)
{
    return a.has_value() == b.has_value() && (!a || Bytes(*a) == Bytes(*b));
}

std::vector<std::uint8_t> RunAlone(const InFlight& run)
{
    ByteWriter out(RUN_FIXED);
    PreviousPeriods previous{};
    EncodeRun(out, run, previous);
    return out.Take();
}

namespace {

// Zeros to the end of the page.
std::vector<std::uint8_t> PagePadded(ByteWriter& out)
{
    std::vector<std::uint8_t> bytes = out.Take();
    bytes.resize(PageUp(bytes.size()), 0);
    return bytes;
}

// The check sum of a frame of version 6 at offset, after the frame (or journal whole) whose check
// sum is previous: over what ties it to its place, then over its bytes before the check sum.
std::uint32_t FrameCheck(std::uint64_t offset, std::uint32_t previous,
                         std::span<const std::uint8_t> frame)
{
    ByteWriter covered(12 + frame.size());
    covered.WriteU32Le(static_cast<std::uint32_t>(offset));
    covered.WriteU32Le(static_cast<std::uint32_t>(offset >> 32));
    covered.WriteU32Le(previous);
    covered.WriteBytes(frame);
    return Crc32(covered.Bytes());
}

} // namespace

std::vector<std::uint8_t> EncodeJournal(const std::vector<InFlight>& runs, const Clears& clears,
                                        std::uint32_t salt, std::uint32_t* check)
{
    ByteWriter out(JOURNAL_HEAD + JOURNAL_SALT + JOURNAL_CLEARS + runs.size() * RUN_FIXED +
                   JOURNAL_CHECK);
    out.WriteU32Le(JOURNAL_MAGIC);
    out.WriteU32Le(JOURNAL_VERSION);
    out.WriteU32Le(static_cast<std::uint32_t>(runs.size()));
    out.WriteU32Le(salt);
    out.WriteU32Le(clears.table);
    out.WriteU8(clears.calibration ? 1 : 0);
    PreviousPeriods previous{};
    for (const InFlight& run : runs)
        EncodeRun(out, run, previous);
    const std::uint32_t sum = Crc32(out.Bytes());
    out.WriteU32Le(sum);
    if (check != nullptr)
        *check = sum;
    return PagePadded(out);
}

std::vector<std::uint8_t> SealFrame(std::span<const std::uint8_t> changes,
                                    const JournalOnCard& card, std::uint32_t* check)
{
    ByteWriter out(SALTED_FRAME_HEAD + changes.size() + JOURNAL_CHECK);
    out.WriteU32Le(card.salt);
    out.WriteU32Le(static_cast<std::uint32_t>(changes.size()));
    out.WriteBytes(changes);
    const std::uint32_t sum = FrameCheck(card.size, card.check, out.Bytes());
    out.WriteU32Le(sum);
    if (check != nullptr)
        *check = sum;
    return PagePadded(out);
}

namespace {

// A run of the first format: its three analysis archives' headers, always all fields.
bool DecodeRunV1(ByteReader& in, InFlight& run)
{
    run.stream = in.ReadU32Le();
    const std::uint8_t flags = in.ReadU8();
    for (int t = TARGET_STREAM; t <= TARGET_CAL; ++t) {
        ArchiveHeader header;
        header.Decode(in);
        if ((flags & (1u << t)) != 0)
            run.writes[t].emplace().before = header;
    }
    run.record.Decode(in);
    CalExtRecord calibration;
    calibration.Decode(in);
    if ((flags & 0x08) != 0)
        run.calibration = calibration;
    return (flags & 0xF0) == 0;
}

bool DecodeRun(ByteReader& in, InFlight& run, PreviousPeriods& previous, std::uint32_t version)
{
    const std::uint8_t kinds =
        WRITE_FOLD | WRITE_NEWEST | (version >= JOURNAL_VERSION_3 ? WRITE_UNREAD : 0);
    const std::uint8_t flags = in.ReadU8();
    run.record.Decode(in);
    run.stream = run.record.stream;
    if ((flags & RUN_CALIBRATION) != 0) {
        run.calibration.emplace();
        run.calibration->Decode(in);
    }
    if ((flags & 0x80) != 0)
        return false;
    for (int t = 0; t < TARGETS; ++t) {
        if ((flags & (2u << t)) == 0)
            continue;
        Write& write = run.writes[t].emplace();
        write.before.Decode(in);
        if (!IsPeriod(t)) {
            if (version < JOURNAL_VERSION_4)
                continue;
            const std::uint8_t kind = in.ReadU8();
            write.unread = kind == WRITE_UNREAD;
            if (kind != 0 && !write.unread)
                return false;
            continue;
        }
        const std::uint8_t kind = in.ReadU8();
        write.fold = (kind & WRITE_FOLD) != 0;
        write.unread = (kind & WRITE_UNREAD) != 0;
        write.period.Decode(in);
        const ArchiveRecord*& before = previous[t][run.stream % ARCHIVE_STREAMS];
        if ((kind & WRITE_NEWEST) != 0) {
            write.beforeNewest.emplace();
            write.beforeNewest->Decode(in);
        } else if (before != nullptr && !write.unread) {
            write.beforeNewest = *before;
        }
        before = &write.period;
        // A fold rewrites an entry that is there; a write that waits for its archive's state
        // records none, and every later write to that archive waits too.
        if ((kind & ~kinds) != 0 || (write.fold && !write.beforeNewest) ||
            (write.unread && (write.fold || write.beforeNewest)))
            return false;
    }
    return true;
}

// The bits of the archives that can be in use: the analysis archives of every selection, the
// period archives of the sample streams.
constexpr std::uint32_t TableBitsInUse()
{
    std::uint32_t bits = 0;
    for (int type = 0; type < ARCHIVE_TYPES; ++type)
        for (int stream = 0; stream < ARCHIVE_STREAMS; ++stream)
            if (type == ARCHIVE_ALL || (stream >= STREAM_S1 && stream <= STREAM_S4))
                bits |= 1u << (type * ARCHIVE_STREAMS + stream);
    return bits;
}

// Every record of a run names the run's stream, as the store fills it.
bool NamesItsStream(const InFlight& run)
{
    const bool sample = run.stream >= STREAM_S1 && run.stream <= STREAM_S4;
    if (run.stream < STREAM_S1 || run.stream >= ARCHIVE_STREAMS ||
        run.record.stream != run.stream || (run.writes[TARGET_CAL].has_value() && !run.calibration))
        return false;
    for (int t = TARGET_HOUR; t < TARGETS; ++t)
        if (run.writes[t] && (!sample || run.writes[t]->period.stream != run.stream))
            return false;
    return true;
}

bool DecodeClears(ByteReader& in, Clears& clears)
{
    clears.table = in.ReadU32Le();
    const std::uint8_t calibration = in.ReadU8();
    clears.calibration = calibration == 1;
    return (clears.table & ~TableBitsInUse()) == 0 && calibration <= 1;
}

// Applies the changes of one frame to the runs, numbered by numbers (a new run takes the next
// number). False when they are no changes of this program's.
bool ApplyChanges(std::span<const std::uint8_t> changes, Journal& journal,
                  std::vector<std::uint32_t>& numbers, std::uint32_t& next)
{
    ByteReader in(changes);
    while (in.Ok() && !in.AtEnd()) {
        const std::uint8_t change = in.ReadU8();
        if (change == CHANGE_CLEARS) {
            if (!DecodeClears(in, journal.clears))
                return false;
            continue;
        }
        const std::uint32_t number = in.ReadU32Le();
        const auto at = std::ranges::find(numbers, number);
        if (change == CHANGE_GONE) {
            if (at == numbers.end())
                return false;
            journal.runs.erase(journal.runs.begin() + (at - numbers.begin()));
            numbers.erase(at);
            continue;
        }
        InFlight run;
        PreviousPeriods previous{};
        if (change != CHANGE_RUN || !DecodeRun(in, run, previous, JOURNAL_VERSION) || !in.Ok() ||
            !NamesItsStream(run))
            return false;
        if (at != numbers.end()) {
            journal.runs[static_cast<std::size_t>(at - numbers.begin())] = std::move(run);
        } else if (number == next) {
            journal.runs.push_back(std::move(run));
            numbers.push_back(next++);
        } else {
            return false;
        }
    }
    return in.Ok();
}

// The length of the frame that bytes begin with, where it is there whole and its check sum holds;
// 0 where not.
std::size_t IntactFrame(std::span<const std::uint8_t> bytes)
{
    ByteReader in(bytes);
    const std::uint32_t length = in.ReadU32Le();
    if (!in.Ok() || length > FRAME_MAX || FRAME_HEAD + length + JOURNAL_CHECK > bytes.size())
        return 0;
    const std::size_t covered = FRAME_HEAD + length;
    if (ByteReader(bytes.subspan(covered)).ReadU32Le() != Crc32(bytes.first(covered)))
        return 0;
    return covered + JOURNAL_CHECK;
}

// Whether a bad tail, from a frame that is not intact to the end, is the append that a power cut
// stopped. The card writes back what was not synced in any order: it may have kept the frame's
// length and none of its bytes (zeros), a later page without the first, or a part of it. Each
// append is synced before the next is made, and a store after one that failed writes the journal
// whole, so that append is one frame, the last, and no intact frame follows it; damage to a frame
// that was synced has the frames appended after it behind it.
bool AppendCutOff(std::span<const std::uint8_t> tail)
{
    if (tail.size() > FRAME_HEAD + FRAME_MAX + JOURNAL_CHECK)
        return false;
    for (std::size_t at = 1; at + FRAME_HEAD + JOURNAL_CHECK <= tail.size(); ++at)
        if (IntactFrame(tail.subspan(at)) != 0)
            return false;
    return true;
}

// Version 6: the length of the frame at offset that bytes begin with, where it is there whole, is
// of the journal of salt and its check sum holds at its place after the check sum previous; 0
// where not. check: its check sum.
std::size_t IntactSaltedFrame(std::span<const std::uint8_t> bytes, std::uint32_t salt,
                              std::uint64_t offset, std::uint32_t previous, std::uint32_t& check)
{
    ByteReader in(bytes);
    const std::uint32_t of = in.ReadU32Le();
    const std::uint32_t length = in.ReadU32Le();
    if (!in.Ok() || of != salt || length > FRAME_MAX ||
        SALTED_FRAME_HEAD + length + JOURNAL_CHECK > bytes.size())
        return 0;
    const std::size_t covered = SALTED_FRAME_HEAD + length;
    check = FrameCheck(offset, previous, bytes.first(covered));
    if (ByteReader(bytes.subspan(covered)).ReadU32Le() != check)
        return 0;
    return covered + JOURNAL_CHECK;
}

// Version 6: whether a bad tail, from a frame on a page boundary that is not intact to the end, is
// the append that a power cut stopped. Each append is one write of one frame and its zeros to the
// end of its page, synced before the next is made, on pages that hold nothing synced; the card may
// keep of it any 512-byte sectors, its new length with zeros, 0xFF or what a removed file left
// there, and no frame of another journal checks here. A later append shows that the bad frame was
// synced, and so damaged since: a page after the first that begins with the journal's salt (a
// frame of this journal), or, where the frame's first sector holds the salt and so its length,
// bytes beyond the pages of that length.
bool SaltedAppendCutOff(std::span<const std::uint8_t> tail, std::uint32_t salt)
{
    if (tail.size() > PageUp(SALTED_FRAME_HEAD + FRAME_MAX + JOURNAL_CHECK))
        return false;
    for (std::size_t at = JOURNAL_PAGE; at + JOURNAL_SALT <= tail.size(); at += JOURNAL_PAGE)
        if (ByteReader(tail.subspan(at)).ReadU32Le() == salt)
            return false;
    ByteReader in(tail);
    const std::uint32_t of = in.ReadU32Le();
    const std::uint32_t length = in.ReadU32Le();
    return !in.Ok() || of != salt || length > FRAME_MAX ||
           tail.size() <= PageUp(SALTED_FRAME_HEAD + length + JOURNAL_CHECK);
}

// Applies the frames of version 6 that follow the journal whole (ending at whole, its check sum
// check) to the journal; false where they are damage.
bool ApplySaltedFrames(std::span<const std::uint8_t> bytes, std::size_t whole, std::uint32_t check,
                       Journal& journal, std::vector<std::uint32_t>& numbers, std::uint32_t& next)
{
    for (std::size_t at = PageUp(whole); at < bytes.size();) {
        const std::span<const std::uint8_t> rest = bytes.subspan(at);
        std::uint32_t sum = 0;
        const std::size_t size = IntactSaltedFrame(rest, journal.salt, at, check, sum);
        if (size == 0) {
            journal.leftOut = rest.size();
            return SaltedAppendCutOff(rest, journal.salt);
        }
        if (!ApplyChanges(rest.subspan(SALTED_FRAME_HEAD, size - SALTED_FRAME_HEAD - JOURNAL_CHECK),
                          journal, numbers, next))
            return false;
        check = sum;
        at += PageUp(size);
    }
    return true;
}

} // namespace

std::optional<Journal> DecodeJournal(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < JOURNAL_HEAD + JOURNAL_CHECK)
        return std::nullopt;
    ByteReader head(bytes);
    const std::uint32_t magic = head.ReadU32Le();
    const std::uint32_t version = head.ReadU32Le();
    if (magic != JOURNAL_MAGIC || version < JOURNAL_VERSION_1 || version > JOURNAL_VERSION)
        return std::nullopt;
    // Up to version 4 the check sum ends the file; from version 5 it ends the journal whole, and
    // the frames of changes follow it. The journal whole is read first, to where its runs end.
    const bool appended = version >= JOURNAL_VERSION_5;
    const bool salted = version >= JOURNAL_VERSION;
    const auto body = bytes.first(bytes.size() - JOURNAL_CHECK);
    ByteReader in(body);
    in.Skip(8);
    const std::uint32_t count = in.ReadU32Le();
    Journal journal;
    if (salted)
        journal.salt = in.ReadU32Le();
    const bool v1 = version == JOURNAL_VERSION_1;
    const std::size_t smallest = v1 ? V1_RUN_SIZE : RUN_FIXED;
    if (!in.Ok() || count > (body.size() - in.Position()) / smallest ||
        (salted && !UsableSalt(journal.salt)))
        return std::nullopt;
    if (!appended && ByteReader(bytes.last(JOURNAL_CHECK)).ReadU32Le() != Crc32(body))
        return std::nullopt;
    if (version >= JOURNAL_VERSION_4 && !DecodeClears(in, journal.clears))
        return std::nullopt;
    std::vector<InFlight>& runs = journal.runs;
    runs.resize(count);
    PreviousPeriods previous{};
    for (InFlight& run : runs)
        if (!(v1 ? DecodeRunV1(in, run) : DecodeRun(in, run, previous, version)) || !in.Ok() ||
            !NamesItsStream(run))
            return std::nullopt;
    if (!in.Ok())
        return std::nullopt;
    if (!appended)
        return in.AtEnd() ? std::optional(std::move(journal)) : std::nullopt;
    const std::size_t whole = in.Position();
    const std::uint32_t check = Crc32(bytes.first(whole));
    if (ByteReader(bytes.subspan(whole, JOURNAL_CHECK)).ReadU32Le() != check)
        return std::nullopt;
    std::vector<std::uint32_t> numbers(count);
    for (std::uint32_t i = 0; i < count; ++i)
        numbers[i] = i;
    std::uint32_t next = count;
    if (salted)
        return ApplySaltedFrames(bytes, whole + JOURNAL_CHECK, check, journal, numbers, next)
                   ? std::optional(std::move(journal))
                   : std::nullopt;
    for (std::size_t at = whole + JOURNAL_CHECK; at < bytes.size();) {
        const std::span<const std::uint8_t> rest = bytes.subspan(at);
        const std::size_t size = IntactFrame(rest);
        if (size == 0) {
            journal.leftOut = rest.size();
            return AppendCutOff(rest) ? std::optional(std::move(journal)) : std::nullopt;
        }
        if (!ApplyChanges(rest.subspan(FRAME_HEAD, size - FRAME_HEAD - JOURNAL_CHECK), journal,
                          numbers, next))
            return std::nullopt;
        at += size;
    }
    return journal;
}

std::optional<std::vector<std::uint8_t>>
ChangesTo(const JournalOnCard& card, std::vector<InFlight>& runs, const Clears& clears)
{
    ByteWriter out;
    std::size_t at = 0; // the runs on the card before at are settled
    std::uint32_t next = card.next;
    const auto gone = [&](std::size_t until) {
        for (; at < until; ++at) {
            out.WriteU8(CHANGE_GONE);
            out.WriteU32Le(card.runs[at].first);
        }
    };
    for (InFlight& run : runs) {
        const std::vector<std::uint8_t> alone = RunAlone(run);
        if (run.number == NO_RUN_NUMBER || run.number >= card.next) {
            run.number = next++;
        } else {
            const auto found =
                std::find_if(card.runs.begin() + static_cast<std::ptrdiff_t>(at), card.runs.end(),
                             [&](const auto& held) { return held.first == run.number; });
            if (found == card.runs.end())
                return std::nullopt;
            gone(static_cast<std::size_t>(found - card.runs.begin()));
            ++at;
            if (found->second == alone)
                continue;
        }
        out.WriteU8(CHANGE_RUN);
        out.WriteU32Le(run.number);
        out.WriteBytes(alone);
    }
    gone(card.runs.size());
    if (clears.table != card.clears.table || clears.calibration != card.clears.calibration) {
        out.WriteU8(CHANGE_CLEARS);
        out.WriteU32Le(clears.table);
        out.WriteU8(clears.calibration ? 1 : 0);
    }
    return out.Take();
}

} // namespace StoreJournalFormat

using namespace StoreJournalFormat;

std::optional<std::vector<std::uint8_t>> ReencodeStoreJournal(std::span<const std::uint8_t> bytes)
{
    const std::optional<Journal> journal = DecodeJournal(bytes);
    if (!journal)
        return std::nullopt;
    return EncodeJournal(journal->runs, journal->clears,
                         UsableSalt(journal->salt) ? journal->salt : FIXED_SALT);
}

std::vector<std::uint8_t> SealStoreJournal(std::span<const std::uint8_t> body, std::uint32_t count,
                                           std::uint32_t version,
                                           std::span<const std::span<const std::uint8_t>> changes)
{
    version = version == 0 ? JOURNAL_VERSION : version;
    ByteWriter out(JOURNAL_HEAD + JOURNAL_SALT + body.size() + JOURNAL_CHECK);
    out.WriteU32Le(JOURNAL_MAGIC);
    out.WriteU32Le(version);
    out.WriteU32Le(count);
    if (version >= JOURNAL_VERSION)
        out.WriteU32Le(FIXED_SALT);
    out.WriteBytes(body);
    JournalOnCard card;
    card.salt = FIXED_SALT;
    card.check = Crc32(out.Bytes());
    out.WriteU32Le(card.check);
    if (version < JOURNAL_VERSION_5)
        return out.Take();
    if (version < JOURNAL_VERSION) {
        // Version 5: each frame its length, the changes and a check sum over both.
        for (const std::span<const std::uint8_t> changes : changes) {
            ByteWriter frame(FRAME_HEAD + changes.size());
            frame.WriteU32Le(static_cast<std::uint32_t>(changes.size()));
            frame.WriteBytes(changes);
            out.WriteBytes(frame.Bytes());
            out.WriteU32Le(Crc32(frame.Bytes()));
        }
        return out.Take();
    }
    std::vector<std::uint8_t> bytes = PagePadded(out);
    for (const std::span<const std::uint8_t> frame : changes) {
        card.size = bytes.size();
        const std::vector<std::uint8_t> sealed = SealFrame(frame, card, &card.check);
        bytes.insert(bytes.end(), sealed.begin(), sealed.end());
    }
    return bytes;
}
