/*
 * Exercises the VarDescriptor setters along the whole way of a write: permission by class, lock,
 * code word and log state, then parsing, validation and range, and for an accepted change the log
 * entry, the block checksum, the class's file on the card and the change callback. The fixture
 * starts with lock and code word closed, so a test of anything behind the permission check usually
 * opens the lock first. A fake log plays a full or failing parameter log, and copies of
 * descriptors with other limits let a test choose which check refuses. Variables, status and
 * callbacks are shared by the whole program, so tests reset them or take them off again.
 */
#include "core/links/ServiceLinks.h"
#include "core/links/VarLinks.h"
#include "core/status/StatusCodes.h"
#include "core/text/LangText.h"
#include "core/vars/VarBlockChecksums.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Owns its texts, because Add receives views that need not outlive the call.
struct LogEntry {
    std::uint16_t number;
    std::string oldText;
    std::string newText;
};

// Can refuse in two ways that the setters tell apart: with full set, IsFull says so and Add fails;
// with failWrites alone, IsFull still reports room and just Add fails.
class FakeParamLog : public ParamLogLink {
public:
    bool IsFull() const override { return full; }
    bool Add(std::uint16_t number, std::string_view oldText, std::string_view newText) override
    {
        // The test with concurrent writers calls Add from several threads at once.
        std::scoped_lock lock(mutex);
        if (full || failWrites)
            return false;
        entries.push_back({number, std::string(oldText), std::string(newText)});
        return true;
    }
    bool Clear() override
    {
        std::scoped_lock lock(mutex);
        entries.clear();
        full = false;
        return true;
    }
    // IsFull reads this without the mutex, so set it only while no other thread is writing.
    bool full = false;
    bool failWrites = false;
    std::mutex mutex;
    std::vector<LogEntry> entries;
};

// CountChange has no parameter that could carry a counter, so the count is global. SetUp puts it
// to 0, and so do tests that count several rounds.
int g_changes = 0;
void CountChange()
{
    ++g_changes;
}

// A copy of a record with other limits or format; it still addresses the record's value.
VarDescriptor WithLimits(VarId id, std::optional<VarConst> min, std::optional<VarConst> max)
{
    VarDescriptor d = Desc(id);
    // Both flags go first, so a limit of the original record does not survive on a side the caller
    // leaves out. The cast brings the int that ~ yields back to the width of the flags.
    d.limitFlags &= static_cast<std::uint8_t>(~(VAR_HAS_MIN | VAR_HAS_MAX));
    if (min) {
        // The member of VarConst the caller fills has to match the variable's type: .f for a
        // float, .i for 16 bits, .l for 32 bits.
        d.minimum = *min;
        d.limitFlags |= VAR_HAS_MIN;
    }
    if (max) {
        d.maximum = *max;
        d.limitFlags |= VAR_HAS_MAX;
    }
    return d;
}

// Takes the range check out of play, so a test may pick any number that fits the type. Permission,
// logging and saving still apply to the copy.
VarDescriptor Unlimited(VarId id)
{
    return WithLimits(id, std::nullopt, std::nullopt);
}

std::string Text(std::uint32_t n)
{
    // The text comes in the language set at the moment of the call, so an expected text has to be
    // fetched while the language of the write is still in effect.
    return GetLangText(n);
}

class VarSetters : public testing::Test {
protected:
    void SetUp() override
    {
        // Comes before the settings below, which it would otherwise overwrite.
        ResetAllVarsToDefault();
        ResetStatusTables();
        g_changes = 0;
        SetU16(Var::Language, 1);
        SetU16(Var::LogParameter, 1);
        // With lock and code word both at 0, classes E and B refuse every untrusted write until a
        // test opens one of them.
        SetU16(Var::FrontkeyStatus, 0);
        SetU16(Var::CodewortStatus, 0);
    }
    std::filesystem::path BinFile(char cls) const
    {
        // The class letter is part of the file name, so 'N' gives NVars.bin; all classes share one
        // folder, which is why tests can use the parent of any of these files as the folder.
        return device.Map(std::string("\\SDCard\\config\\") + cls + "Vars.bin");
    }
    // The 16-bit value of var in its class's file; none when the file is not there whole.
    std::optional<std::uint16_t> FileU16(const VarDescriptor& var) const
    {
        std::ifstream in(BinFile(var.classLetter), std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        // A whole file is 6 bytes followed by the block of the class. A missing file reads as 0
        // bytes and so ends here as well.
        if (bytes.size() != 6 + VarBlock(var.classLetter).size())
            return std::nullopt;
        std::uint16_t stored;
        // The value is copied out bytewise, since its place in the buffer need not be aligned for
        // a 16-bit read.
        std::memcpy(&stored, bytes.data() + 6 + var.BlockOffset(), 2);
        return stored;
    }

    TempDevice device;
    FakeParamLog log;
    // Must stay behind the log, so that it is destroyed before the object it links to.
    ScopedLinks links{[this](ServiceLinks& l) { l.paramLog = &log; }};
};

TEST_F(VarSetters, WritePermissionFollowsClassCalibrationLockAndCodeWord)
{
    // The last field is the number of the refusal text, 0 where the write is allowed. The table
    // fixes these rules: N always writes; E needs the open lock and a log with room; B needs the
    // lock or the code word and does not mind a full log; A and P refuse. A full log also turns
    // the refusal text from 1149 into 1023, even where the closed lock alone would refuse.
    struct Case {
        const char* name;
        VarU16Id var;
        int frontKey, codeWord;
        bool logFull;
        bool allowed;
        std::uint32_t refusal;
    };
    const Case cases[] = {
        {"N always", Var::ComBaudrate_0, 0, 0, false, true, 0},
        {"N with full log", Var::ComBaudrate_0, 0, 0, true, true, 0},
        {"E with lock open", Var::MSMode, 1, 0, false, true, 0},
        {"E with code word only", Var::MSMode, 0, 1, false, false, 1149},
        {"E with lock open, log full", Var::MSMode, 1, 0, true, false, 1023},
        {"E closed, log full", Var::MSMode, 0, 0, true, false, 1023},
        {"B with lock open", Var::GCMode, 1, 0, false, true, 0},
        {"B with code word", Var::GCMode, 0, 1, false, true, 0},
        {"B closed", Var::GCMode, 0, 0, false, false, 1149},
        {"B closed, log full", Var::GCMode, 0, 0, true, false, 1023},
        {"B open, log full", Var::GCMode, 1, 1, true, true, 0},
        {"A never", Var::GCWorkingStatus, 1, 1, false, false, 1149},
        {"P never", Var::SignDfueMethodik, 1, 1, false, false, 1149},
        {"P never, log full", Var::SignDfueMethodik, 1, 1, true, false, 1023},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetAllVarsToDefault();
        // Removes the files of the previous case, so that the check for the file below speaks for
        // this case alone.
        std::filesystem::remove_all(BinFile('N').parent_path());
        SetU16(Var::Language, 1);
        SetU16(Var::LogParameter, 1);
        SetU16(Var::FrontkeyStatus, static_cast<std::uint16_t>(c.frontKey));
        SetU16(Var::CodewortStatus, static_cast<std::uint16_t>(c.codeWord));
        log.full = c.logFull;
        log.entries.clear();
        const VarDescriptor& var = Desc(c.var);
        // With a single choice there would be no other value to write, and the write would be a
        // repeat instead of a change.
        ASSERT_GE(var.MaxChoice(), 1);
        const std::uint16_t before = GetU16(c.var);
        // Picks a valid value that differs from the present one: the highest choice when 0 is
        // stored, otherwise 0. A refusal can then come from the permission alone.
        const std::uint16_t value = before == 0 ? var.MaxChoice() : 0;
        std::string error = "untouched";
        // Both entry points for untrusted writes, SetU16 with its trusted argument false and
        // SetU16Checked, have to follow the same rule.
        for (bool checked : {false, true}) {
            const bool ok = checked ? VarDescriptor::SetU16Checked(var, value, &error)
                                    : VarDescriptor::SetU16(var, value, false, &error);
            EXPECT_EQ(ok, c.allowed);
            EXPECT_EQ(GetU16(c.var), c.allowed ? value : before);
            EXPECT_EQ(error, c.allowed ? "untouched" : Text(c.refusal));
            // Puts the old value back past permission and log, so the second round is a change
            // again and the log count below stays at one entry for each round.
            if (c.allowed)
                SetU16(c.var, before);
        }
        // Class B with a full log is the case that is written but not logged; N is not logged at
        // all.
        const bool logged =
            c.allowed && !c.logFull && (var.classLetter == 'E' || var.classLetter == 'B');
        EXPECT_EQ(log.entries.size(), logged ? 2u : 0u);
        // Has to stand before the trusted write below, which changes the variable in the refused
        // cases too.
        EXPECT_EQ(std::filesystem::exists(BinFile(var.classLetter)), c.allowed);
        // The trusted path (the DSfG adapters after their own check) skips the rule.
        EXPECT_TRUE(VarDescriptor::SetU16(var, value, true, nullptr));
        EXPECT_EQ(GetU16(c.var), value);
    }
}

// DeleteParaLog is the exception to the rule that a full log locks class E: with the lock open it
// can still be written, while MSMode and MSList_0 are refused.
TEST_F(VarSetters, DeleteParaLogStaysWritableWhileTheFullLogLocksClassE)
{
    log.full = true;
    const VarDescriptor& del = Desc(Var::DeleteParaLog);
    const VarDescriptor& other = Desc(Var::MSMode);
    std::string error;

    SetU16(Var::FrontkeyStatus, 1);
    EXPECT_TRUE(VarDescriptor::SetU16Checked(del, 1, &error));
    EXPECT_EQ(GetU16(Var::DeleteParaLog), 1);
    // Back to 0, so that the last check of this test shows that the refused writes with the closed
    // lock changed nothing.
    EXPECT_TRUE(VarDescriptor::SetU16(del, 0, false, &error));
    EXPECT_FALSE(VarDescriptor::SetU16Checked(other, 1, &error));
    EXPECT_EQ(error, Text(1023));
    // The next refusal gives the same text, so without clearing, the old one would pass for it.
    error.clear();
    // Typed text has to meet the same refusal as the typed setters. The limits are off, so 3
    // cannot fail for its range instead.
    EXPECT_FALSE(VarDescriptor::SetFromText(Unlimited(Var::MSList_0), "3", &error));
    EXPECT_EQ(error, Text(1023));
    // The two accepted writes of DeleteParaLog left no entry either, as the log was full.
    EXPECT_TRUE(log.entries.empty());

    // With the calibration lock closed no peer may clear the log.
    SetU16(Var::FrontkeyStatus, 0);
    error.clear();
    EXPECT_FALSE(VarDescriptor::SetU16Checked(del, 1, &error));
    EXPECT_FALSE(VarDescriptor::SetU16(del, 1, false, &error));
    EXPECT_EQ(error, Text(1023));
    EXPECT_EQ(GetU16(Var::DeleteParaLog), 0);
}

TEST_F(VarSetters, RefusalTextsAreInTheCurrentLanguage)
{
    struct Case {
        int language;
        const char* invalid;
        const char* minMax;
        const char* denied;
        const char* deniedFull;
    };
    const Case cases[] = {
        {0, "ungültiger Wert", "Min. / Max. Fehler", "Zugriff verweigert",
         "Zugriff verweigert (Parameterlog voll)"},
        {1, "invalid value", "Min. / Max. Error", "Access denied",
         "Access denied (parameter log is full)"},
    };
    // Limits of 1 to 9, so the 10 written below misses the maximum by one.
    const VarDescriptor limited = WithLimits(Var::ModbusID_0, VarConst{.i = 1}, VarConst{.i = 9});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        SetU16(Var::Language, static_cast<std::uint16_t>(c.language));
        std::string error;
        // The previous pass left the log full, which would change the text expected for the plain
        // denial.
        log.full = false;
        // A float written to a choice variable is refused for its type, which gives the text for
        // an invalid value.
        EXPECT_FALSE(VarDescriptor::SetFloat(Desc(Var::ComBaudrate_0), 1.0f, false, &error));
        EXPECT_EQ(error, c.invalid);
        EXPECT_FALSE(VarDescriptor::SetU16(limited, 10, false, &error));
        EXPECT_EQ(error, c.minMax);
        // SetFromText does not take choices at all, but the permission is checked first: with lock
        // and code word closed the text is the denial.
        EXPECT_FALSE(VarDescriptor::SetFromText(Desc(Var::GCMode), "1", &error));
        EXPECT_EQ(error, c.denied);
        log.full = true;
        EXPECT_FALSE(VarDescriptor::SetFromText(Desc(Var::GCMode), "1", &error));
        EXPECT_EQ(error, c.deniedFull);
    }
}

TEST_F(VarSetters, RangeChecksByType)
{
    // Both limits belong to the range: 0 and 10 are stored, -0.000001 and 10.001 are refused. NaN
    // needs a check of its own, since every ordered comparison with it is false and it would slip
    // through a test for below or above; it is refused without limits too.
    const VarDescriptor f =
        WithLimits(Var::Concentration_SIM_0, VarConst{.f = 0.0f}, VarConst{.f = 10.0f});
    const VarDescriptor i = WithLimits(Var::ModbusID_0, VarConst{.i = 5}, VarConst{.i = 100});
    const VarDescriptor iMaxOnly = WithLimits(Var::ModbusID_0, std::nullopt, VarConst{.i = 100});
    const VarDescriptor l = WithLimits(Var::DeviceNo, VarConst{.l = -10}, VarConst{.l = 10});
    // Opens the lock, so that a refusal here can come from the value and not from the permission.
    SetU16(Var::FrontkeyStatus, 1);
    // The write is held as a function, so one table can cover setters of different value types.
    struct Case {
        const char* name;
        std::function<bool(std::string*)> write;
        bool ok;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"f at minimum", [&](auto e) { return VarDescriptor::SetFloat(f, 0.0f, false, e); }, true},
        {"f just below minimum",
         [&](auto e) { return VarDescriptor::SetFloat(f, -1e-6f, false, e); }, false},
        {"f at maximum", [&](auto e) { return VarDescriptor::SetFloat(f, 10.0f, false, e); }, true},
        {"f above maximum", [&](auto e) { return VarDescriptor::SetFloat(f, 10.001f, false, e); },
         false},
        {"f NaN", [&](auto e) { return VarDescriptor::SetFloat(f, nan, false, e); }, false},
        {"f NaN without limits",
         [&](auto e) { return VarDescriptor::SetFloat(Unlimited(f.Id()), nan, false, e); }, false},
        {"i below minimum", [&](auto e) { return VarDescriptor::SetU16(i, 4, false, e); }, false},
        {"i at minimum", [&](auto e) { return VarDescriptor::SetU16(i, 5, false, e); }, true},
        {"i without minimum", [&](auto e) { return VarDescriptor::SetU16(iMaxOnly, 0, false, e); },
         true},
        {"i at maximum", [&](auto e) { return VarDescriptor::SetU16(i, 100, false, e); }, true},
        {"i above maximum", [&](auto e) { return VarDescriptor::SetU16(i, 101, false, e); }, false},
        {"l below minimum", [&](auto e) { return VarDescriptor::SetInt32(l, -11, false, e); },
         false},
        {"l at minimum", [&](auto e) { return VarDescriptor::SetInt32(l, -10, false, e); }, true},
        {"l at maximum", [&](auto e) { return VarDescriptor::SetInt32(l, 10, false, e); }, true},
        {"l above maximum", [&](auto e) { return VarDescriptor::SetInt32(l, 11, false, e); },
         false},
        {"M at highest choice",
         [&](auto e) {
             return VarDescriptor::SetU16(Desc(Var::ComBaudrate_0),
                                          Desc(Var::ComBaudrate_0).MaxChoice(), false, e);
         },
         true},
        {"M beyond highest choice",
         [&](auto e) {
             // One above the highest index, the smallest value the choice list does not cover.
             return VarDescriptor::SetU16(Desc(Var::ComBaudrate_0),
                                          Desc(Var::ComBaudrate_0).MaxChoice() + 1, false, e);
         },
         false},
        {"Z through SetInt32, sign-extended",
         [&](auto e) { return VarDescriptor::SetInt32(Desc(Var::SetLocalTime), -5, false, e); },
         true},
        {"H heading", [&](auto e) { return VarDescriptor::SetU16(Desc(Var::HEAD_1), 0, true, e); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_EQ(c.write(&error), c.ok);
        if (!c.ok) {
            // Either text will do here, because the table mixes values out of range with writes of
            // the wrong kind. SetFromTextParsesByType pins the text down case by case.
            EXPECT_TRUE(error == Text(960) || error == Text(942)) << error;
        }
    }
    // The 32-bit -5 has to arrive in the wider time value with its sign; widened without it, it
    // would read 4294967291.
    EXPECT_EQ(GetTime(Var::SetLocalTime), -5);
}

TEST_F(VarSetters, SetFromTextParsesByType)
{
    // The format of the descriptor decides the base in which text is read. With an X format "1A"
    // is 26, while the same variable with its own format reads decimal digits.
    VarDescriptor hex = Unlimited(Var::ModbusID_0);
    hex.format = "%04X";
    VarDescriptor hexLong = Unlimited(Var::DeviceNo);
    hexLong.format = "%08lX";
    const VarDescriptor f = Unlimited(Var::Concentration_SIM_0);
    const VarDescriptor i = Unlimited(Var::ModbusID_0);
    const VarDescriptor l = Unlimited(Var::DeviceNo);
    const VarDescriptor s = Desc(Var::DSfGNameForAG_0);
    SetU16(Var::FrontkeyStatus, 1);
    // A double holds every 16-bit and 32-bit integer exactly, and the reals in the table are exact
    // in binary, so one field and a plain equality serve all types.
    struct Case {
        const char* name;
        const VarDescriptor* var;
        const char* text;
        bool ok;
        std::uint32_t error; // expected text when refused
        double value;        // expected value when stored
    };
    // Text that is no number in full gives 942, a number the type cannot hold gives 960: "12abc"
    // is not cut to 12, and 65536 does not wrap to 0. Hex fills the bits directly, so FFFFFFFF in
    // a signed 32-bit variable is -1, while 100000000 needs a 33rd bit and is refused.
    const Case cases[] = {
        {"f digits then letters", &f, "12abc", false, 942, 0},
        {"f digits then a blank and a letter", &f, "12 x", false, 942, 0},
        {"f blanks around", &f, " \t12.5  ", true, 0, 12.5},
        {"f letters only", &f, "abc", false, 942, 0},
        {"f empty", &f, "", false, 942, 0},
        {"f spaces and sign", &f, "  +3.5", true, 0, 3.5},
        {"f negative exponent", &f, "-2.5e-1", true, 0, -0.25},
        {"f beyond float", &f, "1e50", false, 960, 0},
        {"f nan", &f, "nan", false, 960, 0},
        {"i digits then letters", &i, "12abc", false, 942, 0},
        {"i digits then a comma", &i, "12,5", false, 942, 0},
        {"i blanks around", &i, "  12 ", true, 0, 12.0},
        {"i 65535", &i, "65535", true, 0, 65535.0},
        {"i 65536", &i, "65536", false, 960, 0},
        {"i 70000", &i, "70000", false, 960, 0},
        {"i negative", &i, "-1", false, 960, 0},
        {"i huge", &i, "99999999999999999999999", false, 960, 0},
        {"i hex", &hex, "1A", true, 0, 26.0},
        {"i hex with prefix", &hex, "0x1a", true, 0, 26.0},
        {"i hex not hex", &hex, "zz", false, 942, 0},
        {"i hex then letters", &hex, "1Az", false, 942, 0},
        {"l lowest", &l, "-2147483648", true, 0, -2147483648.0},
        {"l beyond highest", &l, "2147483648", false, 960, 0},
        {"l beyond lowest", &l, "-2147483649", false, 960, 0},
        {"l digits then letters", &l, "-12abc", false, 942, 0},
        {"l hex all bits", &hexLong, "FFFFFFFF", true, 0, -1.0},
        {"l hex beyond 32 bits", &hexLong, "100000000", false, 960, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        ASSERT_EQ(VarDescriptor::SetFromText(*c.var, c.text, &error), c.ok) << error;
        if (c.ok)
            EXPECT_EQ(c.var->GetDouble(), c.value);
        else
            EXPECT_EQ(error, Text(c.error));
    }

    // The marker shows whether a call wrote to the error text. It survives the accepted text, and
    // also the choice that is refused without any explanation.
    std::string error = "untouched";
    EXPECT_TRUE(VarDescriptor::SetFromText(s, "Station 7", &error));
    EXPECT_EQ(GetText(Var::DSfGNameForAG_0), "Station 7");
    // Choices are set from their list, never from typed text.
    EXPECT_FALSE(VarDescriptor::SetFromText(Desc(Var::ComBaudrate_0), "1", &error));
    EXPECT_EQ(error, "untouched");
    // Without a time parser installed every time text is invalid.
    EXPECT_FALSE(
        VarDescriptor::SetFromText(Desc(Var::SetLocalTime), "12:00:00 01.01.2020", &error));
    EXPECT_EQ(error, Text(942));
    {
        // This parser knows a single text and is linked for this block only; the link has to be
        // gone before later tests count on there being none.
        ScopedLinks parser([](ServiceLinks& l) {
            l.timeTextParser = [](const std::string& t) -> std::int64_t {
                return t == "00:00:10 01.01.1970" ? 10 : -1;
            };
        });
        EXPECT_TRUE(
            VarDescriptor::SetFromText(Desc(Var::SetLocalTime), "00:00:10 01.01.1970", &error));
        EXPECT_EQ(GetTime(Var::SetLocalTime), 10);
    }
    // Class A and P are refused before anything is parsed.
    EXPECT_FALSE(VarDescriptor::SetFromText(Desc(Var::CalCycleErrCounter), "1", &error));
    EXPECT_EQ(error, Text(1149));
    EXPECT_FALSE(VarDescriptor::SetFromText(Desc(Var::HV_countges_S1), "1", &error));
    EXPECT_EQ(error, Text(1149));
}

TEST_F(VarSetters, TextsAreCutTo20UnitsAndZeroFilledBehind)
{
    const VarDescriptor& s = Desc(Var::DSfGNameForAG_0);
    // Of these 25 letters the 20 up to t remain. The cut is no error, so the setter still returns
    // true.
    ASSERT_TRUE(VarDescriptor::SetText(s, "abcdefghijklmnopqrstuvwxy", false, nullptr));
    EXPECT_EQ(GetText(Var::DSfGNameForAG_0), "abcdefghijklmnopqrst");
    ASSERT_TRUE(VarDescriptor::SetText(s, "äb", false, nullptr));
    // One unit more than a text may have, for the zero that ends a text of full length.
    char16_t units[VAR_TEXT_UNITS + 1];
    // The raw units are read because the end of the short text hides what is behind it: without
    // the zero fill the letters from c to t of the longer text would still be there.
    std::memcpy(units, s.Value(), sizeof units);
    // This letter takes two bytes in UTF-8 but one UTF-16 unit, so the b has to follow at index 1.
    EXPECT_EQ(units[0], u'ä');
    EXPECT_EQ(units[1], u'b');
    for (std::size_t k = 2; k <= VAR_TEXT_UNITS; ++k)
        EXPECT_EQ(units[k], 0) << k;
}

// A secret is kept only when every code page it is compared in can hold every character: the code
// texts in Windows-1252 (the web password file, the remote-display key), the DSfG passwords in
// DIN 66003, the code word in both, as the bus's access codes are compared with it. A character one
// of them turns into '?' would let that '?' open what the secret guards. Every path passes the
// same check: the typed-in text (pages, gc-vars), the Modbus slaves' SetText, the trusted DSfG
// writers. The refusal says which characters the bus takes.
TEST_F(VarSetters, ASecretItsCodePageCannotHoldIsRefusedSayingSo)
{
    const std::string ansi = "Character not in the device's character set";
    const std::string din = "Only ASCII characters and § Ä Ö Ü ä ö ü ß allowed";
    // The check looks at what would be stored. Twenty letters followed by an omega are accepted,
    // as the omega is the 21st unit and falls to the cut, while the euro sign in the first DSfG
    // password is the 16th and counts.
    struct Case {
        const char* name;
        VarId var;
        std::string text;
        std::string refusal; // empty: taken
    } cases[] = {
        {"archive password of Greek letters", Var::ArchivePassword, "ΩΩΩ", ansi},
        {"archive password of Windows-1252 letters", Var::ArchivePassword, "Grüße €‰ Œ", ""},
        {"remote-display password with an emoji", Var::RemoteControlPassword,
         "pass\xF0\x9F\x98\x80", ansi},
        {"remote-display password with a byte that is no UTF-8", Var::RemoteControlPassword,
         "pass\xDF", ansi},
        {"FTP password beyond the code page", Var::CpFtpPassword, "kw\u0106", ansi},
        {"code word beyond both code pages", Var::CodewortSetValue, "Ж4711", din},
        {"code word with a letter only Windows-1252 holds", Var::CodewortSetValue, "café", din},
        {"code word with a euro sign", Var::CodewortSetValue, "€1", din},
        {"code word entry beyond the code page", Var::Codewort, "Ж4711", ansi},
        {"code word entry of Windows-1252", Var::Codewort, "café", ""},
        {"code word of the bus's code page", Var::CodewortSetValue, "ÄÖÜ-47 ß?", ""},
        {"DSfG password with a euro sign", Var::DSfG1Password, "0123456789abcde€", din},
        {"DSfG password with the German letters", Var::DSfG2Password, "0123456789abcdeß", ""},
        {"beyond the code page only after the cut", Var::ArchivePassword,
         std::string(20, 'a') + "Ω", ""},
        {"a text that is no secret", Var::Messort, "ΩΩΩ", ""},
    };
    // Two of the three ways below ask for write permission, and a denial would hide the answer of
    // the character check.
    SetU16(Var::FrontkeyStatus, 1);
    using Setter = std::function<bool(const VarDescriptor&, const std::string&, std::string*)>;
    // Every case runs through each way into the variable. The trusted one skips the permission but
    // must not skip the character check.
    const std::pair<const char*, Setter> paths[] = {
        {"typed in", [](const VarDescriptor& v, const std::string& t,
                        std::string* e) { return VarDescriptor::SetFromText(v, t, e); }},
        {"typed setter", [](const VarDescriptor& v, const std::string& t,
                            std::string* e) { return VarDescriptor::SetText(v, t, false, e); }},
        {"trusted writer", [](const VarDescriptor& v, const std::string& t,
                              std::string* e) { return VarDescriptor::SetText(v, t, true, e); }},
    };
    for (const auto& [path, set] : paths) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(path) + ": " + c.name);
            // A known value that no case writes, so a refusal has to leave exactly this text and
            // an accepted write is a real change.
            SetText(Desc(c.var), "before");
            std::string error = "untouched";
            EXPECT_EQ(set(Desc(c.var), c.text, &error), c.refusal.empty());
            EXPECT_EQ(GetText(Desc(c.var)),
                      c.refusal.empty() ? CutToUtf16Units(c.text, VAR_TEXT_UNITS) : "before");
            EXPECT_EQ(error, c.refusal.empty() ? "untouched" : c.refusal);
        }
    }
}

TEST_F(VarSetters, ValidateRunsBeforeTheRangeAndCanRefuseWithItsOwnText)
{
    // Static, so that the lambda can count without capturing anything.
    static int s_calls;
    // A static keeps its value when the test is run again in the same process.
    s_calls = 0;
    RegisterVarCallbacks(Var::ModbusID_0, nullptr, [](const void* candidate, std::string* error) {
        ++s_calls;
        // The validator gets the candidate as an untyped pointer; the cast has to match the type
        // of the variable it is registered for, 16 bits here.
        if (*static_cast<const std::uint16_t*>(candidate) == 13) {
            *error = "no thirteen";
            return false;
        }
        return true;
    });
    // Both 13 and 14 lie below the minimum of 20. That 13 is answered with the validator's text
    // proves that it runs first; 14 passes it and then fails the range.
    const VarDescriptor i = WithLimits(Var::ModbusID_0, VarConst{.i = 20}, VarConst{.i = 30});
    std::string error;
    EXPECT_FALSE(VarDescriptor::SetU16(i, 13, false, &error));
    EXPECT_EQ(error, "no thirteen");
    EXPECT_FALSE(VarDescriptor::SetU16(i, 14, false, &error));
    EXPECT_EQ(error, Text(960));
    // One call for each write, so the validator was asked even for the value the range refused.
    EXPECT_EQ(s_calls, 2);
    // Takes the validator off, so that it does not judge writes of later tests to the same
    // variable.
    RegisterVarCallbacks(Var::ModbusID_0, nullptr, nullptr);
}

TEST_F(VarSetters, LoggedWritesRecordOldAndNewTextAndHideSecrets)
{
    SetU16(Var::FrontkeyStatus, 1);
    const VarDescriptor e = Unlimited(Var::MSList_0);
    ASSERT_TRUE(VarDescriptor::SetU16(e, 7, false, nullptr));
    ASSERT_TRUE(VarDescriptor::SetU16(e, 8, false, nullptr));
    ASSERT_TRUE(VarDescriptor::SetText(Desc(Var::CodewortSetValue), "4711", false, nullptr));
    ASSERT_TRUE(VarDescriptor::SetText(Desc(Var::DSfG1Password), "secret", false, nullptr));
    ASSERT_EQ(log.entries.size(), 4u);
    EXPECT_EQ(log.entries[0].number, e.GetNumber());
    // Format reads the raw value through a pointer. The temporary array lives until the end of the
    // full expression, which is long enough for the call.
    EXPECT_EQ(log.entries[0].newText, e.Format(std::array<std::uint16_t, 1>{7}.data()));
    // The second write replaced the 7, so its old text has to be the new text of the first entry.
    EXPECT_EQ(log.entries[1].oldText, log.entries[0].newText);
    // Neither the old nor the new secret may show, and the mask has eight signs for "4711" as for
    // "secret", so the length does not show either.
    for (std::size_t k = 2; k < 4; ++k) {
        EXPECT_EQ(log.entries[k].oldText, "********");
        EXPECT_EQ(log.entries[k].newText, "********");
    }
    // N is never logged; E and B not while LogParameter is 0.
    ASSERT_TRUE(VarDescriptor::SetU16(Unlimited(Var::ModbusID_0), 3, false, nullptr));
    SetU16(Var::LogParameter, 0);
    ASSERT_TRUE(VarDescriptor::SetU16(e, 9, false, nullptr));
    EXPECT_EQ(log.entries.size(), 4u);
}

// A log entry that cannot be written, the log not being full, refuses the change: class E with
// the text of a log that takes nothing, class B with a text that says the entry was not written
// (the log is not full, and a full one would not refuse it).
TEST_F(VarSetters, AnEntryThatCannotBeWrittenRefusesTheChange)
{
    SetU16(Var::FrontkeyStatus, 1);
    log.failWrites = true;
    const std::pair<VarU16Id, std::string> cases[] = {
        {Var::MSList_0, "Access denied (parameter log is full)"},
        {Var::FlagResetTime, "Access denied (parameter log entry could not be written)"},
    };
    for (const auto& [id, text] : cases) {
        const VarDescriptor& var = Desc(id);
        SCOPED_TRACE(var.GetName());
        // The write below uses the next higher number, so it is a change; a repeat of the stored
        // value needs no entry and would be accepted in spite of the failing log.
        const std::uint16_t before = GetU16(id);
        std::string error;
        EXPECT_FALSE(VarDescriptor::SetU16(Unlimited(id), static_cast<std::uint16_t>(before + 1),
                                           false, &error));
        EXPECT_EQ(error, text);
        EXPECT_EQ(GetU16(id), before);
        // The entry is written before anything else takes effect: when it fails, neither the
        // variable nor the file is touched.
        EXPECT_FALSE(std::filesystem::exists(BinFile(var.classLetter)));
    }
    std::string error;
    // A full log is different: B still changes, without entry.
    log.failWrites = false;
    log.full = true;
    EXPECT_TRUE(VarDescriptor::SetU16(Unlimited(Var::FlagResetTime), 77, false, &error));
    EXPECT_EQ(GetU16(Var::FlagResetTime), 77);
    EXPECT_TRUE(log.entries.empty());
}

TEST_F(VarSetters, BlockChecksumIsTakenBeforeTheWrite)
{
    SetU16(Var::FrontkeyStatus, 1);
    for (auto [cls, id] : {std::pair{'E', Var::MSList_0}, std::pair{'B', Var::FlagResetTime}}) {
        SCOPED_TRACE(cls);
        // Computed from the block as it stands before the write. Afterwards the kept checksum has
        // to equal this one, while one computed anew differs, because the block now holds the new
        // value.
        const std::uint16_t before = ComputeBlockChecksum(cls);
        ASSERT_TRUE(VarDescriptor::SetU16(Unlimited(id), static_cast<std::uint16_t>(GetU16(id) + 1),
                                          false, nullptr));
        EXPECT_EQ(GetBlockChecksum(cls), before);
        EXPECT_NE(ComputeBlockChecksum(cls), before);
    }
}

TEST_F(VarSetters, SaveWritesTheBlockAndAFailedSaveRaisesStatusOne)
{
    RegisterVarCallbacks(Var::ModbusID_0, &CountChange, nullptr);
    const VarDescriptor n = Unlimited(Var::ModbusID_0);
    ASSERT_TRUE(VarDescriptor::SetU16(n, 42, false, nullptr));
    EXPECT_EQ(g_changes, 1);
    EXPECT_FALSE(IsStatusActive(Status::ConfigFile));
    EXPECT_EQ(FileU16(n), 42);

    // A folder that cannot hold the file: the value is in effect and the callback runs, so the
    // write succeeds; the operator sees the save fault as status code 1.
    std::filesystem::remove_all(BinFile('N').parent_path());
    // A plain file takes the name of the folder, so the folder cannot be made and the save has to
    // fail.
    std::ofstream(BinFile('N').parent_path()) << "not a folder";
    EXPECT_TRUE(VarDescriptor::SetU16(n, 43, false, nullptr));
    EXPECT_EQ(GetU16(Var::ModbusID_0), 43);
    EXPECT_EQ(g_changes, 2);
    EXPECT_TRUE(IsStatusActive(Status::ConfigFile));
    // With the plain file gone the folder can be made again. The next save succeeds, and that also
    // takes the status back.
    std::filesystem::remove(BinFile('N').parent_path());
    EXPECT_TRUE(VarDescriptor::SetU16(n, 44, false, nullptr));
    EXPECT_FALSE(IsStatusActive(Status::ConfigFile));
    RegisterVarCallbacks(Var::ModbusID_0, nullptr, nullptr);
}

// A write that leaves the value as it was writes nothing to the card, whatever the type and class:
// a peer repeating the empty code word (the close) must not rewrite the file each time, nor one
// repeating a setting fill the parameter log. The value is compared as stored, so another text of
// the same value is a repeat too. The change callback runs for the changes alone, so that whatever
// it logs or saves a repeat does not. Every save renames a new file over the old one, so a second
// link to the file seen shows whether it was replaced.
TEST_F(VarSetters, AWriteOfTheStoredValueWritesNoFileAndNoLogEntry)
{
    SetU16(Var::FrontkeyStatus, 1);
    // Each row gives two different values and another spelling of the second. The spellings meet
    // in the stored form: "08" is 8, and -0.2500000001 rounds to the float -0.25. The last row
    // repeats its text as it is, since another spelling would be another text.
    struct Case {
        VarId id;
        const char* first;
        const char* second;
        const char* secondRetyped; // the second value as another text
    } cases[] = {
        {Var::Codewort, "4711", "", ""},
        {Var::ModbusTcpID, "7", "8", "08"},
        {Var::WagoAOPhysMin_14, "0.5", "-0.25", "-0.2500000001"},
        {Var::FlagResetTime, "300", "301", "0301"},
        {Var::FixedCompHe, "0.125", "0.5", "0.50"},
        {Var::DeviceNo, "-12345", "12346", "012346"},
        {Var::Inbetriebnahme, "1706788800", "1706788801", "01706788801"},
        {Var::Messort, "Werk 9", "Werk 10", "Werk 10"},
    };
    // Times are typed as plain seconds here, so a leading zero makes another text of the same
    // time.
    ScopedLinks seconds([](ServiceLinks& l) {
        l.timeTextParser = [](const std::string& t) -> std::int64_t { return std::stoll(t); };
    });
    for (const Case& c : cases) {
        const VarDescriptor var = Unlimited(c.id);
        SCOPED_TRACE(var.GetName());
        const std::filesystem::path file = BinFile(var.classLetter);
        const std::filesystem::path seen = file.string() + ".seen";
        // The second link keeps the old file in existence, so after a save the two names stand for
        // different files. Each call links anew, so its answer covers just the writes since the
        // call before.
        const auto replaced = [&] {
            const bool was = !std::filesystem::equivalent(file, seen);
            std::filesystem::remove(seen);
            std::filesystem::create_hard_link(file, seen);
            return was;
        };
        RegisterVarCallbacks(c.id, &CountChange, nullptr);
        g_changes = 0;
        // The log grows over all cases, so each case counts from where it began.
        const std::size_t entries = log.entries.size();
        // Each round writes a value once and then repeats it three times: the first round in the
        // same spelling, the second in the other one.
        for (const auto& [value, again] :
             {std::pair{c.first, c.first}, std::pair{c.second, c.secondRetyped}}) {
            std::string error;
            ASSERT_TRUE(VarDescriptor::SetFromText(var, value, &error)) << value << ": " << error;
            ASSERT_TRUE(std::filesystem::exists(file));
            if (std::filesystem::exists(seen))
                EXPECT_TRUE(replaced()) << value << " written once";
            else
                (void)replaced();
            for (int i = 0; i < 3; ++i)
                ASSERT_TRUE(VarDescriptor::SetFromText(var, again, nullptr));
            EXPECT_FALSE(replaced()) << again << " written again";
        }
        // One for each of the two values; the six repeats add none.
        EXPECT_EQ(g_changes, 2);
        const bool logged = var.classLetter == 'E' || var.classLetter == 'B';
        EXPECT_EQ(log.entries.size() - entries, logged ? 2u : 0u);
        EXPECT_FALSE(IsStatusActive(Status::ConfigFile));
        RegisterVarCallbacks(c.id, nullptr, nullptr);
    }
}

// A command acts on every write it takes, the value it holds included (the clock set to the time
// written, the code word entered once more); any other setting's callback runs on a change alone.
TEST_F(VarSetters, ACommandActsOnEveryWriteASettingOnAChangeOnly)
{
    // Both registration functions have the same signature, so the kind of registration can be a
    // column of the table.
    struct Case {
        const char* name;
        void (*registration)(VarId, VarChangeCallback, VarValidateCallback);
        int changes; // of a change and then three writes of the value it made
    } cases[] = {
        {"a setting", &RegisterVarCallbacks, 1},
        {"a command", &RegisterVarCommand, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.registration(Var::ModbusTcpID, &CountChange, nullptr);
        g_changes = 0;
        const VarDescriptor var = Unlimited(Var::ModbusTcpID);
        // Taken from the present value, because the first case leaves the variable changed. One
        // more makes the first of the four writes a change and the other three repeats.
        const auto value = static_cast<std::uint16_t>(GetU16(Var::ModbusTcpID) + 1);
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(VarDescriptor::SetU16(var, value, false, nullptr));
        EXPECT_EQ(g_changes, c.changes);
        EXPECT_EQ(var.IsCommand(), c.registration == &RegisterVarCommand);
    }
    RegisterVarCallbacks(Var::ModbusTcpID, nullptr, nullptr);
}

// The file whose last write failed does not hold the value: writing the same value again is the
// operator's way to save it, and it does.
TEST_F(VarSetters, AWriteOfTheStoredValueSavesAfterAFailedSave)
{
    const VarDescriptor n = Unlimited(Var::ModbusID_0);
    const std::filesystem::path folder = BinFile('N').parent_path();
    // No save has run in this test yet, so the parent folder may be missing, and the blocking file
    // could not be placed without it.
    std::filesystem::create_directories(folder.parent_path());
    std::ofstream(folder) << "not a folder";
    EXPECT_TRUE(VarDescriptor::SetU16(n, 42, false, nullptr));
    EXPECT_TRUE(IsStatusActive(Status::ConfigFile));
    std::filesystem::remove(folder);
    // The variable already holds 42 from the write whose save failed, so this is a repeat. It
    // still has to reach the card, and it clears the status.
    EXPECT_TRUE(VarDescriptor::SetU16(n, 42, false, nullptr));
    EXPECT_FALSE(IsStatusActive(Status::ConfigFile));
    EXPECT_EQ(FileU16(n), 42);
}

TEST_F(VarSetters, ConcurrentWritersNeverInterleaveTheirLogEntries)
{
    SetU16(Var::FrontkeyStatus, 1);
    const VarDescriptor b = Unlimited(Var::FlagResetTime);
    // Four writers with 50 writes each have to leave 200 entries.
    constexpr int THREADS = 4, WRITES = 50;
    std::vector<std::thread> writers;
    for (int t = 0; t < THREADS; ++t) {
        writers.emplace_back([&, t] {
            // Each thread has its own range, 1000 to 1049 for the first and 4000 to 4049 for the
            // last. No value occurs twice, so every write is a change and is logged, and all of
            // them fit in 16 bits.
            for (int k = 0; k < WRITES; ++k)
                ASSERT_TRUE(VarDescriptor::SetU16(b, static_cast<std::uint16_t>(1000 * (t + 1) + k),
                                                  false, nullptr));
        });
    }
    for (auto& w : writers)
        w.join();
    // All writers have been joined, so the entries can be read without the mutex.
    ASSERT_EQ(log.entries.size(), static_cast<std::size_t>(THREADS * WRITES));
    // Each entry's old text is the previous entry's new text: no two writers saw the same value.
    for (std::size_t k = 1; k < log.entries.size(); ++k)
        ASSERT_EQ(log.entries[k].oldText, log.entries[k - 1].newText) << k;
    // The order in the log has to be the order in which the values took effect, so the last entry
    // names the value now stored.
    EXPECT_EQ(b.FormatValue(), log.entries.back().newText);
    // The file holds the last value.
    EXPECT_EQ(FileU16(b), GetU16(Var::FlagResetTime));
}

} // namespace
