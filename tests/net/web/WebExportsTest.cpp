#include "core/time/TimeZone.h"
#include "net/web/ArchiveExports.h"
#include "net/web/LogExports.h"
#include "results/StoreJournal.h"
#include "tests/net/web/ExportFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using WebExportsTest = ExportFixture;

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
    const std::string range = "von=15.12.2025+10:00:00&bis=15.12.2025+12:00:00";
    const std::string gcRange = "archivetyp=jede&stream=s1&dec=p&" + range;
    const std::string logRange = "von=15.12.2025+00:00:00&bis=15.12.2025+23:59:59";
    const std::string rows[] = {
        gcRange,
        gcRange + "&typ=show+csv",
        "ARCHIVETYP=JEDE&Stream=S1&" + range + "&typ=download+csv&dec=k&csv=t",
        gcRange + "&typ=show+csv&dec=k&csv=k",
        "archivetyp=STD&stream=S1&dec=k&" + range,
        "archivetyp=jede&stream=alle&dec=p&von=15.12.2025+11:40:00&bis=15.12.2025+14:00:00",
        "archivetyp=jede&stream=s1&dec=p&von=16.12.2025+00:00:00&bis=17.12.2025+00:00:00",
        "archivetyp=jede&stream=s1&dec=p&von=16.12.2025+00:00:00&bis=17.12.2025+00:00:00"
        "&typ=show+csv",
        logRange,
        logRange + "&typ=show+csv&dec=k",
        "von=15.12.2025+10:00:00&bis=15.12.2025+10:00:00&typ=show+csv",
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
    const std::string range = "archivetyp=jede&stream=s1&dec=p&von=15.12.2025+10:00:00"
                              "&bis=15.12.2025+12:00:00";
    const ExportAnswer html = BuildGcArchiveExport(range.c_str());
    ExpectGolden("gc_s1_limit_10.html", Received(html));
    // The header rows of the three channel assignments and the first 10 records.
    ExportAnswer csv = BuildGcArchiveExport((range + "&typ=show+csv").c_str());
    csv.Complete();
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
    ExportAnswer cal =
        BuildCalArchiveExport("von=15.12.2025+00:00:00&bis=15.12.2025+23:59:59&typ=show+csv&dec=k");
    cal.Complete();
    const std::string calAll = ReadText(GoldenFolder() / "cal_dec_k.csv");
    EXPECT_EQ(cal.body, calAll.substr(0, calAll.rfind("\r\n", calAll.size() - 3) + 2));
}

TEST_F(WebExportsTest, InvalidRequestsAreRefusedAndRawFormsAreTheFiles)
{
    const std::string range = "&von=15.12.2025+10:00:00&bis=15.12.2025+12:00:00";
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
         "archivetyp=jede&stream=s1&dec=p&von=15.12.2025+12:00:01&bis=15.12.2025+12:00:00"},
        {"trailing character", BuildGcArchiveExport,
         "archivetyp=jede&stream=s1&dec=p&von=15.12.2025+10:00:00x&bis=15.12.2025+12:00:00"},
        {"no von", BuildGcArchiveExport, "archivetyp=jede&stream=s1&bis=15.12.2025+12:00:00"},
        {"von too long", BuildGcArchiveExport,
         "archivetyp=jede&stream=s1&von=0000000000000000000000000000015.12.2025+10:00:00"
         "&bis=15.12.2025+12:00:00"},
        {"cal without von", BuildCalArchiveExport, "bis=15.12.2025+12:00:00"},
        {"evt empty bis", BuildEvtLogExport, "von=15.12.2025+12:00:00&bis="},
        {"par without range", BuildParLogExport, "typ=show+csv"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.build(c.query.c_str()).kind, ExportAnswer::Kind::BadRequest);
    }
    // An absent "dec" means the decimal point; "von" equal to "bis" is a range of one second.
    ExportAnswer noDec = BuildGcArchiveExport(
        "archivetyp=jede&stream=s1&von=15.12.2025+10:00:00&bis=15.12.2025+10:00:00&typ=show+csv");
    noDec.Complete();
    ASSERT_EQ(noDec.kind, ExportAnswer::Kind::Content);
    EXPECT_NE(noDec.body.find("\r\n10:00:00 15.12.2025;1;1;S1;39.800;"), std::string::npos);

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
    ExportAnswer cal = BuildCalArchiveExport("von=15.12.2025+00:00:00&bis=15.12.2025+23:59:59");
    cal.Complete();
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

namespace {

// Values around the rounding boundaries, signs, zeros, the largest and smallest, what is not a
// number, any bit pattern and ordinary measurements.
std::vector<float> TrickyFloats()
{
    std::vector<float> values = {0.0f,
                                 -0.0f,
                                 0.0625f,
                                 0.125f,
                                 2.5f,
                                 -2.5f,
                                 39.8f,
                                 1e-7f,
                                 -1e-7f,
                                 123456.78f,
                                 1e15f,
                                 -3e20f,
                                 3.4e38f,
                                 1.0e-38f,
                                 0.5f,
                                 0.0005f,
                                 -0.0005f,
                                 -0.004f,
                                 99.9995f,
                                 -99.9995f,
                                 1.005f,
                                 7.0f,
                                 999999.9f,
                                 -999999.94f,
                                 std::numeric_limits<float>::quiet_NaN(),
                                 -std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity()};
    std::uint32_t bits = 12345;
    for (int i = 0; i < 20000; ++i) {
        bits = bits * 1664525u + 1013904223u; // any bit pattern, any exponent
        float f;
        std::memcpy(&f, &bits, sizeof f);
        values.push_back(f);
        values.push_back(static_cast<float>(bits % 2000000) / 1000.0f); // ordinary measurements
    }
    return values;
}

// The column formatter writes what the variable's FormatFloat writes, for every float variable's
// format and for values around the rounding boundaries, signs, zeros and what is not a number.
TEST(ColumnFormat, WritesWhatTheVariableFormats)
{
    const std::vector<float> values = TrickyFloats();
    std::set<std::string> formats;
    for (const VarDescriptor& var : GetVarList()) {
        if (var.typeLetter != 'f' && var.typeLetter != 'i' && var.typeLetter != 'l')
            continue;
        if (!formats.insert(std::string(1, var.typeLetter) + var.format).second)
            continue;
        const ColumnFormat column(&var);
        for (float v : values) {
            std::string text;
            column.Append(text, v);
            ASSERT_EQ(text, var.FormatFloat(v)) << var.format << " of " << v;
        }
    }
    EXPECT_GT(formats.size(), 3u);
    std::string none;
    ColumnFormat().Append(none, 1.0f);
    EXPECT_EQ(none, "");
}

// Rows of number cells written in place are the texts of printf (FormatFloat) with the decimal
// character and the separators of the options, in CSV and HTML, a column without variable empty.
TEST(ExportBody, NumberCellsAreThePrintfTexts)
{
    std::vector<ColumnFormat> columns;
    std::set<std::string> formats;
    for (const VarDescriptor& var : GetVarList())
        if ((var.typeLetter == 'f' || var.typeLetter == 'i' || var.typeLetter == 'l') &&
            formats.insert(std::string(1, var.typeLetter) + var.format).second)
            columns.emplace_back(&var);
    columns.emplace_back(nullptr);
    const std::vector<float> values = TrickyFloats();
    struct Case {
        const char* query;
        std::string rowStart, between, rowEnd;
        char decimal;
    };
    const Case cases[] = {
        {"typ=download+csv&dec=p", "", ";", "\r\n", '.'},
        {"typ=show+csv&dec=k&csv=t", "", "\t", "\r\n", ','},
        {"typ=download+csv&csv=k&dec=k", "", ",", "\r\n", '.'},
        {"dec=k", "<tr><td nowrap>", "</td><td nowrap>", "</td></tr>\r\n", ','},
    };
    for (const Case& c : cases) {
        ExportBody body(ReadExportOptions(c.query), 0, 0);
        std::string expected;
        std::vector<float> row(columns.size());
        for (std::size_t first = 0; first < values.size(); first += row.size()) {
            for (std::size_t i = 0; i < row.size(); ++i)
                row[i] = values[(first + i) % values.size()];
            body.NumberCells(columns, row);
            body.EndRow();
            for (std::size_t i = 0; i < row.size(); ++i) {
                std::string text = columns[i].Var() ? columns[i].Var()->FormatFloat(row[i]) : "";
                std::replace(text.begin(), text.end(), '.', c.decimal);
                expected += (i == 0 ? c.rowStart : c.between) + text;
            }
            expected += c.rowEnd;
        }
        // One cell at a time writes the same.
        body.NumberCell(columns[0], -0.0f);
        body.Cell("x");
        body.EndRow();
        std::string zero = columns[0].Var()->FormatFloat(-0.0f);
        std::replace(zero.begin(), zero.end(), '.', c.decimal);
        expected += c.rowStart + zero + c.between + "x" + c.rowEnd;
        ASSERT_EQ(body.Take(), expected) << c.query;
    }
}

// The time of a row is the text of FormatDateTime, across days, months, years, leap days, before
// 1970 and far ahead, in order and out of order.
TEST(DateTimeText, IsTheTextOfFormatDateTime)
{
    std::vector<std::int64_t> times = {
        0,          -1,        86399,      86400,      -86400,       -86401,       951782399,
        951782400,  951868799, 1767225599, 1767225600, 253402300799, 253402300800, -62135596800,
        4102444800, 1700000000};
    for (std::int64_t t = 1766000000; t < 1766000000 + 3 * 86400; t += 179)
        times.push_back(t);
    for (std::int64_t t = -3 * 86400; t < 2 * 86400; t += 3599)
        times.push_back(t);
    DateTimeText text;
    for (std::int64_t t : times)
        ASSERT_EQ(text.Of(t), FormatDateTime(t, 0, false)) << t;
}

} // namespace

namespace {

// Log entries carry UTC; the range asked and the times shown are local: an hour east of UTC the
// first three events, stamped 12:00:00 to 12:00:02 UTC, are those of 13:00:00 to 13:00:02.
TEST_F(WebExportsTest, LogTimesAreLocal)
{
    ASSERT_GT(SeedTimeZoneRegistry(), 0);
    TimeZoneInfo zone;
    ASSERT_TRUE(ReadTimeZone("W. Europe Standard Time", zone));
    SetActiveTimeZone(zone);
    ExportAnswer answer =
        BuildEvtLogExport("von=15.12.2025+13:00:00&bis=15.12.2025+13:00:02&typ=show+csv");
    SetActiveTimeZone(TimeZoneInfo{});
    answer.Complete();
    EXPECT_EQ(answer.body, "Time;Event\r\n13:00:00 15.12.2025;Event 1\r\n"
                           "13:00:01 15.12.2025;Event 2\r\n13:00:02 15.12.2025;Event 3\r\n");
}

} // namespace

namespace {

// The total counts of the data rows of a CSV export (each test record counts its own number).
std::vector<int> ExportedNumbers(const std::string& csv)
{
    std::vector<int> numbers;
    for (std::size_t at = 0; at < csv.size();) {
        const std::size_t end = csv.find('\n', at);
        const std::string line = csv.substr(at, end - at);
        at = end == std::string::npos ? csv.size() : end + 1;
        if (!line.empty() && line[0] >= '0' && line[0] <= '9')
            numbers.push_back(std::atoi(line.c_str() + line.find(';') + 1));
    }
    return numbers;
}

} // namespace

// The export reads its records a piece at a time and lets go of the archive between pieces: what
// the archive takes meanwhile is neither exported twice nor mixed in, and what its full ring
// overwrites before it was read is left out.
TEST(PiecewiseExport, FindsItsPlaceAfterTheArchiveChanged)
{
    constexpr int PIECE = 1000; // the records the export reads at a time
    constexpr int CAPACITY = 2600;
    struct Case {
        const char* name;
        int stored;
        int appended;  // after the first piece
        bool cleared;  // then
        int firstGone; // the records from here to lastGone are gone before they are read
        int lastGone;
    } cases[] = {
        {"appends without a wrap", 2500, 50, false, 0, 0},
        {"a wrap over the range's start", 2500, 300, false, 0, 0},
        {"a wrap into the records not read yet", 2500, 1700, false, PIECE, 1600},
        {"all records cleared", 2500, 0, true, PIECE, 2500},
        {"a last piece of a single record", 2 * PIECE + 1, 0, false, 0, 0},
        {"pieces that end with the range", 2 * PIECE, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        TempDevice device;
        LoadAllVariables();
        SetU16(Var::NumRowsWebArchive, 60000);
        SetF32(Var::FactorHs, 1.0f);
        ArchiveCapacities capacities;
        capacities.byType = {CAPACITY, 16, 8, 8};
        OpenAllArchives(capacities);
        CRingArchive<ArchiveRecord>* archive = GetArchive(ARCHIVE_ALL, STREAM_S1);
        ArchiveRecord r;
        r.stream = STREAM_S1;
        const auto append = [&](int i) {
            r.time = At("15.12.2025 10:00:00") + 60 * i;
            r.countges = static_cast<std::uint32_t>(i);
            return archive->AppendLocked(r);
        };
        for (int i = 0; i < c.stored; ++i)
            ASSERT_TRUE(append(i));

        ExportAnswer answer = BuildGcArchiveExport(
            "archivetyp=jede&stream=s1&von=1.1.2000+00:00:00&bis=1.1.2100+00:00:00&typ=show+csv");
        ASSERT_TRUE(answer.more) << c.name;
        std::string piece;
        ASSERT_TRUE(answer.more(piece)) << c.name;
        answer.body += piece;
        for (int i = c.stored; i < c.stored + c.appended; ++i)
            ASSERT_TRUE(append(i));
        if (c.cleared) {
            ASSERT_TRUE(ClearAllArchives());
        }
        answer.Complete();

        std::vector<int> expected;
        for (int i = 0; i < c.stored; ++i)
            if (i < c.firstGone || i >= c.lastGone)
                expected.push_back(i);
        EXPECT_EQ(ExportedNumbers(answer.body), expected) << c.name;
        CloseAllArchives();
    }
}
