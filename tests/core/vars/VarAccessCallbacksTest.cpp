/*
 * Drives the callbacks behind two special variables: the code word entry, which opens and closes
 * write access to class B, and the switch that clears the parameter log. The tests write through
 * the descriptors as a user's entry would and then read the status variables, the diagnostic log
 * or the saved file. Time comes from a fake clock, so pauses pass without waiting. The count of
 * wrong tries is shared by the whole program and has to be reset before each test.
 */
#include "core/vars/VarAccessCallbacks.h"

#include "core/GuessLimiter.h"
#include "core/links/ServiceLinks.h"
#include "core/links/VarLinks.h"
#include "core/log/DiagnosticLog.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarFiles.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/Clock.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// A parameter log that starts full and refuses entries until Clear empties it. It counts the
// clears, so a test can tell one clear from several.
class FullParamLog : public ParamLogLink {
public:
    bool IsFull() const override { return full; }
    bool Add(std::uint16_t, std::string_view, std::string_view) override { return !full; }
    bool Clear() override
    {
        full = false;
        ++clears;
        return true;
    }
    bool full = true;
    int clears = 0;
};

// The order of the members matters: links holds a pointer to log and scopedClock refers to clock,
// and as members are destroyed in reverse order, both go before what they point to.
class VarAccessCallbacks : public testing::Test {
protected:
    void SetUp() override
    {
        ResetAllVarsToDefault();
        ResetCodeWordTries();
        RegisterAccessCallbacks();
        // These two variables have no default, so ResetAllVarsToDefault leaves them as an earlier
        // test set them and they must be cleared by hand.
        SetU16(Var::FrontkeyStatus, 0);
        SetU16(Var::CodewortStatus, 0);
    }
    void TearDown() override
    {
        RegisterVarCallbacks(Var::Codewort, nullptr, nullptr);
        RegisterVarCallbacks(Var::DeleteParaLog, nullptr, nullptr);
    }
    TempDevice device;
    FullParamLog log;
    ScopedLinks links{[this](ServiceLinks& l) { l.paramLog = &log; }};
    FakeClock clock{1700000000000};
    ScopedClock scopedClock{clock};
};

// The log may already hold such lines from earlier tests, so callers compare the count with one
// taken at their start.
int WrongCodeWordLines()
{
    const int channel = LogChannel("Gc");
    int count = 0;
    for (const LogEntry& e : LogSnapshot())
        count += e.channel == channel && e.text.starts_with("wrong code word");
    return count;
}

TEST_F(VarAccessCallbacks, TheCodeWordOpensClassBOnlyWhenItMatchesANonEmptySetting)
{
    // The log takes entries here, so a refused write to class B below cannot be put down to a full
    // log.
    log.full = false;
    const VarDescriptor& codeWord = Desc(Var::Codewort);
    const VarDescriptor& bVar = Desc(Var::GCMode);
    SetTime(Var::CurrentLocalTime, 1700000000);

    // No code word configured: nothing opens, not even the empty entry.
    for (const char* entry : {"", "0000"}) {
        // The entry itself is taken, yet access stays closed. An empty setting must not match an
        // empty entry, or a device without a code word would stand open.
        ASSERT_TRUE(VarDescriptor::SetText(codeWord, entry, false, nullptr));
        EXPECT_EQ(GetU16(Var::CodewortStatus), 0) << entry;
    }
    // Lets a pause started by the entries above run out, as the right code word would otherwise be
    // refused.
    clock.Advance(CODE_WORD_PAUSE_MS);
    SetText(Var::CodewortSetValue, "4711");
    ASSERT_TRUE(VarDescriptor::SetText(codeWord, "4711", false, nullptr));
    EXPECT_EQ(GetU16(Var::CodewortStatus), 1);
    EXPECT_NE(GetU16(Var::RU6100Status) & 0x4000, 0);
    EXPECT_EQ(GetTime(Var::CodewortTime), 1700000000);
    EXPECT_TRUE(VarDescriptor::SetU16Checked(bVar, 1, nullptr));

    // No pause follows a right code word, so this wrong one is taken at once and closes the access
    // again.
    ASSERT_TRUE(VarDescriptor::SetText(codeWord, "4712", false, nullptr));
    EXPECT_EQ(GetU16(Var::CodewortStatus), 0);
    EXPECT_EQ(GetU16(Var::RU6100Status) & 0x4000, 0);
    EXPECT_FALSE(VarDescriptor::SetU16Checked(bVar, 0, nullptr));
}

// A code word guessed at the speed of a network: after a wrong one every try waits two seconds of
// the program clock, refused as a write the rule refuses, and the wrong ones reach the diagnostic
// log without their text, one line a minute at most.
TEST_F(VarAccessCallbacks, AfterAWrongCodeWordEveryTryWaitsTwoSecondsAndTheLogCountsThem)
{
    // Each afterMs counts from the previous step, while lines is the total since the start of the
    // test. A wrong word at 0 ms makes the right one fail at 0 and at CODE_WORD_PAUSE_MS - 1, and
    // one millisecond later it opens, so refused tries do not lengthen the pause.
    struct Step {
        const char* name;
        std::int64_t afterMs;
        const char* entry;
        bool taken;
        int open;
        int lines;
    } steps[] = {
        {"the right code word opens at once", 0, "4711", true, 1, 0},
        {"a wrong one is taken and closes", 0, "0000", true, 0, 1},
        {"the right one at once is refused", 0, "4711", false, 0, 1},
        {"and just before the end of the pause", CODE_WORD_PAUSE_MS - 1, "4711", false, 0, 1},
        {"the pause over, the right one opens", 1, "4711", true, 1, 1},
        {"closing with the empty entry is no try", 0, "", true, 0, 1},
        {"a wrong one within the minute, no line", 0, "1111", true, 0, 1},
        {"closing needs no pause", 0, "", true, 0, 1},
        {"a wrong one after the pause, no line yet", CODE_WORD_PAUSE_MS, "2222", true, 0, 1},
        {"a minute after the line, the next one", CODE_WORD_LOG_INTERVAL_MS, "3333", true, 0, 2},
        {"the right one after its pause", CODE_WORD_PAUSE_MS, "4711", true, 1, 2},
    };
    log.full = false;
    SetText(Var::CodewortSetValue, "4711");
    SetU16(Var::Language, 1);
    const int linesBefore = WrongCodeWordLines();
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        clock.Advance(s.afterMs);
        std::string error;
        EXPECT_EQ(VarDescriptor::SetFromText(Desc(Var::Codewort), s.entry, &error), s.taken);
        EXPECT_EQ(error, s.taken ? "" : "Access denied");
        EXPECT_EQ(GetU16(Var::CodewortStatus), s.open);
        EXPECT_EQ(WrongCodeWordLines() - linesBefore, s.lines);
    }
    for (const LogEntry& e : LogSnapshot())
        EXPECT_EQ(e.text.find("1111"), std::string::npos) << e.text;
}

// Each interface keeps its own table and count: a flood of wrong code words from a thousand
// Modbus TCP addresses holds up no DSfG bus partner, serial Modbus master or the local screen.
TEST_F(VarAccessCallbacks, AFloodOnOneInterfaceHoldsUpNoOther)
{
    for (int i = 0; i < 1024; ++i) {
        const ScopedTrySource source(TrySource{
            "Modbus (TCP/IP)", "10.9." + std::to_string(i / 256) + "." + std::to_string(i % 256)});
        (void)AdmitCodeWordTry(false);
    }
    struct Case {
        const char* name;
        TrySource source;
        bool admitted;
    } cases[] = {
        {"a new Modbus TCP address waits", {"Modbus (TCP/IP)", "10.9.9.9"}, false},
        {"a DSfG bus partner", {"DSfG", "bus 1 address B", false, "DSfG bus 1"}, true},
        {"a serial Modbus master", {"Modbus (COM7 WinCE-1)", "the bus master"}, true},
        {"the local screen", TrySource::LocalScreen(), true},
    };
    for (const Case& c : cases) {
        const ScopedTrySource source(c.source);
        EXPECT_EQ(AdmitCodeWordTry(true), c.admitted) << c.name;
    }
}

TEST_F(VarAccessCallbacks, DeleteParaLogClearsTheFullLogAndReadsZeroAfterwards)
{
    // Writes the class files to the temporary device first, so there is a class E file to read
    // back at the end.
    LoadAllVariables();
    SetU16(Var::FrontkeyStatus, 1);
    std::string error;
    ASSERT_TRUE(VarDescriptor::SetU16Checked(Desc(Var::DeleteParaLog), 1, &error)) << error;
    // The variable falls back to zero after the clear, and that step must not clear the log a
    // second time.
    EXPECT_EQ(log.clears, 1);
    EXPECT_FALSE(log.IsFull());
    EXPECT_EQ(GetU16(Var::DeleteParaLog), 0);
    std::ifstream in(device.Map(VarFileDevicePath('E', "bin")), std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    // Starts as a value other than zero, so that the zero expected below must come from the file.
    // The value lies behind the 6 bytes of the file's header, at its offset in the block.
    std::uint16_t stored = 0xFFFF;
    std::memcpy(&stored, bytes.data() + 6 + Desc(Var::DeleteParaLog).BlockOffset(), 2);
    EXPECT_EQ(stored, 0);
}

} // namespace
