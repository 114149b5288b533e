/*
 * Checks the spelling a MAC address setting accepts and the one it stores. The plain text check
 * and the validator attached to the setting must agree on every text, and an accepted text is
 * brought into upper case without trailing blanks before it is stored.
 */
#include "core/vars/MacAddressValidator.h"

#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarTextForm.h"
#include "core/vars/VarValues.h"
#include "platform/net/AdapterBackend.h"
#include "tests/support/TempDevice.h"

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
        // The validator works on a std::string, so each case gets its own, and its error text must
        // be filled exactly when the text is refused.
        std::string candidate = c.text;
        std::string error;
        EXPECT_EQ(ValidateMacAddressSetting(&candidate, &error), c.valid);
        EXPECT_EQ(error.empty(), c.valid);
    }
}

// The adapter takes its address only as six upper-case pairs joined by "-": a text the setting
// accepts in another spelling is stored in that form, or it would never be applied.
TEST(MacAddressValidator, AnAcceptedAddressIsStoredInTheFormTheAdapterTakes)
{
    TempDevice dev;
    ResetAllVarsToDefault();
    RegisterMacAddressValidator();
    const VarDescriptor& var = Desc(Var::MacAddress2);
    for (const char* typed : {"02-0a-95-9d-68-16", "02-0A-95-9D-68-16 \t", "02-0a-95-9D-68-16 "}) {
        SCOPED_TRACE(typed);
        ASSERT_TRUE(VarDescriptor::SetText(var, typed, true, nullptr));
        EXPECT_EQ(GetText(Var::MacAddress2), "02-0A-95-9D-68-16");
        // The stored text must pass through the adapter's own normalisation unchanged, which shows
        // that both sides agree on the form.
        EXPECT_EQ(NormalizeMacAddress(GetText(Var::MacAddress2)), "02-0A-95-9D-68-16");
        EXPECT_TRUE(VarDescriptor::HoldsText(var, typed));
    }
    // Colons are refused, so the address left by the loop above must still be there. A text that
    // is no address comes back from StoredVarText untouched, even with its trailing blank.
    std::string error;
    EXPECT_FALSE(VarDescriptor::SetText(var, "02:0A:95:9D:68:16", true, &error));
    EXPECT_EQ(GetText(Var::MacAddress2), "02-0A-95-9D-68-16");
    EXPECT_EQ(StoredVarText(var, "no address "), "no address ");
    RegisterVarCallbacks(Var::MacAddress2, nullptr, nullptr);
    RegisterVarTextForm(Var::MacAddress2, nullptr);
}
