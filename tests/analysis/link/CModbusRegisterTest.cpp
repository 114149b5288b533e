/*
 * Checks the conversion between 16-bit register words and numbers or text, in both directions.
 * Word order depends on the type: Float and Double have their lowest word first, Int32 its high
 * word first. A refused read must leave its destination as it was, whereas a refused encode must
 * leave the word list empty. The tests therefore fill their destinations with marker values before
 * each call.
 */
#include "analysis/link/CModbusRegister.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// The access is Read even for the encoding test, which still expects success: encoding goes by the
// type, not by the access.
CModbusRegister Reg(RegisterType type)
{
    return CModbusRegister("R", 100, type, RegisterAccess::Read);
}

} // namespace

TEST(CModbusRegister, DecodesEachTypeInItsWordOrder)
{
    // Float words 0x0000, 0x3F80 join as 0x3F800000, which is 1.0. Int32 words 0x0001, 0x0000 join
    // the other way round as 0x00010000, which is 65536.
    struct Case {
        const char* name;
        RegisterType type;
        std::vector<std::uint16_t> words;
        bool integerOk;
        std::int32_t integer;
        bool realOk;
        double real;
    } cases[] = {
        {"float, low word first", RegisterType::Float, {0x0000, 0x3F80}, false, 0, true, 1.0},
        {"float 2.349",
         RegisterType::Float,
         {0x5604, 0x4016},
         false,
         0,
         true,
         static_cast<double>(std::bit_cast<float>(0x40165604u))},
        {"double, lowest word first",
         RegisterType::Double,
         {0x0000, 0x0000, 0x0000, 0x3FF0},
         false,
         0,
         true,
         1.0},
        {"int32, high word first", RegisterType::Int32, {0x0001, 0x0000}, true, 65536, false, 0},
        {"negative int32", RegisterType::Int32, {0xFFFF, 0xFFFE}, true, -2, false, 0},
        {"uint16 zero-extended", RegisterType::UInt16, {0xFFFF}, true, 65535, false, 0},
        {"int16 sign-extended", RegisterType::Int16, {0xFFFF}, true, -1, false, 0},
        {"text takes no number", RegisterType::Text, std::vector<std::uint16_t>(20, 0x41), false, 0,
         false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reg = Reg(c.type);
        // Markers that no case decodes to, so a refused read that still wrote something would
        // show.
        std::int32_t integer = 777;
        double real = 7.5;
        float single = 7.5f;
        EXPECT_EQ(reg.ReadInteger(c.words, integer), c.integerOk);
        EXPECT_EQ(integer, c.integerOk ? c.integer : 777);
        EXPECT_EQ(reg.ReadDouble(c.words, real), c.realOk);
        EXPECT_EQ(real, c.realOk ? c.real : 7.5);
        // ReadFloat accepts a Double register too and narrows the value, so it succeeds in the
        // same cases as ReadDouble.
        EXPECT_EQ(reg.ReadFloat(c.words, single), c.realOk);
        EXPECT_EQ(single, c.realOk ? static_cast<float>(c.real) : 7.5f);
    }
}

TEST(CModbusRegister, ABlockWithTooFewWordsLeavesEveryDestinationUnchanged)
{
    std::vector<std::uint16_t> words{0x0000, 0x3F80, 0x0041};
    for (auto type : {RegisterType::Float, RegisterType::Double, RegisterType::Int32,
                      RegisterType::UInt16, RegisterType::Text}) {
        auto reg = Reg(type);
        std::span<const std::uint16_t> shortBlock(words.data(),
                                                  static_cast<std::size_t>(reg.Count() - 1));
        // Each read is tried on each type, so a refusal may come from the type or from the missing
        // word; the destination must survive both.
        std::int32_t integer = 5;
        double real = 5.0;
        RegisterText text{u'x'};
        EXPECT_FALSE(reg.ReadInteger(shortBlock, integer));
        EXPECT_FALSE(reg.ReadDouble(shortBlock, real));
        EXPECT_FALSE(reg.ReadText(shortBlock, text));
        EXPECT_EQ(integer, 5);
        EXPECT_EQ(real, 5.0);
        EXPECT_EQ(text[0], u'x');
    }
}

TEST(CModbusRegister, TextTakesLowBytesUpToTheFirstZero)
{
    // A character is the low byte of its word, so 0x1241 gives 0x41, an A. The text ends at a zero
    // low byte even if the high byte is set, as in 0x4100.
    struct Case {
        const char* name;
        std::vector<std::uint16_t> words;
        std::u16string text;
    } cases[] = {
        {"high bytes ignored", {0x1241, 0xFF42, 0x0000, 0x0043}, u"AB"},
        {"zero low byte with a high byte ends it", {0x0041, 0x4100, 0x0042}, u"A"},
        {"twenty characters fill it", std::vector<std::uint16_t>(20, 0x0050),
         std::u16string(20, u'P')},
        {"latin-1 byte kept", {0x00E9}, u"\u00e9"},
    };
    auto reg = Reg(RegisterType::Text);
    // Taken by value, because the words are padded to the twenty registers of a Text below.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        c.words.resize(20, 0);
        RegisterText out;
        // Filled with a visible character, so the loop at the end proves that the rest was zeroed
        // and not merely left alone.
        out.fill(u'#');
        ASSERT_TRUE(reg.ReadText(c.words, out));
        std::u16string got(out.data(), out.size());
        // Twenty characters leave no room for a zero; find then gives npos and substr takes the
        // whole array.
        EXPECT_EQ(got.substr(0, got.find(u'\0')), c.text);
        for (std::size_t i = c.text.size(); i < out.size(); ++i)
            EXPECT_EQ(out[i], u'\0') << i;
    }
}

TEST(CModbusRegister, WritesEncodeAsTheReadsDecode)
{
    struct Case {
        const char* name;
        RegisterType type;
        bool integer; // EncodeInteger, else EncodeReal
        // A double holds each 32-bit integer exactly, so one field serves both kinds of case.
        double value;
        bool ok;
        std::vector<std::uint16_t> words;
        // Modbus function expected for the type: 5 where it takes one register, 16 where it takes
        // several. It is checked for refused values too.
        int function;
    } cases[] = {
        {"command 1 on one register", RegisterType::UInt16, true, 1, true, {0x0001}, 5},
        {"int16 keeps the low 16 bits", RegisterType::Int16, true, -1, true, {0xFFFF}, 5},
        {"uint16 of a wide value", RegisterType::UInt16, true, 0x12345, true, {0x2345}, 5},
        {"int32 high word first", RegisterType::Int32, true, 1, true, {0x0000, 0x0001}, 16},
        {"negative int32", RegisterType::Int32, true, -2, true, {0xFFFF, 0xFFFE}, 16},
        {"integer on a float refused", RegisterType::Float, true, 1, false, {}, 16},
        {"real on int16 refused", RegisterType::Int16, false, 1.0, false, {}, 5},
        {"real on text refused", RegisterType::Text, false, 1.0, false, {}, 16},
        {"float narrowed, low word first",
         RegisterType::Float,
         false,
         1.0,
         true,
         {0x0000, 0x3F80},
         16},
        {"double lowest word first",
         RegisterType::Double,
         false,
         200000.0,
         true,
         {0x0000, 0x0000, 0x6A00, 0x4108},
         16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reg = Reg(c.type);
        // The leftover word must go: a successful encode replaces it and a refused one clears it,
        // as the empty lists in the cases require.
        std::vector<std::uint16_t> words{0xAAAA};
        bool ok = c.integer ? reg.EncodeInteger(static_cast<std::int32_t>(c.value), words)
                            : reg.EncodeReal(c.value, words);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(words, c.words);
        EXPECT_EQ(reg.WriteFunction(), c.function);
        if (!ok)
            continue;
        double back = 0;
        std::int32_t backInteger = 0;
        // One-register integers are not read back, since they keep only 16 bits: 0x12345 is sent
        // as 0x2345 and could not compare equal.
        if (c.integer && reg.Count() == 2) {
            ASSERT_TRUE(reg.ReadInteger(words, backInteger));
            EXPECT_EQ(backInteger, static_cast<std::int32_t>(c.value));
        } else if (!c.integer) {
            ASSERT_TRUE(reg.ReadDouble(words, back));
            // Exact comparison works because 1.0 loses nothing when narrowed to a float and
            // 200000.0 goes through a Double.
            EXPECT_EQ(back, c.value);
        }
    }
}
