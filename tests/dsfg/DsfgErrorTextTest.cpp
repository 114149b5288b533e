/*
 * Checks that FormatDSfGError puts the code's sign before the status text of its magnitude, or
 * before a fallback that repeats the code where there is no text.
 */
#include "dsfg/DsfgErrorText.h"

#include "core/status/StatusCodes.h"
#include "core/status/StatusNames.h"

#include <gtest/gtest.h>

#include <climits>

TEST(FormatDSfGError, SignAndStatusTextOrTheCodeItself)
{
    const std::string keyLoad = GetStatusText(Status::SignatureKeyLoad); // event number 7035
    // An empty text would reduce the first two cases to a bare sign.
    ASSERT_FALSE(keyLoad.empty());
    struct Case {
        std::int32_t code;
        std::string text;
    } cases[] = {
        {7035, "+" + keyLoad},         {-7035, "-" + keyLoad},
        {0, "+Dsfg-Fehler 0"},         {-5, "-Dsfg-Fehler -5"}, // the minus sign twice
        {99999, "+Dsfg-Fehler 99999"}, {INT_MIN, "-Dsfg-Fehler -2147483648"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(FormatDSfGError(c.code), c.text);
    }
}
