/*
 * Checks the lookup of numbered texts by the current language, by a column given in the call, and
 * through a variable's descriptor. A missing third column and a language value outside the known
 * ones both read English, and a number past the table gives an empty text. The language is a
 * variable shared by the whole program, so the fixture sets it before and after each test.
 */
#include "core/text/LangText.h"

#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The reset keeps values such as GCMode from leaking between tests; the language returns to 0,
// German, for whatever runs next in the same process.
class LangTextTest : public ::testing::Test {
protected:
    void SetUp() override { ResetAllVarsToDefault(); }
    void TearDown() override { SetU16(Var::Language, 0); }
};

TEST_F(LangTextTest, LooksUpTheColumnOfTheCurrentLanguage)
{
    struct Case {
        const char* name;
        std::uint16_t language;
        std::uint32_t number;
        const char* text;
    };
    const Case cases[] = {
        {"German", 0, 1149, "Zugriff verweigert"},
        {"English", 1, 1149, "Access denied"},
        {"third column given", 2, 1672, "Mode of operation(2)"},
        {"third column absent reads English", 2, 27, "A"},
        {"third column copy of English", 2, 1149, "Access denied"},
        {"damaged language reads English", 7, 1149, "Access denied"},
        {"damaged language, large value", 65535, 1130, "<unknown mode>"},
        {"unknown mode German", 0, 1130, "<unbekannter Modus>"},
        {"unknown type English", 1, 1132, "<unknown type>"},
        {"first row past the table", 0, LANG_TEXT_COUNT, ""},
        {"far past the table", 1, 0xFFFFFFFFu, ""},
        {"unused row", 0, 4238, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetU16(Var::Language, c.language);
        EXPECT_STREQ(GetLangText(c.number), c.text);
    }
}

// Passes the column with the number, so both languages are read without changing Var::Language.
// Placeholders such as %s and line breaks are compared as well.
TEST_F(LangTextTest, QuotedTextsKeepTheirNumbersAndWords)
{
    struct Case {
        std::uint32_t number;
        const char* german;
        const char* english;
    };
    const Case cases[] = {
        {1023, "Zugriff verweigert (Parameterlog voll)", "Access denied (parameter log is full)"},
        {942, "ungültiger Wert", "invalid value"},
        {960, "Min. / Max. Fehler", "Min. / Max. Error"},
        {939, "ungültige IP-Adresse", "invalid IP Address"},
        {867, "Daten zwischen %s und %s", "Data beetween %s and %s"},
        {1105, "changeSystemTime(%d)", "changeSystemTime(%d)"},
        {919, "Von:\r\n%s\r\nBis:\r\n%s\r\n", "From:\r\n%s\r\nTo:\r\n%s\r\n"},
        {2524, "Web-Server", "Web Server"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_STREQ(GetLangText(c.number, 0), c.german);
        EXPECT_STREQ(GetLangText(c.number, 1), c.english);
    }
    // The one row whose third column is German.
    EXPECT_STREQ(GetLangText(926, 2), "Grafik");
}

TEST_F(LangTextTest, LabelsAndChoicesFollowTheLanguage)
{
    const VarDescriptor& mode = Desc(Var::GCMode);
    // Set once and left alone: the same stored 4 reads "Ref.-Gas" and then "Ref.-gas", so the text
    // must be looked up at each call and not kept.
    SetU16(Var::GCMode, 4);
    SetU16(Var::Language, 0);
    EXPECT_EQ(mode.GetLabel(), "Betriebsart");
    EXPECT_EQ(mode.FormatValue(), "Ref.-Gas");
    SetU16(Var::Language, 1);
    EXPECT_EQ(mode.GetLabel(), "Mode of operation");
    EXPECT_EQ(mode.FormatValue(), "Ref.-gas");
    SetU16(Var::Language, 2);
    EXPECT_EQ(mode.GetLabel(), "Mode of operation(2)");
}

} // namespace
