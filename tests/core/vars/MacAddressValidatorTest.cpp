#include "core/vars/MacAddressValidator.h"

#include <gtest/gtest.h>

#include <string>

TEST(MacAddressValidator, TakesSixHexPairsJoinedByDashes)
{
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"00-0A-95-9D-68-16", true},   {"00-0a-95-9d-68-16", true},
        {"00-0A-95-9D-68-16  ", true}, {"00-0A-95-9D-68-16 x", false},
        {"00-0A-95-9D-68-1", false},   {"00-0A-95-9D-68-167", false},
        {" 00-0A-95-9D-68-16", false}, {"00:0A:95:9D:68:16", false},
        {"00-0G-95-9D-68-16", false}, // no hex digit
        {"000A959D6816", false},       {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsValidMacText(c.text), c.valid);
        std::string candidate = c.text;
        std::string error;
        EXPECT_EQ(ValidateMacAddressSetting(&candidate, &error), c.valid);
        EXPECT_EQ(error.empty(), c.valid);
    }
}
