/*
 * Builds the data printer's texts as whole strings: page header, long and short run blocks, hour,
 * day and month blocks, calibration reports and fault lines. Labels and header fields are read
 * from the variables first and converted to ANSI; the block builders then work from their
 * arguments alone and never touch the port. Small append helpers extend one string in print order,
 * and the long, period and calibration blocks share the same component rows. Each block ends with
 * ReplaceByte, which must see converted text.
 */
#include "results/print/Printouts.h"

#include "core/text/TextCodec.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

constexpr std::string_view CRLF = "\r\n";
constexpr std::string_view INDENT = "     ";
constexpr std::string_view RULE =
    "--------------------------------------------------------------------------------\r\n";
// A first size only: a longer text still grows past it.
constexpr std::size_t TEXT_RESERVE = 1024;

// Padding counts bytes, so texts from the variables must be ANSI, one byte per character, before
// they reach a column. In UTF-8 an umlaut takes two bytes and would pull the rest of its line one
// column left.
std::string Ansi(const std::string& utf8)
{
    return Utf8ToAnsi(utf8);
}

// "%-<width>s": the text whole, then blanks up to width bytes.
void AppendPadded(std::string& out, std::string_view text, std::size_t width)
{
    // Nothing is cut: a text longer than width pushes the following columns right. Callers
    // therefore add their own blank where two fields could touch.
    out += text;
    if (text.size() < width)
        out.append(width - text.size(), ' ');
}

// "%-<width>.<precision>f" in the "C" locale.
void AppendFixed(std::string& out, float value, int precision, std::size_t width)
{
    // Large enough for any float: 39 digits, sign, point and the 4 decimals used at most make 45
    // bytes.
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value),
                                   std::chars_format::fixed, precision);
    // After a failure the buffer's content is unspecified, so a fixed word is printed instead.
    if (ec != std::errc())
        end = std::copy_n("nan", 3, buffer);
    AppendPadded(out, std::string_view(buffer, static_cast<std::size_t>(end - buffer)), width);
}

// "%0<width>i".
void AppendZeroPadded(std::string& out, long long value, int width)
{
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value < 0 ? -value : value);
    (void)ec;
    int digits = static_cast<int>(end - buffer);
    // The sign takes one place of the width: -5 in width 4 gives "-005". A value with more digits
    // than the width is printed whole, so 123 in width 2 stays "123".
    if (value < 0) {
        out += '-';
        --width;
    }
    if (digits < width)
        out.append(static_cast<std::size_t>(width - digits), '0');
    out.append(buffer, end);
}

// Lines 3 to 6 of the long block: two rows of ten component headings, each over its values.
void AppendComponentRows(std::string& out, const PrintoutLabels& labels,
                         const ComponentFloats& conc)
{
    // Row 0 takes components 0 to 9 and row 1 takes 10 to 19, so labels and conc must both hold 20
    // entries in the same order.
    for (int row = 0; row < 2; ++row) {
        out += INDENT;
        for (int k = row * 10; k < row * 10 + 10; ++k) {
            AppendPadded(out, labels.components[k], 6);
            out += ' ';
        }
        out += CRLF;
        out += INDENT;
        for (int k = row * 10; k < row * 10 + 10; ++k) {
            // 12.3456 prints as "12.346" and just fills its column; 100 prints as "100.000" and
            // moves the rest of its row one place right.
            AppendFixed(out, conc[k], 3, 6);
            out += ' ';
        }
        out += CRLF;
    }
}

// Lines 7 and 8 of the long block: the eight value headings and values.
void AppendValueRows(std::string& out, const PrintoutLabels& labels, const PrintedFigures& f)
{
    out += INDENT;
    for (const std::string& name : labels.values) {
        AppendPadded(out, name, 8);
        out += ' ';
    }
    out += CRLF;
    out += INDENT;
    // The order must match labels.values, since headings and figures are paired by position alone.
    // PrintAnalysisShort picks its headings from the same list by index.
    const float values[8] = {f.Ho, f.Hu, f.Rhon, f.DV, f.Wo, f.Wu, f.unNormSum, f.Mz};
    const int precisions[8] = {3, 3, 4, 4, 3, 3, 2, 2};
    for (int i = 0; i < 8; ++i) {
        if (i > 0)
            out += ' ';
        AppendFixed(out, values[i], precisions[i], 8);
    }
    out += CRLF;
}

// The title "\r\n<lead>--- <letter> <words> <time> STREAM = nn<tail> ---\r\n".
void AppendTitle(std::string& out, std::string_view lead, char letter, std::string_view words,
                 std::string_view time, int stream)
{
    out += CRLF;
    out += lead;
    out += "--- ";
    out += letter;
    out += ' ';
    out += words;
    out += ' ';
    out += time;
    out += " STREAM = ";
    // The title stays open after the stream number: the caller must add the tail with the closing
    // dashes and the line end.
    AppendZeroPadded(out, stream, 2);
}

// Adds a line for the letters F and Q only; with another letter out stays as it was. An empty code
// list still gives the label and a line end.
void AppendFaultLine(std::string& out, const PrintoutLabels& labels, char letter,
                     std::span<const std::uint32_t> codes)
{
    if (letter != 'F' && letter != 'Q')
        return;
    out += "    ";
    out += labels.fault;
    out += ": ";
    char buffer[16];
    for (std::uint32_t code : codes) {
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, code);
        (void)ec;
        out.append(buffer, end);
        // The separator follows the last code too: 12 and 224 print as "12, 224, ".
        out += ", ";
    }
    out += CRLF;
}

// Lines 3 to 8 of a long or period block, the fault line, and the marker replaced.
void AppendBlockBody(std::string& out, const PrintoutLabels& labels, char letter,
                     const PrintedFigures& figures, std::span<const std::uint32_t> faults)
{
    AppendComponentRows(out, labels, figures.conc);
    AppendValueRows(out, labels, figures);
    AppendFaultLine(out, labels, letter, faults);
    // Works on the whole string so far, so the title added earlier is covered as well.
    ReplaceByte(out);
}

// The values index the title words in PeriodBlock; a new order here needs the same order there.
enum class Period { Hour, Day, Month };

std::string PeriodBlock(Period period, const PrintoutLabels& labels, char letter,
                        std::string_view time, int stream, PeriodCounts counts,
                        const PrintedFigures& figures, std::span<const std::uint32_t> faults)
{
    static constexpr std::string_view GERMAN[3] = {"Stundenwerte", "Tageswerte", "Monatswerte"};
    static constexpr std::string_view ENGLISH[3] = {"hourly values", "dayly values",
                                                    "monthly values"};
    const int p = static_cast<int>(period);
    // The month title of stream 4 has always stood two blanks further in.
    const std::string_view lead = period == Period::Month && stream == 4 ? "    " : "  ";
    std::string out;
    out.reserve(TEXT_RESERVE);
    AppendTitle(out, lead, letter, labels.german ? "Datendruck" : "data printing", time, stream);
    out += ' ';
    out += labels.german ? GERMAN[p] : ENGLISH[p];
    out += " n=";
    // countok comes first, then countges: 9 and 20 print as "n=09,20".
    AppendZeroPadded(out, counts.countok, 2);
    out += ',';
    AppendZeroPadded(out, counts.countges, 2);
    out += " ---\r\n";
    AppendBlockBody(out, labels, letter, figures, faults);
    return out;
}

// Both calibration reports differ only in the title words. The result has nine lines, the two
// blank ones included, plus one for each component.
std::string CalibrationReport(const PrintoutLabels& labels, std::string_view title,
                              std::string_view time, const CalExtRecord& record)
{
    std::string out;
    out.reserve(2 * TEXT_RESERVE);
    out += "\r\n  --- C ";
    out += labels.german ? "Datendruck  " : "data printing  ";
    out += title;
    out += ' ';
    out += time;
    out += " ---\r\n";
    // AppendComponentRows takes ComponentFloats, so the record's concentrations are copied into
    // that type first.
    ComponentFloats conc{};
    std::copy_n(record.Conc.begin(), COMPONENT_COUNT, conc.begin());
    AppendComponentRows(out, labels, conc);
    out += CRLF;
    out += "            RFZ     RF      Diff     RTZ    RT     Diff\r\n";
    out += "            [1]     [1]     [%]      [s]    [s]    [%]\r\n";
    for (int k = 0; k < COMPONENT_COUNT; ++k) {
        // Deviations in single precision, as the calibration computes its own.
        const float rfz = record.RFZ[k];
        const float rf = record.RF[k];
        const float rtz = record.RTZ[k];
        const float rt = record.RT[k];
        // The deviation is relative to RFZ and printed without sign: RFZ 1.25 and RF 1.20 give
        // 0.05 / 1.25 * 100 = 4.00. A zero RFZ would divide by zero, so it prints 0.00, which
        // therefore does not prove that the two agree. RTZ and RT follow the same rule.
        const float rfDiff = rfz == 0.0f ? 0.0f : std::abs((rfz - rf) / rfz * 100.0f);
        const float rtDiff = rtz == 0.0f ? 0.0f : std::abs((rtz - rt) / rtz * 100.0f);
        // Widths and gaps place the figures under the fixed headings above: RFZ starts after 5 + 6
        // + 1 = 12 columns, the others after 20, 28, 37, 44 and 51. Change both together.
        out += INDENT;
        AppendPadded(out, labels.components[k], 6);
        out += ' ';
        AppendFixed(out, rfz, 4, 6);
        out += "  ";
        AppendFixed(out, rf, 4, 6);
        out += "  ";
        AppendFixed(out, rfDiff, 2, 5);
        out += "    ";
        AppendFixed(out, rtz, 2, 5);
        out += "  ";
        AppendFixed(out, rt, 2, 5);
        out += "  ";
        AppendFixed(out, rtDiff, 2, 5);
        out += CRLF;
    }
    ReplaceByte(out);
    return out;
}

} // namespace

PrintoutLabels CurrentPrintoutLabels()
{
    PrintoutLabels labels;
    // Language 0 selects the German words; every other value gives the English ones.
    labels.german = GetU16(Var::Language) == 0;
    // Index k of the family must name the component stored at conc[k], because the rows pair them
    // by index.
    for (int k = 0; k < COMPONENT_COUNT; ++k)
        labels.components[k] = Ansi(Desc(VarFamily::PrintComp[k]).GetDisplayName());
    for (int k = 0; k < 8; ++k)
        labels.values[k] = Ansi(Desc(VarFamily::PrintVals[k]).GetDisplayName());
    labels.fault = Ansi(Desc(Var::HEAD_20_1).GetLabel());
    return labels;
}

PageHeaderFields CurrentPageHeader()
{
    PageHeaderFields h;
    h.german = GetU16(Var::Language) == 0;
    h.locationLabel = Ansi(Desc(Var::Messort).GetLabel());
    h.location = Ansi(Desc(Var::Messort).FormatValue());
    // Label and value come from two variables here: the label of DeviceNo stands before the value
    // of CpSerialNumber.
    h.deviceNoLabel = Ansi(Desc(Var::DeviceNo).GetLabel());
    h.serialNumber = Ansi(Desc(Var::CpSerialNumber).FormatValue());
    h.deviceTypeLabel = Ansi(Desc(Var::DeviceType).GetLabel());
    h.deviceType = Ansi(Desc(Var::DeviceType).FormatValue());
    h.dateLabel = Ansi(Desc(Var::HV_Time_S1).GetLabel());
    const std::string now = PrintTimeText(GetTime(Var::CurrentLocalTime));
    // Keeps the last ten bytes of the time text: from 19 bytes it starts at 9. A text of ten bytes
    // or fewer is taken whole; without the test the unsigned subtraction would wrap and substr
    // would throw.
    h.date = now.substr(now.size() > 10 ? now.size() - 10 : 0);
    h.unitHs = Ansi(Desc(Var::UnitHs).FormatValue());
    h.unitRhon = Ansi(Desc(Var::UnitRhon).FormatValue());
    return h;
}

// Formats the given time, not the present one, with the descriptor of CurrentLocalTime, so run
// times and the header's date share one format.
std::string PrintTimeText(std::int64_t localSeconds)
{
    return Ansi(Desc(Var::CurrentLocalTime).Format(&localSeconds));
}

PrintedFigures AnalysisFigures(const AnalysisResult& result, float factorHs)
{
    PrintedFigures f;
    f.conc = result.rawConc;
    f.Ho = result.Ho;
    f.Hu = result.Hu;
    f.Wo = result.Wo;
    f.Wu = result.Wu;
    // Only Ho, Hu, Wo and Wu are divided: with factor 3.6 an Ho of 39.6 prints as 11.000. A factor
    // of 0 leaves them unscaled instead of dividing by zero.
    if (factorHs != 0.0f) {
        f.Ho /= factorHs;
        f.Hu /= factorHs;
        f.Wo /= factorHs;
        f.Wu /= factorHs;
    }
    f.Rhon = result.Rhon;
    f.DV = result.DV;
    f.unNormSum = result.unNormSum;
    f.Mz = result.Mz;
    return f;
}

// Swaps one byte for one, so padded columns keep their place, and a second pass changes nothing.
// On UTF-8 text it would do damage, since 0xA7 is also the second byte of other characters there.
void ReplaceByte(std::string& text)
{
    std::replace(text.begin(), text.end(), '\xA7', '*');
}

std::string PrintHeader(const PageHeaderFields& h, int page)
{
    std::string out;
    out.reserve(TEXT_RESERVE);
    // The form feed must come first, so that the header starts at the top of a new page.
    out += '\f';
    AppendPadded(out, h.locationLabel, 8);
    out += ": ";
    AppendPadded(out, h.location, 30);
    AppendPadded(out, h.deviceNoLabel, 10);
    out += ": ";
    AppendPadded(out, h.serialNumber, 28);
    out += CRLF;
    // Both header lines fill 80 columns, with the right half starting at column 40: 8 + 2 + 30
    // above, 11 + 2 + 27 here. A field longer than its width breaks this alignment.
    AppendPadded(out, h.deviceTypeLabel, 11);
    out += ": ";
    AppendPadded(out, h.deviceType, 27);
    AppendPadded(out, h.dateLabel, 5);
    out += ": ";
    AppendPadded(out, h.date, 29);
    AppendZeroPadded(out, page, 4);
    out += CRLF;
    out += RULE;
    // Each language adds two lines, so the header is seven lines long either way and a line count
    // need not ask for the language.
    if (h.german) {
        out += "Einheiten:  Ho,n;Hu,n; Wo,n;Wu,n:[" + h.unitHs + "]  Rho,n:[" + h.unitRhon +
               "]  Komponenten:[mol%]\r\n";
        out += "Die mit * gekennzeichneten Werte sind eichamtlich.\r\n";
    } else {
        out += "Units:  Hs;Hi; Ws;Wi:[" + h.unitHs + "]  Rho:[" + h.unitRhon +
               "]  Components:[mol%]\r\n";
        out += "The values signed with * are calibrational.\r\n";
    }
    out += RULE;
    out += CRLF;
    ReplaceByte(out);
    return out;
}

// Gives eight lines, the blank one before the title included, and a ninth with the letters F and
// Q. The figures are printed as passed, so any scaling must be done before.
std::string PrintAnalysis(const PrintoutLabels& labels, char letter, std::string_view time,
                          int stream, const PrintedFigures& figures,
                          std::span<const std::uint32_t> faults)
{
    std::string out;
    out.reserve(TEXT_RESERVE);
    AppendTitle(out, "  ", letter, labels.german ? "Datendruck" : "data printing", time, stream);
    out += " ---\r\n";
    AppendBlockBody(out, labels, letter, figures, faults);
    return out;
}

// Gives four lines with the fixed letter t and takes no fault codes, so faults do not show in the
// short form.
std::string PrintAnalysisShort(const PrintoutLabels& labels, std::string_view time, int stream,
                               const PrintedFigures& f)
{
    std::string out;
    out.reserve(TEXT_RESERVE / 4);
    out += "\r\n  --- t ";
    out += time;
    out += " Stream = ";
    AppendZeroPadded(out, stream, 2);
    out += " ---\r\n";
    out += INDENT;
    // These indexes pick the headings of Ho, Hu, Rhon, DV and unNormSum; the figures below must
    // keep this order and their widths of 8.
    for (int k : {0, 1, 2, 3, 6}) {
        AppendPadded(out, labels.values[k], 8);
        out += ' ';
    }
    out += CRLF;
    out += INDENT;
    AppendFixed(out, f.Ho, 3, 8);
    out += ' ';
    AppendFixed(out, f.Hu, 3, 8);
    out += ' ';
    AppendFixed(out, f.Rhon, 4, 8);
    out += ' ';
    AppendFixed(out, f.DV, 4, 8);
    out += ' ';
    AppendFixed(out, f.unNormSum, 2, 8);
    out += CRLF;
    ReplaceByte(out);
    return out;
}

// The hour, day and month versions differ only in the period passed on, which selects the title
// words and the month's wider lead for stream 4.
std::string PrintHourValues(const PrintoutLabels& labels, char letter, std::string_view time,
                            int stream, PeriodCounts counts, const PrintedFigures& figures,
                            std::span<const std::uint32_t> faults)
{
    return PeriodBlock(Period::Hour, labels, letter, time, stream, counts, figures, faults);
}

std::string PrintDayValues(const PrintoutLabels& labels, char letter, std::string_view time,
                           int stream, PeriodCounts counts, const PrintedFigures& figures,
                           std::span<const std::uint32_t> faults)
{
    return PeriodBlock(Period::Day, labels, letter, time, stream, counts, figures, faults);
}

std::string PrintMonthValues(const PrintoutLabels& labels, char letter, std::string_view time,
                             int stream, PeriodCounts counts, const PrintedFigures& figures,
                             std::span<const std::uint32_t> faults)
{
    return PeriodBlock(Period::Month, labels, letter, time, stream, counts, figures, faults);
}

std::string PrintCalibration(const PrintoutLabels& labels, std::string_view time,
                             const CalExtRecord& record)
{
    return CalibrationReport(labels, labels.german ? "Normale Kalibrierung" : "regular calibration",
                             time, record);
}

std::string PrintBasicCalibration(const PrintoutLabels& labels, std::string_view time,
                                  const CalExtRecord& record)
{
    return CalibrationReport(labels, labels.german ? "Grundkalibrierung" : "basic calibration",
                             time, record);
}

// Gives the fault line alone, without title or figures. For a letter other than F or Q the result
// is an empty string, so a caller can have nothing to send.
std::string PrintStatusChanges(const PrintoutLabels& labels, char letter,
                               std::span<const std::uint32_t> codes)
{
    std::string out;
    AppendFaultLine(out, labels, letter, codes);
    ReplaceByte(out);
    return out;
}
