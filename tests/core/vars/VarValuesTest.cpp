/*
 * Checks the typed access to the shared variables: texts are held as UTF-16 and cut to a fixed
 * length, access with the wrong type has no effect, and one thread can read while another writes.
 * A test names a variable by its handle or by the descriptor that Desc returns for the handle, and
 * both lead to the same value. The values outlive a single test, so the fixture resets them before
 * and after each one.
 */
#include "core/vars/VarValues.h"

#include "core/vars/VarHandles.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

class VarValuesTest : public ::testing::Test {
protected:
    void SetUp() override { ResetAllVarsToDefault(); }
    void TearDown() override { ResetAllVarsToDefault(); }
};

TEST_F(VarValuesTest, TextsAreCutToTwentyUtf16Units)
{
    struct Case {
        const char* name;
        std::string in;
        std::string stored;
    };
    // The limit counts UTF-16 units, not bytes or characters. 19 x and three umlauts make 22
    // units, so just the first umlaut stays. 19 x and a pair make 21; cutting at 20 would leave
    // half a pair, so the whole pair goes. The lone 0xDF becomes U+FFFD, one unit, and with 18 x
    // leaves room for one unit, too little for the pair.
    const Case cases[] = {
        {"short", "Nord", "Nord"},
        {"exactly twenty", "12345678901234567890", "12345678901234567890"},
        {"too long", "123456789012345678901234", "12345678901234567890"},
        {"umlauts count one unit each", std::string(19, 'x') + "äöü", std::string(19, 'x') + "ä"},
        {"a surrogate pair is not split", std::string(19, 'x') + "\xF0\x9F\x98\x80",
         std::string(19, 'x')},
        {"a surrogate pair that fits", std::string(18, 'x') + "\xF0\x9F\x98\x80",
         std::string(18, 'x') + "\xF0\x9F\x98\x80"},
        {"a byte that is no UTF-8 is one unit, and a pair behind it is not split",
         "\xDF" + std::string(18, 'x') + "\xF0\x9F\x98\x80", "\xEF\xBF\xBD" + std::string(18, 'x')},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetText(Var::Messort, c.in);
        EXPECT_EQ(GetText(Var::Messort), c.stored);
        EXPECT_EQ(Desc(Var::Messort).FormatValue(), c.stored);
    }
}

TEST_F(VarValuesTest, AStoredTextIsTerminatedInTheBlock)
{
    SetText(Var::Messort, std::string(30, 'y'));
    // This points into the live value block, so the later writes show through it without fetching
    // it again.
    const auto* units = static_cast<const char16_t*>(Desc(Var::Messort).Value());
    EXPECT_EQ(units[19], u'y');
    EXPECT_EQ(units[20], u'\0');
    SetText(Var::Messort, "ab");
    EXPECT_EQ(units[2], u'\0');
    EXPECT_EQ(units[19], u'\0'); // the rest is cleared, not left over

    // A default of the full 20 characters is copied whole and terminated.
    VarDescriptor withDefault = Desc(Var::Messort);
    // Only this copy of the descriptor gets the default. It still refers to the same value block,
    // so its reset is visible through Var::Messort.
    withDefault.defaultText = "ABCDEFGHIJKLMNOPQRST";
    withDefault.limitFlags |= VAR_HAS_DEFAULT;
    SetText(Var::Messort, std::string(20, 'z'));
    withDefault.ResetToDefault();
    EXPECT_EQ(GetText(Var::Messort), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(units[20], u'\0');
}

TEST_F(VarValuesTest, DescriptorAccessIgnoresOtherTypes)
{
    const VarDescriptor& text = Desc(Var::Messort);
    SetU16(text, 7);
    SetF32(text, 1.5f);
    EXPECT_EQ(GetText(text), "");
    EXPECT_EQ(GetU16(text), 0);
    EXPECT_EQ(GetF32(text), 0.0f);
    EXPECT_EQ(GetTime(text), 0);
    const VarDescriptor& mode = Desc(Var::GCMode);
    SetText(mode, "x");
    EXPECT_EQ(GetU16(mode), 0);
    SetU16(mode, 2);
    EXPECT_EQ(GetU16(Var::GCMode), 2);
    // The type must match exactly: the variable holds 2 as U16, yet a read as I32 gives 0.
    EXPECT_EQ(GetI32(mode), 0);
}

TEST_F(VarValuesTest, TextsAndTimesCanBeSharedBetweenThreads)
{
    std::thread writer([] {
        for (int i = 0; i < 2000; ++i) {
            // Both texts fill all twenty units, so a read that caught a half-finished write would
            // show a mix of a and b. The reader also accepts an empty text, since it may run
            // before the first write.
            SetText(Var::Messort, i % 2 != 0 ? "aaaaaaaaaaaaaaaaaaaa" : "bbbbbbbbbbbbbbbbbbbb");
            SetTime(Var::Inbetriebnahme, i % 2 != 0 ? -1 : 0x7fffffffffffffff);
            SetF32(Var::Ho_ALL, static_cast<float>(i));
        }
    });
    for (int i = 0; i < 2000; ++i) {
        const std::string text = GetText(Var::Messort);
        ASSERT_TRUE(text.empty() || text == "aaaaaaaaaaaaaaaaaaaa" ||
                    text == "bbbbbbbbbbbbbbbbbbbb")
            << text;
        const std::int64_t t = GetTime(Var::Inbetriebnahme);
        ASSERT_TRUE(t == 0 || t == -1 || t == 0x7fffffffffffffff);
        (void)GetF32(Var::Ho_ALL);
    }
    writer.join();
}

TEST_F(VarValuesTest, HandlesNameTheirRecords)
{
    EXPECT_STREQ(Desc(Var::GCMode).name, "GCMode");
    EXPECT_STREQ(Desc(VarFamily::Concentration_ALL[19]).name, "Concentration_ALL_19");
    EXPECT_STREQ(Desc(VarFamily::ErrorTab[20]).name, "ErrorTab_20");
    EXPECT_STREQ(Desc(VarFamily::SInput[10]).name, "SInput_10");
    EXPECT_EQ(std::size(VarFamily::DigitalInput), 20u);
}

} // namespace
