// The journal's byte format as a start reads it: the frames appended after the journal whole,
// the last of them torn by a power cut in each way the card may leave it, and damage, in the
// present format and the one before it.
#include "results/StoreJournalFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace {

using namespace StoreJournalFormat;

constexpr std::int64_t T0 = 1718870400;
constexpr std::size_t PAGE = 4096;

// A run of stream 1 in flight to its analysis archive, the archive of all streams and its hour
// record, stamped t.
InFlight RunAt(std::int64_t t)
{
    InFlight run;
    run.stream = 1;
    run.record.time = t;
    run.record.stream = 1;
    run.record.Ho = 40.0f + static_cast<float>(t % 97) / 7.0f;
    run.writes[TARGET_STREAM].emplace();
    run.writes[TARGET_ALL].emplace();
    Write& hour = run.writes[TARGET_HOUR].emplace();
    hour.period = run.record;
    hour.period.time = t - t % 3600;
    return run;
}

// The journal as the store writes it: its first run whole, then one frame appended per entry of
// appends with that many new runs, tied to salt. frames: where each frame begins; changes: what
// each holds.
struct Written {
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> frames;
    std::vector<std::int64_t> times; // of the runs, in their order
    std::vector<std::vector<std::uint8_t>> changes;
    std::vector<std::uint8_t> body; // the journal whole after its count (clears and first run)
};

Written WriteJournal(std::initializer_list<int> appends, std::uint32_t salt = 0x1234ABCD,
                     std::int64_t t0 = T0)
{
    std::vector<InFlight> runs = {RunAt(t0)};
    runs[0].number = 0;
    std::uint32_t check = 0;
    Written w{EncodeJournal(runs, {}, salt, &check), {}, {t0}, {}, {0, 0, 0, 0, 0}};
    const std::vector<std::uint8_t> first = RunAlone(runs[0]);
    w.body.insert(w.body.end(), first.begin(), first.end());
    for (const int n : appends) {
        JournalOnCard card;
        card.appendable = true;
        card.salt = salt;
        card.size = w.bytes.size();
        card.check = check;
        for (const InFlight& run : runs) {
            card.runs.emplace_back(run.number, RunAlone(run));
            card.next = std::max(card.next, run.number + 1);
        }
        for (int i = 0; i < n; ++i) {
            w.times.push_back(t0 + 60 * static_cast<std::int64_t>(w.times.size()));
            runs.push_back(RunAt(w.times.back()));
        }
        const std::optional<std::vector<std::uint8_t>> changes = ChangesTo(card, runs, {});
        EXPECT_TRUE(changes.has_value());
        const std::vector<std::uint8_t> frame = SealFrame(*changes, card, &check);
        w.frames.push_back(w.bytes.size());
        w.changes.push_back(*changes);
        w.bytes.insert(w.bytes.end(), frame.begin(), frame.end());
    }
    return w;
}

// The same journal in the format before frames were tied to their journal and place: each frame
// its length, its changes and a check sum over both, right after the one before.
Written WriteJournalV5(std::initializer_list<int> appends)
{
    Written w = WriteJournal(appends);
    std::vector<std::span<const std::uint8_t>> changes(w.changes.begin(), w.changes.end());
    w.bytes = SealStoreJournal(w.body, 1, 5, changes);
    std::size_t at = w.bytes.size();
    for (std::size_t i = w.changes.size(); i-- > 0;) {
        at -= FRAME_HEAD + w.changes[i].size() + JOURNAL_CHECK;
        w.frames[i] = at;
    }
    return w;
}

std::vector<std::int64_t> TimesOf(const Journal& journal)
{
    std::vector<std::int64_t> times;
    for (const InFlight& run : journal.runs)
        times.push_back(run.record.time);
    return times;
}

void Fill(std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to, std::uint8_t value)
{
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(from),
              bytes.begin() + static_cast<std::ptrdiff_t>(to), value);
}

struct Tear {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> tear;
    std::optional<std::vector<std::int64_t>> read; // nothing: damage
};

// Each case's journal decodes to the runs it gives, or is damage; a journal read without its last
// frame tells how many bytes it left out.
void ExpectRead(const Written& w, std::span<const Tear> cases)
{
    for (const Tear& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = w.bytes;
        c.tear(bytes);
        const std::optional<Journal> journal = DecodeJournal(bytes);
        EXPECT_EQ(journal.has_value(), c.read.has_value());
        if (journal && c.read) {
            EXPECT_EQ(TimesOf(*journal), *c.read);
            EXPECT_EQ(journal->leftOut, *c.read == w.times ? 0 : bytes.size() - w.frames.back());
        }
    }
}

// The journal whole, a frame of one run, then a frame of eight that crosses a page boundary, in the
// format before frames were tied to their journal: the last frame is torn in each way a power cut
// during its append leaves it (the card keeping of it any pages, or its length without its data),
// and is left out with every run before it read. A bad frame that an intact one follows is
// damage, and so is a tail longer than one append.
TEST(StoreJournalFormat, ATornLastFrameOfTheFormerFormatIsLeftOutAndDamageBeforeItIsDamage)
{
    const Written w = WriteJournalV5({1, 8});
    const std::size_t last = w.frames.back();
    const std::size_t end = w.bytes.size();
    const std::size_t boundary = (last / PAGE + 1) * PAGE;
    ASSERT_LT(boundary, end) << "the last frame does not cross a page boundary";
    const std::vector<std::int64_t> all = w.times;
    const std::vector<std::int64_t> before(all.begin(), all.end() - 8);
    const auto zero = [](std::vector<std::uint8_t>& b, std::size_t from, std::size_t to) {
        Fill(b, from, to, 0);
    };
    const Tear cases[] = {
        {"as written", [](auto&) {}, all},
        {"the last frame cut off within its first page", [&](auto& b) { b.resize(last + 100); },
         before},
        {"the last frame cut off after its first page", [&](auto& b) { b.resize(boundary + 1); },
         before},
        {"the last frame's length kept without its data", [&](auto& b) { zero(b, last, end); },
         before},
        {"the last frame's first page lost, a later one kept",
         [&](auto& b) { zero(b, last, boundary); }, before},
        {"the last frame's later page lost", [&](auto& b) { zero(b, boundary, end); }, before},
        {"a byte of the last frame changed", [&](auto& b) { b[end - 10] ^= 0x01; }, before},
        {"the frame before the last damaged", [&](auto& b) { b[w.frames[0] + 9] ^= 0x01; },
         std::nullopt},
        {"the frame before the last zeros", [&](auto& b) { zero(b, w.frames[0], last); },
         std::nullopt},
        {"the frame before the last lost its length",
         [&](auto& b) { zero(b, w.frames[0], w.frames[0] + 4); }, std::nullopt},
        {"zeros longer than one frame after the last",
         [&](auto& b) { b.resize(end + FRAME_HEAD + FRAME_MAX + JOURNAL_CHECK + 1); },
         std::nullopt},
    };
    ExpectRead(w, cases);
}

// The present format: the journal whole and each frame on pages of their own, the last frame (of
// eight runs, across a page boundary) torn in each way a FAT card leaves an append cut by a power
// cut: cut off, its new length with zeros, 0xFF, or the bytes a removed journal of the same shape
// left in those clusters (its frames at the same offsets, checked with their own salt), any
// 512-byte sectors of it kept. It is left out, every run before it read. A bad frame is damage
// where a later append shows it was synced: a frame of this journal on a later page, or bytes past
// the pages its length gives.
TEST(StoreJournalFormat, ATornLastFrameIsLeftOutAndNoFrameOfAnotherJournalChecks)
{
    const Written w = WriteJournal({1, 8});
    // A journal removed before, of the same shape: other runs, written at the same offsets.
    const Written removed = WriteJournal({1, 8}, 0x0BADCAFE, T0 + 7200);
    ASSERT_EQ(removed.frames, w.frames);
    const std::size_t last = w.frames.back();
    const std::size_t end = w.bytes.size();
    ASSERT_EQ(last % PAGE, 0u);
    ASSERT_EQ(end, last + 2 * PAGE) << "the last frame does not take two pages";
    const std::vector<std::int64_t> all = w.times;
    const std::vector<std::int64_t> before(all.begin(), all.end() - 8);
    const auto zero = [](std::vector<std::uint8_t>& b, std::size_t from, std::size_t to) {
        Fill(b, from, to, 0);
    };
    const auto stale = [&](std::vector<std::uint8_t>& b, std::size_t from, std::size_t to) {
        std::copy(removed.bytes.begin() + static_cast<std::ptrdiff_t>(from),
                  removed.bytes.begin() + static_cast<std::ptrdiff_t>(to),
                  b.begin() + static_cast<std::ptrdiff_t>(from));
    };
    const Tear cases[] = {
        {"as written", [](auto&) {}, all},
        {"the last frame cut off within its first sector", [&](auto& b) { b.resize(last + 100); },
         before},
        {"the last frame cut off after its first page", [&](auto& b) { b.resize(last + PAGE + 1); },
         before},
        {"the last frame's length kept with zeros", [&](auto& b) { zero(b, last, end); }, before},
        {"the last frame's length kept with 0xFF", [&](auto& b) { Fill(b, last, end, 0xFF); },
         before},
        {"the last frame's first sector kept, the rest zeros",
         [&](auto& b) { zero(b, last + 512, end); }, before},
        {"the last frame's first sector lost, the rest kept",
         [&](auto& b) { zero(b, last, last + 512); }, before},
        {"the last frame's later page lost", [&](auto& b) { zero(b, last + PAGE, end); }, before},
        {"a byte of the last frame changed", [&](auto& b) { b[last + 100] ^= 0x01; }, before},
        {"the removed journal's frame in the last frame's clusters",
         [&](auto& b) { stale(b, last, end); }, before},
        {"the removed journal's frame, the last frame's first sector kept",
         [&](auto& b) { stale(b, last + 512, end); }, before},
        {"the removed journal's frame, the last frame's later page kept",
         [&](auto& b) { stale(b, last, last + PAGE); }, before},
        {"the removed journal's frame and more of its bytes after it",
         [&](auto& b) {
             stale(b, last, end);
             b.insert(b.end(), removed.bytes.begin(), removed.bytes.begin() + PAGE);
         },
         before},
        {"the frame before the last damaged", [&](auto& b) { b[w.frames[0] + 9] ^= 0x01; },
         std::nullopt},
        {"the frame before the last zeros", [&](auto& b) { zero(b, w.frames[0], last); },
         std::nullopt},
        {"the frame before the last lost its first sector",
         [&](auto& b) { zero(b, w.frames[0], w.frames[0] + 512); }, std::nullopt},
        {"the frame before the last damaged, the last torn to zeros",
         [&](auto& b) {
             b[w.frames[0] + 9] ^= 0x01;
             zero(b, last, end);
         },
         std::nullopt},
        {"the frame before the last replaced by the removed journal's",
         [&](auto& b) { stale(b, w.frames[0], last); }, std::nullopt},
        {"zeros longer than one append after the last",
         [&](auto& b) {
             b.resize(end + PageUp(SALTED_FRAME_HEAD + FRAME_MAX + JOURNAL_CHECK) + 1);
         },
         std::nullopt},
    };
    ExpectRead(w, cases);
}

} // namespace
