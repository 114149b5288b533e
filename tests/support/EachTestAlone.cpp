#include "tests/support/EachTestAlone.h"

#include "core/time/TimeConversion.h"
#include "core/vars/VarDescriptor.h"
#include "platform/files/FileStore.h"

#include <gtest/gtest.h>

namespace {

class PutBackAfterEachTest : public testing::EmptyTestEventListener {
public:
    PutBackAfterEachTest()
        : m_zone(ActiveTimeZone())
    {
    }

    // Runs before the printer's end of the test (gtest ends the listeners in reverse order), so a
    // failure added here is the test's own.
    void OnTestEnd(const testing::TestInfo& test) override
    {
        if (!UseDiskFiles()) {
            if (!m_cardStuck)
                ADD_FAILURE() << test.name()
                              << " left a file open on the card in memory, which stays switched on";
            else
                ADD_FAILURE() << "the card in memory is still switched on: a test before left a "
                                 "file open on it";
            m_cardStuck = true;
        }
        ClearVarCallbacks();
        SetActiveTimeZone(m_zone);
    }

private:
    TimeZoneInfo m_zone; // the program's at its start
    bool m_cardStuck = false;
};

} // namespace

void RunEachTestAlone()
{
    testing::UnitTest::GetInstance()->listeners().Append(new PutBackAfterEachTest);
}
