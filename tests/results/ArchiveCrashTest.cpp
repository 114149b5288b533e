#include "results/CRingArchive.h"
#include "tests/results/KilledWriter.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <unistd.h>

namespace {

constexpr std::uint32_t CAP = 37;

// A child process appends records with consecutive times and publishes the time of every append
// that returned; it is killed at a random moment. Afterwards the archive must open without being
// replaced and hold every acknowledged record, in order.
TEST(ArchiveCrash, SigkillDuringAppendsLosesNoAcknowledgedRecord)
{
    TempDevice dev;
    const std::filesystem::path path = dev.Root() / "crash.dat";
    KilledWriter writer(12345);

    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        std::int64_t before = 0;
        {
            CRingArchive<ArchiveRecord> archive;
            ASSERT_TRUE(archive.Open(0, path, CAP));
            if (archive.Count() > 0)
                before = archive.EntryTime(archive.Count() - 1);
        }
        std::int64_t last = 0;
        auto append = [&](std::atomic<std::int64_t>& acknowledged) {
            CRingArchive<ArchiveRecord> archive;
            if (!archive.Open(0, path, CAP))
                _exit(2);
            ArchiveRecord record;
            record.stream = 1;
            for (std::int64_t t = before + 1;; ++t) {
                record.time = t;
                record.Ho = static_cast<float>(t);
                if (!archive.Append(record))
                    _exit(3);
                acknowledged.store(t);
            }
        };
        ASSERT_NO_FATAL_FAILURE(writer.Run(append, 3000, last));

        CRingArchive<ArchiveRecord> archive;
        ASSERT_TRUE(archive.Open(0, path, CAP));
        ASSERT_FALSE(std::filesystem::exists(path.string() + ".bak"));
        std::uint32_t n = archive.Count();
        ASSERT_GT(n, 0u);
        std::int64_t newest = archive.EntryTime(n - 1);
        // Every acknowledged record is there; at most the one being written when the kill came
        // is there as well.
        ASSERT_TRUE(newest == last || newest == last + 1) << newest << " vs " << last;
        ASSERT_EQ(n, std::min<std::int64_t>(CAP, newest));
        for (std::uint32_t i = 0; i < n; ++i) {
            ArchiveRecord r;
            ASSERT_EQ(archive.Read(r, i), i);
            ASSERT_EQ(r.time, newest - n + 1 + i);
            ASSERT_EQ(r.Ho, static_cast<float>(r.time));
        }
    }
}

} // namespace
