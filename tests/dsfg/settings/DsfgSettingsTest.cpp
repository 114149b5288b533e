/*
 * Runs the settings services against a stack that records what it is given. A test sets variables,
 * calls a service, then compares the recorded calls or the variables themselves. The address check
 * can rewrite variables and save them before it sends. The second tick works by comparison with
 * the tick before, so the order of the ticks, and whether its started flag was cleared in between,
 * decide which events are expected.
 */
#include "dsfg/settings/DsfgSettings.h"

#include "core/status/StatusCodes.h"
#include "core/text/LangText.h"
#include "core/vars/VarFiles.h"
#include "tests/dsfg/values/DsfgTestFixture.h"
#include "tests/support/FakeDsfgStack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Copies what the pointers show during the call and answers 1, so a test can compare after the
// service has returned.
class RecordingStack : public FakeDsfgStack, public DsfgSettingsStack {
public:
    struct Note {
        std::int64_t time;
        int stream, flag;
        std::uint32_t event;
    };
    int sendNoteEvent(std::int64_t time, int stream, int flag, std::uint32_t event) override
    {
        notes.push_back({time, stream, flag, event});
        return 1;
    }
    int setBusAddresses(int bus, const char* l) override
    {
        // The length is given because unused slots are zero bytes: built from the pointer alone,
        // the text would end at the first unused slot.
        addresses.push_back(std::to_string(bus) + ":" + std::string(l, 17));
        return 1;
    }
    int setCrc12Presets(const std::uint16_t* p) override
    {
        crcs.assign(p, p + 4);
        return 1;
    }
    int setDayStart(const std::uint64_t* seconds) override
    {
        dayStart = *seconds;
        return 1;
    }
    int sendTime(std::uint64_t time) override
    {
        times.push_back(time);
        return 1;
    }
    int sendTimeSync() override
    {
        ++timeSyncs;
        return 1;
    }

    std::vector<Note> notes;
    std::vector<std::string> addresses;
    std::vector<std::uint16_t> crcs;
    std::uint64_t dayStart = 0;
    std::vector<std::uint64_t> times;
    int timeSyncs = 0;
};

class DsfgSettingsTest : public DsfgVarsFixture {
protected:
    // The letters as the stack got them, 0 shown as '.'.
    std::string LastAddresses() const
    {
        // back() on an empty vector is undefined, so before the first call the result is an empty
        // text.
        std::string s = stack.addresses.empty() ? std::string() : stack.addresses.back();
        for (char& c : s)
            if (c == 0)
                c = '.';
        return s;
    }

    RecordingStack stack;
    // Declared after stack, so it is destroyed first and the link does not outlive the stack it
    // points to.
    ScopedLinks stackLink{[this](ServiceLinks& l) { l.dsfgStack = &stack; }};
    DsfgSettingsServices services;
};

TEST_F(DsfgSettingsTest, AddressesGoToTheStackWithoutDuplicates)
{
    SetU16(Var::DSfG1GCInstanz, 1);
    SetU16(Var::DSfG1AdrG_0, 1);
    SetU16(Var::DSfG1AdrR_0, 3);
    SetU16(Var::DSfG1AdrD, 4);
    SetU16(Var::DSfG2AdrG_0, 1); // the same address on the other bus is no duplicate
    ASSERT_TRUE(services.CheckDsfgAddresses(true, 0, 'G', 0, 0, nullptr));
    // Address 1 becomes 'A', 3 'C' and 4 'D'. With DSfG1GCInstanz 1 the first G slot is letter 0,
    // with 0 it is letter 4; R_0 stays at letter 12 and D at 16.
    EXPECT_EQ(LastAddresses(), "0:A...........C...D");
    SetU16(Var::DSfG1GCInstanz, 0);
    ASSERT_TRUE(services.CheckDsfgAddresses(true, 0, 'G', 0, 0, nullptr));
    EXPECT_EQ(LastAddresses(), "0:....A.......C...D");
    ASSERT_TRUE(services.CheckDsfgAddresses(true, 1, 'G', 0, 0, nullptr));
    EXPECT_EQ(LastAddresses(), "1:....A............");

    // Validation refuses a duplicate with its text; the slot's own address is no duplicate.
    std::string error;
    EXPECT_FALSE(services.CheckDsfgAddresses(false, 0, 'R', 2, 1, &error));
    EXPECT_EQ(error, GetLangText(884));
    EXPECT_TRUE(services.CheckDsfgAddresses(false, 0, 'G', 0, 1, nullptr));
    // 0 is no address and is accepted for a slot, while 'X' names no kind of slot and is refused
    // whatever the address.
    EXPECT_TRUE(services.CheckDsfgAddresses(false, 0, 'R', 2, 0, nullptr));
    EXPECT_FALSE(services.CheckDsfgAddresses(false, 0, 'X', 0, 5, nullptr));

    // A duplicate set without its check (a file written elsewhere): the later slot gives way and
    // the change is saved at once.
    SetU16(Var::DSfG1AdrR_2, 1);
    ASSERT_TRUE(services.CheckDsfgAddresses(true, 0, 'R', 2, 0, nullptr));
    EXPECT_EQ(GetU16(Var::DSfG1AdrR_2), 0);
    EXPECT_EQ(GetU16(Var::DSfG1AdrG_0), 1);
    EXPECT_EQ(LastAddresses(), "0:....A.......C...D");
    // 7 is set in memory only. Loading the class must bring back the 0, which shows that the
    // correction had reached the file.
    SetU16(Var::DSfG1AdrR_2, 7);
    bool needsSave = false;
    ASSERT_TRUE(LoadVarClass('B', needsSave));
    EXPECT_EQ(GetU16(Var::DSfG1AdrR_2), 0);

    // At start-up (G, 0) every slot is checked, the later one of a pair gives way.
    SetU16(Var::DSfG1AdrW_3, 3);
    SetU16(Var::DSfG1AdrR_1, 1);
    // W_3 shares 3 with R_0, and R_1 shares 1 with G_0. W_3 and R_1 are the ones emptied, so G
    // slots rank before R slots and R slots before W slots.
    ASSERT_TRUE(services.CheckDsfgAddresses(true, 0, 'G', 0, 0, nullptr));
    EXPECT_EQ(GetU16(Var::DSfG1AdrW_3), 0);
    EXPECT_EQ(GetU16(Var::DSfG1AdrR_0), 3);
    EXPECT_EQ(GetU16(Var::DSfG1AdrR_1), 0);
    EXPECT_EQ(GetU16(Var::DSfG1AdrG_0), 1);
}

TEST_F(DsfgSettingsTest, CrcsAndStartOfDay)
{
    SetI32(Var::DSfGPresetCrc12_0, 0x12345);
    SetI32(Var::DSfGPresetCrc12_3, 65535);
    // The low 16 bits are sent: 0x12345 arrives as 0x2345, while 65535 still fits unchanged. The
    // two presets left alone arrive as 0.
    services.SendDsfgPresetCrcs();
    EXPECT_EQ(stack.crcs, (std::vector<std::uint16_t>{0x2345, 0, 0, 65535}));
    SetU16(Var::StartOfDay, 6);
    services.SendDsfgStartOfDay();
    // The setting is in hours and the stack gets seconds: 6 * 3600 = 21600.
    EXPECT_EQ(stack.dayStart, 21600u);
}

TEST_F(DsfgSettingsTest, SecondTickEvents)
{
    UseZone("W. Europe Standard Time");
    // 31.03.2024 01:00:00 UTC: summer time begins (02:00 becomes 03:00 local).
    const std::int64_t change = 1711846800;
    // Sets both clocks as they stand at that second, so a change of the zone's offset shows up as
    // a jump of local time against system time.
    auto tick = [&](std::int64_t utc) {
        bool daylight = false;
        std::int32_t offset = UtcOffsetAt(utc, &daylight);
        SetTime(Var::CurrentSystemTime, utc);
        SetTime(Var::CurrentLocalTime, utc + offset);
        services.SendDsfgSecondTick();
    };
    tick(change - 2);
    tick(change - 1);
    EXPECT_TRUE(stack.notes.empty());
    tick(change);
    ASSERT_EQ(stack.notes.size(), 2u);
    // Summer time is two hours ahead of UTC, so local is 03:00:00. The first note is stamped
    // 02:59:59, one second before it, and not 01:59:59, the local time of the last tick.
    const std::int64_t local = change + 7200;
    EXPECT_EQ(stack.notes[0].time, local - 1);
    EXPECT_EQ(stack.notes[0].event, GetStatusEventNumber(232));
    EXPECT_EQ(stack.notes[1].time, local);
    EXPECT_EQ(stack.notes[1].event, GetStatusEventNumber(233));
    EXPECT_EQ(stack.notes[1].stream, 4);
    EXPECT_EQ(stack.notes[1].flag, 1);

    // After a clock setting the next tick only takes the flag.
    stack.notes.clear();
    services.ClearDsfgSecondTickStarted();
    // This goes back from summer to winter time. Without the cleared flag it would be a change of
    // the daylight state, yet no note may come.
    tick(change - 10);
    EXPECT_TRUE(stack.notes.empty());

    // The calibration lock and the code word: one event per change, flag by the new state.
    SetU16(Var::FrontkeyStatus, 1);
    tick(change - 9);
    SetU16(Var::FrontkeyStatus, 0);
    SetU16(Var::CodewortStatus, 1);
    tick(change - 8);
    // Nothing changed since the tick before, so it adds no note: one from the first tick and two
    // from the second make three.
    tick(change - 7);
    ASSERT_EQ(stack.notes.size(), 3u);
    EXPECT_EQ(stack.notes[0].event, GetStatusEventNumber(230));
    EXPECT_EQ(stack.notes[0].flag, 1);
    EXPECT_EQ(stack.notes[1].event, GetStatusEventNumber(230));
    EXPECT_EQ(stack.notes[1].flag, 0);
    EXPECT_EQ(stack.notes[2].event, GetStatusEventNumber(231));
    EXPECT_EQ(stack.notes[2].flag, 1);
}

TEST_F(DsfgSettingsTest, TheSecondTickShowsTheEndOfAGrantThatRanOut)
{
    Open();
    services.SendDsfgSecondTick();
    EXPECT_EQ(GetU16(Var::DSfGCodewortStatus), 1);
    clock.Advance(10001);
    // The variable is compared only after another tick, which is what brings it to 0 once the
    // grant has run out.
    services.SendDsfgSecondTick();
    EXPECT_EQ(GetU16(Var::DSfGCodewortStatus), 0);
}

TEST_F(DsfgSettingsTest, TimeEverySecondSyncAtSecondThirty)
{
    const std::int64_t base = 1700000000 - 1700000000 % 60; // second 0 of a minute
    // Sixty ticks cover seconds 0 to 59, so second 30 comes once: sixty times, one sync.
    for (std::int64_t s = 0; s < 60; ++s) {
        SetTime(Var::CurrentLocalTime, base + s);
        services.SendDsfgSecondTick();
    }
    EXPECT_EQ(stack.times.size(), 60u);
    EXPECT_EQ(stack.timeSyncs, 1);

    SetI32(Var::DSfGClearErrors, 1);
    // The tick sets the request back to 0.
    services.SendDsfgSecondTick();
    EXPECT_EQ(GetI32(Var::DSfGClearErrors), 0);
}

} // namespace
