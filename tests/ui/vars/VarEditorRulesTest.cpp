#include "ui/vars/VarEditorRules.h"

#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using C = VarEditorControls;

struct RuleCase {
    const char* name;
    VarEditorSubject v;
    std::uint16_t frontkey, codeword;
    // After the fill, one '1' or '0' each: field enabled, field read-only, Accept shown, Accept
    // enabled, default shown, default enabled.
    const char* flags;
    int caption;
    C::Picture lock, code;
};

// clang-format off
const RuleCase RULES[] = {
    {"A with default",             {'A', true, false, false},  0, 0, "110000", 869, C::NONE,   C::NONE},
    {"A without default",          {'A', false, false, false}, 0, 0, "110010", 868, C::NONE,   C::NONE},
    {"P with default",             {'P', true, false, false},  1, 1, "110000", 869, C::NONE,   C::NONE},
    {"N with default",             {'N', true, false, false},  0, 0, "101111", 869, C::NONE,   C::NONE},
    {"N without default",          {'N', false, false, false}, 0, 0, "101010", 868, C::NONE,   C::NONE},
    {"Codewort released",          {'N', false, true, false},  0, 1, "101000", 869, C::NONE,   C::CODE_OK},
    {"Codewort locked",            {'N', false, true, false},  0, 0, "101000", 869, C::NONE,   C::CODE_NO},
    {"E lock closed",              {'E', true, false, false},  0, 1, "001010", 869, C::CLOSED, C::NONE},
    {"E lock open",                {'E', true, false, false},  1, 0, "101011", 869, C::OPEN,   C::NONE},
    {"E status 2 is closed",       {'E', true, false, false},  2, 0, "001010", 869, C::CLOSED, C::NONE},
    {"CodewortSetValue lock open", {'E', true, false, true},   1, 0, "101001", 869, C::OPEN,   C::NONE},
    {"B code word only",           {'B', true, false, false},  0, 1, "101011", 869, C::CLOSED, C::CODE_OK},
    {"B nothing open",             {'B', true, false, false},  0, 0, "001010", 869, C::CLOSED, C::CODE_NO},
    {"B lock open",                {'B', true, false, false},  1, 0, "101011", 869, C::OPEN,   C::CODE_NO},
    {"Z both open",                {'Z', true, false, false},  1, 1, "001010", 869, C::OPEN,   C::NONE},
};
// clang-format on

TEST(VarEditorRulesTest, ControlsAfterFill)
{
    for (const RuleCase& r : RULES) {
        SCOPED_TRACE(r.name);
        const C c = EditorAfterFill(r.v, r.frontkey, r.codeword);
        const std::string got = {c.fieldEnabled ? '1' : '0', c.fieldReadOnly ? '1' : '0',
                                 c.acceptShown ? '1' : '0',  c.acceptEnabled ? '1' : '0',
                                 c.defaultShown ? '1' : '0', c.defaultEnabled ? '1' : '0'};
        EXPECT_EQ(got, r.flags);
        EXPECT_EQ(c.defaultCaption, r.caption);
        EXPECT_EQ(c.lockPicture, r.lock);
        EXPECT_EQ(c.codePicture, r.code);
    }
}

TEST(VarEditorRulesTest, LocksFollowedEverySecond)
{
    // A class-E setting: the lock opens, the operator touches the field, the lock closes.
    const VarEditorSubject e{'E', true, false, false};
    C c = EditorAfterFill(e, 0, 0);
    ASSERT_FALSE(c.fieldEnabled);
    EditorUpdateAccess(c, e, 1, 0);
    EXPECT_TRUE(c.fieldEnabled);
    EXPECT_TRUE(c.defaultEnabled);
    EXPECT_FALSE(c.acceptEnabled); // Accept waits for a touch of the field
    EXPECT_EQ(c.lockPicture, C::OPEN);
    EditorFieldFocused(c);
    EXPECT_TRUE(c.acceptEnabled);
    EditorUpdateAccess(c, e, 0, 1);
    EXPECT_FALSE(c.fieldEnabled);
    EXPECT_FALSE(c.defaultEnabled);
    EXPECT_FALSE(c.acceptEnabled);
    EXPECT_EQ(c.lockPicture, C::CLOSED);
    // An N setting is left alone by the locks.
    const VarEditorSubject n{'N', true, false, false};
    C cn = EditorAfterFill(n, 0, 0);
    EditorUpdateAccess(cn, n, 1, 1);
    EXPECT_TRUE(cn.acceptEnabled);
    EXPECT_EQ(cn.lockPicture, C::NONE);
}

TEST(VarEditorRulesTest, ProtectionTexts)
{
    const std::pair<char, std::uint32_t> cases[] = {{'B', 858},  {'E', 920},  {'Z', 924},
                                                    {'N', 1003}, {'A', 1003}, {'P', 1003}};
    for (auto [cls, text] : cases)
        EXPECT_EQ(ProtectionText(cls), text) << cls;
}

TEST(VarEditorRulesTest, HelpFiles)
{
    TempDevice device;
    const auto write = [&](const char* name, const std::string& bytes) {
        const auto path = device.Root() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    };
    const std::string mark("\xFF\xFE", 2);
    const std::string body("A\0\r\0\n\0B\0\r\0C\0", 12);
    std::string big = mark;
    for (std::size_t i = 0; i < HELP_MAX_BYTES; ++i)
        big.push_back(i % 2 ? '\0' : 'x');
    struct HelpCase {
        const char* name;
        std::filesystem::path path;
        HelpText::Kind kind;
        std::u16string text;
    };
    const HelpCase cases[] = {
        {"missing", device.Root() / "none", HelpText::MISSING, u""},
        {"empty file", write("empty", ""), HelpText::NOT_UNICODE, u""},
        {"no mark", write("plain", "Hilfe\r\n"), HelpText::NOT_UNICODE, u""},
        {"big-endian mark", write("be", std::string("\xFE\xFF\0A", 4)), HelpText::NOT_UNICODE, u""},
        {"mark only", write("mark", mark), HelpText::TEXT, u""},
        {"line breaks", write("lines", mark + body), HelpText::TEXT, u"A\nB\nC"},
        {"odd last byte", write("odd", mark + std::string("A\0B", 3)), HelpText::TEXT, u"A"},
        {"capped", write("big", big), HelpText::TEXT,
         std::u16string((HELP_MAX_BYTES - 2) / 2, u'x')},
    };
    for (const HelpCase& c : cases) {
        SCOPED_TRACE(c.name);
        const HelpText h = ReadHelpFile(c.path);
        EXPECT_EQ(h.kind, c.kind);
        EXPECT_EQ(h.text, c.text);
    }
    EXPECT_EQ(HelpDevicePath(0, "GCMode"), "\\SDCard\\help\\00\\GCMode");
    EXPECT_EQ(HelpDevicePath(1, "GCMode"), "\\SDCard\\help\\01\\GCMode");
}

} // namespace
