/*
 * Exercises one C_DSfG_Global object through values read and written by id, representation and
 * stream, then status, events and passwords, and last the clock functions that take time from a
 * bus. An id leads either to a device variable, which the fixture sets and checks directly, or to
 * a value cell reached through Cell. A write to a variable needs open access or a right code,
 * while a cell takes its value without either. The clock tests use a fixture of their own because
 * they set the current time.
 */
#include "dsfg/values/C_DSfG_Global.h"

#include "core/time/ClockSync.h"
#include "tests/core/time/ClockFixture.h"
#include "tests/dsfg/values/DsfgTestFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

class DsfgGlobal : public DsfgVarsFixture {
protected:
    // The text of a read, or nullopt when there was no answer.
    std::optional<std::string> Read(int id, int rep, int stream, std::size_t size = 32)
    {
        // The '#' fill keeps a missing terminator from passing as an empty text, which a buffer of
        // zeros would hide.
        std::vector<char> buffer(size + 1, '#');
        if (!global.read(id, rep, stream, buffer.data(), size))
            return std::nullopt;
        return std::string(buffer.data());
    }
    // Needs an id and stream that own a cell. The reference lets a test set the value and the
    // valid flag directly, past write and setStatus.
    DsfgValueCell& Cell(int id, int stream)
    {
        DsfgValueCell* cell = DsfgCellOf(id, stream);
        EXPECT_NE(cell, nullptr);
        return *cell;
    }
    C_DSfG_Global global;
};

// The first code of class E: active, it makes the error summary 1.
int AnErrorCode()
{
    // Scans upwards, so the lowest matching code is returned. The result -1 means that no code has
    // the class, and the caller must stop on it.
    for (int code = 0; code < STATUS_CODE_COUNT; ++code)
        if (GetStatusClass(code) == 'E')
            return code;
    return -1;
}

} // namespace

TEST_F(DsfgGlobal, ReadsEveryRepresentation)
{
    // The exponent form starts its mantissa at the point: 11.25 is .1125 times 10 to the power of
    // 2, hence .1125E2.
    SetF32(Var::Ho_S2, 11.25f);
    SetF32(Var::Concentration_S1_2, 1.25e-8f);
    // In hexadecimal this reads as FFFFFFD6, the 32-bit pattern of the number: 2 to the power of
    // 32 minus 42.
    SetI32(Var::DSfGClearErrors, -42);
    SetU16(Var::FrontkeyStatus, 1);
    SetText(Var::Messort, "Prüfstand §2");
    SetI32(Var::DSfGStartCalib, 0x2A);
    Cell(209, 0).floatValue = 10.5f;
    Cell(19, 0).intValue = 9;
    Cell(22, 1).intValue = 0xABCD;
    // The value stays while valid is 0: a read by type (8) then has no answer, yet an explicit
    // hexadecimal read (6) still gives ABCD.
    Cell(22, 1).valid = 0;
    // Signed and decimal reads demand a fixed room whatever the value. Signed needs 12, since
    // -2147483648 has 11 characters and a terminator, so 11 is refused even for -42. A variable's
    // text is measured by itself: Pr}fstand @2 has 12 characters and needs 13. A cell read as text
    // is cut instead of refused: 10.5 in 3 bytes gives 10.
    struct Case {
        const char* name;
        int id, rep, stream;
        std::size_t size;
        const char* text; // null: no answer
    } cases[] = {
        {"exponent", 206, 4, 1, 32, ".1125E2"},
        {"by type, float", 206, 8, 1, 32, ".1125E2"},
        {"decimal", 206, 3, 1, 32, "11.25"},
        {"decimal needs 21", 206, 3, 1, 20, nullptr},
        {"tiny decimal", 117, 3, 0, 32, "1.25E-08"},
        {"signed", 203, 2, 0, 32, "-42"},
        {"by type, signed", 203, 8, 0, 32, "-42"},
        {"signed needs 12", 203, 2, 0, 11, nullptr},
        {"flag", 428, 5, 0, 32, "1"},
        {"hexadecimal", 220, 6, 0, 32, "2A"},
        {"hexadecimal of a negative", 203, 6, 0, 32, "FFFFFFD6"},
        {"text in DSfG letters", 223, 1, 0, 32, "Pr}fstand @2"},
        {"text needs its length", 223, 1, 0, 12, nullptr},
        {"text by type has no answer", 223, 8, 0, 32, nullptr},
        {"unknown representation", 206, 9, 1, 32, nullptr},
        {"mean by type", 209, 8, 0, 32, ".105E2"},
        {"mean as text", 209, 1, 0, 32, "10.5"},
        {"mean as text, cut", 209, 1, 0, 3, "10"},
        {"status word by type", 19, 8, 0, 32, "9"},
        {"status word as text", 19, 1, 0, 32, "9"},
        {"status word as time", 19, 7, 0, 32, "00000009"},
        {"invalid cell by type", 22, 8, 1, 32, nullptr},
        {"invalid cell by representation", 22, 6, 1, 32, "ABCD"},
        {"unknown id", 465, 2, 0, 32, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto text = Read(c.id, c.rep, c.stream, c.size);
        if (c.text) {
            EXPECT_EQ(text, std::string(c.text));
        } else {
            EXPECT_EQ(text, std::nullopt);
        }
    }
}

TEST_F(DsfgGlobal, LocalTimesGoOutWithoutASecondZoneShift)
{
    // 12:00 local on a summer day, as the event senders store it.
    UseZone("W. Europe Standard Time");
    const std::int64_t local = 1720958400; // 2024-07-14 12:00:00 as local-time seconds
    global.Set_DSfGEvent(0, 7, local);
    SetTime(Var::SignZeitErzeugung, local);
    SetTime(Var::Inbetriebnahme, local);
    SetTime(Var::Messzeit_Cal, local);
    // 0x6693BDC0 is 1720958400, the stored seconds unchanged. Summer time here is two hours ahead
    // of UTC, so a zone shift on the way out would move the result by 7200.
    for (int id : {427, 430, 431, 443}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(Read(id, 7, 0), "6693BDC0");
        EXPECT_EQ(global.getULong(id, 0), 0x6693BDC0u);
    }
}

TEST_F(DsfgGlobal, FailuresLeaveOneTraceLine)
{
    // The capture has to stand before the first failing call, since the lines are counted and
    // compared in call order.
    ScopedDsfgTraceCapture trace;
    char buffer[32];
    EXPECT_EQ(global.getValueType(465, 0), 0);
    EXPECT_FALSE(global.read(465, 2, 1, buffer, sizeof buffer));
    // An unknown id yields 0, just as a stored 0 does; the trace line is what tells them apart.
    EXPECT_EQ(global.getLong(465, 0), 0);
    EXPECT_FALSE(global.read(206, 9, 0, buffer, sizeof buffer));
    // For a variable the call returns true although its status cannot be set, so the refusal shows
    // in the trace alone.
    EXPECT_TRUE(global.setStatus(206, 0, 16, 3));
    EXPECT_EQ(global.getStatus(465, 0, 16), 1);
    // Stream 5 lies beyond the single streams 0 to 3 and beyond 4, which stands for all of them.
    global.Set_DSfGEvent(5, 1, 0);
    const auto lines = trace.Lines();
    ASSERT_EQ(lines.size(), 7u);
    // Unknown ids are reported by C_DSfG_Global with idx and stream. Once the id is found, the
    // report comes from C_DSfG_GC with the valueId and no stream.
    const char* expected[] = {
        "C_DSfG_Global::getValueType    KLTTP_VOID bei idx=465 stream=0\n",
        "C_DSfG_Global::read            no read bei idx=465 stream=1\n",
        "C_DSfG_Global::getLong         no long bei idx=465 stream=0\n",
        "C_DSfG_GC::read                dsfgTp 9 nicht erfasst valueId=206\n",
        "C_DSfG_GC::setStatus           Status setzen bei gcwert nicht erlaubt valueId=206\n",
        "C_DSfG_Global::getStatus       no status bei idx=465 stream=0\n",
        "C_DSfG_Global::Set_DSfGEvent   Stream vergessen\n",
    };
    // The first 17 characters of each line are left out of the comparison. A shorter line would
    // make substr throw.
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].substr(17), expected[i]);
}

TEST_F(DsfgGlobal, TypesNamesAndUnits)
{
    // Only stream 2 of this cell is made invalid: its letter turns into a lower case f, while
    // stream 1 keeps F.
    Cell(13, 2).valid = 0;
    struct Case {
        int id, stream;
        char letter;
    } cases[] = {
        {206, 0, 'F'}, {203, 0, 'L'}, {428, 0, 'U'}, {427, 0, 'U'}, {223, 0, 0},
        {209, 0, 'F'}, {19, 0, 'U'},  {13, 2, 'f'},  {13, 1, 'F'},  {465, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(global.getValueType(c.id, c.stream), c.letter);
    }
    char buffer[64];
    ASSERT_TRUE(global.getUnit(209, 0, buffer, sizeof buffer));
    // The cell behind 209 has to report the same unit as the variable behind 206.
    EXPECT_EQ(std::string(buffer), std::string(global.getDescriptor(206, 0)->GetUnitText()));
    ASSERT_TRUE(global.getPlaintext(206, 0, buffer, sizeof buffer));
    EXPECT_GT(std::strlen(buffer), 0u);
    // One byte holds the terminator alone, so the name is refused rather than served as an empty
    // text.
    EXPECT_FALSE(global.getPlaintext(206, 0, buffer, 1));
    // Streams count from 0 and the variable names from 1, so stream 2 leads to S3.
    EXPECT_EQ(global.getDescriptor(45, 2), &Desc(Var::Concentration_S3_2));
    EXPECT_EQ(global.getDescriptor(465, 0), nullptr);
}

TEST_F(DsfgGlobal, WritesNeedAccessAndCodesCloseItAgain)
{
    const VarDescriptor& startCalib = Desc(Var::DSfGStartCalib);
    // Without access nothing is written.
    EXPECT_FALSE(global.write(220, 2, 0, "1"));
    EXPECT_EQ(GetI32(Var::DSfGStartCalib), 0);
    // With a right code one write is taken and access is closed at once.
    global.write("falsch", "geheim", 220, 2, 0, "1");
    // The first code is wrong and the second right: one match is enough.
    EXPECT_EQ(GetI32(Var::DSfGStartCalib), 1);
    EXPECT_FALSE(IsDsfgAccessOpen());
    EXPECT_EQ(GetU16(Var::DSfGCodewortStatus), 0);
    global.write("falsch", nullptr, 220, 2, 0, "0");
    // A null code counts as absent, so only the wrong code is left and the value stays 1.
    EXPECT_EQ(GetI32(Var::DSfGStartCalib), 1);
    // The wrong code holds every try up for two seconds.
    clock.Advance(CODE_WORD_PAUSE_MS);
    // Class A stays refused with a right code.
    global.write("geheim", nullptr, 170, 2, 0, "5");
    // The code was right, so it is the class of the variable that refuses the write.
    EXPECT_EQ(GetI32(Var::DSfGEvent_S1), 0);
    EXPECT_FALSE(IsDsfgAccessOpen());

    // A fraction is dropped (7.9 gives 7), and a number followed by letters is refused as a whole,
    // not cut to 12. Representation 8, which reads by type, is refused for a write.
    struct Case {
        const char* name;
        int id, rep;
        const char* text;
        bool written;
        double value;
    } cases[] = {
        {"flag", 220, 5, "0", true, 0},          {"float into integer", 220, 3, "7.9", true, 7},
        {"hexadecimal", 220, 6, "1F", true, 31}, {"trailing garbage", 220, 2, "12abc", false, 0},
        {"empty", 220, 2, "", false, 0},         {"unknown representation", 220, 8, "1", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from 0, which a refused write must leave. In the flag case 0 is written
        // over 0, so the return value alone shows that it was taken.
        SetI32(Var::DSfGStartCalib, 0);
        Open();
        EXPECT_EQ(global.write(c.id, c.rep, 0, c.text), c.written);
        EXPECT_EQ(startCalib.GetDouble(), c.written ? c.value : 0);
    }
}

TEST_F(DsfgGlobal, CellsTakeValuesAndStatusWithoutAccess)
{
    // The representation picks the field: 4 writes the float, 2 and 6 the integer, so 3 written as
    // an integer into the float cell 209 leaves floatValue at 0. Text (1) follows the cell
    // instead: 10.5 goes to the float of 209, 9 to the integer of 19. Cell integers are unsigned,
    // so -1 is refused.
    struct Case {
        const char* name;
        int id, rep;
        const char* text;
        bool written;
        float floatValue;
        std::uint32_t intValue;
    } cases[] = {
        {"float as text", 209, 1, "10.5", true, 10.5f, 0},
        {"float as exponent", 209, 4, " 2.5E1 ", true, 25.0f, 0},
        {"integer into a float cell", 209, 2, "3", true, 0, 3},
        {"integer as text", 19, 1, "9", true, 0, 9},
        {"hexadecimal", 19, 6, "ff", true, 0, 255},
        {"negative integer", 19, 2, "-1", false, 0, 0},
        {"garbage", 209, 3, "1.5x", false, 0, 0},
        {"unknown representation", 209, 9, "1", false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without the reset the cell would still hold the value of the case before, and the zeros
        // expected after a refused write would prove nothing.
        ResetDsfgValueCells();
        EXPECT_EQ(global.write(c.id, c.rep, 1, c.text), c.written);
        // Both fields are compared, so a value that lands in the wrong one fails too.
        EXPECT_EQ(Cell(c.id, 1).floatValue, c.floatValue);
        EXPECT_EQ(Cell(c.id, 1).intValue, c.intValue);
    }
    ResetDsfgValueCells();
    EXPECT_TRUE(global.setFloat(45, 2, 0.75f));
    EXPECT_EQ(global.getFloat(45, 2), 0.75f);
    EXPECT_EQ(global.getLong(45, 2), 0); // a float cell's integer stays 0
    EXPECT_TRUE(global.setULong(24, 3, 0x1A09));
    EXPECT_EQ(global.getULong(24, 3), 0x1A09u);
    // Status is kept by stream: stream 2 gives back 4, while stream 1, which was not set, answers
    // 1, as an unknown id does.
    EXPECT_TRUE(global.setStatus(45, 2, 512, 4));
    EXPECT_EQ(global.getStatus(45, 2, 512), 4);
    EXPECT_EQ(global.getStatus(45, 1, 512), 1);
    // Shared cells: one value for all streams.
    EXPECT_TRUE(global.setFloat(148, 0, 1.0f));
    EXPECT_EQ(global.getFloat(148, 3), 1.0f);
    // A code does not write cells.
    global.write("geheim", nullptr, 209, 3, 0, "5");
    // The code is right, yet the cell still holds the 0 from the last reset.
    EXPECT_EQ(global.getFloat(209, 0), 0.0f);
}

TEST_F(DsfgGlobal, VariableStatusFollowsTheErrorSummary)
{
    // kind is a bit mask. An active error turns the answer for 1, 2, 4 and 16 from 0 to 2, while
    // 32 and 64 answer 5 either way. 128 alone gives 0 and changes nothing when added to 16.
    struct Case {
        std::uint32_t kind;
        std::uint8_t noError, withError;
    } cases[] = {
        {1, 0, 2},  {2, 0, 2},  {4, 0, 2},   {16, 0, 2}, {16 | 128, 0, 2},
        {32, 5, 5}, {64, 5, 5}, {128, 0, 0}, {0, 0, 0},
    };
    const int code = AnErrorCode();
    // Stops here when AnErrorCode found nothing, since SetStatus below needs a real code.
    ASSERT_GE(code, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        SetStatus(code, false, -1);
        EXPECT_EQ(global.getStatus(206, 0, c.kind), c.noError);
        SetStatus(code, true, -1);
        EXPECT_EQ(global.getStatus(206, 0, c.kind), c.withError);
    }
    // Leaves no active error behind after the last row.
    SetStatus(code, false, -1);
}

TEST_F(DsfgGlobal, EventsAndContacts)
{
    // Stream 4 addresses all four streams at once.
    global.Set_DSfGEvent(4, 1234, 99);
    for (VarI32Id e : {Var::DSfGEvent_S1, Var::DSfGEvent_S2, Var::DSfGEvent_S3, Var::DSfGEvent_S4})
        EXPECT_EQ(GetI32(e), 1234);
    for (VarTimeId t :
         {Var::DSfGTevent_S1, Var::DSfGTevent_S2, Var::DSfGTevent_S3, Var::DSfGTevent_S4})
        EXPECT_EQ(GetTime(t), 99);
    // Stream 2 is the third one, S3. Its neighbour S2 must keep the 1234 from the call above, and
    // a negative number is stored as it is.
    global.Set_DSfGEvent(2, -5, 100);
    EXPECT_EQ(GetI32(Var::DSfGEvent_S3), -5);
    EXPECT_EQ(GetI32(Var::DSfGEvent_S2), 1234);
    EXPECT_EQ(GetTime(Var::DSfGTevent_S3), 100);

    // Bit 9 alone is set. A second argument of 1 finds it, while 0 and 10 give 0, and so does a
    // first argument of 4.
    SetU16(Var::WagoDI_1, 0x0200);
    EXPECT_EQ(global.Get_WagoKontaktEingang(1, 1), 1);
    EXPECT_EQ(global.Get_WagoKontaktEingang(1, 0), 0);
    EXPECT_EQ(global.Get_WagoKontaktEingang(1, 10), 0);
    EXPECT_EQ(global.Get_WagoKontaktEingang(4, 1), 0);

    // The index picks the bit: 1 gives 2 and 0 gives 1. The second call replaces the first state,
    // otherwise the result would be 3.
    global.setZentState(1, true);
    EXPECT_EQ(GetU16(Var::DSfGZentState), 2);
    global.setZentState(0, true);
    EXPECT_EQ(GetU16(Var::DSfGZentState), 1);
    global.setZentState(0, false);
    EXPECT_EQ(GetU16(Var::DSfGZentState), 0);
}

TEST_F(DsfgGlobal, SecretsAreComparedNeverServed)
{
    SetText(Var::DSfG1Password, "Passwört1");
    SetText(Var::DSfGLoginname, "Zentrale");
    char buffer[32];
    // The login compares the stored password; a value read shows only the mask.
    ASSERT_TRUE(global.getBusPassword(0, buffer, 17));
    EXPECT_STREQ(buffer, "Passw|rt1");
    // Nine characters and the terminator would fit into 16 bytes, but the call demands a fixed 17.
    // The login name likewise wants 13 for its eight characters.
    EXPECT_FALSE(global.getBusPassword(0, buffer, 16));
    EXPECT_FALSE(global.getBusPassword(2, buffer, sizeof buffer));
    EXPECT_FALSE(global.getBusPassword(1, buffer, sizeof buffer)); // none set
    ASSERT_TRUE(VarToDsfgText(Desc(Var::DSfG1Password), buffer, sizeof buffer));
    // Eight asterisks stand for a password of nine characters, so the mask does not show its
    // length.
    EXPECT_STREQ(buffer, "********");
    // Walks the whole map so that no row can give a secret, or a variable with the letter C, an id
    // for reading. The first variable stands for its row. ADD_FAILURE does not stop the loop, so
    // one run names every such row.
    for (const auto& row : DsfgVariableMap()) {
        const VarDescriptor& var = Desc(row.vars[0]);
        if (var.IsSecret() || var.typeLetter == 'C') {
            ADD_FAILURE() << var.GetName() << " is served as a DSfG value";
        }
    }
    ASSERT_TRUE(global.getLoginName(buffer, 13));
    EXPECT_STREQ(buffer, "Zentrale");
    EXPECT_FALSE(global.getLoginName(buffer, 12));

    // The central station's changes open access with the stored code word for one write.
    EXPECT_TRUE(global.setBusPassword(1, "neu{"));
    // Bus index 1 is DSfG2. The password arrives in DSfG letters and is stored as UTF-8, which
    // turns { into ä.
    EXPECT_EQ(GetText(Var::DSfG2Password), "neuä");
    EXPECT_TRUE(global.setLoginName("Leitwarte"));
    EXPECT_EQ(GetText(Var::DSfGLoginname), "Leitwarte");
    EXPECT_FALSE(IsDsfgAccessOpen());
    EXPECT_FALSE(global.setBusPassword(2, "x"));
    // Open access stays open for its user.
    Open();
    EXPECT_TRUE(global.setLoginName("Wieder"));
    EXPECT_TRUE(IsDsfgAccessOpen());
    RevokeDsfgAccess();
    // Without a code word nothing opens.
    SetText(Var::CodewortSetValue, "");
    EXPECT_FALSE(global.setLoginName("Fremd"));
    EXPECT_EQ(GetText(Var::DSfGLoginname), "Wieder");
}

TEST_F(DsfgGlobal, BusFlagsAndTexts)
{
    // Each flag is set for a different bus, so a mix-up of index 0 (DSfG1) and index 1 (DSfG2)
    // shows. Any other index tried gives false.
    SetU16(Var::DSfG2FreezeAllow, 1);
    SetU16(Var::DSfG1ZSyncAllow, 1);
    EXPECT_FALSE(global.isFreezeAllowed(0));
    EXPECT_TRUE(global.isFreezeAllowed(1));
    EXPECT_FALSE(global.isFreezeAllowed(2));
    EXPECT_TRUE(global.isTimeSyncSource(0));
    EXPECT_FALSE(global.isTimeSyncSource(1));
    SetText(Var::DSfG2ExtAdrs, "ABC");
    char buffer[32];
    ASSERT_TRUE(global.getExtAddresses(1, buffer, 17));
    EXPECT_STREQ(buffer, "ABC");
    // The text ABC would fit, but as with the password the call demands 17 bytes.
    EXPECT_FALSE(global.getExtAddresses(1, buffer, 16));
    EXPECT_FALSE(global.getExtAddresses(-1, buffer, 17));
    // A null buffer is refused even when the size is above 0.
    EXPECT_FALSE(global.getManufacturer(nullptr, 10));
    EXPECT_TRUE(global.getManufacturer(buffer, sizeof buffer));
}

using DsfgClockSync = ClockFixture;

TEST_F(DsfgClockSync, LocalDifferencesBecomeUtcDifferences)
{
    UseZone("W. Europe Standard Time");
    // now is in UTC, d is a difference on the local clock. In spring 00:30 UTC is 01:30 local;
    // 7200 later the clock shows 03:30, which is 01:30 UTC, so only 3600 really pass. In autumn
    // 00:30 UTC is 02:30 summer time; 3600 later the clock shows 03:30 winter time, which is 02:30
    // UTC, so 7200 pass.
    struct Case {
        const char* name;
        std::int64_t now;
        std::int64_t d;
        std::int64_t utc;
    } cases[] = {
        {"winter", Utc(2024, 1, 15, 12), 60, 60},
        {"across spring forward", Utc(2024, 3, 31, 0, 30), 7200, 3600},
        {"back across spring forward", Utc(2024, 3, 31, 1, 30), -7200, -3600},
        {"across fall back", Utc(2024, 10, 27, 0, 30), 3600, 7200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetNow(c.now);
        EXPECT_EQ(ConvertLocalTimediffToUTCTimeDiff(c.d), c.utc);
    }
    UseZone("India Standard Time");
    // This zone has no clock change, so the difference passes unchanged, here a negative one.
    EXPECT_EQ(ConvertLocalTimediffToUTCTimeDiff(-45), -45);
}

TEST_F(DsfgClockSync, BusesAreSourcesOneAndTwo)
{
    SetNow(Utc(2024, 1, 15, 12));
    vars.Set(TimeVar::TimeSyncMode, 2);
    // This setting counts the buses from 1, while SyncClockFromDsfg counts from 0: 2 chooses the
    // bus with index 1.
    vars.Set(TimeVar::DsfgSyncInstanz, 2);
    g_firstSyncPending = true;
    // Index 2 is no bus and leaves no line, so three calls give two lines.
    SyncClockFromDsfg(2, 5, 'B');
    SyncClockFromDsfg(0, 5, 'B');
    SyncClockFromDsfg(1, 5, 'B');
    const auto lines = TimeLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("DSfG-1"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("DSfG-2"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("-> Sync"), std::string::npos) << lines[1];
    // The clock moves by 5 seconds, not 10: of the two logged calls only the one from the chosen
    // bus sets it.
    EXPECT_EQ(clock.UtcMillis() / 1000, Utc(2024, 1, 15, 12) + 5);
}
