#include "results/CRingArchive.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <random>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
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
    void* shared = mmap(nullptr, sizeof(std::atomic<std::int64_t>), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* acknowledged = new (shared) std::atomic<std::int64_t>(0);
    std::mt19937 random(12345);

    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        acknowledged->store(-1);
        std::int64_t before = 0;
        {
            CRingArchive<ArchiveRecord> archive;
            ASSERT_TRUE(archive.Open(0, path, CAP));
            if (archive.Count() > 0)
                before = archive.EntryTime(archive.Count() - 1);
        }
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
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
                acknowledged->store(t);
            }
        }
        // Wait until the child has started appending, then a random while longer.
        while (acknowledged->load() < 0)
            std::this_thread::yield();
        usleep(std::uniform_int_distribution<int>(0, 3000)(random));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself with " << status;
        std::int64_t last = acknowledged->load();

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
    munmap(shared, sizeof(std::atomic<std::int64_t>));
}

} // namespace
