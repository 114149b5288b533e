#include "core/CDataLock.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarFiles.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <random>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr char CLASSES[] = "EZBNP";

// The fill byte of save round g; never 0, so a zeroed block is never taken for a round.
std::uint8_t Fill(std::int64_t g)
{
    return static_cast<std::uint8_t>(g % 251 + 1);
}

// The block of a class filled with one byte, as it loads: every text's 21st unit is 0.
std::vector<unsigned char> Expected(char cls, std::uint8_t fill)
{
    std::vector<unsigned char> block(VarBlock(cls).size(), fill);
    for (const VarDescriptor& var : GetVarList()) {
        if (var.classLetter == cls && (var.typeLetter == 'S' || var.typeLetter == 'C')) {
            block[static_cast<std::size_t>(var.BlockOffset()) + VAR_TEXT_STORAGE - 2] = 0;
            block[static_cast<std::size_t>(var.BlockOffset()) + VAR_TEXT_STORAGE - 1] = 0;
        }
    }
    return block;
}

// A child process fills every block with the byte of its round and saves all five classes, round
// after round, publishing each round whose saves all returned; it is killed at a random moment.
// Every class must then load directly (no failure, no migration) with the values of the last
// acknowledged round or of the round in progress.
TEST(VarFilesCrash, SigkillWhileSavingLeavesTheOldOrTheNewFileOfEveryClass)
{
    TempDevice dev;
    ResetAllVarsToDefault();
    LoadAllVariables();
    void* shared = mmap(nullptr, sizeof(std::atomic<std::int64_t>), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* acknowledged = new (shared) std::atomic<std::int64_t>(0);
    std::mt19937 random(4711);
    std::int64_t round = 0;

    for (int kill = 0; kill < 50; ++kill) {
        SCOPED_TRACE(kill);
        acknowledged->store(-1);
        const std::int64_t first = round + 1;
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (std::int64_t g = first;; ++g) {
                {
                    CDataLock lock;
                    for (const char* c = CLASSES; *c; ++c) {
                        auto block = VarBlock(*c);
                        std::memset(block.data(), Fill(g), block.size());
                    }
                }
                for (const char* c = CLASSES; *c; ++c) {
                    if (!SaveVarClass(*c))
                        _exit(3);
                }
                acknowledged->store(g);
            }
        }
        while (acknowledged->load() < 0)
            std::this_thread::yield();
        usleep(std::uniform_int_distribution<int>(0, 20000)(random));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself with " << status;
        const std::int64_t last = acknowledged->load();
        ASSERT_GE(last, first);

        for (const char* c = CLASSES; *c; ++c) {
            SCOPED_TRACE(*c);
            bool needsSave = true;
            ASSERT_TRUE(LoadVarClass(*c, needsSave));
            ASSERT_FALSE(needsSave);
            const auto block = VarBlock(*c);
            const std::vector<unsigned char> loaded(block.begin(), block.end());
            ASSERT_TRUE(loaded == Expected(*c, Fill(last)) ||
                        loaded == Expected(*c, Fill(last + 1)))
                << "first byte " << int(loaded[0]) << ", acknowledged round " << last;
        }
        round = last + 1;
    }
    munmap(shared, sizeof(std::atomic<std::int64_t>));
}

} // namespace
