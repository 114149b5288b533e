#include "dsfg/archive/DsfgGroupFile.h"
#include "tests/results/KilledWriter.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <unistd.h>

namespace {

constexpr std::uint32_t CAP = 29;

DsfgArchiveRecord Rec(std::uint32_t ordinal)
{
    DsfgArchiveRecord r;
    r.time = 1000 + ordinal;
    for (int c = 0; c < DSFG_CHANNELS; ++c)
        r.channels[c] = {'U', static_cast<std::uint8_t>(c), ordinal * 100 + c};
    return r;
}

// A child process writes records into a group and publishes the ordinal of every write that
// returned; it is killed at a random moment, again and again. Each set-up afterwards keeps the
// file and holds every acknowledged record, each at its ordinal.
TEST(DsfgArchiveCrash, SigkillDuringWritesLosesNoAcknowledgedRecord)
{
    TempDevice dev;
    const std::filesystem::path path = dev.Root() / "AG15_S1.DAT";
    KilledWriter writer(4711);
    std::int64_t newest = 0;

    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        auto write = [&](std::atomic<std::int64_t>& acknowledged) {
            DsfgGroupFile file;
            if (file.Setup(path, CAP, 0) == FixedFileOpen::Failed)
                _exit(2);
            for (;;) {
                if (!file.Append(Rec(file.Header().newest + 1)))
                    _exit(3);
                acknowledged.store(file.Header().newest);
            }
        };
        std::int64_t last = 0;
        ASSERT_NO_FATAL_FAILURE(writer.Run(write, 3000, last));

        DsfgGroupFile file;
        ASSERT_EQ(file.Setup(path, CAP, 0), FixedFileOpen::Verified);
        ASSERT_FALSE(std::filesystem::exists(path.string() + ".bak"));
        ASSERT_EQ(std::filesystem::file_size(path), DsfgArchiveFileLength(CAP));
        const DsfgArchiveHeader& h = file.Header();
        ASSERT_TRUE(h.newest == last || h.newest == last + 1) << h.newest << " vs " << last;
        ASSERT_EQ(h.count, std::min<std::uint32_t>(CAP, h.newest));
        for (std::int64_t o = h.FirstOrdinal(); o <= h.newest; ++o) {
            std::array<std::uint8_t, DSFG_RECORD_SIZE> bytes{};
            ASSERT_TRUE(file.ReadSlot(static_cast<std::uint32_t>(h.SlotOf(o)), bytes));
            ByteReader in(bytes);
            DsfgArchiveRecord r;
            r.Decode(in);
            ASSERT_EQ(r, Rec(static_cast<std::uint32_t>(o))) << o;
        }
        newest = h.newest;
    }
    // Every round adds at least one record: the ring went round more than twice.
    EXPECT_GE(newest, 60);
}

} // namespace
