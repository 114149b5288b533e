#pragma once

#include "results/ArchiveRecords.h"
#include "results/ArchiveSet.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

// The byte format of the store's journal ("inflight.dat", StoreJournal.h): the runs in flight with
// the writes each still has to make, and the clears not yet on the card. Versions 1 to 4 are one
// whole journal ending with its check sum; from version 5 the journal whole is followed by frames
// of changes, each appended by one recording. From version 6 the journal whole carries a salt, new
// at each whole write, every frame begins on a page of its own and its check sum runs on from the
// one before over the salt and the frame's place, so that a frame a removed journal left in the
// same clusters never checks, and an append never rewrites a page that holds synced frames.
// Reading takes every version the program wrote; writing makes the present one. No file access
// here: bytes in, bytes out.
namespace StoreJournalFormat {

// A card that stays unwritable keeps every run in flight; a new run that writes to an archive
// holding this many writes in flight is not taken (and said so), so that neither memory nor the
// journal grows without end, while the runs whose archives work are still stored. The runs taken
// stay as they were planned: none is given up, so none is planned again. It bounds what a journal
// may hold, and so the length read.
inline constexpr std::size_t MAX_IN_FLIGHT = 1000;
// A frame of changes holds at most this much; the journal is written whole again where the changes
// would be larger, once those appended outgrow twice the whole journal (and APPENDED_MIN), and
// after a recording that failed.
inline constexpr std::size_t FRAME_MAX = 64 * 1024;
inline constexpr std::size_t APPENDED_MIN = 64 * 1024;
inline constexpr std::uint32_t NO_RUN_NUMBER = 0xFFFFFFFF;

// The archives a run writes, in the order a pass settles them.
enum Target : int {
    TARGET_STREAM,
    TARGET_ALL,
    TARGET_CAL,
    TARGET_HOUR,
    TARGET_DAY,
    TARGET_MONTH,
    TARGETS
};

inline bool IsPeriod(int target)
{
    return target >= TARGET_HOUR;
}

// Whether the target's archive is the run's stream's own one.
inline bool OfStream(int target)
{
    return target == TARGET_STREAM || IsPeriod(target);
}

// A run's write to one archive, still to land.
struct Write {
    // The archive's header just before the write.
    ArchiveHeader before;
    // Period archives: the newest entry just before the write (none: the archive is empty), the
    // record as it will be written, and whether it rewrites the newest entry or is appended.
    std::optional<ArchiveRecord> beforeNewest;
    ArchiveRecord period;
    bool fold = false;
    // A write whose archive's state was not known when it was stored (the archive, or the journal
    // at the start, could not be read): before, and for a period write beforeNewest, fold and
    // period (all but its time, the period's start), are planned once it can be read.
    bool unread = false;

    ArchiveHeader HeaderAfter() const { return fold ? before : before.Advanced(); }
    // The slot the write goes to.
    std::uint32_t Slot() const { return HeaderAfter().newest; }
};

// A run in flight: its records and the writes it still has to make.
struct InFlight {
    // The run's number in the journal on the card (NO_RUN_NUMBER: none yet).
    std::uint32_t number = NO_RUN_NUMBER;
    std::uint32_t stream = 0;
    ArchiveRecord record;
    std::optional<CalExtRecord> calibration;
    // Per target the write still to make; none once it landed (or there is none).
    std::array<std::optional<Write>, TARGETS> writes;

    // Whether the run still has its write to make to target (for an archive of one stream: to
    // that of ofStream).
    bool PendingTo(Target target, std::uint32_t ofStream) const
    {
        return writes[target].has_value() && (!OfStream(target) || stream == ofStream);
    }

    bool Complete() const
    {
        for (const auto& write : writes)
            if (write)
                return false;
        return true;
    }
};

inline constexpr std::size_t JOURNAL_HEAD = 12; // magic, version, count
// From version 4: the archives' bits, the calibration's.
inline constexpr std::size_t JOURNAL_CLEARS = 5;
inline constexpr std::size_t JOURNAL_CHECK = 4; // CRC-32 over everything before it
inline constexpr std::size_t JOURNAL_SALT = 4;  // from version 6, after the count
inline constexpr std::size_t FRAME_HEAD = 4;    // a frame's length (version 5)
// From version 6: the journal's salt and the frame's length.
inline constexpr std::size_t SALTED_FRAME_HEAD = JOURNAL_SALT + FRAME_HEAD;
// From version 6 the journal whole and each frame end with zeros to the next multiple of this, so
// that each append begins on a page of its own: a card that writes back a page at a time, or
// tears a write of one, cannot damage with it what an earlier sync made durable.
inline constexpr std::size_t JOURNAL_PAGE = 4096;

constexpr std::size_t PageUp(std::size_t size)
{
    return (size + JOURNAL_PAGE - 1) / JOURNAL_PAGE * JOURNAL_PAGE;
}

// The sizes of a run's parts in the journal.
inline constexpr std::size_t RUN_FIXED = 1 + ArchiveRecord::SIZE;
inline constexpr std::size_t PERIOD_WRITE_MAX = ArchiveHeader::SIZE + 1 + 2 * ArchiveRecord::SIZE;
inline constexpr std::size_t RUN_MAX =
    RUN_FIXED + CalExtRecord::SIZE + 3 * ArchiveHeader::SIZE + 3 * PERIOD_WRITE_MAX;
inline constexpr std::size_t V1_RUN_SIZE =
    4 + 1 + 3 * ArchiveHeader::SIZE + ArchiveRecord::SIZE + CalExtRecord::SIZE;
// Each run in flight keeps a write to one of the 21 archives at least (the seven streams' and all
// streams' analysis archives, four streams' three period archives, the calibration archive), and
// none of them more than the cap's.
inline constexpr std::size_t RUNS_IN_FLIGHT_MAX = (ARCHIVE_STREAMS + 3 * 4 + 1) * MAX_IN_FLIGHT;
inline constexpr std::size_t WHOLE_MAX =
    JOURNAL_HEAD + JOURNAL_CLEARS + (RUNS_IN_FLIGHT_MAX + 1) * (RUN_MAX + 3) + JOURNAL_CHECK;
// The longest journal file a start reads: every run the cap allows, written whole, and the
// changes appended to it, each on its pages.
inline constexpr std::size_t JOURNAL_MAX =
    3 * PageUp(WHOLE_MAX) + APPENDED_MIN + PageUp(SALTED_FRAME_HEAD + FRAME_MAX + JOURNAL_CHECK);

// The archives whose clear is recorded and not yet on the card, a bit per archive of the table
// (its type * ARCHIVE_STREAMS + its stream) and the calibration archive's. No write in flight to
// such an archive comes before its clear: the clear took those with it.
struct Clears {
    std::uint32_t table = 0;
    bool calibration = false;

    bool Any() const { return table != 0 || calibration; }
};

// What a journal holds: the runs in flight in their order, and the clears not yet on the card.
struct Journal {
    std::vector<InFlight> runs;
    Clears clears;
    std::uint32_t salt = 0; // from version 6
    // The bytes at the end left out as an append that a power cut stopped (none: 0).
    std::size_t leftOut = 0;
};

// What the journal on the card holds, while it can take frames of changes: the numbers of its runs
// with each run as a change carries it, the clears, the file's length, and how much of it the
// frames appended take.
struct JournalOnCard {
    bool appendable = false; // false: the file is not known to be so (written whole next time)
    std::uint64_t size = 0;
    std::uint64_t whole = 0; // the journal whole at its start
    std::uint32_t next = 0;  // the number the next new run takes
    std::uint32_t salt = 0;  // of the journal whole
    std::uint32_t check = 0; // the check sum of the last frame, or of the journal whole
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> runs;
    Clears clears;
};

// Two records byte for byte, so that a value that is no number still compares equal to itself.
bool Same(const std::optional<ArchiveRecord>& a, const std::optional<ArchiveRecord>& b);

// Whether salt can tie a journal's frames to it: neither the zeros nor the 0xFF bytes that a card
// shows where a file grew without its data.
constexpr bool UsableSalt(std::uint32_t salt)
{
    return salt != 0 && salt != 0xFFFFFFFF;
}

// The present version's journal whole of runs and clears, tied to salt (UsableSalt; a new one at
// each whole write), with zeros to the end of its page. check: its check sum, which the first frame
// appended runs on from.
std::vector<std::uint8_t> EncodeJournal(const std::vector<InFlight>& runs, const Clears& clears,
                                        std::uint32_t salt, std::uint32_t* check = nullptr);
// The run on its own, as a change carries it: every record it holds written out.
std::vector<std::uint8_t> RunAlone(const InFlight& run);
// One frame of changes appended to the journal on the card, at its end (card.size, on a page
// boundary): the journal's salt, its length, the changes and a check sum over the salt, the
// frame's offset, card.check (of the frame before) and every byte of the frame before it; then
// zeros to the end of its last page. check: its check sum, which the next frame runs on from.
std::vector<std::uint8_t> SealFrame(std::span<const std::uint8_t> changes,
                                    const JournalOnCard& card, std::uint32_t* check = nullptr);
// The changes that bring the journal on the card to runs and clears, numbering the new runs;
// nothing when they cannot be told as changes (the runs are in another order than on the card).
std::optional<std::vector<std::uint8_t>>
ChangesTo(const JournalOnCard& card, std::vector<InFlight>& runs, const Clears& clears);

// The journal that bytes hold, of any version the program wrote; nothing when they are no
// journal of this program's (damage, or a newer version). After the journal whole, a bad tail
// that no intact frame follows, and that is no longer than one frame, is the append that a power
// cut stopped before its sync: it was never recorded, and is left out (Journal::leftOut), every
// frame before it read. A bad frame that an intact frame follows is damage. From version 6 a frame
// is intact only at its own place in its own journal (its salt, its offset, the frame before it),
// and a bad tail is left out only where it lies on the pages of one append: a page after its first
// that begins with the journal's salt, or bytes beyond the end its length gives where its salt is
// there, show a later append, so that the bad frame was synced and is damage.
std::optional<Journal> DecodeJournal(std::span<const std::uint8_t> bytes);

} // namespace StoreJournalFormat

// The journal's file format, for its fuzz target: the journal that bytes hold, encoded again;
// nothing when bytes are no whole journal (a wrong length, check sum or field).
std::optional<std::vector<std::uint8_t>> ReencodeStoreJournal(std::span<const std::uint8_t> bytes);
// The bytes of a journal with a correct check sum around body (what follows the count: from
// version 4 the clears, then the runs), for the fuzz target; version 0 takes the present one. From
// version 5 each of changes follows as a frame of changes appended, with its length and check sum
// (each change a byte of its kind, 1 a run's number and the run, 2 the number of a run gone, 3 the
// clears); from version 6 the journal takes a fixed salt, and each frame its place.
std::vector<std::uint8_t>
SealStoreJournal(std::span<const std::uint8_t> body, std::uint32_t count, std::uint32_t version = 0,
                 std::span<const std::span<const std::uint8_t>> changes = {});
