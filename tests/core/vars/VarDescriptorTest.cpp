/*
 * Checks the catalogue of variables and what a descriptor can do with its variable: lookup, memory
 * layout, defaults, visibility, formatting, units and callbacks. A descriptor holds only the
 * description, while the value lies in the block of its class and is reached through the class
 * letter and an offset. The tests therefore set values through the handles and read them back
 * through the descriptors. All of them work on the same global values and status tables, so the
 * fixture resets both before and after each test.
 */
#include "core/vars/VarDescriptor.h"

#include "core/links/ServiceLinks.h"
#include "core/status/StatusCodes.h"
#include "core/text/LangText.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

// Besides the resets it links the status query, through which GetDisplayName learns whether a
// status is active.
class VarDescriptorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetAllVarsToDefault();
        ResetStatusTables();
    }
    void TearDown() override
    {
        ResetStatusTables();
        ResetAllVarsToDefault();
    }
    ScopedLinks links{[](ServiceLinks& l) { l.statusActive = &IsStatusActive; }};
};

TEST_F(VarDescriptorTest, TablesHoldTheCatalogue)
{
    // The list holds every record in menu order, the index only the numbered ones in order of
    // number. The six records without a number make up the difference: 3301 - 6 = 3295.
    const auto list = GetVarList();
    const auto index = GetVarIndex();
    // The 3300 records of the catalogue and our own CpFtpPassword (class B, numbered).
    ASSERT_EQ(list.size(), 3301u);
    ASSERT_EQ(index.size(), 3295u);
    std::map<char, int> perClass;
    int unnumbered = 0;
    for (const VarDescriptor& var : list) {
        ++perClass[var.classLetter];
        if (var.number == VAR_NO_NUMBER)
            ++unnumbered;
        // Compares addresses and not contents: an id must lead back to the very record in the
        // list.
        EXPECT_EQ(&Desc(var.Id()), &var);
    }
    EXPECT_EQ(perClass,
              (std::map<char, int>{{'A', 1550}, {'B', 232}, {'E', 519}, {'N', 232}, {'P', 768}}));
    EXPECT_EQ(unnumbered, 6);
    for (std::size_t i = 0; i < index.size(); ++i) {
        const VarIndexEntry& e = index[i];
        if (i > 0) {
            // Strictly ascending, so no number occurs twice and the index can be searched by
            // halving.
            EXPECT_LT(index[i - 1].number, e.number);
        }
        EXPECT_EQ(e.number, e.descriptor->number);
        EXPECT_EQ(e.value, e.descriptor->Value());
        const char cls = e.descriptor->classLetter;
        // Classes A and P are published as read-only, the rest as writable. Type H appears in the
        // index as M, while the other types keep their letter.
        EXPECT_EQ(e.access, cls == 'A' || cls == 'P' ? 'R' : 'W');
        EXPECT_EQ(e.type, e.descriptor->typeLetter == 'H' ? 'M' : e.descriptor->typeLetter);
    }
    EXPECT_STREQ(list.front().name, "HEAD_1");
    EXPECT_STREQ(list.back().name, "Inbetriebnahme");
}

TEST_F(VarDescriptorTest, ValuesLieAlignedInsideTheirBlocksWithoutOverlap)
{
    // B holds the 42 bytes of CpFtpPassword on top of the catalogue's 2352.
    const std::map<char, std::size_t> stated = {
        {'B', 2394}, {'E', 2472}, {'N', 1632}, {'P', 3088}, {'Z', 1}};
    // These sizes are fixed by the layout of the saved files, so a record added, removed or
    // resized shows up here. Class Z has one byte although no record of the list belongs to it.
    for (const auto& [cls, size] : stated) {
        EXPECT_EQ(VarBlock(cls).size(), size) << cls;
    }
    // An unknown class gives an empty block, so code that loops over it does nothing.
    EXPECT_TRUE(VarBlock('Q').empty());
    std::map<char, std::vector<bool>> used;
    for (const VarDescriptor& var : GetVarList()) {
        const auto block = VarBlock(var.classLetter);
        const std::size_t size = var.StorageSize();
        const auto offset = static_cast<std::size_t>(var.BlockOffset());
        ASSERT_LE(offset + size, block.size()) << var.name;
        // Texts consist of 2-byte units and need only that alignment, however long they are. A
        // number must lie at a multiple of its own size.
        const std::size_t align = var.typeLetter == 'S' || var.typeLetter == 'C' ? 2 : size;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(var.Value()) % align, 0u) << var.name;
        auto& bytes = used[var.classLetter];
        // Sizes the map at the first record of a class. Later calls ask for the same size and keep
        // the marks already set.
        bytes.resize(block.size());
        for (std::size_t i = offset; i < offset + size; ++i) {
            ASSERT_FALSE(bytes[i]) << var.name << " overlaps at " << i;
            bytes[i] = true;
        }
    }
}

TEST_F(VarDescriptorTest, FindsVariablesByNumberAndName)
{
    struct Case {
        std::uint16_t number;
        const char* name; // null: not found
    };
    // Holds numbers below the first match, in a gap and at the upper end, none of which may be
    // mistaken for a neighbour.
    const Case cases[] = {
        {0, nullptr},
        {199, nullptr},
        {65535, nullptr},
        {200, "MatrixVersion"},
        {31060, "SignEADRAbsender"},
        {1001, "GCMode"},
        {9538, "Concentration_Cal_19"},
        {1845, "ErrorTab_20"},
        {3314, "BlockCRC_28"},
        {20390, "HV_User_S4_19"},
        {6700, "TimeZone"},
        {1561, "HEAD_18"},
        {1002, "GCWorkingStatus"},
        {7001, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        const VarDescriptor* var = FindVarByNumber(c.number);
        if (c.name == nullptr) {
            EXPECT_EQ(var, nullptr);
        } else {
            ASSERT_NE(var, nullptr);
            EXPECT_STREQ(var->GetName(), c.name);
            // Lookup by name must give the same record as lookup by number, not just one of the
            // same name.
            EXPECT_EQ(FindVarByName(c.name), var);
        }
    }
    // Names are compared exactly: neither upper and lower case nor a trailing blank is forgiven.
    EXPECT_EQ(FindVarByName("gcmode"), nullptr);
    EXPECT_EQ(FindVarByName("GCMode "), nullptr);
    EXPECT_EQ(FindVarByName(""), nullptr);
    // This record has no number, so the index cannot find it and only its name leads to it.
    EXPECT_EQ(FindVarByName("UserDefined_11"), &Desc(Var::UserDefined_11));
    EXPECT_EQ(FindVarByNumber(65535), nullptr);
}

TEST_F(VarDescriptorTest, StepsThroughTheMenuOrder)
{
    const VarDescriptor& first = Desc(Var::HEAD_1);
    const VarDescriptor& last = Desc(Var::Inbetriebnahme);
    EXPECT_EQ(PrevVar(&first), nullptr);
    EXPECT_EQ(NextVar(&last), nullptr);
    EXPECT_EQ(NextVar(&first), &Desc(Var::GCMode));
    EXPECT_EQ(PrevVar(&Desc(Var::GCMode)), &first);
    // A copy has the same contents but lies outside the list. Stepping goes by the place in the
    // list, so it has no neighbours and must give null rather than a pointer computed from a
    // foreign address.
    const VarDescriptor outside = Desc(Var::GCMode);
    EXPECT_EQ(NextVar(&outside), nullptr);
    EXPECT_EQ(PrevVar(&outside), nullptr);
    EXPECT_EQ(NextVar(nullptr), nullptr);
    // Interleaved families alternate index by index.
    EXPECT_STREQ(NextVar(&Desc(Var::StartTime_ALL_0))->name, "RT_ALL_0");
    EXPECT_STREQ(NextVar(&Desc(Var::RT_ALL_0))->name, "EndTime_ALL_0");
    EXPECT_STREQ(NextVar(&Desc(Var::EndTime_ALL_0))->name, "StartTime_ALL_1");
}

TEST_F(VarDescriptorTest, ClassEGroupsAscendInTreeOrder)
{
    int group = 0;
    for (const VarDescriptor& var : GetVarList()) {
        if (var.classLetter != 'E')
            continue;
        // Equal numbers may follow each other, as a group has many records, but a group must not
        // come back once a later one has begun.
        EXPECT_GE(var.menuPosition[0], group) << var.name;
        group = var.menuPosition[0];
    }
}

TEST_F(VarDescriptorTest, DefaultsFollowTheSettings)
{
    EXPECT_EQ(GetU16(Var::GCMode), 0);
    EXPECT_EQ(GetU16(Var::FixedValve), 6);
    EXPECT_EQ(GetU16(Var::LogParameter), 1);
    EXPECT_EQ(GetU16(Var::InterfaceWebserver), 2);
    EXPECT_EQ(GetU16(Var::TimeZone), 89);
    EXPECT_EQ(GetU16(Var::RemoteControlPort), 4831);
    // Elements of one family may have defaults of their own: MSList_0 starts at 0 and MSList_1 at
    // 1.
    EXPECT_EQ(GetU16(Var::MSList_0), 0);
    EXPECT_EQ(GetU16(Var::MSList_1), 1);
    EXPECT_FLOAT_EQ(GetF32(Var::MultiLevel_B_0), 0.0001145f);
    EXPECT_FLOAT_EQ(GetF32(Var::RFZ_3), 1.0f);
    // Temperature calibration: the readings at the reference points -10 and 60 degrees C, so that
    // an uncalibrated element is taken as it reads.
    for (VarF32Id low :
         {Var::TempCalLow100_0, Var::TempCalLow100_1, Var::TempCalLow500_0, Var::TempCalLow500_1})
        EXPECT_FLOAT_EQ(GetF32(low), -10.0f) << Desc(low).name;
    for (VarF32Id high : {Var::TempCalHigh100_0, Var::TempCalHigh100_1, Var::TempCalHigh500_0,
                          Var::TempCalHigh500_1})
        EXPECT_FLOAT_EQ(GetF32(high), 60.0f) << Desc(high).name;
    // The contrast is applied to the display at start-up on the driver's scale of 1000..4000.
    EXPECT_EQ(Desc(Var::DisplayContrast).FormatMin(), "1000");
    // The limits are compared as text and the default as a number, which must lie between them or
    // the display would start with a contrast off its scale.
    EXPECT_EQ(Desc(Var::DisplayContrast).FormatMax(), "4000");
    EXPECT_GE(GetU16(Var::DisplayContrast), 1000);
    EXPECT_LE(GetU16(Var::DisplayContrast), 4000);
    // The Kvqbus test telegram: every value recognisable by its default, and a stream choice that
    // reaches reference and calibration gas.
    const std::map<std::string, float> kvqbus{
        {"KVQBusTestMethan", 0.11f},  {"KVQBusTestC6p", 0.19f},    {"KVQBusTestMethanzahl", 10.0f},
        {"KVQBusTestNNonan", 0.31f},  {"KVQBusTestPropen", 0.37f}, {"KVQBusTestReserve1", 1.0f},
        {"KVQBusTestReserve5", 5.0f}, {"KVQBusTestVersion", 1.0f}, {"KVQBusTestHo", 11.0f},
        {"KVQBusTestZn", 16.0f}};
    for (const auto& [name, value] : kvqbus) {
        const VarDescriptor* var = FindVarByName(name);
        ASSERT_NE(var, nullptr) << name;
        EXPECT_FLOAT_EQ(GetF32(*var), value) << name;
    }
    std::vector<std::string> streams;
    Desc(Var::KVQBusTestStreamNr).GetChoiceTexts(streams);
    EXPECT_EQ(streams, (std::vector<std::string>{"Stream-1", "Stream-2", "Stream-3", "Stream-4",
                                                 "Ref.-Gas", "Kal.-Gas"}));
    EXPECT_EQ(GetText(Var::IPv4Address2), "192.168.20.2");
    // Secrets carry no built-in value.
    for (VarTextId secret : {Var::CodewortSetValue, Var::Codewort, Var::ArchivePassword,
                             Var::RemoteControlPassword, Var::DSfG1Password, Var::DSfG2Password}) {
        // The value must be empty and the record marked as secret, since it is the mark that makes
        // formatting hide the text.
        EXPECT_EQ(GetText(secret), "") << Desc(secret).name;
        EXPECT_TRUE(Desc(secret).IsSecret()) << Desc(secret).name;
    }
    // The analyser's FTP password is the one secret with a default: the peer's factory account.
    EXPECT_EQ(GetText(Var::CpFtpPassword), "kw5093");
    EXPECT_TRUE(Desc(Var::CpFtpPassword).IsSecret());
    EXPECT_EQ(Desc(Var::CpFtpPassword).classLetter, 'B');
    EXPECT_EQ(Desc(Var::CpFtpPassword).GetNumber(), 5800);
    EXPECT_EQ(Desc(Var::CpFtpPassword).FormatValue(), "********");
    // These start as the start-up sets them, so they have no default.
    for (VarU16Id none : {Var::FrontkeyStatus, Var::CodewortStatus, Var::RemoteControl, Var::MzMode,
                          Var::CpGeneration}) {
        EXPECT_FALSE(Desc(none).HasDefault()) << Desc(none).name;
    }
}

TEST_F(VarDescriptorTest, ResetToDefaultLeavesAVariableWithoutDefaultAlone)
{
    // Set to something other than zero first, so that a reset that wrote a zero would be noticed.
    SetU16(Var::FrontkeyStatus, 1);
    Desc(Var::FrontkeyStatus).ResetToDefault();
    EXPECT_EQ(GetU16(Var::FrontkeyStatus), 1);
    SetU16(Var::GCMode, 3);
    Desc(Var::GCMode).ResetToDefault();
    EXPECT_EQ(GetU16(Var::GCMode), 0);
    SetText(Var::IPv4Address1, "10.0.0.1");
    Desc(Var::IPv4Address1).ResetToDefault();
    EXPECT_EQ(GetText(Var::IPv4Address1), "192.168.20.1");
}

TEST_F(VarDescriptorTest, SizeAndOffsetOfUnknownLettersAreRejected)
{
    // Works on a copy, so the catalogue itself keeps its letters. An unknown type has size 0 and
    // gives placeholder or empty results instead of reading the value.
    VarDescriptor odd = Desc(Var::GCMode);
    odd.typeLetter = 'x';
    EXPECT_EQ(odd.StorageSize(), 0u);
    EXPECT_EQ(odd.Format(odd.Value()), "<unbekannter Typ>");
    EXPECT_EQ(odd.FormatFloat(1.0f), "");
    EXPECT_EQ(odd.GetDouble(), 0.0);
    // Copied afresh to bring back the valid type letter, so that only the class is unknown in the
    // checks below. The offset of -1 then leads to a null value pointer.
    odd = Desc(Var::GCMode);
    odd.classLetter = 'Q';
    EXPECT_EQ(odd.BlockOffset(), -1);
    EXPECT_EQ(odd.Value(), nullptr);
    odd.ResetToDefault(); // must not write anywhere
    EXPECT_TRUE(Desc(Var::GCMode).IsSettingClass());
    EXPECT_FALSE(Desc(Var::Ho_ALL).IsSettingClass());
    EXPECT_FALSE(Desc(Var::AnalysisCounter).IsSettingClass());
}

TEST_F(VarDescriptorTest, ApprovalDependsOnApprovalAndAnalyserType)
{
    const VarDescriptor& conc = Desc(Var::Concentration_ALL_0); // gas-analysis bits 1, 3, 5
    const VarDescriptor& ho = Desc(Var::Ho_ALL);                // calorific-value bits 0, 2, 4
    struct Case {
        std::uint16_t approvedFor;
        std::uint16_t analyser;
        bool conc;
        bool ho;
    };
    // An approval of 1 counts for the concentration only and 2 for the calorific value only, while
    // 0 and 3 count for neither. It must also fit the analyser type: type 2 passes with approval
    // 1, but types 3 and 65535 pass with none.
    const Case cases[] = {
        {0, 0, false, false}, {1, 0, true, false},      {1, 2, true, false},  {2, 1, false, true},
        {1, 3, false, false}, {2, 65535, false, false}, {3, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.approvedFor << "/" << c.analyser);
        SetU16(Var::ApprovedFor, c.approvedFor);
        SetU16(Var::GasAnalyzerTyp, c.analyser);
        EXPECT_EQ(conc.IsApproved(), c.conc);
        EXPECT_EQ(ho.IsApproved(), c.ho);
    }
    // The last case left analyser type 0, for which approvals exist, so it is the missing approval
    // alone that must hold back every record.
    SetU16(Var::ApprovedFor, 0);
    for (const VarDescriptor& var : GetVarList())
        ASSERT_FALSE(var.IsApproved()) << var.name;
}

TEST_F(VarDescriptorTest, DisplayNameCarriesTheApprovalMarker)
{
    const VarDescriptor& conc = Desc(Var::Concentration_ALL_0);
    // Without any approval the name stands alone. Once one is set, an approved value gets the mark
    // and the others a blank in its place, so the names stay in line.
    EXPECT_EQ(conc.GetDisplayName(), "Stickstoff");
    SetU16(Var::ApprovedFor, 1);
    EXPECT_EQ(conc.GetDisplayName(), "§Stickstoff");
    EXPECT_EQ(Desc(Var::Ho_ALL).GetDisplayName(), " Brennwert");
    // While this status is active the mark gives way to a blank, though the approval itself is
    // still set. It returns as soon as the status is cleared.
    SetStatus(Status::NotCalibrational, true, -1);
    EXPECT_EQ(conc.GetDisplayName(), " Stickstoff");
    SetStatus(Status::NotCalibrational, false, -1);
    EXPECT_EQ(conc.GetDisplayName(), "§Stickstoff");
}

TEST_F(VarDescriptorTest, ProfileDecidesVisibility)
{
    const VarDescriptor& service = Desc(Var::CANCounter); // service profile only
    const VarDescriptor& everyone = Desc(Var::GCMode);
    // Level 0 hides a service variable and the higher levels tried show it, including 9. A
    // variable open to everyone does not depend on the level.
    const std::pair<std::uint16_t, bool> levels[] = {{0, false}, {1, true}, {2, true}, {9, true}};
    for (const auto& [level, visible] : levels) {
        SetU16(Var::UserLevel, level);
        EXPECT_EQ(service.IsVisibleInProfile(), visible) << level;
        EXPECT_TRUE(everyone.IsVisibleInProfile()) << level;
    }
}

TEST_F(VarDescriptorTest, FormatsByType)
{
    // Values picked so that each type shows its format: 255 becomes the four hex digits 00FF, and
    // the checksum fills eight. A time counts seconds from 1970 and is shown without a shift for
    // the time zone. A heading shows its menu position padded to two digits. The secrets are still
    // empty here and yet show stars.
    SetF32(Var::HV_User_S1_0, 92.47f);
    SetU16(Var::ErrorTab_0, 255);
    SetI32(Var::BlockCRC_0, 0x1234ABCD);
    SetTime(Var::Inbetriebnahme, 1700000000);
    SetText(Var::Messort, "Station Nord");
    struct Case {
        VarId id;
        const char* text;
    };
    const Case cases[] = {
        {Var::HV_User_S1_0, "92.4700"},
        {Var::ErrorTab_0, "00FF"},
        {Var::BlockCRC_0, "1234ABCD"},
        {Var::Inbetriebnahme, "22:13:20 14.11.2023"},
        {Var::LastStartTime, "00:00:00 01.01.1970"},
        {Var::Messort, "Station Nord"},
        {Var::GCMode, "AUTORUN"},
        {Var::HEAD_13, "(13.00.00)"},
        {Var::HEAD_13_3, "(13.03.00)"},
        {Var::Codewort, "********"},
        {Var::DSfG1Password, "********"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Desc(c.id).name);
        EXPECT_EQ(Desc(c.id).FormatValue(), c.text);
    }
    // Six characters still show eight stars, so the mask gives away neither the length nor whether
    // a text is set at all.
    SetText(Var::Codewort, "secret");
    SetText(Var::DSfG1Password, "secret");
    EXPECT_EQ(Desc(Var::Codewort).FormatValue(), "********");
    EXPECT_EQ(Desc(Var::DSfG1Password).FormatValue(), "********");
    EXPECT_EQ(Desc(Var::ArchivePassword).FormatDefault(), "********");
    // Before 1970 the time still breaks down correctly.
    SetTime(Var::Inbetriebnahme, -1);
    EXPECT_EQ(Desc(Var::Inbetriebnahme).FormatValue(), "23:59:59 31.12.1969");
}

TEST_F(VarDescriptorTest, ChoiceBeyondItsMaximumShowsUnknownMode)
{
    // The choice has five texts, for 0 to 4, so 5 is the first value without one. Formatting must
    // not read past the texts.
    SetU16(Var::GCMode, 5);
    EXPECT_EQ(Desc(Var::GCMode).FormatValue(), "<unbekannter Modus>");
    EXPECT_EQ(GetU16(Var::GCMode), 5); // shown, not corrected
    SetU16(Var::HEAD_1, 1);
    EXPECT_EQ(Desc(Var::HEAD_1).FormatValue(), "<unbekannter Modus>");
    // Starts with an old entry to show that the call replaces the contents of the vector. For a
    // variable that is no choice it leaves the vector empty.
    std::vector<std::string> texts{"stale"};
    Desc(Var::GCMode).GetChoiceTexts(texts);
    EXPECT_EQ(texts,
              (std::vector<std::string>{"AUTORUN", "STOP", "BASIS-KAL", "REGEL-KAL", "Ref.-Gas"}));
    Desc(Var::Ho_ALL).GetChoiceTexts(texts);
    EXPECT_TRUE(texts.empty());
}

TEST_F(VarDescriptorTest, SigningStateNamesTheMethodInUse)
{
    // The published DFÜ state counts from RIPEMD-160 (0); only the setting has "off" in front.
    std::vector<std::string> texts;
    Desc(Var::SignDfueMethodik).GetChoiceTexts(texts);
    EXPECT_EQ(texts, (std::vector<std::string>{"RIPEMD-160", "SHA-256"}));
    Desc(Var::SignMethodik).GetChoiceTexts(texts);
    EXPECT_EQ(texts, (std::vector<std::string>{"AUS", "RIPEMD-160", "SHA-256"}));
    // Zero means RIPEMD-160 here but AUS in SignMethodik, so a value cannot be copied from one
    // variable to the other without shifting it by one.
    SetU16(Var::SignDfueMethodik, 0);
    EXPECT_EQ(Desc(Var::SignDfueMethodik).FormatValue(), "RIPEMD-160");
}

TEST_F(VarDescriptorTest, ColumnConfigurationsCarryTheirNames)
{
    // Natural gas is "NG" in English and "EG" in German; the bake-out page cuts the prefix off.
    std::vector<std::string> texts;
    Desc(Var::ColumnMode).GetChoiceTexts(texts);
    EXPECT_EQ(texts, (std::vector<std::string>{"EG_5CB-HSA-X", "BG_(5CB)-HSA-MS", "EG_HSA-5CB-X",
                                               "BG_HSA-X-MS", "EG_HSA-5CB-MS"}));
    // The texts are looked up at the time of the call, so a change of language shows at once. The
    // order stays the same, because the stored value is the position in this list.
    SetU16(Var::Language, 1);
    Desc(Var::ColumnMode).GetChoiceTexts(texts);
    EXPECT_EQ(texts, (std::vector<std::string>{"NG_5CB-HSA-X", "BG_(5CB)-HSA-MS", "NG_HSA-5CB-X",
                                               "BG_HSA-X-MS", "NG_HSA-5CB-MS"}));
}

TEST_F(VarDescriptorTest, FormatFloatConvertsWithoutUndefinedBehaviour)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        VarId id;
        float x;
        const char* text;
    };
    // Converting NaN or a float beyond the range of an integer type is undefined in C++, so these
    // cases pin down a result for each. For u16 the low bits count: 65537 is 65536 + 1 and gives
    // 1, and -1 gives 65535. NaN counts as zero, which for a choice is its first text. 86400
    // seconds are one day, hence 2 January 1970.
    const Case cases[] = {
        {"u16 truncates", Var::CalCycleErrCounter, 300.7f, "300"},
        {"u16 keeps the low 16 bits", Var::CalCycleErrCounter, 65537.0f, "1"},
        {"u16 of a negative value", Var::CalCycleErrCounter, -1.0f, "65535"},
        {"u16 of NaN", Var::CalCycleErrCounter, nan, "0"},
        {"u16 of infinity", Var::CalCycleErrCounter, inf, "65535"},
        {"i32 saturates high", Var::AnalysisCounter, 1e30f, "2147483647"},
        {"i32 saturates low", Var::AnalysisCounter, -1e30f, "-2147483648"},
        {"i32 of NaN", Var::AnalysisCounter, nan, "0"},
        {"i32 truncates toward zero", Var::AnalysisCounter, -2.9f, "-2"},
        {"float", Var::HV_User_S1_0, 92.47f, "92.4700"},
        {"choice", Var::GCMode, 2.0f, "BASIS-KAL"},
        {"choice beyond its maximum", Var::GCMode, 7.0f, "<unbekannter Modus>"},
        {"choice of NaN", Var::GCMode, nan, "AUTORUN"},
        {"time", Var::Inbetriebnahme, 86400.0f, "00:00:00 02.01.1970"},
        {"time of NaN", Var::Inbetriebnahme, nan, "00:00:00 01.01.1970"},
        {"text", Var::Messort, 1.0f, ""},
        {"secret", Var::Codewort, 1.0f, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Desc(c.id).FormatFloat(c.x), c.text);
    }
    // A time far beyond the calendar still formats without overflow.
    EXPECT_FALSE(Desc(Var::Inbetriebnahme).FormatFloat(-inf).empty());
}

TEST_F(VarDescriptorTest, LimitsFormatOnlyForNumbers)
{
    // Numbers with limits show them with the decimals of their own record, such as 100.00 or
    // 40.057. Choices, texts and measured values like Ho_ALL give an empty text, which callers
    // must not take for a limit of zero.
    EXPECT_EQ(Desc(Var::CalStartCount).FormatMin(), "1");
    EXPECT_EQ(Desc(Var::CalStartCount).FormatMax(), "500");
    EXPECT_EQ(Desc(Var::CalGasHoDev).FormatMax(), "100.00");
    EXPECT_EQ(Desc(Var::GCMode).FormatMax(), "");
    EXPECT_EQ(Desc(Var::GCMode).FormatMin(), "");
    EXPECT_EQ(Desc(Var::Ho_ALL).FormatMin(), "");
    EXPECT_EQ(Desc(Var::Messort).FormatMax(), "");
    EXPECT_EQ(Desc(Var::FixedValve).FormatDefault(), "AUTOMATISCH");
    EXPECT_EQ(Desc(Var::CalGasHoSetValue).FormatDefault(), "40.057");
}

TEST_F(VarDescriptorTest, UnitFollowsItsSelector)
{
    const VarDescriptor& ho = Desc(Var::Ho_ALL);
    // The unit text depends on another variable: with UnitHs at its default the value is in MJ/m3,
    // with 1 in kWh/m3. Only the text is checked here, not a conversion of the value.
    EXPECT_EQ(ho.GetUnitText(), "MJ/m3");
    SetU16(Var::UnitHs, 1);
    EXPECT_EQ(ho.GetUnitText(), "kWh/m3");
    EXPECT_EQ(Desc(Var::Concentration_S2_13).GetUnitText(), "mol%");
    // A single blank and an empty text are different answers: DV_ALL has a unit that reads as a
    // blank, GCMode has none.
    EXPECT_EQ(Desc(Var::DV_ALL).GetUnitText(), " ");
    EXPECT_EQ(Desc(Var::GCMode).GetUnitText(), "");
    // The free memory is sampled in bytes and must not be read as kilobytes.
    EXPECT_EQ(Desc(Var::FreeMemAvail).GetUnitText(), "Byte");
    // Changes a copy, so the catalogue stays as it is. An unknown kind of unit gives question
    // marks and no lookup beyond the known ones.
    VarDescriptor odd = ho;
    odd.unitKind = 7;
    EXPECT_EQ(odd.GetUnitText(), "??");
}

TEST_F(VarDescriptorTest, NamesPathsAndPositions)
{
    // The path is built from the headings above the record. For position 13.3.1 these are the
    // heading at 13 and the one at 13.3, joined by an arrow.
    const VarDescriptor& tn = Desc(Var::TnSelect);
    EXPECT_EQ(tn.GetGroupName(), "Bezugsbedingungen");
    EXPECT_EQ(tn.GetPath(), "Berechnungsparameter->Bezugsbedingungen");
    EXPECT_EQ(tn.GetGroupAndName(), "Bezugsbedingungen->Bezugstemperatur");
    EXPECT_EQ(tn.FormatMenuPosition(), "13.3.1");
    EXPECT_EQ(Desc(Var::GCMode).GetPath(), "Betriebsart RU6100");
    // A heading of the top level has nothing above it, so group and path are empty.
    // GetGroupAndName still writes its arrow, and the result begins with it.
    const VarDescriptor& top = Desc(Var::HEAD_13);
    EXPECT_EQ(top.GetGroupName(), "");
    EXPECT_EQ(top.GetPath(), "");
    EXPECT_EQ(top.GetGroupAndName(), "->Berechnungsparameter");
    EXPECT_EQ(Desc(Var::Inbetriebnahme).FormatMenuPosition(), "29.0.21");
    // No padding here, unlike the value text of the same heading, which reads (13.03.00).
    EXPECT_EQ(Desc(Var::HEAD_13_3).FormatMenuPosition(), "13.3.0");
    // A record without a number gives an empty text, so its internal marker never reaches the
    // user.
    EXPECT_EQ(Desc(Var::UserDefined_11).FormatNumber(), "");
    EXPECT_EQ(Desc(Var::GCMode).FormatNumber(), "1001");
    EXPECT_EQ(Desc(Var::GCMode).GetNumber(), 1001);
    SetU16(Var::Language, 1);
    EXPECT_EQ(tn.GetPath(), "calculation parameters->reference conditions");
    EXPECT_EQ(Desc(Var::Concentration_ALL_2).GetLabel(), "Carbon Dioxide");
    // Each data set's result rows have label texts of their own with the same words.
    EXPECT_NE(Desc(Var::Ho_ALL).labelText, Desc(Var::Ho_S1).labelText);
    EXPECT_EQ(Desc(Var::Ho_Cal).GetLabel(), Desc(Var::Ho_S1).GetLabel());
    EXPECT_NE(Desc(Var::Concentration_Ref_4).labelText, Desc(Var::Concentration_S4_4).labelText);
    // The status words are labelled with the codes whose bits they hold.
    EXPECT_EQ(Desc(VarFamily::ErrorTab[0]).GetLabel(), "0-15");
    EXPECT_EQ(Desc(VarFamily::ErrorTab[14]).GetLabel(), "224-239");
    EXPECT_EQ(Desc(VarFamily::ErrorTab[20]).GetLabel(), "320-335");
}

TEST_F(VarDescriptorTest, ValuesAsNumbers)
{
    // 11.25 has an exact binary form, so it can be compared for equality after widening from float
    // to double.
    SetF32(Var::Ho_ALL, 11.25f);
    SetU16(Var::GCMode, 3);
    SetI32(Var::AnalysisCounter, -7);
    SetTime(Var::Inbetriebnahme, 1700000000);
    // A text that looks like a number still counts as 0, because GetDouble does not parse texts.
    SetText(Var::Messort, "42");
    EXPECT_EQ(Desc(Var::Ho_ALL).GetDouble(), 11.25);
    EXPECT_EQ(Desc(Var::GCMode).GetDouble(), 3.0);
    EXPECT_EQ(Desc(Var::AnalysisCounter).GetFloat(), -7.0f);
    EXPECT_EQ(Desc(Var::Inbetriebnahme).GetDouble(), 1700000000.0);
    EXPECT_EQ(Desc(Var::Messort).GetDouble(), 0.0);
    EXPECT_EQ(Desc(Var::Codewort).GetFloat(), 0.0f);
}

// Never called in this test. Only the addresses of these two functions matter, to see which record
// they were attached to.
void CountChange() {}

bool AcceptAll(const void*, std::string*)
{
    return true;
}

TEST_F(VarDescriptorTest, CallbacksAttachToTheirRecord)
{
    EXPECT_EQ(Desc(Var::GCMode).OnChange(), nullptr);
    RegisterVarCallbacks(Var::GCMode, &CountChange, &AcceptAll);
    EXPECT_EQ(Desc(Var::GCMode).OnChange(), &CountChange);
    EXPECT_EQ(Desc(Var::GCMode).OnValidate(), &AcceptAll);
    // A neighbouring record must stay without callbacks, which shows that the registration reaches
    // one record and not a shared entry.
    EXPECT_EQ(Desc(Var::MSMode).OnChange(), nullptr);
    RegisterVarCallbacks(Var::GCMode, nullptr, nullptr);
    // This id lies far beyond the 3301 records, so the registration must be dropped and not write
    // outside the table.
    RegisterVarCallbacks(VarId{65535}, &CountChange, nullptr); // ignored
    EXPECT_EQ(Desc(Var::GCMode).OnChange(), nullptr);
}

} // namespace
