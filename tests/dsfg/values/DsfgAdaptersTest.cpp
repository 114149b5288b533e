/*
 * Checks the helpers that stand between the device variables and the bus: text conversion, number
 * parsing, access codes, write permission, and setters and reads by type. The first two only
 * convert their input and need no fixture; the others share its variables, its clock and its
 * parameter log. A right code opens access for a limited time, the permission check combines that
 * with the class of the variable, and the setters write only when access is open and the value
 * fits. Tests move the clock by hand, so time limits can be met to the millisecond.
 */
#include "dsfg/values/DsfgAdapters.h"

#include "core/GuessLimiter.h"
#include "tests/dsfg/values/DsfgTestFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using DsfgAdapters = DsfgVarsFixture;

TEST(DsfgText, ConvertsTheGermanLettersBothWays)
{
    struct Case {
        const char* utf8;
        const char* dsfg;
        bool back; // FromDsfgText gives utf8 again
    } cases[] = {
        {"Prüfgas §3", "Pr}fgas @3", true},
        {"ÄÖÜäöüß", "[\\]{|}~", true},
        {"Größe", "Gr|~e", true},
        {"5 €", "5 ?", false},
        {"a\tb", "a?b", false},
        {"😀", "??", false}, // two UTF-16 units
        {"", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        char buffer[32];
        ASSERT_TRUE(ToDsfgText(c.utf8, buffer, sizeof buffer));
        EXPECT_STREQ(buffer, c.dsfg);
        std::string back;
        // Each text in the dsfg column is valid by itself, so the way back succeeds even for 5 ?,
        // although the result is not the input.
        EXPECT_TRUE(FromDsfgText(c.dsfg, back, 32));
        if (c.back) {
            EXPECT_EQ(back, c.utf8);
        }
    }
    // Room for the text and its NUL, counted in characters.
    char small[6];
    // Größe has 5 characters but 7 bytes in UTF-8. In DSfG letters it takes 5 bytes and the
    // terminator, which fills the buffer exactly.
    EXPECT_TRUE(ToDsfgText("Größe", small, 6));
    // The fill shows that a refusal leaves the first byte alone: the six characters of the next
    // text would need 7 bytes.
    std::memset(small, 'x', sizeof small);
    EXPECT_FALSE(ToDsfgText("Größe!", small, 6));
    EXPECT_EQ(small[0], 'x');
    std::string out;
    // The limit counts characters and the terminator, not bytes: 5 and 1 fit into 6 but not into
    // 5, although the UTF-8 result is 7 bytes long.
    EXPECT_TRUE(FromDsfgText("Gr|~e", out, 6));
    EXPECT_FALSE(FromDsfgText("Gr|~e", out, 5));
    // Control characters and bytes above 127 are no DSfG text.
    EXPECT_FALSE(FromDsfgText("a\tb", out, 32));
    // Where char is signed, this byte and the next are negative numbers, so a plain comparison
    // with 127 would not catch them.
    EXPECT_FALSE(FromDsfgText("a\x80", out, 32));
    EXPECT_FALSE(FromDsfgText("\xFF", out, 32));
}

TEST(DsfgNumbers, ParseOnlyWholeNumbersInRange)
{
    // Blanks are allowed around a number but not inside it. Each parser judges the text for
    // itself: 12abc is only hexadecimal, and 1e39 is too large for a float (about 3.4e38) but is a
    // good 0x1E39. 2147483647 fails as hexadecimal because its ten digits need more than 32 bits.
    // Of the integer types, only the unsigned one can hold 2147483648.
    struct Case {
        const char* text;
        bool isLong, isULong, isHex, isFloat;
        std::int32_t l;
        std::uint32_t u, x;
        float f;
    } cases[] = {
        {"12", true, true, true, true, 12, 12, 0x12, 12.0f},
        {" 12 ", true, true, true, true, 12, 12, 0x12, 12.0f},
        {"12abc", false, false, true, false, 0, 0, 0x12ABC, 0},
        {"12 3", false, false, false, false, 0, 0, 0, 0},
        {"", false, false, false, false, 0, 0, 0, 0},
        {"  ", false, false, false, false, 0, 0, 0, 0},
        {"-", false, false, false, false, 0, 0, 0, 0},
        {"+-1", false, false, false, false, 0, 0, 0, 0},
        {"-5", true, false, false, true, -5, 0, 0, -5.0f},
        {"+5", true, true, true, true, 5, 5, 5, 5.0f},
        {"2147483647", true, true, false, true, 2147483647, 2147483647u, 0, 2147483647.0f},
        {"2147483648", false, true, false, true, 0, 2147483648u, 0, 2147483648.0f},
        {"-2147483648", true, false, false, true, INT32_MIN, 0, 0, -2147483648.0f},
        {"4294967296", false, false, false, true, 0, 0, 0, 4294967296.0f},
        {"FFFFFFFF", false, false, true, false, 0, 0, 0xFFFFFFFFu, 0},
        {"0x1f", false, false, true, false, 0, 0, 0x1F, 0},
        {"1.5", false, false, false, true, 0, 0, 0, 1.5f},
        {".5", false, false, false, true, 0, 0, 0, 0.5f},
        {"1.5E3", false, false, false, true, 0, 0, 0, 1500.0f},
        {"nan", false, false, false, false, 0, 0, 0, 0},
        {"inf", false, false, false, false, 0, 0, 0, 0},
        {"1e39", false, false, true, false, 0, 0, 0x1E39, 0},
        {"99999999999999999999999", false, false, false, true, 0, 0, 0, 1e23f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The outputs start at 0 and the table expects 0 where a parser refuses, so a partial
        // result, such as 12 from 12abc, would be noticed.
        std::int32_t l = 0;
        std::uint32_t u = 0;
        std::uint32_t x = 0;
        float f = 0;
        EXPECT_EQ(ParseDsfgLong(c.text, l), c.isLong);
        EXPECT_EQ(ParseDsfgULong(c.text, u), c.isULong);
        EXPECT_EQ(ParseDsfgHex(c.text, x), c.isHex);
        EXPECT_EQ(ParseDsfgFloat(c.text, f), c.isFloat);
        EXPECT_EQ(l, c.l);
        EXPECT_EQ(u, c.u);
        EXPECT_EQ(x, c.x);
        // This comparison allows a few units in the last place, as large decimal numbers are
        // rounded when they become floats.
        EXPECT_FLOAT_EQ(f, c.f);
    }
}

TEST_F(DsfgAdapters, AccessCodesGrantOneWindowOfTenSeconds)
{
    // One right code of the two is enough, but it must match in full and in case: gehei, geheim!
    // and Geheim all fail. An empty or absent code does not match even an empty code word, so a
    // device without a code word cannot be opened this way.
    struct Case {
        const char* name;
        const char* codeWord;
        const char* code1;
        const char* code2;
        bool granted;
    } cases[] = {
        {"code 1 right", "geheim", "geheim", nullptr, true},
        {"code 2 right, code 1 wrong", "geheim", "falsch", "geheim", true},
        {"both wrong", "geheim", "falsch", "Geheim", false},
        {"prefix", "geheim", "gehei", nullptr, false},
        {"longer", "geheim", "geheim!", nullptr, false},
        {"two empty codes", "geheim", "", "", false},
        {"two absent codes", "geheim", nullptr, nullptr, false},
        {"empty code word, empty codes", "", "", "", false},
        {"empty code word, absent codes", "", nullptr, nullptr, false},
        // The shown value of a secret is its mask; the stored text is compared.
        {"the mask", "geheim", "********", nullptr, false},
        {"German letters as DSfG text", "Prüfung", "Pr}fung", nullptr, true},
        // A code word an older version kept with a letter the bus cannot carry is never given
        // over the bus: no '?' stands for the letter.
        {"a letter the bus lacks", "café", "caf?", nullptr, false},
        {"a euro sign", "€1", "?1", "€1", false},
        {"a letter the bus lacks, left out", "café", "caf", "cafe", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetText(Var::CodewortSetValue, c.codeWord);
        EXPECT_EQ(CheckDsfgAccessCode(c.code1, c.code2), c.granted);
        // The verdict has to agree in three places: the return value, the status variable and the
        // permission for a variable.
        EXPECT_EQ(GetU16(Var::DSfGCodewortStatus), c.granted ? 1 : 0);
        EXPECT_EQ(DsfgWriteAllowed(Desc(Var::Messort)), c.granted);
        // Closing access and letting the pause run out keeps both a right and a wrong code from
        // reaching into the next case.
        RevokeDsfgAccess();
        clock.Advance(CODE_WORD_PAUSE_MS);
    }

    // The grant ends 10 s after the last right code at the latest; a new grant counts anew.
    const VarDescriptor& messort = Desc(Var::Messort);
    SetText(Var::CodewortSetValue, "geheim");
    ASSERT_TRUE(CheckDsfgAccessCode("geheim", nullptr));
    // The grant from 0 still holds at 9999 ms. The one renewed at 9999 runs until 19999: it holds
    // at 19998 and ends one millisecond later. Without the renewal access would have closed at
    // 10000.
    clock.Advance(9999);
    EXPECT_TRUE(DsfgWriteAllowed(messort));
    ASSERT_TRUE(CheckDsfgAccessCode(nullptr, "geheim"));
    clock.Advance(9999);
    EXPECT_TRUE(DsfgWriteAllowed(messort));
    EXPECT_EQ(GetU16(Var::DSfGCodewortStatus), 1);
    clock.Advance(1);
    // The status variable is read after this call, which ends a grant whose time has run out.
    ExpireDsfgAccess();
    EXPECT_EQ(GetU16(Var::DSfGCodewortStatus), 0);
    EXPECT_FALSE(DsfgWriteAllowed(messort));
    // A clock setting does not stretch the grant.
    ASSERT_TRUE(CheckDsfgAccessCode("geheim", nullptr));
    // The clock is set back by one hour. A grant measured by the time of day would now last an
    // hour longer, but it must be closed after 10 seconds.
    ASSERT_TRUE(clock.Shift(-3600000));
    clock.Advance(10000);
    EXPECT_FALSE(DsfgWriteAllowed(messort));
    // A wrong code closes what a right one opened.
    ASSERT_TRUE(CheckDsfgAccessCode("geheim", nullptr));
    // The grant is fresh at this point, so it is the wrong code and not the time that closes it.
    EXPECT_FALSE(CheckDsfgAccessCode("falsch", nullptr));
    EXPECT_FALSE(DsfgWriteAllowed(messort));
}

// The pause follows the source: a wrong code word entered on the screen holds up the screen's
// tries only, a wrong access code those of the bus partner that sent it only; the device's own
// access for the commands of a central station is no try and never waits.
TEST_F(DsfgAdapters, AWrongCodeWordPausesOnlyTheSourceThatSentIt)
{
    // The three ways to gain access: a code from a bus partner, a code word written to the
    // variable Codewort, and the device opening access itself without a code.
    enum class Try { AccessCode, Entry, Own };
    const TrySource partnerB{"DSfG", "bus 1 address B"};
    const TrySource partnerE{"DSfG", "bus 1 address E"};
    // The steps share one timeline and build on each other, so their order matters; afterMs passes
    // before the step. Both wrong codes come at time 0. The right entry is refused 1 ms before the
    // pause ends and opens 1 ms later, so a refused try does not start the pause anew. partner is
    // read only for AccessCode and may be null otherwise.
    struct Step {
        const char* name;
        std::int64_t afterMs;
        Try kind;
        const TrySource* partner;
        const char* code;
        bool granted;
    } steps[] = {
        {"a wrong code word entered is taken", 0, Try::Entry, nullptr, "falsch", true},
        {"the right access code at once opens", 0, Try::AccessCode, &partnerB, "geheim", true},
        {"the device's own access is no try", 0, Try::Own, nullptr, nullptr, true},
        {"a write without codes is no try", 0, Try::AccessCode, &partnerB, nullptr, false},
        {"a wrong access code", 0, Try::AccessCode, &partnerB, "falsch", false},
        {"the right one from that partner at once is refused", 0, Try::AccessCode, &partnerB,
         "geheim", false},
        {"another partner's right one at once opens", 0, Try::AccessCode, &partnerE, "geheim",
         true},
        {"the right entry just before its pause ends is refused", CODE_WORD_PAUSE_MS - 1,
         Try::Entry, nullptr, "geheim", false},
        {"after the pause the entry opens", 1, Try::Entry, nullptr, "geheim", true},
        {"and the partner's access code", 0, Try::AccessCode, &partnerB, "geheim", true},
    };
    // A code word entered takes effect through a callback on Codewort, so the callbacks have to be
    // registered before the first step.
    RegisterAccessCallbacks();
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        clock.Advance(s.afterMs);
        switch (s.kind) {
        case Try::AccessCode: {
            // Names the sender for this one call. The scope ends with the case, so later steps of
            // another kind are not counted for this partner.
            const ScopedTrySource source(*s.partner);
            EXPECT_EQ(CheckDsfgAccessCode(s.code, nullptr), s.granted);
            break;
        }
        case Try::Entry:
            // Here granted means that the entry was taken, not that it was right: outside a pause
            // a wrong code word is taken too. Whether it opened anything shows in CodewortStatus
            // after the loop.
            EXPECT_EQ(VarDescriptor::SetText(Desc(Var::Codewort), s.code, false, nullptr),
                      s.granted);
            break;
        case Try::Own:
            EXPECT_EQ(OpenOwnDsfgAccess(), s.granted);
            break;
        }
        // Each step starts with bus access closed, whatever the one before opened.
        RevokeDsfgAccess();
    }
    // Still 1 although RevokeDsfgAccess ran twice since the right entry: access by entry has its
    // own status, which closing the bus access does not touch.
    EXPECT_EQ(GetU16(Var::CodewortStatus), 1);
    // Takes the callbacks off these two variables again, so that they do not stay registered after
    // the test.
    RegisterVarCallbacks(Var::Codewort, nullptr, nullptr);
    RegisterVarCallbacks(Var::DeleteParaLog, nullptr, nullptr);
}

TEST_F(DsfgAdapters, WritePermissionFollowsTheClass)
{
    // Open access is needed in each class, and a front key does not replace it. E also wants the
    // key and room in the log, while N is allowed with a full log. A stays refused even with open
    // access and the key.
    struct Case {
        const char* name;
        VarId var;
        bool open;
        int frontKey;
        bool logFull;
        bool allowed;
    } cases[] = {
        {"B open", Var::Messort, true, 0, false, true},
        {"B closed", Var::Messort, false, 1, false, false},
        {"N open", Var::DSfGNameForAG_0, true, 0, true, true},
        {"P open", Var::DSfGStartCalib, true, 0, false, true},
        {"E with key and room", Var::YearOfManufacture, true, 1, false, true},
        {"E without key", Var::YearOfManufacture, true, 0, false, false},
        {"E with key, log full", Var::YearOfManufacture, true, 1, true, false},
        {"E closed", Var::YearOfManufacture, false, 1, false, false},
        {"A open", Var::DSfGEvent_S1, true, 1, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Key, log and access are set anew for every case, so no row depends on the one before.
        SetU16(Var::FrontkeyStatus, static_cast<std::uint16_t>(c.frontKey));
        paramLog.full = c.logFull;
        if (c.open) {
            Open();
        } else {
            RevokeDsfgAccess();
        }
        EXPECT_EQ(DsfgWriteAllowed(Desc(c.var)), c.allowed);
    }
}

TEST_F(DsfgAdapters, SettersRefuseWhatTheTypeCannotHold)
{
    // These three are local copies and the table below keeps pointers to them, so they must live
    // until its loop is done.
    const VarDescriptor u16 = Unlimited(Var::FlagResetTime);
    const VarDescriptor i32 = Unlimited(Var::DSfGPresetCrc12_0);
    const VarDescriptor f32 = Unlimited(Var::SInputSetVal_9);
    const VarDescriptor& choice = Desc(Var::DSfG1AdrD);
    const VarDescriptor& text = Desc(Var::Messort);
    const VarDescriptor& time = Desc(Var::Inbetriebnahme);
    enum class By { Float, Long, ULong, Text };
    // number is a double because it holds both 32-bit integer ranges exactly. Values too large are
    // refused, not wrapped: cut to 16 bits, 70000 would be stored as 4464 and 65537 as 1.
    // Fractions are dropped toward zero, -7.5 to -7. Only an unsigned number on i32 keeps its
    // bits, 4294967295 becoming -1. The type itself can refuse: the choice takes a long but no
    // float or text, the time a ulong but no long, and f32 no text, even a valid 1.5.
    struct Case {
        const char* name;
        const VarDescriptor* var;
        By by;
        double number;
        const char* text;
        bool stored;
        double expected;
    } cases[] = {
        {"float on u16, truncated", &u16, By::Float, 12.9, nullptr, true, 12},
        {"negative float on u16", &u16, By::Float, -1, nullptr, false, 0},
        {"float beyond u16", &u16, By::Float, 65536, nullptr, false, 0},
        {"float on i32", &i32, By::Float, -7.5, nullptr, true, -7},
        {"float beyond i32", &i32, By::Float, 3e9, nullptr, false, 0},
        {"float on choice", &choice, By::Float, 3, nullptr, false, 0},
        {"long on choice", &choice, By::Long, 3, nullptr, true, 3},
        {"long 70000 on u16", &u16, By::Long, 70000, nullptr, false, 0},
        {"long 65535 on u16", &u16, By::Long, 65535, nullptr, true, 65535},
        {"long on float", &f32, By::Long, -3, nullptr, true, -3},
        {"long on time", &time, By::Long, 5, nullptr, false, 0},
        {"ulong on u16", &u16, By::ULong, 65536, nullptr, false, 0},
        {"ulong on i32 keeps the bits", &i32, By::ULong, 4294967295.0, nullptr, true, -1},
        {"ulong on time", &time, By::ULong, 1700000000, nullptr, true, 1700000000},
        {"text 70000 on u16", &u16, By::Text, 0, "70000", false, 0},
        {"text 65537 on u16", &u16, By::Text, 0, "65537", false, 0},
        {"text -1 on u16", &u16, By::Text, 0, "-1", false, 0},
        {"text with blanks on u16", &u16, By::Text, 0, " 42 ", true, 42},
        {"text with garbage on u16", &u16, By::Text, 0, "12abc", false, 0},
        {"text on i32", &i32, By::Text, 0, "-123456", true, -123456},
        {"text beyond i32", &i32, By::Text, 0, "2147483648", false, 0},
        {"text on float", &f32, By::Text, 0, "1.5", false, 0},
        {"text on choice", &choice, By::Text, 0, "1", false, 0},
    };
    Open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetAllVarsToDefault();
        // The reset covers all variables, so the code word is set again after it and before Open.
        SetText(Var::CodewortSetValue, "geheim");
        Open();
        // A variable with the letter Z is read through GetTime, the others through GetDouble. The
        // value is kept because a refused setter must leave exactly this, which need not be 0.
        const double before =
            c.var->typeLetter == 'Z' ? static_cast<double>(GetTime(*c.var)) : c.var->GetDouble();
        bool ok = false;
        switch (c.by) {
        case By::Float:
            ok = DsfgSetFromFloat(*c.var, static_cast<float>(c.number));
            break;
        case By::Long:
            ok = DsfgSetFromLong(*c.var, static_cast<std::int32_t>(c.number));
            break;
        case By::ULong:
            ok = DsfgSetFromULong(*c.var, static_cast<std::uint32_t>(c.number));
            break;
        case By::Text:
            ok = DsfgSetFromText(*c.var, c.text);
            break;
        }
        EXPECT_EQ(ok, c.stored);
        const double after =
            c.var->typeLetter == 'Z' ? static_cast<double>(GetTime(*c.var)) : c.var->GetDouble();
        EXPECT_EQ(after, c.stored ? c.expected : before);
    }

    // Texts arrive as DSfG text and are held to 20 characters.
    EXPECT_TRUE(DsfgSetFromText(text, "Gr|~e"));
    // This text must outlast the two refusals that follow, one for 21 characters and one for a
    // control character.
    EXPECT_EQ(GetText(Var::Messort), "Größe");
    EXPECT_FALSE(DsfgSetFromText(text, "123456789012345678901"));
    EXPECT_FALSE(DsfgSetFromText(text, "a\tb"));
    EXPECT_EQ(GetText(Var::Messort), "Größe");
    // Nothing is written while access is closed.
    RevokeDsfgAccess();
    // Both values would be accepted with open access, so only the closed access can refuse them.
    EXPECT_FALSE(DsfgSetFromText(text, "neu"));
    EXPECT_FALSE(DsfgSetFromLong(choice, 1));
    EXPECT_EQ(GetText(Var::Messort), "Größe");
}

TEST_F(DsfgAdapters, ValuesReadByTypeLetter)
{
    SetF32(Var::SInputSetVal_9, -3.75f);
    SetI32(Var::DSfGPresetCrc12_0, -2);
    SetU16(Var::FlagResetTime, 65535);
    SetTime(Var::Inbetriebnahme, 0x123456789LL);
    // A float loses its fraction and is held to the range of the result: -3.75 gives -3 signed but
    // 0 unsigned. A signed integer keeps its bits instead, so -2 becomes 0xFFFFFFFE. A time passes
    // on its low 32 bits, 0x123456789 giving 0x23456789. A text has no number and reads as 0 and
    // false.
    struct Case {
        VarId var;
        std::int32_t l;
        std::uint32_t u;
        bool flag;
    } cases[] = {
        {Var::SInputSetVal_9, -3, 0, true},
        {Var::DSfGPresetCrc12_0, -2, 0xFFFFFFFEu, true},
        {Var::FlagResetTime, 65535, 65535, true},
        {Var::Inbetriebnahme, 0x23456789, 0x23456789u, true},
        {Var::Messort, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Desc(c.var).GetName());
        EXPECT_EQ(VarGetLong(Desc(c.var)), c.l);
        EXPECT_EQ(VarGetULong(Desc(c.var)), c.u);
        EXPECT_EQ(VarGetBool(Desc(c.var)), c.flag);
    }
    // C++ leaves the conversion of NaN or of a float beyond the integer's range undefined, so
    // fixed results are required: 0 for NaN, and for 1e20 the largest value of the target type.
    SetF32(Var::SInputSetVal_9, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(VarGetLong(Desc(Var::SInputSetVal_9)), 0);
    SetF32(Var::SInputSetVal_9, 1e20f);
    EXPECT_EQ(VarGetLong(Desc(Var::SInputSetVal_9)), INT32_MAX);
    EXPECT_EQ(VarGetULong(Desc(Var::SInputSetVal_9)), UINT32_MAX);
}
