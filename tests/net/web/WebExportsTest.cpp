#include "core/time/TimeConversion.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarFiles.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "net/web/ArchiveExports.h"
#include "net/web/LogExports.h"
#include "platform/Clock.h"
#include "platform/files/File.h"
#include "results/ArchiveSet.h"
#include "results/CEventLog.h"
#include "results/CParamLog.h"
#include "results/Logs.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string HTML_HEAD = "<html>\r\n<head>\r\n<meta http-equiv=\"Content-Type\" "
                              "content=\"text/html; charset=UTF-8\" />\r\n</head>\r\n<body>\r\n";

std::int64_t At(const char* text)
{
    return ParseDateTime(text);
}

std::uint16_t Number(const char* name)
{
    const VarDescriptor* var = FindVarByName(name);
    return var ? var->GetNumber() : 0;
}

constexpr std::uint16_t UNKNOWN_NUMBER = 199; // below the lowest variable number

ArchiveRecord Analysis(int i)
{
    ArchiveRecord r;
    r.time = At("15.12.2026 10:00:00") + 600 * i;
    r.countges = 1;
    r.countok = 1;
    r.stream = STREAM_S1;
    r.Ho = 39.8f + static_cast<float>(i) / 100;
    r.Wo = 50.5f;
    r.Rhon = 0.8f;
    r.DV = 0.6f;
    r.Hu = 36.0f;
    r.Wu = 45.5f;
    r.Zn = 0.997f;
    r.Mz = 80.0f;
    r.UnNormSum = 100.01f;
    for (int k = 0; k < ARCHIVE_COMPONENTS; ++k)
        r.Conc[k] = static_cast<float>(k) + 0.125f;
    if (i == 6)
        r.Ho = std::numeric_limits<float>::quiet_NaN();
    if (i < 6) {
        r.UserReg[0] = Number("FixedCompHe");
        r.User[0] = 0.0123f;
    } else {
        r.UserReg[0] = Number("FixedCompAr");
        r.UserReg[1] = UNKNOWN_NUMBER;
        r.User[0] = 0.5f;
        r.User[1] = 7.0f;
    }
    return r;
}

CalExtRecord Calibration(int i)
{
    CalExtRecord r;
    r.time = At("15.12.2026 09:00:00") + 1800 * i;
    float v = 1.5f + static_cast<float>(i);
    for (float* f : {&r.Ho, &r.Wo, &r.Rhon, &r.DV, &r.Hu, &r.Wu, &r.Zn, &r.Mz, &r.UnNormSum})
        *f = (v += 1.0f);
    for (auto* group : {&r.Conc, &r.Area, &r.RT, &r.RTZ, &r.RF, &r.RFZ, &r.StartTime, &r.EndTime})
        for (float& f : *group)
            f = (v += 0.25f);
    r.CalSumArea = 123456 + i;
    r.CalSumDeviation = 0.75f;
    return r;
}

// The device folder the exports answer from, written by the program's own writers.
class WebExportsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoadAllVariables();
        SetU16(Var::Language, 1);
        SetU16(Var::NumRowsWebArchive, 4000);
        SetF32(Var::FactorHs, 1.0f);
        ArchiveCapacities capacities;
        capacities.byType = {64, 16, 8, 8};
        capacities.calibration = 8;
        OpenAllArchives(capacities);
        for (int i = 0; i < 12; ++i) {
            ASSERT_TRUE(GetArchive(ARCHIVE_ALL, STREAM_S1)->AppendLocked(Analysis(i)));
            ASSERT_TRUE(GetArchive(ARCHIVE_ALL, STREAM_ALL)->AppendLocked(Analysis(i)));
        }
        for (int i = 0; i < 2; ++i) {
            ArchiveRecord hour = Analysis(i);
            hour.time = At("15.12.2026 10:00:00") + 3600 * i;
            hour.countges = 6;
            hour.countok = 5;
            ASSERT_TRUE(GetArchive(ARCHIVE_HOUR, STREAM_S1)->AppendLocked(hour));
        }
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(ArchiveAddCalibration(Calibration(i)));

        OpenLogs();
        m_clock.Set(At("15.12.2026 12:00:00") * 1000);
        for (int i = 1; i <= 250; ++i) {
            ASSERT_TRUE(TheEventLog().Add(i == 100 ? std::string("<a & b; c>")
                                                   : "Event " + std::to_string(i)));
            m_clock.Advance(1000);
        }
        m_clock.Set(At("15.12.2026 13:00:00") * 1000);
        const struct {
            std::uint16_t number;
            const char* oldText;
            const char* newText;
        } changes[] = {{Number("CalGasHoSetValue"), "39.8", "40.1"},
                       {Number("CpIPAddress"), "1.2.3", "4.5.6"},
                       {Number("CalGasHoSetValue"), "", "41.25"},
                       {UNKNOWN_NUMBER, "2.5", "3.5"}};
        for (const auto& c : changes) {
            ASSERT_TRUE(TheParamLog().Add(c.number, c.oldText, c.newText));
            m_clock.Advance(1000);
        }
        m_clock.Set(At("15.12.2026 14:00:00") * 1000);
    }
    void TearDown() override
    {
        CloseLogs();
        CloseAllArchives();
    }

    TempDevice m_device;
    FakeClock m_clock{0};
    ScopedClock m_clockGuard{m_clock};
};

std::filesystem::path GoldenFolder()
{
    return SourceDir() / "tests" / "net" / "web" / "exports";
}

std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The bytes a client receives after the HTTP head.
std::string Received(const ExportAnswer& answer)
{
    return (answer.mode == WebOutputMode::Html ? HTML_HEAD : std::string()) + answer.body;
}

// The text equals the golden file (which GC_UPDATE_GOLDEN=1 writes anew).
void ExpectGolden(const char* name, const std::string& text)
{
    const std::filesystem::path golden = GoldenFolder() / name;
    if (std::getenv("GC_UPDATE_GOLDEN") != nullptr)
        std::ofstream(golden, std::ios::binary) << text;
    EXPECT_EQ(text, ReadText(golden)) << name;
}

using Builder = std::function<ExportAnswer(const char*)>;

struct GoldenCase {
    const char* golden; // file in tests/net/web/exports
    Builder build;
    const char* query;
};

TEST_F(WebExportsTest, AnswersEqualTheGoldenFiles)
{
    const Builder gc = BuildGcArchiveExport;
    const Builder cal = BuildCalArchiveExport;
    const Builder evt = BuildEvtLogExport;
    const Builder par = BuildParLogExport;
    const std::string range = "von=15.12.2026+10:00:00&bis=15.12.2026+12:00:00";
    const std::string gcRange = "archivetyp=jede&stream=s1&dec=p&" + range;
    const std::string logRange = "von=15.12.2026+00:00:00&bis=15.12.2026+23:59:59";
    const std::string rows[] = {
        gcRange,
        gcRange + "&typ=show+csv",
        "ARCHIVETYP=JEDE&Stream=S1&" + range + "&typ=download+csv&dec=k&csv=t",
        gcRange + "&typ=show+csv&dec=k&csv=k",
        "archivetyp=STD&stream=S1&dec=k&" + range,
        "archivetyp=jede&stream=alle&dec=p&von=15.12.2026+11:40:00&bis=15.12.2026+14:00:00",
        "archivetyp=jede&stream=s1&dec=p&von=16.12.2026+00:00:00&bis=17.12.2026+00:00:00",
        "archivetyp=jede&stream=s1&dec=p&von=16.12.2026+00:00:00&bis=17.12.2026+00:00:00"
        "&typ=show+csv",
        logRange,
        logRange + "&typ=show+csv&dec=k",
        "von=15.12.2026+10:00:00&bis=15.12.2026+10:00:00&typ=show+csv",
        logRange + "&typ=show+csv",
    };
    const GoldenCase cases[] = {
        {"gc_s1.html", gc, rows[0].c_str()},
        {"gc_s1.csv", gc, rows[1].c_str()},
        {"gc_s1_tab_comma.csv", gc, rows[2].c_str()},
        {"gc_s1_csv_k.csv", gc, rows[3].c_str()},
        {"gc_hour_s1_dec_k.html", gc, rows[4].c_str()},
        {"gc_all_tail.html", gc, rows[5].c_str()},
        {"gc_no_data.html", gc, rows[6].c_str()},
        {"gc_no_data.csv", gc, rows[7].c_str()},
        {"cal.html", cal, logRange.c_str()},
        {"cal_dec_k.csv", cal, rows[9].c_str()},
        {"evt.html", evt, logRange.c_str()},
        {"evt.csv", evt, rows[11].c_str()},
        {"par.html", par, logRange.c_str()},
        {"par_dec_k.csv", par, rows[9].c_str()},
        {"par_no_data.csv", par, rows[10].c_str()},
    };
    for (const GoldenCase& c : cases) {
        SCOPED_TRACE(c.golden);
        const ExportAnswer answer = c.build(c.query);
        ASSERT_EQ(answer.kind, ExportAnswer::Kind::Content);
        ExpectGolden(c.golden, Received(answer));
    }
}

TEST_F(WebExportsTest, TheRowLimitCutsTheCsvAndReplacesTheHtmlTable)
{
    SetU16(Var::NumRowsWebArchive, 10);
    const std::string range = "archivetyp=jede&stream=s1&dec=p&von=15.12.2026+10:00:00"
                              "&bis=15.12.2026+12:00:00";
    const ExportAnswer html = BuildGcArchiveExport(range.c_str());
    ExpectGolden("gc_s1_limit_10.html", Received(html));
    // The header rows of the three channel assignments and the first 10 records.
    const ExportAnswer csv = BuildGcArchiveExport((range + "&typ=show+csv").c_str());
    const std::string all = ReadText(GoldenFolder() / "gc_s1.csv");
    std::size_t cut = 0;
    for (int line = 0; line < 3 * 2 + 10; ++line)
        cut = all.find("\r\n", cut) + 2;
    EXPECT_EQ(csv.body, all.substr(0, cut));
    // Exactly NumRowsWebArchive records: all of them, in both forms.
    SetU16(Var::NumRowsWebArchive, 12);
    EXPECT_EQ(Received(BuildGcArchiveExport(range.c_str())),
              ReadText(GoldenFolder() / "gc_s1.html"));
    // The calibration export has no message: 2 of its 3 records.
    SetU16(Var::NumRowsWebArchive, 2);
    const ExportAnswer cal =
        BuildCalArchiveExport("von=15.12.2026+00:00:00&bis=15.12.2026+23:59:59&typ=show+csv&dec=k");
    const std::string calAll = ReadText(GoldenFolder() / "cal_dec_k.csv");
    EXPECT_EQ(cal.body, calAll.substr(0, calAll.rfind("\r\n", calAll.size() - 3) + 2));
}

TEST_F(WebExportsTest, InvalidRequestsAreRefusedAndRawFormsAreTheFiles)
{
    const std::string range = "&von=15.12.2026+10:00:00&bis=15.12.2026+12:00:00";
    const struct {
        const char* name;
        ExportAnswer (*build)(const char*);
        std::string query;
    } refused[] = {
        {"alle with tag", BuildGcArchiveExport, "archivetyp=tag&stream=alle&dec=p" + range},
        {"alle with std", BuildGcArchiveExport, "archivetyp=std&stream=alle&dec=p" + range},
        {"unknown type", BuildGcArchiveExport, "archivetyp=woche&stream=s1&dec=p" + range},
        {"no stream", BuildGcArchiveExport, "archivetyp=jede&dec=p" + range},
        {"empty dec", BuildGcArchiveExport, "archivetyp=jede&stream=s1&dec=" + range},
        {"von after bis", BuildGcArchiveExport,
         "archivetyp=jede&stream=s1&dec=p&von=15.12.2026+12:00:01&bis=15.12.2026+12:00:00"},
        {"trailing character", BuildGcArchiveExport,
         "archivetyp=jede&stream=s1&dec=p&von=15.12.2026+10:00:00x&bis=15.12.2026+12:00:00"},
        {"no von", BuildGcArchiveExport, "archivetyp=jede&stream=s1&bis=15.12.2026+12:00:00"},
        {"von too long", BuildGcArchiveExport,
         "archivetyp=jede&stream=s1&von=0000000000000000000000000000015.12.2026+10:00:00"
         "&bis=15.12.2026+12:00:00"},
        {"cal without von", BuildCalArchiveExport, "bis=15.12.2026+12:00:00"},
        {"evt empty bis", BuildEvtLogExport, "von=15.12.2026+12:00:00&bis="},
        {"par without range", BuildParLogExport, "typ=show+csv"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.build(c.query.c_str()).kind, ExportAnswer::Kind::BadRequest);
    }
    // An absent "dec" means the decimal point; "von" equal to "bis" is a range of one second.
    const ExportAnswer noDec = BuildGcArchiveExport(
        "archivetyp=jede&stream=s1&von=15.12.2026+10:00:00&bis=15.12.2026+10:00:00&typ=show+csv");
    ASSERT_EQ(noDec.kind, ExportAnswer::Kind::Content);
    EXPECT_NE(noDec.body.find("\r\n10:00:00 15.12.2026;1;1;S1;39.800;"), std::string::npos);

    // The archives' raw form names their file and needs no range; the logs' carries the file.
    const ExportAnswer gcRaw = BuildGcArchiveExport("archivetyp=jede&stream=s1&dec=p&typ=bin");
    EXPECT_EQ(gcRaw.kind, ExportAnswer::Kind::FileDownload);
    EXPECT_EQ(gcRaw.name, "\\SDCARD\\gcarch\\all_s1.dat");
    const ExportAnswer calRaw = BuildCalArchiveExport("typ=BIN");
    EXPECT_EQ(calRaw.kind, ExportAnswer::Kind::FileDownload);
    EXPECT_EQ(calRaw.name, "\\SDCARD\\gcarch\\cal_ext.dat");
    const struct {
        ExportAnswer (*build)(const char*);
        const char* file;
    } logs[] = {{BuildEvtLogExport, "evtlog.dat"}, {BuildParLogExport, "parlog.dat"}};
    for (const auto& log : logs) {
        SCOPED_TRACE(log.file);
        const ExportAnswer raw = log.build("typ=bin");
        EXPECT_EQ(raw.kind, ExportAnswer::Kind::BytesDownload);
        EXPECT_EQ(raw.name, log.file);
        EXPECT_EQ(raw.body, ReadText(m_device.Map(std::string("\\SDCARD\\gclogs\\") + log.file)));
    }
}

// Rows longer than any fixed line buffer stay whole: the calibration name row in HTML passes
// 5000 bytes.
TEST_F(WebExportsTest, LongRowsAreNotCut)
{
    const ExportAnswer cal =
        BuildCalArchiveExport("von=15.12.2026+00:00:00&bis=15.12.2026+23:59:59");
    std::size_t longest = 0;
    std::size_t rows = 0;
    for (std::size_t at = 0, end; (end = cal.body.find("\r\n", at)) != std::string::npos;
         at = end + 2) {
        const std::string_view line(cal.body.data() + at, end - at);
        if (line.starts_with("<tr>")) {
            ++rows;
            EXPECT_TRUE(line.ends_with("</td></tr>")) << line.substr(line.size() - 20);
            longest = std::max(longest, line.size());
        }
    }
    EXPECT_EQ(rows, 3u + 3u);
    EXPECT_GT(longest, 5000u);
}

} // namespace
