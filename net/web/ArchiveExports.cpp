#include "net/web/ArchiveExports.h"

#include "core/text/LangText.h"
#include "core/time/TimeConversion.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "results/ArchiveSet.h"
#include "results/PeriodAverages.h"

#include <algorithm>
#include <array>
#include <civetweb.h>
#include <cmath>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace {

constexpr std::size_t KEY_BUFFER = 20;

// Texts of the language table.
constexpr std::uint32_t TEXT_NO_DATA = 945;
constexpr std::uint32_t TEXT_TOO_MUCH = 1150;
constexpr std::uint32_t TEXT_TIME = 1148;
constexpr std::uint32_t TEXT_TOTAL = 1106;
constexpr std::uint32_t TEXT_OK = 1004;
constexpr std::uint32_t TEXT_STREAM = 1093;

constexpr std::uint16_t NO_CHANNELS_YET = 65535;

struct Choice {
    const char* key;
    int value;
};

constexpr Choice ARCHIVE_TYPES_BY_KEY[] = {
    {"jede", ARCHIVE_ALL}, {"std", ARCHIVE_HOUR}, {"tag", ARCHIVE_DAY}, {"monat", ARCHIVE_MONTH}};

constexpr Choice STREAMS_BY_KEY[] = {
    {"alle", STREAM_ALL}, {"s1", STREAM_S1},   {"s2", STREAM_S2},   {"s3", STREAM_S3},
    {"s4", STREAM_S4},    {"ref", STREAM_REF}, {"cal", STREAM_CAL}, {"skip", STREAM_SKIP}};

// The suffix of the variables that name and format the columns of an archive stream.
constexpr const char* VARIABLE_SUFFIX[ARCHIVE_STREAMS] = {"ALL", "S1",  "S2",  "S3",
                                                          "S4",  "Ref", "Cal", "ALL"};

constexpr const char* MAIN_QUANTITIES[] = {"Ho", "Wo", "Rhon", "DV", "Hu", "Zn", "Mz", "UnNormSum"};
constexpr int VALUE_COLUMNS = 8 + ARCHIVE_COMPONENTS;

// The value of key looked up in the table (letter case ignored), or -1.
template <std::size_t N> int LookUp(const char* query, const char* key, const Choice (&table)[N])
{
    char value[KEY_BUFFER];
    if (GetQueryVar(query, key, value, sizeof value) <= 0)
        return -1;
    for (const Choice& c : table)
        if (mg_strcasecmp(value, c.key) == 0)
            return c.value;
    return -1;
}

// A refused "dec": present but empty. An absent one means the decimal point.
bool DecimalKeyRefused(const char* query)
{
    char value[KEY_BUFFER];
    return GetQueryVar(query, "dec", value, sizeof value) == 0;
}

std::uint32_t RowLimit()
{
    return std::max<std::uint32_t>(1, GetU16(Var::NumRowsWebArchive));
}

// The device path of an archive's file, for the download.
template <typename R> std::string ArchiveDevicePath(const CRingArchive<R>& archive)
{
    return std::string(ARCHIVE_FOLDER) + "\\" + archive.GetPath().filename().string();
}

ExportAnswer FileDownload(std::string devicePath)
{
    ExportAnswer answer;
    answer.kind = ExportAnswer::Kind::FileDownload;
    answer.name = std::move(devicePath);
    return answer;
}

const VarDescriptor* Variable(const std::string& name)
{
    return FindVarByName(name);
}

std::string DisplayName(const VarDescriptor* var)
{
    return var ? Trimmed(var->GetDisplayName()) : std::string("?");
}

// The unit of a column; the HTML form shows an empty one as "-".
std::string UnitText(const ExportBody& body, const VarDescriptor* var)
{
    const std::string unit = var ? Trimmed(var->GetUnitText()) : std::string("?");
    return unit.empty() && body.Html() ? std::string("-") : body.Text(unit);
}

template <typename R> bool MainValueMissing(const R& r)
{
    for (float v : {r.Ho, r.Wo, r.Rhon, r.DV, r.Hu, r.Wu, r.Zn, r.Mz, r.UnNormSum})
        if (std::isnan(v))
            return true;
    return false;
}

// The columns of the analysis export for one archive stream.
struct GcColumns {
    std::array<ColumnFormat, VALUE_COLUMNS> values{};

    explicit GcColumns(int stream)
    {
        const std::string suffix = VARIABLE_SUFFIX[stream];
        int i = 0;
        for (const char* quantity : MAIN_QUANTITIES)
            values[i++] = ColumnFormat(Variable(std::string(quantity) + "_" + suffix));
        for (int k = 0; k < ARCHIVE_COMPONENTS; ++k)
            values[i++] =
                ColumnFormat(Variable("Concentration_" + suffix + "_" + std::to_string(k)));
    }
};

// The two header rows of the analysis export for the user channels of the record.
void GcHeaderRows(ExportBody& body, const GcColumns& columns,
                  const std::array<ColumnFormat, ARCHIVE_USER_CHANNELS>& channels,
                  const std::array<std::uint16_t, ARCHIVE_USER_CHANNELS>& numbers)
{
    for (std::uint32_t text : {TEXT_TIME, TEXT_TOTAL, TEXT_OK, TEXT_STREAM})
        body.Cell(body.Text(GetLangText(text)));
    for (const ColumnFormat& column : columns.values)
        body.Cell(body.Text(DisplayName(column.Var())));
    for (int c = 0; c < ARCHIVE_USER_CHANNELS; ++c)
        body.Cell(numbers[c] == 0 ? std::string("-") : body.Text(DisplayName(channels[c].Var())));
    body.EndRow();

    for (int i = 0; i < 4; ++i)
        body.Cell("-");
    for (const ColumnFormat& column : columns.values)
        body.Cell(UnitText(body, column.Var()));
    for (int c = 0; c < ARCHIVE_USER_CHANNELS; ++c)
        body.Cell(numbers[c] == 0 ? std::string("-") : UnitText(body, channels[c].Var()));
    body.EndRow();
}

void GcDataRow(ExportBody& body, const GcColumns& columns,
               const std::array<ColumnFormat, ARCHIVE_USER_CHANNELS>& channels, DateTimeText& time,
               const ArchiveRecord& r)
{
    body.Cell(time.Of(r.time));
    body.IntegerCell(static_cast<int>(r.countges));
    body.IntegerCell(static_cast<int>(r.countok));
    body.Cell(body.Text(StreamShortName(static_cast<int>(r.stream))));
    std::array<float, VALUE_COLUMNS> values = {r.Ho, r.Wo, r.Rhon, r.DV,
                                               r.Hu, r.Zn, r.Mz,   r.UnNormSum};
    std::copy(r.Conc.begin(), r.Conc.end(), values.begin() + 8);
    body.NumberCells(columns.values, values);
    for (int c = 0; c < ARCHIVE_USER_CHANNELS; ++c) {
        if (channels[c].Var())
            body.NumberCell(channels[c], r.User[c]);
        else
            body.Cell("-");
    }
    body.EndRow();
}

// The rows of the analysis export, record by record: two header rows before the first record and
// again whenever the user channels change.
class GcFormatter {
public:
    explicit GcFormatter(int stream)
        : m_columns(stream)
    {
        m_numbers.fill(NO_CHANNELS_YET);
    }
    void Row(ExportBody& body, const ArchiveRecord& r)
    {
        if (r.UserReg != m_numbers) {
            m_numbers = r.UserReg;
            for (int c = 0; c < ARCHIVE_USER_CHANNELS; ++c)
                m_channels[c] =
                    ColumnFormat(m_numbers[c] == 0 ? nullptr : FindVarByNumber(m_numbers[c]));
            GcHeaderRows(body, m_columns, m_channels, m_numbers);
        }
        GcDataRow(body, m_columns, m_channels, m_time, r);
    }

private:
    GcColumns m_columns;
    DateTimeText m_time;
    std::array<std::uint16_t, ARCHIVE_USER_CHANNELS> m_numbers;
    std::array<ColumnFormat, ARCHIVE_USER_CHANNELS> m_channels{};
};

// The columns of the calibration export after the time, and its HTML groups.
struct CalColumns {
    static constexpr int COUNT = 171;
    std::array<ColumnFormat, COUNT> values{};

    CalColumns()
    {
        int i = 0;
        for (const char* name : {"Ho_Cal", "Wo_Cal", "Rhon_Cal", "DV_Cal", "Hu_Cal", "Wu_Cal",
                                 "Zn_Cal", "Mz_Cal", "UnNormSum_Cal"})
            values[i++] = ColumnFormat(Variable(name));
        for (const char* prefix : GROUP_PREFIXES)
            for (int k = 0; k < ARCHIVE_COMPONENTS; ++k)
                values[i++] = ColumnFormat(Variable(prefix + std::to_string(k)));
        values[i++] = ColumnFormat(Variable("CalSumArea"));
        values[i++] = ColumnFormat(Variable("CalSumDeviation"));
    }

    static constexpr const char* GROUP_PREFIXES[] = {
        "Concentration_Cal_", "Area_Cal_",   "RT_Cal_", "RTZ_", "RF_", "RFZ_",
        "StartTime_Cal_",     "EndTime_Cal_"};
};

void CalHeaderRows(ExportBody& body, const CalColumns& columns)
{
    if (body.Html()) {
        body.Append("<tr><td>-</td>");
        // The main values, then the eight groups of 20; the last two columns stand alone.
        for (int group = 0, column = 0; group < 9; ++group) {
            const int span = group == 0 ? 9 : ARCHIVE_COMPONENTS;
            const VarDescriptor* var = columns.values[column].Var();
            body.Append("<td nowrap colspan=" + std::to_string(span) + ">" +
                        body.Text(var ? var->GetPath() : std::string()) + "</td>");
            column += span;
        }
        body.Append("<td>-</td><td>-</td></tr>\r\n");
    }
    body.Cell("Time");
    for (const ColumnFormat& column : columns.values)
        body.Cell(body.Text(DisplayName(column.Var())));
    body.EndRow();
    body.Cell("-");
    for (const ColumnFormat& column : columns.values)
        body.Cell(UnitText(body, column.Var()));
    body.EndRow();
}

void CalDataRow(ExportBody& body, const CalColumns& columns, DateTimeText& time,
                const CalExtRecord& r)
{
    body.Cell(time.Of(r.time));
    int i = 0;
    for (float v : {r.Ho, r.Wo, r.Rhon, r.DV, r.Hu, r.Wu, r.Zn, r.Mz, r.UnNormSum})
        body.NumberCell(columns.values[i++], v);
    for (const auto* group :
         {&r.Conc, &r.Area, &r.RT, &r.RTZ, &r.RF, &r.RFZ, &r.StartTime, &r.EndTime})
        for (float v : *group)
            body.NumberCell(columns.values[i++], v);
    // The sum of areas is an integer field.
    const VarDescriptor* sumArea = columns.values[i++].Var();
    if (sumArea && sumArea->typeLetter == 'l')
        body.Cell(body.Number(sumArea->Format(&r.CalSumArea)));
    else
        body.NumberCell(columns.values[i - 1], static_cast<float>(r.CalSumArea));
    body.NumberCell(columns.values[i], r.CalSumDeviation);
    body.EndRow();
}

// The calibration export's rows: its header rows before the first record.
class CalFormatter {
public:
    void Row(ExportBody& body, const CalExtRecord& r)
    {
        if (!m_headed)
            CalHeaderRows(body, m_columns);
        m_headed = true;
        CalDataRow(body, m_columns, m_time, r);
    }
    // The header rows also head a table without rows.
    void Close(ExportBody& body)
    {
        if (!m_headed)
            CalHeaderRows(body, m_columns);
        m_headed = true;
    }

private:
    CalColumns m_columns;
    DateTimeText m_time;
    bool m_headed = false;
};

void Prepare(ArchiveRecord& r)
{
    ApplyFactorHs(r);
}

void Prepare(CalExtRecord& r)
{
    ApplyFactorHsCal(r);
}

// The records first, first + 1, ... into records as shown: divided by FactorHs, all zero where a
// main value is not a number or the read fails; bytes is the room of the reads. Under
// CArchiveLock.
template <typename R>
void ReadRecords(CRingArchive<R>& archive, std::int64_t first, std::span<R> records,
                 std::vector<std::uint8_t>& bytes)
{
    bool openedHere = false;
    (void)archive.EnsureOpen(openedHere);
    // Runs of records with one read each: a read per record was most of an export's time.
    if (archive.ReadRun(first, records, bytes) != records.size()) {
        // A record not read keeps what the buffer held: zero them all and read again.
        std::fill(records.begin(), records.end(), R{});
        (void)archive.ReadRun(first, records, bytes);
    }
    archive.CloseIfOpened(openedHere);
    for (R& r : records) {
        Prepare(r);
        if (MainValueMissing(r))
            r = R{};
    }
}

// The rows of the records with sequence numbers next..last, read and formatted a piece at a time
// while the pieces before are on their way. Each piece's records are read under CArchiveLock into
// a buffer used again, and formatted after it is released: the export's memory stays a piece's,
// and its pages are touched once. Between pieces the archive may take new records (they lie past
// last) or overwrite its oldest in a full ring (those not read yet are gone and left out).
template <typename R, typename Formatter> struct PendingRows {
    static constexpr std::size_t ROWS_PER_PIECE = 1000;

    ExportBody body;
    CRingArchive<R>* archive;
    std::uint64_t next;
    std::uint64_t last;
    Formatter formatter;
    std::vector<R> records = std::vector<R>(ROWS_PER_PIECE);
    std::vector<std::uint8_t> bytes{};
    std::size_t pieceBytes = 0; // the length of the last piece, room for the next

    // The records of the next piece into records: how many.
    std::size_t ReadPiece()
    {
        CArchiveLock lock;
        const std::uint64_t oldest = archive->FirstSequence();
        next = std::max(next, oldest);
        if (next > last)
            return 0;
        const auto count =
            static_cast<std::size_t>(std::min<std::uint64_t>(ROWS_PER_PIECE, last - next + 1));
        ReadRecords(*archive, static_cast<std::int64_t>(next - oldest),
                    std::span<R>(records.data(), count), bytes);
        next += count;
        return count;
    }

    bool More(std::string& out)
    {
        const std::size_t count = ReadPiece();
        body.Reserve(pieceBytes + pieceBytes / 8);
        for (std::size_t i = 0; i < count; ++i)
            formatter.Row(body, records[i]);
        const bool done = next > last;
        if (done) {
            if constexpr (requires { formatter.Close(body); })
                formatter.Close(body);
            body.Close();
        }
        body.TakeInto(out);
        pieceBytes = out.size();
        return !done;
    }
};

// The frame of both archive exports once the archive is chosen, under CArchiveLock: the raw
// file, the range (refuseRange refuses it besides), the search, the titles (with tooMuch the
// HTML form refuses more than NumRowsWebArchive records) and the limit. The records are read and
// formatted a piece at a time once the lock is released.
template <typename R, typename Formatter>
ExportAnswer ArchiveExport(const char* query, CRingArchive<R>* archive, bool refuseRange,
                           bool tooMuch, const char* csvName, Formatter formatter)
{
    const ExportOptions options = ReadExportOptions(query);
    if (!archive)
        return {};
    if (options.mode == WebOutputMode::Binary)
        return FileDownload(ArchiveDevicePath(*archive));
    std::int64_t from = 0;
    std::int64_t to = 0;
    if (!ReadExportRange(query, from, to) || refuseRange)
        return {};

    ExportBody body(options, from, to);
    const std::int64_t first = archive->FindByTime(from, true);
    const std::int64_t last = archive->FindByTime(to, false);
    const std::uint32_t limit = RowLimit();
    if (first < 0 || last < 0) {
        body.EmptyTitle(TEXT_NO_DATA);
        return body.Finish(csvName);
    }
    if (tooMuch && body.Html() && last - first + 1 > static_cast<std::int64_t>(limit)) {
        body.EmptyTitle(TEXT_TOO_MUCH);
        return body.Finish(csvName);
    }
    body.DataTitle();
    ExportAnswer answer = body.Finish(csvName, false);
    const std::uint64_t sequence = archive->FirstSequence();
    auto rows = std::make_shared<PendingRows<R, Formatter>>(PendingRows<R, Formatter>{
        std::move(body), archive, sequence + static_cast<std::uint64_t>(first),
        sequence + static_cast<std::uint64_t>(std::min<std::int64_t>(last, first + limit - 1)),
        std::move(formatter)});
    answer.more = [rows](std::string& out) { return rows->More(out); };
    return answer;
}

} // namespace

ExportAnswer BuildGcArchiveExport(const char* query)
{
    const int type = LookUp(query, "archivetyp", ARCHIVE_TYPES_BY_KEY);
    const int stream = LookUp(query, "stream", STREAMS_BY_KEY);
    if (type < 0 || stream < 0 || DecimalKeyRefused(query))
        return {};
    CArchiveLock lock;
    return ArchiveExport(query, GetArchive(type, stream),
                         stream == STREAM_ALL && type != ARCHIVE_ALL, true, "gcarchive.csv",
                         GcFormatter(stream));
}

ExportAnswer BuildCalArchiveExport(const char* query)
{
    CArchiveLock lock;
    return ArchiveExport(query, GetCalArchive(), false, false, "calarchive.csv", CalFormatter());
}

void HandleGetGcArchive(mg_connection* conn, const mg_request_info* info)
{
    SendExportAnswer(conn, BuildGcArchiveExport(info ? info->query_string : nullptr));
}

void HandleGetCalArchive(mg_connection* conn, const mg_request_info* info)
{
    SendExportAnswer(conn, BuildCalArchiveExport(info ? info->query_string : nullptr));
}
