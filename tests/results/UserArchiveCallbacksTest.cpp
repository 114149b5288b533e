#include "results/UserArchiveCallbacks.h"

#include "core/vars/VarDescriptor.h"
#include "core/vars/VarFiles.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The number of the first numbered variable of a type.
std::uint16_t NumberOfType(char typeLetter)
{
    for (const auto& entry : GetVarIndex())
        if (entry.descriptor->typeLetter == typeLetter)
            return entry.number;
    return 0;
}

class UserArchiveCallbacks : public testing::Test {
protected:
    void SetUp() override
    {
        ResetAllVarsToDefault();
        RegisterUserArchiveCallbacks();
    }
    void TearDown() override
    {
        for (auto id : VarFamily::UserArchivModReg)
            RegisterVarCallbacks(id, nullptr, nullptr);
    }
    TempDevice device;
};

// A channel can only average a number: a text, a code text or a heading ('H') is refused
// by switching the channel off, in memory and in the E file; numbers, and numbers that name nothing
// (yet), stay as entered.
TEST_F(UserArchiveCallbacks, ANumberNamingATextOrHeadingBecomesZeroAndIsSaved)
{
    struct Case {
        const char* name;
        int channel;
        std::uint16_t number;
        std::uint16_t expected;
    } cases[] = {
        {"text variable", 3, NumberOfType('S'), 0},
        {"code text", 0, NumberOfType('C'), 0},
        {"heading", 19, NumberOfType('H'), 0},
        {"no such variable", 3, 9999, 9999},
        {"float", 7, Desc(Var::FactorHs).GetNumber(), Desc(Var::FactorHs).GetNumber()},
        {"integer", 7, Desc(Var::StartOfDay).GetNumber(), Desc(Var::StartOfDay).GetNumber()},
        {"numbered choice", 8, NumberOfType('M'), NumberOfType('M')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.number, 0);
        const VarU16Id id = VarFamily::UserArchivModReg[c.channel];
        std::string error;
        ASSERT_TRUE(VarDescriptor::SetU16(Desc(id), c.number, true, &error)) << error;
        EXPECT_EQ(GetU16(id), c.expected);
        // What the E file holds comes back on a load over another value.
        SetU16(id, 4321);
        bool needsSave = false;
        ASSERT_TRUE(LoadVarClass('E', needsSave));
        EXPECT_EQ(GetU16(id), c.expected);
    }
}

} // namespace
