/*
 * Checks the timing of a bake-out run and the register writes that belong to its phases, each
 * without a device. BakeOutSequence is advanced by one Tick per second of the run and returns a
 * step only when a phase begins, which RunSequence collects with its tick number. RunBakeOutWrites
 * is tested apart from it, against a recorder that keeps the writes in order and can report chosen
 * registers as missing.
 */
#include "ui/pages/BakeOutSequence.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using Step = BakeOutSequence::Step;

// The ticks (counted from 1) on which a phase begins, until the run finishes.
std::vector<std::pair<int, Step>> RunSequence(int total, int cancelAfterTick = -1)
{
    BakeOutSequence s;
    EXPECT_TRUE(s.Start(total));
    std::vector<std::pair<int, Step>> steps;
    // A run finishes on tick total + 1. The ten extra ticks leave room for a late finish, and the
    // bound stops a run that never ends, which then fails the Running check below.
    for (int tick = 1; tick <= total + 10 && s.Running(); ++tick) {
        const Step step = s.Tick();
        if (step != Step::None)
            steps.emplace_back(tick, step);
        if (tick == cancelAfterTick) {
            EXPECT_TRUE(s.RequestCancel());
        }
    }
    EXPECT_FALSE(s.Running());
    return steps;
}

TEST(BakeOutSequence, PhasesFollowTheRemainingTime)
{
    struct Case {
        const char* name;
        int total;
        int cancelAfterTick;
        std::vector<std::pair<int, Step>> steps;
    };
    // Tick n sees total - (n - 1) seconds left. More than 3600 means bake-out, 3600 down to 1801
    // cool-down, 1800 down to 1 equilibration, and 0 finishes. With 7200, tick 3601 sees 3600 and
    // cools, and tick 5401 sees 1800 and equilibrates. After the cancel the last hour counts from
    // tick 11: 11 + 1800 = 1811 and 11 + 3600 = 3611.
    const Case cases[] = {
        {"two hours",
         7200,
         -1,
         {{1, Step::BakeOut},
          {3601, Step::CoolDown},
          {5401, Step::Equilibrate},
          {7201, Step::Finish}}},
        {"one hour skips the bake-out",
         3600,
         -1,
         {{1, Step::CoolDown}, {1801, Step::Equilibrate}, {3601, Step::Finish}}},
        {"one hour and a second bakes out for a second",
         3601,
         -1,
         {{1, Step::BakeOut},
          {2, Step::CoolDown},
          {1802, Step::Equilibrate},
          {3602, Step::Finish}}},
        {"half an hour only equilibrates",
         1800,
         -1,
         {{1, Step::Equilibrate}, {1801, Step::Finish}}},
        {"zero finishes at once", 0, -1, {{1, Step::Finish}}},
        // The tick after the cancel still sees the old remaining time; the one after it cools.
        {"cancel during the bake-out runs the last hour",
         7200,
         10,
         {{1, Step::BakeOut},
          {12, Step::CoolDown},
          {1811, Step::Equilibrate},
          {3611, Step::Finish}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunSequence(c.total, c.cancelAfterTick), c.steps);
    }
}

TEST(BakeOutSequence, CancelOnlyDuringTheBakeOut)
{
    BakeOutSequence s;
    EXPECT_FALSE(s.RequestCancel());
    ASSERT_TRUE(s.Start(3700));
    // A second Start is refused while a run is on and leaves its 3700 seconds unchanged, as the
    // tick count below shows.
    EXPECT_FALSE(s.Start(10));
    EXPECT_FALSE(s.RequestCancel()); // not before the first tick
    EXPECT_EQ(s.Tick(), Step::BakeOut);
    EXPECT_TRUE(s.CancelAllowed());
    // 3700 seconds hold 100 bake-out ticks, 3700 down to 3601 left: the one above and these 99.
    // The next tick sees 3600 and begins the cool-down.
    for (int i = 0; i < 99; ++i)
        (void)s.Tick();
    EXPECT_EQ(s.Tick(), Step::CoolDown);
    EXPECT_FALSE(s.RequestCancel());
    // Abort, unlike a cancel, also works after the bake-out, but only while a run is on; later
    // ticks do nothing.
    EXPECT_TRUE(s.Abort());
    EXPECT_FALSE(s.Abort());
    EXPECT_EQ(s.Tick(), Step::None);
}

// Records a write before deciding its result, so a register listed in `missing` still appears in
// `writes`. Integers are kept as doubles, which lets both kinds share one ordered list.
class RecordingRegisters : public BakeOutRegisters {
public:
    bool WriteReal(const std::string& name, double value) override
    {
        writes.emplace_back(name, value);
        return !missing.count(name);
    }
    bool WriteInteger(const std::string& name, std::int32_t value) override
    {
        writes.emplace_back(name, value);
        return !missing.count(name);
    }
    std::vector<std::pair<std::string, double>> writes;
    // Only the presence of a name counts here, not its number.
    std::map<std::string, int> missing;
};

TEST(BakeOutWrites, EveryRegisterIsTriedAndOnlyThePressuresReport)
{
    using Kind = BakeOutWrites::Kind;
    const ColumnSetPoints p{{180, 150, 120}, {300, 250, 200}};
    using W = std::vector<std::pair<std::string, double>>;
    const W temps = {{"SetColumn1Temp", 180}, {"SetColumn2Temp", 150}, {"SetColumn3Temp", 120}};
    const W pressures = {
        {"SetColumn1Pressure", 300}, {"SetColumn2Pressure", 250}, {"SetColumn3Pressure", 200}};
    const W tcdOff = {
        {"SetTCDPowerColumn1", 0}, {"SetTCDPowerColumn2", 0}, {"SetTCDPowerColumn3", 0}};
    const W tcdOn = {
        {"SetTCDPowerColumn1", 255}, {"SetTCDPowerColumn2", 255}, {"SetTCDPowerColumn3", 255}};
    auto join = [](std::initializer_list<W> parts) {
        W all;
        for (const W& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    struct Case {
        const char* name;
        Kind kind;
        const char* missing;
        W writes;
        bool result;
    };
    // The order of the groups is part of the expectation: the TCD power is written first for
    // bake-out and equilibration but last for a restore. A missing pressure makes the
    // equilibration return false, while the same failure in a bake-out, or a missing temperature,
    // still returns true.
    const Case cases[] = {
        {"bake-out", Kind::BakeOut, "", join({tcdOff, temps, pressures}), true},
        {"bake-out, a pressure missing", Kind::BakeOut, "SetColumn1Pressure",
         join({tcdOff, temps, pressures}), true},
        {"cool-down", Kind::CoolDown, "", temps, true},
        {"equilibration", Kind::Equilibrate, "", join({tcdOn, temps, pressures}), true},
        {"equilibration, a pressure missing", Kind::Equilibrate, "SetColumn2Pressure",
         join({tcdOn, temps, pressures}), false},
        {"equilibration, a temperature missing", Kind::Equilibrate, "SetColumn2Temp",
         join({tcdOn, temps, pressures}), true},
        {"restore", Kind::Restore, "SetTCDPowerColumn1", join({temps, pressures, tcdOn}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingRegisters r;
        if (*c.missing)
            r.missing[c.missing] = 1;
        EXPECT_EQ(RunBakeOutWrites(r, {c.kind, p}), c.result);
        // Comparing the whole list shows that a failed write does not stop the ones after it.
        EXPECT_EQ(r.writes, c.writes);
    }
}

} // namespace
