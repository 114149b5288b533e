/*
 * Tests the archive export from the query string to the bytes a client receives. Record builds
 * sample records, TableArchive serves them in encoded form, and the fixture plugs that table into
 * a C_DSfGApi through its archive factory. The tests then call BuildDsfgArchiveExport directly and
 * compare with golden files or single cells, or fetch the same page through a running web server.
 * Queries count streams and groups from 1 while the API counts from 0, so S2 and AG23 are stream 1
 * and group 22.
 */
#include "net/web/DsfgExport.h"

#include "core/ByteWriter.h"
#include "core/links/ServiceLinks.h"
#include "core/time/TimeConversion.h"
#include "core/time/TimeZone.h"
#include "core/vars/VarFiles.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "dsfg/DsfgErrorText.h"
#include "dsfg/archive/DsfgArchiveRecord.h"
#include "dsfg/stack/C_DSfGApi.h"
#include "dsfg/values/DsfgCalendar.h"
#include "net/web/CWebServer.h"
#include "net/web/WebStaticPages.h"
#include "platform/DeviceProfile.h"
#include "tests/net/web/ExportFixture.h"
#include "tests/net/web/WebClient.h"
#include "tests/support/TempDevice.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The archive of one stream as a table of records per group, ordinals from 1.
class TableArchive : public DsfgArchiveStream {
public:
    explicit TableArchive(std::map<int, std::vector<DsfgArchiveRecord>> groups)
        : m_groups(std::move(groups))
    {
    }
    void trigger(std::uint32_t, int) override {}
    void idleTick() override {}
    void closeWrittenFiles() override {}
    void clearAll() override {}
    void clearByTrigger(std::uint32_t) override {}
    void clearGroup(int) override {}
    void setCrc12Preset(std::uint16_t) override {}
    // An empty or unknown group answers -1 here and in lastOrdinal, as 0 would look like a count
    // rather than a missing ordinal.
    std::int64_t firstOrdinal(int group) override { return Records(group).empty() ? -1 : 1; }
    std::int64_t lastOrdinal(int group) override
    {
        return Records(group).empty() ? -1 : std::int64_t(Records(group).size());
    }
    // Direction 0 finds the first record at or after the time, direction 1 the last one at or
    // before it, and -1 means none. With records at 10:00, 10:15 and 10:30, the range 10:10 to
    // 10:30 gives ordinals 2 and 3. The records must be in ascending time order for this to bound
    // a range.
    std::int64_t findOrdinalByTime(std::uint32_t seconds, int group, int direction) override
    {
        const std::vector<DsfgArchiveRecord>& records = Records(group);
        std::int64_t found = -1;
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (direction == 0 && records[i].time >= seconds)
                return std::int64_t(i) + 1;
            if (direction == 1 && records[i].time <= seconds)
                found = std::int64_t(i) + 1;
        }
        return found;
    }
    // The buffer must have room for DSFG_RECORD_SIZE bytes. An ordinal outside 1 to the record
    // count returns 0 and leaves the buffer untouched.
    int copyRecord(int group, std::int64_t ordinal, std::uint8_t* buffer) override
    {
        const std::vector<DsfgArchiveRecord>& records = Records(group);
        if (ordinal < 1 || ordinal > std::int64_t(records.size()))
            return 0;
        ByteWriter out(DSFG_RECORD_SIZE);
        records[std::size_t(ordinal - 1)].Encode(out);
        std::memcpy(buffer, out.Bytes().data(), DSFG_RECORD_SIZE);
        return 1;
    }
    std::uint32_t groupCapacity(int) override { return 100; }
    std::uint32_t groupCount(int group) override { return std::uint32_t(Records(group).size()); }
    int isGroupListed(int) override { return 1; }

private:
    const std::vector<DsfgArchiveRecord>& Records(int group)
    {
        // Static, because the function returns a reference: a local vector would be gone by the
        // time the caller reads it. Looking up with find also keeps unknown groups from being
        // added to the map.
        static const std::vector<DsfgArchiveRecord> none;
        const auto it = m_groups.find(group);
        return it == m_groups.end() ? none : it->second;
    }
    std::map<int, std::vector<DsfgArchiveRecord>> m_groups;
};

// Copies the float's bit pattern into the integer that a channel stores, without converting the
// number: 1.5f becomes 0x3fc00000, not 1.
std::uint32_t Bits(float f)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// A record at local time text whose 22 channels run through every type letter and status.
DsfgArchiveRecord Record(const char* text, int shift)
{
    DsfgArchiveRecord r;
    // The text is read as local time in the zone active at the call, so the zone must be set
    // before the records are built.
    r.time = DsfgSecondsFromTime(UtcFromLocalSeconds(ParseDateTime(text)));
    const DsfgRecordChannel kinds[] = {
        {'X', 1, 255},         {'U', 2, 4000000000u}, {'L', 3, std::uint32_t(-5)},
        {'F', 4, Bits(1.5f)},  {'f', 5, Bits(2.5f)},  {0, 6, 7},
        {'F', 0, Bits(1e-7f)}, {'X', 1, 0xdeadbeef},  {'U', 2, 0},
        {'L', 3, 2147483647u}, {'Q', 4, 9},           {'F', 5, Bits(-250000.0f)},
    };
    // The twelve kinds repeat across the channels, and shift moves the start so that the records
    // differ in each column. With shift 1, channel index 0 takes the 'U' entry and index 11 wraps
    // round to the first 'X' entry.
    for (int c = 0; c < DSFG_CHANNELS; ++c)
        r.channels[std::size_t(c)] = kinds[std::size_t(c + shift) % std::size(kinds)];
    return r;
}

// The event group (AG23, its event number in channel 1) and AG1, three records each on stream 2,
// read through the API of a stack whose archive of that stream is a table.
class DsfgExportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoadAllVariables();
        SetU16(Var::Language, 1);
        // The variable suffix counts from 0, so 22 names AG23. The name holds characters that have
        // a meaning in HTML, which brings escaping into the page.
        SetText(Var::DSfGNameForAG_22, "Events <&>");
        SetText(Var::DSfGNameForAG_0, "Analyses");
        std::vector<DsfgArchiveRecord> records;
        for (int i = 0; i < 3; ++i) {
            DsfgArchiveRecord r = Record(i == 0   ? "15.12.2025 10:00:00"
                                         : i == 1 ? "15.12.2025 10:15:00"
                                                  : "15.12.2025 10:30:00",
                                         i);
            records.push_back(r);
        }
        // Overwrites the first channel that Record filled, so each record carries an event number
        // there. The negative number is stored as its 32-bit two's complement and type 'L' reads
        // it back as signed. AG1 gets the same records.
        records[0].channels[0] = {'L', 0, std::uint32_t(-2101)};
        records[1].channels[0] = {'L', 0, 2101};
        records[2].channels[0] = {'L', 0, 1};
        DsfgApiOptions options;
        // The records are captured by value because the API keeps the factory beyond this
        // function, where the local vector no longer exists.
        options.parts.makeArchive = [records](int stream,
                                              int) -> std::unique_ptr<DsfgArchiveStream> {
            // Only S2 has an archive; a query for S1 therefore reaches the answer without data.
            if (stream != 1)
                return nullptr;
            return std::make_unique<TableArchive>(
                std::map<int, std::vector<DsfgArchiveRecord>>{{22, records}, {0, records}});
        };
        m_api = std::make_unique<C_DSfGApi>(std::move(options));
        ASSERT_EQ(m_api->Init(), 1);
        ASSERT_EQ(m_api->setArchiveStreams(4), 1);
        // Waits until the stack serves the third record; a test that started earlier could export
        // an incomplete archive.
        ASSERT_TRUE(WaitUntil([&] { return m_api->getLastOrdinal(1, 22) == 3; }));
        // The export can show event texts only if the API's event group and channel match the
        // place where the numbers were stored above.
        ASSERT_EQ(m_api->getErrorCodeGroup(), 22);
        ASSERT_EQ(m_api->getErrorCodeChannel(), 0);
    }
    void TearDown() override
    {
        // TearDown also runs after a failed assertion in SetUp, when the API may not have been
        // created yet.
        if (m_api)
            m_api->Exit();
    }

    // Declared before m_api, so it is destroyed after it and the device folder outlasts the stack.
    TempDevice m_device;
    std::unique_ptr<C_DSfGApi> m_api;
};

TEST_F(DsfgExportTest, AnswersEqualTheGoldenFiles)
{
    // The two cases without data differ in cause: the HTML one asks for a stream that has no
    // archive, the CSV one for a day after the last record.
    const struct {
        const char* golden;
        const char* query;
    } cases[] = {
        {"dsfg_ag23.html", "stream=S2&ag=AG23&von=15.12.2025+00:00:00&bis=15.12.2025+23:59:59"},
        {"dsfg_ag23_dec_k.csv",
         "stream=S2&ag=AG23&von=15.12.2025+00:00:00&bis=15.12.2025+23:59:59&typ=show+csv&dec=k"},
        {"dsfg_ag1.csv",
         "stream=S2&ag=AG1&von=15.12.2025+10:10:00&bis=15.12.2025+10:30:00&typ=download+csv"},
        {"dsfg_no_data.html", "stream=S1&ag=AG23&von=15.12.2025+00:00:00&bis=15.12.2025+23:59:59"},
        {"dsfg_no_data.csv",
         "stream=S2&ag=AG23&von=16.12.2025+00:00:00&bis=16.12.2025+23:59:59&typ=show+csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.golden);
        // Not const, so that it can be moved into Received, which completes the answer; the kind
        // is checked before the move.
        ExportAnswer answer = BuildDsfgArchiveExport(c.query, m_api.get());
        ASSERT_EQ(answer.kind, ExportAnswer::Kind::Content);
        ExpectGolden(c.golden, Received(std::move(answer)));
    }
    // In a zone an hour east of UTC the range and the times shown are still the records' local
    // times: the same answer.
    ASSERT_GT(SeedTimeZoneRegistry(), 0);
    TimeZoneInfo zone;
    ASSERT_TRUE(ReadTimeZone("W. Europe Standard Time", zone));
    SetActiveTimeZone(zone);
    // This range starts at 10:10 and ends at 10:30, so a shift by one hour would miss the records
    // and change the answer.
    const std::string east = Received(BuildDsfgArchiveExport(cases[2].query, m_api.get()));
    // The active zone outlives this test's objects, so the default is put back once the answer is
    // built.
    SetActiveTimeZone(TimeZoneInfo{});
    EXPECT_EQ(east, ReadText(GoldenFolder() / cases[2].golden));

    // Without data, the CSV answer is three lines: group, stream, "No data".
    const std::string empty = ReadText(GoldenFolder() / "dsfg_no_data.csv");
    EXPECT_EQ(std::count(empty.begin(), empty.end(), '\n'), 3);
}

TEST_F(DsfgExportTest, ValuesCellsAndRefusals)
{
    // 'X' is padded to eight hex digits, 'L' is signed, so 0xfffffffb reads -5, and the decimal
    // character matters for 'F' alone. Types 'f' and 0 give an empty text.
    const struct {
        DsfgRecordChannel channel;
        char decimal;
        const char* text;
    } values[] = {
        {{'X', 0, 255}, '.', "000000ff"},
        {{'X', 0, 0xffffffffu}, '.', "ffffffff"},
        {{'U', 0, 4000000000u}, '.', "4000000000"},
        {{'L', 0, 0xfffffffbu}, '.', "-5"},
        {{'F', 0, Bits(1.5f)}, ',', "1,5"},
        {{'F', 0, Bits(1.5f)}, '.', "1.5"},
        {{'F', 0, Bits(1e-7f)}, ',', "1e-07"},
        {{'f', 0, Bits(1.5f)}, '.', ""},
        {{0, 0, 7}, '.', ""},
    };
    for (const auto& v : values)
        EXPECT_EQ(DsfgValueText(v.channel, v.decimal), v.text) << v.channel.type;

    const std::string range = "&von=15.12.2025+00:00:00&bis=15.12.2025+23:59:59";
    // The time range is valid in each query, so the refusal comes from the stream or group: wrong
    // case, number out of range, missing number, trailing character or absent parameter.
    for (const std::string query :
         {"stream=s2&ag=AG23", "stream=S5&ag=AG23", "stream=S0&ag=AG23", "stream=S2&ag=AG0",
          "stream=S2&ag=AG26", "stream=S2&ag=ag23", "stream=S&ag=AG23", "stream=S2x&ag=AG23",
          "ag=AG23", "stream=S2"}) {
        SCOPED_TRACE(query);
        EXPECT_EQ(BuildDsfgArchiveExport((query + range).c_str(), m_api.get()).kind,
                  ExportAnswer::Kind::BadRequest);
    }
    EXPECT_EQ(BuildDsfgArchiveExport("stream=S2&ag=AG23&von=15.12.2025+00:00:00", m_api.get()).kind,
              ExportAnswer::Kind::BadRequest);

    // "typ=bin" has no raw form here: the CSV shown.
    const ExportAnswer bin =
        BuildDsfgArchiveExport(("stream=S2&ag=AG23&typ=bin" + range).c_str(), m_api.get());
    const ExportAnswer shown =
        BuildDsfgArchiveExport(("stream=S2&ag=AG23&typ=show+csv" + range).c_str(), m_api.get());
    EXPECT_EQ(bin.mode, WebOutputMode::ShowCsv);
    EXPECT_EQ(Received(bin), Received(shown));

    // The event number as its quoted text; the status colours as attributes.
    const std::string html =
        Received(BuildDsfgArchiveExport(("stream=S2&ag=AG23" + range).c_str(), m_api.get()));
    const std::string quoted = ToHtmlUtf8("\"" + FormatDSfGError(-2101) + "\"");
    EXPECT_NE(html.find("<td nowrap >" + quoted + "</td>"), std::string::npos) << quoted;
    // Comes from the first 'X' kind with status 1. In the first record its place at index 0 holds
    // the event number, but the kinds repeat, so it shows up again at index 12.
    EXPECT_NE(html.find("<td nowrap  style=\"color:#696969\">000000ff</td>"), std::string::npos);
    EXPECT_NE(html.find("<td nowrap  style=\"color:#007fff\">1.5</td>"), std::string::npos);
}

// Through the web server: the handler reads the stack the application linked.
TEST_F(DsfgExportTest, TheServerAnswersFromTheLinkedStack)
{
    // Port 0 lets the system choose a free port, which ListeningPort then reports. The temporary
    // stream closes before the profile is loaded.
    std::ofstream(m_device.Root() / "device.ini") << "[ports]\nweb = 0\n";
    ASSERT_TRUE(DeviceProfile::Instance().Load(m_device.Root() / "device.ini"));
    ASSERT_TRUE(InstallWebStaticPages());
    SetU16(Var::InterfaceWebserver, 1);
    SetText(Var::ArchivePassword, webclient::PASSWORD);
    CWebServer server;
    server.Start();
    ASSERT_GT(server.ListeningPort(), 0);
    const std::string path = "/protected/getdsfgarchive?stream=S2&ag=AG23"
                             "&von=15.12.2025+00:00:00&bis=15.12.2025+23:59:59";
    {
        // The link holds only inside this block; the same request afterwards finds no stack.
        ScopedLinks links([&](ServiceLinks& l) { l.dsfgStack = m_api.get(); });
        EXPECT_EQ(webclient::Body(webclient::Get(server.ListeningPort(), path)),
                  ReadText(GoldenFolder() / "dsfg_ag23.html"));
    }
    // Without a stack the group has no records.
    const std::string none = webclient::Body(webclient::Get(server.ListeningPort(), path));
    EXPECT_NE(none.find("<h2>No data between"), std::string::npos) << none;
    // The server stops before TearDown ends the stack, and the shared profile is cleared so that
    // later tests do not inherit its port.
    server.Stop();
    DeviceProfile::Instance().Clear();
}

} // namespace
