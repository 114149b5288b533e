/*
 * Checks how typed input reaches a variable: SetFromInput stores a choice by its text or its index
 * and takes other types as text, FindChoiceByText looks a text up in a descriptor's list, and
 * InputHoldsValue tells whether an input would leave the stored value as it is. The fixture starts
 * each test from default values with logging switched on and the front key status at 1, so a test
 * that wants the lock closed has to set that itself. The log double records the numbers of the
 * logged variables, which shows whether a write got as far as the log.
 */
#include "core/vars/VarInput.h"

#include "core/links/ServiceLinks.h"
#include "core/links/VarLinks.h"
#include "core/status/StatusCodes.h"
#include "core/text/LangText.h"
#include "core/time/TimeConversion.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Is never full and never fails, so a refusal in these tests cannot come from the log. It keeps
// the variable numbers alone and drops both texts.
class CountingParamLog : public ParamLogLink {
public:
    bool IsFull() const override { return false; }
    bool Add(std::uint16_t number, std::string_view, std::string_view) override
    {
        numbers.push_back(number);
        return true;
    }
    bool Clear() override { return true; }
    std::vector<std::uint16_t> numbers;
};

class VarInput : public testing::Test {
protected:
    void SetUp() override
    {
        // The variables live outside the fixture, so values of an earlier test would carry over
        // without this. It has to come first, as it would overwrite the settings below.
        ResetAllVarsToDefault();
        ResetStatusTables();
        SetU16(Var::Language, 1);
        SetU16(Var::LogParameter, 1);
        SetU16(Var::FrontkeyStatus, 1);
    }

    TempDevice device;
    CountingParamLog log;
    // Declared after the log: members are destroyed in reverse order, so the links go before the
    // object whose address they hold.
    ScopedLinks links{[this](ServiceLinks& l) { l.paramLog = &log; }};
};

} // namespace

TEST_F(VarInput, ChoiceByTextInAnyLanguageOrByIndex)
{
    struct Case {
        const char* name;
        VarU16Id var;
        const char* input;
        std::uint16_t stored;
    } cases[] = {
        {"index", Var::GCMode, "2", 2},
        {"German text", Var::GCMode, "REGEL-KAL", 3},
        {"English text", Var::GCMode, "BASIC-CAL", 2},
        {"letters in either case, blanks around", Var::GCMode, "  ref.-GAS ", 4},
        {"text with a non-ASCII sign", Var::TnSelect, "60 °F", 2},
        // A text of digits names its choice before it counts as an index.
        {"number that is a choice text", Var::ComBaudrate_0, "9600", 5},
        {"number that is no choice text", Var::ComBaudrate_0, "9", 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No case expects 0, so a setter that reports success without storing anything is noticed.
        SetU16(c.var, 0);
        std::string error;
        EXPECT_TRUE(SetFromInput(Desc(c.var), c.input, &error)) << error;
        EXPECT_EQ(GetU16(c.var), c.stored);
    }
}

TEST_F(VarInput, RefusedValuesChangeNothing)
{
    // The last field is the number of the expected text: 942 for input that cannot be read as a
    // value, 960 for a value out of range, 1149 for a write that is not permitted. For a choice
    // "-1" gives 942, unlike a plain 16-bit number, where VarSetters expects 960.
    struct Case {
        const char* name;
        VarId var;
        const char* input;
        int frontKey;
        std::uint32_t text;
    } cases[] = {
        {"unknown choice text", Var::GCMode, "AUTORUNX", 1, 942},
        {"negative index", Var::GCMode, "-1", 1, 942},
        {"empty", Var::GCMode, " ", 1, 942},
        {"index beyond the list", Var::GCMode, "5", 1, 960},
        {"index beyond 16 bits", Var::GCMode, "99999999999", 1, 960},
        {"choice of a class A value", Var::GCWorkingStatus, "READY", 1, 1149},
        {"class E choice with the lock closed", Var::TnSelect, "15 °C", 0, 1149},
        {"class E number with the lock closed", VarFamily::CalGasSetValue[1], "90.5", 0, 1149},
        {"number beyond the maximum", VarFamily::CalGasSetValue[1], "100.5", 1, 960},
        {"letters for a number", VarFamily::CalGasSetValue[1], "viel", 1, 942},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetU16(Var::FrontkeyStatus, static_cast<std::uint16_t>(c.frontKey));
        // The formatted text serves as the common measure, because the cases mix choices and
        // floats.
        const std::string before = Desc(c.var).FormatValue();
        std::string error;
        EXPECT_FALSE(SetFromInput(Desc(c.var), c.input, &error));
        EXPECT_EQ(error, GetLangText(c.text));
        EXPECT_EQ(Desc(c.var).FormatValue(), before);
    }
    // Logging is on, so an entry here would mean that a refused write was logged before it was
    // checked.
    EXPECT_TRUE(log.numbers.empty());
}

TEST_F(VarInput, OtherTypesAreTypedInAsText)
{
    std::string error;
    ASSERT_TRUE(SetFromInput(Desc(VarFamily::CalGasSetValue[1]), "90.5", &error)) << error;
    EXPECT_FLOAT_EQ(GetF32(VarFamily::CalGasSetValue[1]), 90.5f);
    ASSERT_TRUE(SetFromInput(Desc(Var::Messort), "Teststrecke", &error)) << error;
    EXPECT_EQ(Desc(Var::Messort).FormatValue(), "Teststrecke");
    // Each accepted write leaves one entry, in the order of the writes.
    EXPECT_EQ(log.numbers, (std::vector<std::uint16_t>{10302, 6520}));
}

TEST_F(VarInput, AChoiceTextThatNamesTwoChoicesIsNoChoice)
{
    // Choices 0 and 1 share a text; choice 2 has its own.
    const VarDescriptor& mode = Desc(Var::GCMode);
    // The changed copy points into this array, which must live as long as the copy is used; the
    // shared record stays as it is.
    const std::uint32_t texts[] = {mode.choices[1], mode.choices[1], mode.choices[2]};
    VarDescriptor twice = mode;
    twice.choices = texts;
    // The maximum is the highest index, so 2 goes with a list of three texts.
    twice.maximum.i = 2;
    // The text fits both 0 and 1, and the answer is none instead of the first match.
    EXPECT_EQ(FindChoiceByText(twice, GetLangText(mode.choices[1], 1)), std::nullopt);
    // Asks with the text of language 0 while language 1 is set, so the search must not stop at the
    // current language.
    EXPECT_EQ(FindChoiceByText(twice, GetLangText(mode.choices[2], 0)),
              std::optional<std::uint16_t>(2));
    EXPECT_EQ(FindChoiceByText(Desc(Var::Messort), "Teststrecke"), std::nullopt);
}

TEST_F(VarInput, HoldsTheValueAsTheSetterWouldStoreIt)
{
    // Two cases catch a comparison made after narrowing: 65536 cut to 16 bits and 4294967296 cut
    // to 32 bits both become the stored 0. For reals the float decides: near 90.5 floats lie about
    // 0.0000076 apart, so 90.500000001 rounds to 90.5 while 90.50001 becomes another float.
    struct Case {
        const char* name;
        VarId var;
        const char* stored;
        const char* input;
        bool held;
    } cases[] = {
        {"choice by another of its texts", Var::GCMode, "2", "basic-cal", true},
        {"choice by its number", Var::GCMode, "BASIS-KAL", " 2 ", true},
        {"another choice", Var::GCMode, "2", "3", false},
        {"no choice", Var::GCMode, "2", "BASIS", false},
        {"real that becomes the same float", VarFamily::CalGasSetValue[1], "90.5", "90.500000001",
         true},
        {"real written otherwise", VarFamily::CalGasSetValue[1], "90.5", " 9.05e1 ", true},
        {"real that differs beyond the digits shown", VarFamily::CalGasSetValue[1], "90.5",
         "90.50001", false},
        {"letters for a real", VarFamily::CalGasSetValue[1], "0", "null", false},
        {"whole number with a leading zero", Var::StartOfDay, "7", "07", true},
        {"whole number that 16 bits would wrap", Var::StartOfDay, "0", "65536", false},
        {"32-bit number with a sign", Var::DeviceNo, "123456", "+123456", true},
        {"signed number that 32 bits would wrap", Var::DeviceNo, "0", "4294967296", false},
        {"time", Var::Inbetriebnahme, "12:00:00 01.02.2026", "12:00:00 01.02.2026", true},
        {"another time", Var::Inbetriebnahme, "12:00:00 01.02.2026", "12:00:01 01.02.2026", false},
        {"text whose first 20 characters are held", Var::Messort, "Messstrecke Nord 123",
         "Messstrecke Nord 123 und mehr", true},
        {"text with a blank more", Var::Messort, "Teststrecke", "Teststrecke ", false},
        {"shorter text", Var::Messort, "Teststrecke", "Test", false},
        // A byte that is no UTF-8 is one character, as the setter stores it.
        {"text with a byte that is no UTF-8", Var::Messort, "Me\xdfstrecke Nord 12345",
         "Me\xdfstrecke Nord 12345", true},
        {"text with such a byte, held cut", Var::Messort, "Me\xdfstrecke Nord 1234",
         "Me\xdfstrecke Nord 12345", true},
        {"text with such a byte, held longer", Var::Messort, "Me\xdfstrecke Nord 12345",
         "Me\xdfstrecke Nord 123", false},
        {"thirty such bytes, held as their first twenty", Var::Messort,
         "\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf",
         "\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf"
         "\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf",
         true},
    };
    // The time cases need a parser installed, or storing their first value would fail.
    ScopedLinks times{[](ServiceLinks& l) { l.timeTextParser = &ParseTimeDate; }};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        // The stored value goes through the setter too, so a text of 21 characters is already cut
        // to 20 when the comparison runs.
        ASSERT_TRUE(SetFromInput(Desc(c.var), c.stored, &error)) << error;
        EXPECT_EQ(InputHoldsValue(Desc(c.var), c.input), c.held);
    }
}
