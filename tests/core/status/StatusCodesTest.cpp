/*
 * Checks what a change of a status code sets off: the code's state and time, the summary
 * variables, the event-log line, the DSfG events and the indicator outputs. The fixture links
 * recorders in place of the real receivers and fixes clock, zone and language, so a test calls
 * SetStatus and compares what arrived. The status tables and the captured lines are global; the
 * fixture resets them before each test, and tests with several steps clear the recorders in
 * between so that only the latest step shows.
 */
#include "core/status/StatusCodes.h"

#include "core/CDataLock.h"
#include "core/links/DsfgLink.h"
#include "core/links/ServiceLinks.h"
#include "core/status/IoBoardState.h"
#include "core/time/TimeZone.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/Clock.h"
#include "tests/support/FakeDsfgStack.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Guards g_lines while several threads log in the last test. Tests read the lines without it, when
// no other thread is writing.
std::mutex g_linesMutex;
std::vector<std::string> g_lines;

// Linked as a plain function pointer, which can carry no object, hence the global list. The text
// is copied, as a string_view does not own its characters.
bool CaptureLine(std::string_view text)
{
    std::scoped_lock lock(g_linesMutex);
    g_lines.emplace_back(text);
    return true;
}

// Records each output call as short text, so one comparison checks values, order and the absence
// of further calls. A forced contact gets a trailing "f", which makes it differ from an unforced
// one.
class FakeIndicators : public IoBoardIndicators {
public:
    void CanIoSetIndicator(int indicator, int mode) override
    {
        calls.push_back("ind" + std::to_string(indicator) + "=" + std::to_string(mode));
    }
    void CanIoSetAlarmContact(bool on, bool forced) override
    {
        calls.push_back(std::string("alarm=") + (on ? "1" : "0") + (forced ? "f" : ""));
    }
    void CanIoSetWarningContact(bool on, bool forced) override
    {
        calls.push_back(std::string("warn=") + (on ? "1" : "0") + (forced ? "f" : ""));
    }
    std::vector<std::string> calls;
};

// In seconds; the fake clock takes milliseconds, hence the factor 1000 below.
constexpr std::int64_t NOW = 1'700'000'000;

// The members are built before the constructor body runs, so the resets and variable changes there
// already see the fake clock and the linked recorders. The destructor body likewise runs while
// these are still in place.
class StatusCodesTest : public ::testing::Test {
protected:
    StatusCodesTest()
    {
        ResetAllVarsToDefault();
        SetU16(Var::Language, 1);
        // Matches the fixed zone below, one hour east of UTC.
        SetI32(Var::DiffToUTC, 3600);
        ResetStatusTables();
        g_lines.clear();
    }
    ~StatusCodesTest() override
    {
        ResetStatusTables();
        // A global that the reboot test changes; put back so that later tests do not inherit a
        // board time.
        g_ioParameter10 = 0;
    }
    // The events expected for a code raised or cleared without a stream: one for each stream from
    // 0 to 3, stamped in local time, which is NOW plus the zone's 3600 seconds.
    std::vector<DsfgEvent> AllStreams(char kind, int flag, std::uint32_t event) const
    {
        std::vector<DsfgEvent> v;
        for (int s = 0; s < 4; ++s)
            v.push_back({kind, NOW + 3600, s, flag, event});
        return v;
    }

    // The order of the members matters, as they are destroyed in reverse: links goes first and so
    // stops lending io and dsfg before they are gone, and clockGuard goes before the clock it
    // lends.
    ScopedTimeZone zone{ScopedTimeZone::Fixed(3600)};
    FakeClock clock{NOW * 1000};
    DsfgEventRecorder dsfg;
    FakeIndicators io;
    ScopedClock clockGuard{clock};
    ScopedLinks links{[this](ServiceLinks& l) {
        l.statusEventLog = &CaptureLine;
        l.ioIndicators = &io;
        l.dsfgStack = &dsfg;
    }};
};

TEST_F(StatusCodesTest, TableHasTheDefinedRowsAndTheirTexts)
{
    int defined = 0, e = 0, w = 0, h = 0;
    for (int code = 0; code < STATUS_CODE_COUNT; ++code) {
        if (!IsStatusDefined(code))
            continue;
        ++defined;
        e += GetStatusClass(code) == 'E';
        w += GetStatusClass(code) == 'W';
        h += GetStatusClass(code) == 'H';
        // Every text that names a variable names one that exists.
        for (const char* text : STATUS_DEFS[code].texts) {
            // A text starting with '#' is the name of a variable whose value is shown instead; the
            // name begins after that character.
            if (text[0] == '#') {
                EXPECT_NE(FindVarByName(text + 1), nullptr) << code << " " << text;
            }
        }
    }
    // The three classes add up to the total, 84 + 100 + 30 = 214, so no defined code falls outside
    // them.
    EXPECT_EQ(defined, 214);
    EXPECT_EQ(e, 84);
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 30);
    // Code 5 lies inside the table but is undefined; 336 and -1 lie outside it. All three answer
    // '?'.
    EXPECT_EQ(GetStatusClass(5), '?');
    EXPECT_EQ(GetStatusClass(336), '?');
    EXPECT_EQ(GetStatusClass(-1), '?');
    EXPECT_EQ(GetStatusEventNumber(3), 424u);
    EXPECT_EQ(GetStatusEventNumber(336), 0u);
    // 0 is the answer for a code without an event number, so searching for it must not find one.
    EXPECT_EQ(FindStatusByEventNumber(0), -1);
    EXPECT_EQ(FindStatusByEventNumber(7350), 335);
    EXPECT_EQ(FindStatusByEventNumber(407), 9);
    // Event numbers cannot be derived from the code: 331 has 7331, but 335 has 7350 and 9 has 407.
    // 7335 therefore belongs to no code.
    EXPECT_EQ(FindStatusByEventNumber(7335), -1);
    EXPECT_EQ(STATUS_DEFS[87].flags, Status::FLAG_ANALYSIS);
    EXPECT_EQ(STATUS_DEFS[131].flags, Status::FLAG_ANALYSIS | Status::FLAG_CALIBRATION);
}

TEST_F(StatusCodesTest, TextsFollowTheLanguageAndTheNamedVariables)
{
    // Code 160 takes its text from this variable, so both languages show the same words.
    SetText(Var::DiWarnText_2, "Door open");
    struct Case {
        int language;
        int code;
        const char* text;
    } cases[] = {
        {1, 160, "Door open"},
        {0, 160, "Door open"},
        {1, 5, "undefined Error"},
        {0, 5, "unbekannter Fehler"},
        {1, 331, "Can't read Dil-Switch"},
        {0, 331, "Kann Dil-Schalter nicht lesen"},
        {0, 230, "Eichschloss"},
        {2, 331, "Can't read Dil-Switch"},
        {2, 2, ""},
        {7, 1, "config file fault"},
        {1, 86, "Ana: n-Butane"},
        {1, 199, "Ana: Reserve"},
        // Texts that operators and peers read in event-log lines, exactly as the device words them.
        {0, 25, "Nicht eichamtlich"},
        {0, 35, "Laden Signaturschlüssel"},
        {0, 50, "Messwerk Timeout"},
        {0, 201, "Messwerk Timeout"},
        {1, 50, "Gas analyzer TO"},
        {0, 130, "Druck des Meßgases"},
        {0, 200, "Druck des Meßgases"},
        {0, 131, "Trägergasdruck -I "},
        {0, 132, "Trägergasdruck -II"},
        {0, 232, "Alte Uhrzeit"},
        {0, 233, "Neue Uhrzeit"},
        {0, 333, "Fehler Speichern Displaykalibrierung"},
        {1, 333, "Error saving display calibration"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.language) + "/" + std::to_string(c.code));
        // The text is looked up at each call, so a new language takes effect without resetting the
        // tables.
        SetU16(Var::Language, static_cast<std::uint16_t>(c.language));
        EXPECT_EQ(GetStatusText(c.code), c.text);
    }
}

TEST_F(StatusCodesTest, WarningWithoutStreamRaisedTwiceAndCleared)
{
    // Bits unrelated to warnings are set beforehand to show that they survive: raising gives
    // 0x8401, clearing gives 0x8001 again.
    SetU16(Var::RU6100Status, 0x8001);
    SetStatus(331, true, -1);
    // Raising a code that is already set changes nothing, so one line and one event per stream are
    // expected below.
    SetStatus(331, true, -1);
    ASSERT_EQ(g_lines, (std::vector<std::string>{"Warning \"Can't read Dil-Switch\" set"}));
    EXPECT_EQ(dsfg.Events(), AllStreams('A', 1, 7331));
    EXPECT_EQ(GetU16(Var::RU6100Status), 0x8401);
    EXPECT_EQ(GetU16(Var::WarnStatus), 1);
    // The tables hold 16 codes per word: 331 = 20 * 16 + 11, so it is bit 11 of word 20.
    EXPECT_EQ(GetU16(Var::ErrorTab_20), 1u << 11);
    EXPECT_EQ(GetStatusState(331), 1);
    EXPECT_EQ(GetStatusTime(331), NOW);
    EXPECT_EQ(IsStatusFlagSet(331, -1), 1);
    // Raised without a stream, the code counts as set for a single stream too.
    EXPECT_EQ(IsStatusFlagSet(331, 2), 1);
    // The first change sends both summaries; later only what changed.
    EXPECT_EQ(io.calls, (std::vector<std::string>{"ind3=0", "alarm=0", "ind2=2", "warn=1"}));

    dsfg.Clear();
    io.calls.clear();
    SetStatus(331, false, -1);
    EXPECT_EQ(g_lines.back(), "Warning \"Can't read Dil-Switch\" quit");
    EXPECT_EQ(dsfg.Events(), AllStreams('A', 0, 7331));
    EXPECT_EQ(GetU16(Var::ErrorTab_20), 0);
    // A summary is 1 while a code of its class is active and 2 once it has gone but is not yet
    // acknowledged.
    EXPECT_EQ(GetU16(Var::WarnStatus), 2);
    EXPECT_EQ(GetU16(Var::RU6100Status), 0x8001);
    EXPECT_EQ(GetStatusState(331), 2);
    EXPECT_EQ(IsStatusFlagSet(331, -1), 0);
    // The alarm summary did not change, so its indicator and contact are not sent again.
    EXPECT_EQ(io.calls, (std::vector<std::string>{"ind2=1", "warn=0"}));

    std::size_t lines = g_lines.size();
    dsfg.Clear();
    SetStatus(331, false, -1);
    EXPECT_EQ(g_lines.size(), lines);
    EXPECT_TRUE(dsfg.Events().empty());
}

TEST_F(StatusCodesTest, StreamCodesReportPerStreamButLogOnce)
{
    SetStatus(101, true, 2);
    // A second stream sends its own event but no second line, since the log follows the code and
    // not the stream.
    SetStatus(101, true, 3);
    SetStatus(101, true, 3);
    EXPECT_EQ(g_lines, (std::vector<std::string>{"Alarm \"Response factor\" set"}));
    EXPECT_EQ(dsfg.Events(),
              (std::vector<DsfgEvent>{{'A', NOW + 3600, 2, 1, 610}, {'A', NOW + 3600, 3, 1, 610}}));
    EXPECT_EQ(IsStatusFlagSet(101, 2), 1);
    EXPECT_EQ(IsStatusFlagSet(101, 1), 0);
    // Outside the table the answer is -1, distinct from 0 for a code that is not set.
    EXPECT_EQ(IsStatusFlagSet(400, 1), -1);
    EXPECT_TRUE(IsAnyStatusActive(Status::FLAG_CALIBRATION));
    EXPECT_FALSE(IsAnyStatusActive(Status::FLAG_ANALYSIS));
    EXPECT_EQ(GetU16(Var::ErrorStatus), 1);
    EXPECT_EQ(GetErrorSummary(), 1);

    dsfg.Clear();
    SetStatus(101, false, 2);
    EXPECT_EQ(dsfg.Events(), (std::vector<DsfgEvent>{{'A', NOW + 3600, 2, 0, 610}}));
    EXPECT_EQ(IsStatusFlagSet(101, 3), 1);
    // The state belongs to the code as a whole: clearing stream 2 already makes it gone, although
    // stream 3 is still marked as set and reports its own going event below.
    EXPECT_EQ(GetErrorSummary(), 2);
    dsfg.Clear();
    SetStatus(101, false, 3);
    EXPECT_EQ(dsfg.Events(), (std::vector<DsfgEvent>{{'A', NOW + 3600, 3, 0, 610}}));
    EXPECT_EQ(g_lines.size(), 2u);
}

TEST_F(StatusCodesTest, GoneErrorKeepsTheAlarmWhileAnotherIsActive)
{
    SetStatus(1, true, -1);
    SetStatus(101, true, 2);
    io.calls.clear();
    SetStatus(101, false, 2);
    EXPECT_EQ(GetU16(Var::ErrorStatus), 1);
    EXPECT_EQ(GetErrorSummary(), 1);
    // The message is evaluated only when the check fails, and then calls has a first element.
    EXPECT_TRUE(io.calls.empty()) << io.calls.front();
}

TEST_F(StatusCodesTest, DsfgEventKindFollowsKindLetterAndStream)
{
    // On a valid stream the kind letter follows the class: 'A' for alarms, 'W' for warnings, 'N'
    // for hints. Without one, or with a number outside 0 to 3, the event goes to all four streams
    // as 'A'.
    struct Case {
        const char* name;
        int code;
        int stream;
        std::vector<DsfgEvent> events;
    } cases[] = {
        {"warning on stream", 150, 1, {{'W', NOW + 3600, 1, 1, 7150}}},
        {"hint on stream", 230, 0, {{'N', NOW + 3600, 0, 1, 800}}},
        {"alarm S on stream", 80, 3, {{'A', NOW + 3600, 3, 1, 7080}}},
        {"hint without stream goes out as alarms", 230, -1, AllStreams('A', 1, 800)},
        {"stream 7 counts as none", 150, 7, AllStreams('A', 1, 7150)},
        {"not reported", 178, 1, {}},
        {"not reported without stream", 222, -1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Codes 150 and 230 occur in two rows each; left set, they could be taken as already
        // reported.
        ResetStatusTables();
        dsfg.Clear();
        SetStatus(c.code, true, c.stream);
        EXPECT_EQ(dsfg.Events(), c.events);
    }
    // Without a DSfG stack the rest still happens.
    ScopedLinks noStack([](ServiceLinks& l) { l.dsfgStack = nullptr; });
    ResetStatusTables();
    g_lines.clear();
    SetStatus(224, true, -1);
    EXPECT_EQ(g_lines, (std::vector<std::string>{"Hint \"Printer not ready\" set"}));
    EXPECT_EQ(GetU16(Var::HinStatus), 1);
    // The mask picks three summary bits; a hint sets 0x0200, where a warning sets 0x0400.
    EXPECT_EQ(GetU16(Var::RU6100Status) & 0x0E00, 0x0200);
}

// A change of daylight time takes the tick up to a second to follow; an event in between carries
// the wall clock of that instant.
TEST_F(StatusCodesTest, DsfgEventTimeIsTheZonesWallClockAtTheInstant)
{
    TempDevice dev;
    ScopedTimeZone europe(ScopedTimeZone::BuiltIn("W. Europe Standard Time"));
    constexpr std::int64_t DAY = 86400;
    struct Case {
        const char* name;
        // Both changes fall at 01:00 UTC. In spring the wall clock then shows 03:00, while the old
        // difference of 3600 would give 02:00, so the expected time can only come from the zone
        // itself.
        std::int64_t utc;       // the change
        std::int32_t diffToUtc; // as the tick left it in the second before
        std::int64_t local;     // the wall clock of the zone at the change
    } cases[] = {
        {"spring forward", DaysFromCivil(2027, 3, 28) * DAY + 3600, 3600,
         DaysFromCivil(2027, 3, 28) * DAY + 3 * 3600},
        {"fall back", DaysFromCivil(2027, 10, 31) * DAY + 3600, 7200,
         DaysFromCivil(2027, 10, 31) * DAY + 2 * 3600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetStatusTables();
        dsfg.Clear();
        // 50 ms after the change; the event's time drops the fraction.
        clock.Set(c.utc * 1000 + 50);
        SetI32(Var::DiffToUTC, c.diffToUtc);
        SetStatus(150, true, 1);
        EXPECT_EQ(dsfg.Events(), (std::vector<DsfgEvent>{{'W', c.local, 1, 1, 7150}}));
    }
}

TEST_F(StatusCodesTest, EventLineWordsFollowNumberGroupAndLanguage)
{
    SetU16(Var::Language, 0);
    SetStatus(331, true, -1);
    SetStatus(54, true, -1);
    SetStatus(54, false, -1);
    SetStatus(230, true, -1);
    EXPECT_EQ(g_lines, (std::vector<std::string>{
                           "Warnung \"Kann Dil-Schalter nicht lesen\" kommt",
                           "Alarm \"Fremder Zugriff GC\" kommt",
                           "Alarm \"Fremder Zugriff GC\" geht",
                           "Hinweis \"Eichschloss\" kommt",
                       }));
    // An undefined code still changes and logs as an alarm with the undefined text.
    SetU16(Var::Language, 1);
    // Code 5 lies inside the table, so it has a state although it has no definition.
    SetStatus(5, true, -1);
    EXPECT_EQ(g_lines.back(), "Alarm \"undefined Error\" set");
    EXPECT_EQ(GetStatusState(5), 1);
    EXPECT_EQ(GetStatusTime(5), 0); // undefined codes answer 0
    // Out of range: nothing at all.
    std::size_t lines = g_lines.size();
    SetStatus(336, true, -1);
    SetStatus(-1, true, -1);
    EXPECT_EQ(g_lines.size(), lines);
    EXPECT_EQ(GetStatusState(336), 0);
}

TEST_F(StatusCodesTest, RebootCodesCarryTheBoardTime)
{
    // Code 9 is dated with this stored time instead of the clock's, while code 10 gets the current
    // time even though a stored one exists.
    g_ioParameter10 = 1'650'000'000;
    SetStatus(9, true, -1);
    EXPECT_EQ(GetStatusTime(9), 1'650'000'000);
    EXPECT_EQ(g_lines.back(), "Alarm \"Reboot RU6100\" set");
    SetStatus(10, true, -1);
    EXPECT_EQ(GetStatusTime(10), NOW);
    // A board without a stored time: the restart is dated now, not 1970.
    g_ioParameter10 = 0;
    SetStatus(8, true, -1);
    EXPECT_EQ(GetStatusTime(8), NOW);
}

TEST_F(StatusCodesTest, DebouncedRaisesOnTheCountthConsecutiveCall)
{
    // With a count of 3, two calls raise nothing and the false call starts over. The next two
    // bring the total to four true calls but only two in a row; the one after them raises the
    // code.
    SetStatusDebounced(152, true, 3, -1);
    SetStatusDebounced(152, true, 3, -1);
    EXPECT_EQ(GetStatusState(152), 0);
    SetStatusDebounced(152, false, 3, -1); // restarts the count
    SetStatusDebounced(152, true, 3, -1);
    SetStatusDebounced(152, true, 3, -1);
    EXPECT_EQ(GetStatusState(152), 0);
    SetStatusDebounced(152, true, 3, -1);
    EXPECT_EQ(GetStatusState(152), 1);
    EXPECT_EQ(g_lines.size(), 1u);
    // Clearing is not debounced: a single call is enough.
    SetStatusDebounced(152, false, 3, -1);
    EXPECT_EQ(GetStatusState(152), 2);
    EXPECT_EQ(g_lines.back(), "Warning \"Temp.-1 min/max\" quit");
}

TEST_F(StatusCodesTest, ClearAllStatusesAcknowledgesEverything)
{
    for (VarU16Id id : {Var::MeasGasError_0, Var::MeasGasError_5})
        SetU16(id, 7);
    SetStatus(200, true, 0);
    // Code 200 has gone but is not acknowledged, and that still counts as being among the codes
    // cleared, so the MeasGasError values are reset.
    SetStatus(200, false, 0);
    SetStatus(1, true, -1);
    SetStatus(225, true, -1);
    EXPECT_EQ(GetU16(Var::ErrorStatus), 1);
    dsfg.Clear();
    ClearAllStatuses();
    EXPECT_EQ(g_lines.back(), "all errors deleted by the user");
    EXPECT_EQ(GetU16(Var::MeasGasError_0), 0);
    EXPECT_EQ(GetU16(Var::MeasGasError_5), 0);
    for (VarU16Id id : {Var::ErrorStatus, Var::WarnStatus, Var::HinStatus})
        EXPECT_EQ(GetU16(id), 0);
    // Code 1 lies in word 0 and code 225 in word 14, as 225 = 14 * 16 + 1.
    EXPECT_EQ(GetU16(Var::ErrorTab_0), 0);
    EXPECT_EQ(GetU16(Var::ErrorTab_14), 0);
    EXPECT_EQ(GetU16(Var::RU6100Status) & 0x0E00, 0);
    EXPECT_EQ(GetStatusState(1), 0);
    EXPECT_EQ(GetStatusState(200), 0);
    EXPECT_TRUE(dsfg.Events().empty());
    // The DSfG report of code 1 stays recorded: clearing it later reports the going event.
    EXPECT_EQ(IsStatusFlagSet(1, -1), 1);
    SetStatus(1, false, -1);
    EXPECT_EQ(dsfg.Events(), AllStreams('A', 0, 7001));
    EXPECT_EQ(g_lines.back(), "all errors deleted by the user"); // no "quit": it was not active

    // Without 130 or 200 among them the MeasGasError values stay.
    SetU16(Var::MeasGasError_0, 7);
    SetStatus(1, true, -1);
    ClearAllStatuses();
    EXPECT_EQ(GetU16(Var::MeasGasError_0), 7);
}

TEST_F(StatusCodesTest, ApplyStatusOutputsResendsBothSummaries)
{
    SetStatus(1, true, -1);
    SetStatus(331, true, -1);
    SetStatus(331, false, -1);
    io.calls.clear();
    // Sends both summaries although nothing changed since the last call, unlike SetStatus. The
    // alarm is still active, so mode 2 with the contact on; the warning has gone, so mode 1 with
    // it off.
    ApplyStatusOutputs();
    EXPECT_EQ(io.calls, (std::vector<std::string>{"ind3=2", "alarm=1", "ind2=1", "warn=0"}));
}

TEST_F(StatusCodesTest, ConcurrentChangesWhileOthersHoldTheDataLock)
{
    SetText(Var::DiWarnText_0, "Input 1");
    ScopedLinks noStack([](ServiceLinks& l) { l.dsfgStack = nullptr; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread has its own two codes, while ClearAllStatuses on the main thread works
        // across all of them.
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                // A caller may hold CDataLock; "#" texts read a variable under it.
                std::unique_ptr<CDataLock> data;
                // Odd rounds make the calls below with CDataLock held, even ones without, so both
                // orders of taking the locks meet; a deadlock would show as a test that never
                // ends.
                if (i % 2)
                    data = std::make_unique<CDataLock>();
                SetStatus(158 + t, i % 3 != 0, t);
                // With a count of 2, the code is raised on the second of four true calls and
                // cleared on each fifth round.
                SetStatusDebounced(300 + t, i % 5 != 0, 2, -1);
                (void)GetStatusState(158 + t);
                (void)IsAnyStatusActive(Status::FLAG_ANALYSIS);
            }
        });
    }
    for (int i = 0; i < 50; ++i)
        ClearAllStatuses();
    for (auto& th : threads)
        th.join();
    // More than the 50 clearings give at one line each, so status changes must have logged as
    // well.
    EXPECT_GT(g_lines.size(), 50u);
}

} // namespace
