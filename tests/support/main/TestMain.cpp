// The main of every test program: widget tests run on the offscreen platform, the host's locale
// must not change number formatting, and each test starts as it would in a program of its own.
#include "tests/support/EachTestAlone.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/single_threaded.h>

namespace {

// The ThreadSanitizer build makes only the test files named in GC_THREADED_SUITES. ctest names
// every other test file of the folders it can make in GC_UNTHREADED_SUITE, and a test of such a
// file fails when it has started a thread, so one cannot be left out of that build unnoticed.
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

// A test program holds the test files of one folder; a filter of the form @<path>, <path> relative
// to the sources (tests/results/StoreJournalTest.cpp), selects the tests of that one file, so ctest
// lists and labels each file's tests on their own. Test names are identifiers, so no pattern of
// gtest's own starts with @.
void SelectSourceFile()
{
    const std::string filter = GTEST_FLAG_GET(filter);
    if (filter.empty() || filter.front() != '@')
        return;
    const std::string path = "/" + filter.substr(1);
    std::string selected;
    const testing::UnitTest& all = *testing::UnitTest::GetInstance();
    for (int i = 0; i < all.total_test_suite_count(); ++i) {
        const testing::TestSuite& suite = *all.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); ++j) {
            const testing::TestInfo& test = *suite.GetTestInfo(j);
            const std::string_view file = test.file();
            if (!file.ends_with(path) && file != path.substr(1))
                continue;
            selected += selected.empty() ? "" : ":";
            selected += std::string(test.test_suite_name()) + "." + test.name();
        }
    }
    GTEST_FLAG_SET(filter, selected.empty() ? "-*" : selected);
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::setlocale(LC_ALL, "C");
    testing::InitGoogleTest(&argc, argv);
    SelectSourceFile();
    RunEachTestAlone();
    return CheckStayedSingleThreaded(RUN_ALL_TESTS());
}
