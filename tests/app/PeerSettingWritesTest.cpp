// Every setting a peer may write without a secret (class N: the Modbus slaves and the DSfG
// interface write them without the code word), written as a Modbus peer writes it, again and
// again: what reaches the card is counted beneath the file layer (the memory store's card sees
// every write and rename), what reaches the log by a listener on every channel. The memory store
// stays on for the rest of the process once used, so this program has this one test.
#include "app/SettingCallbacks.h"
#include "core/links/ServiceLinks.h"
#include "core/log/CountedLog.h"
#include "core/log/DiagnosticLog.h"
#include "core/time/ClockSync.h"
#include "core/time/TimeConversion.h"
#include "core/time/TimeVariables.h"
#include "core/time/TimeZoneSelection.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarFiles.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/Clock.h"
#include "platform/files/FileStore.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr int WRITES = 20;
// Lines a setting's writes may cause within a minute: one per kind, and no setting has more kinds
// than these (the time zone: the zone set and daylight saving switched on).
constexpr std::size_t LINES_PER_MINUTE = 3;

struct Seen {
    std::vector<std::string> lines;
    int cardWrites = 0; // writes and renames the card saw
};

void OnLine(const LogEntry& entry, void* user)
{
    const char* channel = LogChannelName(entry.channel);
    static_cast<Seen*>(user)->lines.push_back(std::string("[") + (channel ? channel : "?") + "] " +
                                              entry.text);
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines)
        all += "\n  " + line;
    return all;
}

// The value a setting held before the test's writes.
struct Held {
    std::string text;       // 'S', 'C'
    std::uint16_t word = 0; // 'M', 'i'
    float real = 0.0f;      // 'f'
};

Held HeldBy(const VarDescriptor& var)
{
    Held held;
    if (var.typeLetter == 'S' || var.typeLetter == 'C')
        held.text = GetText(var);
    else if (var.typeLetter == 'M' || var.typeLetter == 'i')
        held.word = GetU16(var);
    else if (var.typeLetter == 'f')
        held.real = GetF32(var);
    return held;
}

// A write as the Modbus slave makes it: untrusted, without error text; of the value held, or of
// one within the setting's range that it does not hold (other).
void Write(const VarDescriptor& var, const Held& held, bool other)
{
    switch (var.typeLetter) {
    case 'M':
    case 'i': {
        const std::uint16_t top =
            var.typeLetter == 'M' || (var.limitFlags & VAR_HAS_MAX) ? var.maximum.i : 0xFFFF;
        const auto changed =
            static_cast<std::uint16_t>(held.word < top ? held.word + 1 : held.word - 1);
        (void)VarDescriptor::SetU16(var, other ? changed : held.word, false, nullptr);
        return;
    }
    case 'f': {
        const float changed = held.real >= 1.0f ? held.real - 1.0f : held.real + 1.0f;
        (void)VarDescriptor::SetFloat(var, other ? changed : held.real, false, nullptr);
        return;
    }
    case 'S':
    case 'C':
        (void)VarDescriptor::SetText(var, other ? held.text + "x" : held.text, false, nullptr);
        return;
    case 'Z': {
        // The clock setting: the time the clock shows (which the setting holds), or a minute off.
        const std::int64_t now = GetTime(Var::CurrentLocalTime);
        (void)VarDescriptor::SetTime(var, other ? now + 60 : now, false, nullptr);
        return;
    }
    default:
        ADD_FAILURE() << "a setting of type " << var.typeLetter << " the test cannot write";
    }
}

class PeerSettingWrites : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseMemoryFiles();
        // The folder of the variable files, which the device has from its image.
        std::error_code ec;
        ASSERT_TRUE(CreateFolders(m_dev.Map(VarFileDevicePath('N', "bin")).parent_path(), ec))
            << ec.message();
        LoadAllVariables();
        RegisterSettingCallbacks({});
        SetU16(Var::TimeZone, 89);
        SetU16(Var::DaylightSaving, 1);
        InitTimeVariables();
        ResetTimeLineCounts();
        // The clock has been set since the start, as on a device that runs.
        g_firstSyncPending = false;
        SetMemoryCard([this](const FileStepEvent& e) {
            if (e.step == FileStep::Write || e.step == FileStep::Rename)
                ++m_seen.cardWrites;
            return 0;
        });
    }
    void TearDown() override { SetMemoryCard(nullptr); }

    // Starts a count of lines and card writes.
    void Count() { m_seen = Seen{}; }

    TempDevice m_dev;
    FakeClock m_clock{1797527880000}; // 17.12.2026 17:18:00 UTC
    ScopedClock m_useClock{m_clock};
    VarDbTimeVariables m_vars;
    ScopedLinks m_links{[this](ServiceLinks& l) { l.timeVariables = &m_vars; }};
    Seen m_seen;
    ScopedLogListener m_listener{&OnLine, &m_seen};
};

} // namespace

// Each setting written twenty times with the value it holds, then twenty times with values it does
// not hold, a second apart. A write that leaves the value as it was writes nothing to the card
// and logs nothing (the clock setting is a command: set to the time the clock shows, it changes
// nothing on the card and its refusal as below a second is a counted line); the writes that
// change it log at most one line a minute per kind, whatever callbacks the setting has.
TEST_F(PeerSettingWrites, AWriteThatChangesNothingWritesNothingAndChangesLogOnceAMinute)
{
    std::vector<std::string> gone;
    for (const VarDescriptor& var : GetVarList()) {
        if (var.classLetter != 'N' || var.number == VAR_NO_NUMBER)
            continue;
        const std::string name = var.GetName();
        SCOPED_TRACE(name);
        gone.push_back(name);
        // The time as the tick puts it, which the clock setting holds, as the screen puts it there.
        SetTime(Var::CurrentLocalTime, LocalSecondsFromUtc(GetUtcSeconds()));
        SetTime(Var::SetLocalTime, GetTime(Var::CurrentLocalTime));
        const Held held = HeldBy(var);

        Count();
        for (int i = 0; i < WRITES; ++i)
            Write(var, held, false);
        EXPECT_EQ(m_seen.cardWrites, 0) << "writes of the value held";
        EXPECT_LE(m_seen.lines.size(), var.IsCommand() ? 1u : 0u)
            << "lines of writes of the value held:" << Joined(m_seen.lines);

        Count();
        for (int i = 0; i < WRITES; ++i) {
            Write(var, held, i % 2 == 0);
            m_clock.Advance(1000);
        }
        EXPECT_LE(m_seen.lines.size(), LINES_PER_MINUTE)
            << "lines of writes that change it:" << Joined(m_seen.lines);
        // The writes were taken: each change is saved.
        EXPECT_GT(m_seen.cardWrites, 0) << "writes that change it";

        // The counts of the minute reach the log; the next setting starts with none held.
        m_clock.Advance(CountedLog::INTERVAL_MS);
        FlushCountedLogs();
        ClearLogQueue();
    }
    // The class holds settings of every kind the peers write: choices, numbers, texts, the code
    // word and the clock setting.
    EXPECT_GE(gone.size(), 100u);
}
