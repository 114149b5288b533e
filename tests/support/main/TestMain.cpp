// The main of every test program: widget tests run on the offscreen platform, and the host's
// locale must not change number formatting.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <sys/single_threaded.h>

namespace {

// The ThreadSanitizer build makes only the programs named in GC_THREADED_SUITES. ctest names
// every other program of the folders it can make in GC_UNTHREADED_SUITE, and such a program
// fails when it has started a thread, so one cannot be left out of that build unnoticed.
// glibc clears __libc_single_threaded at the first thread and never sets it again, so a thread
// that has already been joined still counts.
int CheckStayedSingleThreaded(int result)
{
    const char* suite = std::getenv("GC_UNTHREADED_SUITE");
    if (suite == nullptr || __libc_single_threaded)
        return result;
    std::fprintf(stderr,
                 "%s started a thread, but it is not in GC_THREADED_SUITES in "
                 "tests/CMakeLists.txt: add it there, so the ThreadSanitizer build runs it\n",
                 suite);
    return result == 0 ? 1 : result;
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::setlocale(LC_ALL, "C");
    testing::InitGoogleTest(&argc, argv);
    return CheckStayedSingleThreaded(RUN_ALL_TESTS());
}
