// The journal's byte format as a start reads it: the frames appended after the journal whole,
// the last of them torn by a power cut in each way the card may leave it, and damage.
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
// appends with that many new runs. frames: where each frame begins.
struct Written {
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> frames;
    std::vector<std::int64_t> times; // of the runs, in their order
};

Written WriteJournal(std::initializer_list<int> appends)
{
    std::vector<InFlight> runs = {RunAt(T0)};
    runs[0].number = 0;
    Written w{EncodeJournal(runs, {}), {}, {T0}};
    for (const int n : appends) {
        JournalOnCard card;
        card.appendable = true;
        for (const InFlight& run : runs) {
            card.runs.emplace_back(run.number, RunAlone(run));
            card.next = std::max(card.next, run.number + 1);
        }
        for (int i = 0; i < n; ++i) {
            w.times.push_back(T0 + 60 * static_cast<std::int64_t>(w.times.size()));
            runs.push_back(RunAt(w.times.back()));
        }
        const std::optional<std::vector<std::uint8_t>> changes = ChangesTo(card, runs, {});
        EXPECT_TRUE(changes.has_value());
        const std::vector<std::uint8_t> frame = SealFrame(*changes);
        w.frames.push_back(w.bytes.size());
        w.bytes.insert(w.bytes.end(), frame.begin(), frame.end());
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

// The journal whole, a frame of one run, then a frame of eight that crosses a page boundary: the
// last frame is torn in each way a power cut during its append leaves it (the card keeping of it
// any pages, or its length without its data), and is left out with every run before it read. A
// bad frame that an intact one follows is damage, and so is a tail longer than one append.
TEST(StoreJournalFormat, ATornLastFrameIsLeftOutAndAFrameDamagedBeforeAnIntactOneIsDamage)
{
    const Written w = WriteJournal({1, 8});
    const std::size_t last = w.frames.back();
    const std::size_t end = w.bytes.size();
    const std::size_t boundary = (last / PAGE + 1) * PAGE;
    ASSERT_LT(boundary, end) << "the last frame does not cross a page boundary";
    const std::vector<std::int64_t> all = w.times;
    const std::vector<std::int64_t> before(all.begin(), all.end() - 8);
    const auto zero = [](std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to) {
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                  bytes.begin() + static_cast<std::ptrdiff_t>(to), 0);
    };
    const struct {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> tear;
        std::optional<std::vector<std::int64_t>> read; // nothing: damage
    } cases[] = {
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = w.bytes;
        c.tear(bytes);
        const std::optional<Journal> journal = DecodeJournal(bytes);
        EXPECT_EQ(journal.has_value(), c.read.has_value());
        if (journal && c.read) {
            EXPECT_EQ(TimesOf(*journal), *c.read);
        }
    }
}

} // namespace
