// The multilevel calibration file is put on the SD card by hand. Input: the file. Its rows start
// after line 1 (after line 2 when line 1 is the header) and end at the first empty line. A
// coefficient the import changes takes the number written in its column of a row of its
// component (with ',' as '.' and blanks dropped), from no row after the one that stopped the
// import; an import that ends without fault applied every row, the last row of a component
// winning; one that ends without status changed nothing.
#include "core/status/StatusNames.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/files/DevicePath.h"
#include "tests/support/fuzz/FuzzTempFolder.h"
#include "tests/support/fuzz/FuzzText.h"
#include "ui/pages/MultilevelImport.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// The class-E block is saved after every value with a pause for the I/O board, which would make
// every input cost tens of milliseconds; here the pause returns at once.
extern "C" int nanosleep(const timespec*, timespec*)
{
    return 0;
}
extern "C" int clock_nanosleep(clockid_t, int, const timespec*, timespec*)
{
    return 0;
}

namespace {

constexpr int COMPONENTS = 21;
constexpr int VISCOSITY = 20;
constexpr const char* NAMES[COMPONENTS] = {
    "Stickstoff", "Methan",    "Kohlendioxid", "Ethan",      "Propan", "i-Butan",
    "n-Butan",    "Neopentan", "i-Pentan",     "n-Pentan",   "C6+",    "n-Hexan",
    "n-Heptan",   "n-Octan",   "n-Nonan",      "Sauerstoff", "Helium", "Wasserstoff",
    "Argon",      "Reserve",   "Viskositaet"};

std::array<VarF32Id, 4> Columns(int component)
{
    if (component == VISCOSITY)
        return {VarFamily::Viscosity[0], VarFamily::Viscosity[1], VarFamily::Viscosity[2],
                VarFamily::Viscosity[3]};
    return {VarFamily::MultiLevel_A[component], VarFamily::MultiLevel_B[component],
            VarFamily::MultiLevel_C[component], VarFamily::MultiLevel_D[component]};
}

bool Same(float a, float b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

// A row: its line number (from 1), component and the four fields as written.
struct Row {
    int line;
    int component;
    std::array<std::string, 4> fields;
};

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The number a field writes, read leniently: blanks around it and a leading '+' ignored.
bool FieldNumber(const std::string& field, float& value)
{
    const char* begin = field.c_str();
    if (*begin == '+')
        ++begin;
    char* end = nullptr;
    value = std::strtof(begin, &end);
    if (end == begin)
        return false;
    while (IsBlank(*end))
        ++end;
    return *end == '\0';
}

// The rows of the file by the format's rules, written out here once more: lines end at '\n'
// (one '\r' before it dropped), the rows at the first empty line; a row is a line that is no
// comment and has five fields once blanks and tabs are dropped, a final ';' closing the last field
// rather than opening an empty one; the fields before the last lose the white space around them.
std::vector<Row> Rows(const std::string& text, bool& header)
{
    std::vector<std::string> lines;
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t end = text.find('\n', at);
        const bool last = end == std::string::npos;
        if (last)
            end = text.size();
        std::string line = text.substr(at, end - at);
        if (!last && !line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            break;
        lines.push_back(line);
        if (last)
            break;
        at = end + 1;
    }
    header = !lines.empty() && lines[0].compare(0, 19, "# Multilevel-RU6100") == 0;
    std::vector<Row> rows;
    for (std::size_t i = header ? 2 : 1; i < lines.size(); ++i) {
        std::string line;
        for (char c : lines[i])
            if (c != ' ' && c != '\t')
                line += c == ',' ? '.' : c;
        if (!line.empty() && line[0] == '#')
            continue;
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t p; (p = line.find(';', start)) != std::string::npos; start = p + 1)
            fields.push_back(TrimmedBy(line.substr(start, p - start), IsBlank));
        if (start < line.size())
            fields.push_back(line.substr(start));
        if (fields.size() != 5)
            continue;
        Row row{static_cast<int>(i + 1), -1, {fields[1], fields[2], fields[3], fields[4]}};
        for (int c = 0; c < COMPONENTS; ++c)
            if (fields[0] == NAMES[c])
                row.component = c;
        rows.push_back(row);
    }
    return rows;
}

// The line a row fault names in the import's cause; 0 for none (no cause, or a fault of the
// header, after which the rows go on).
int StoppingLine(const std::string& cause)
{
    const std::size_t at = cause.find("\" line ");
    if (at == std::string::npos || cause.find("line 1 is not") != std::string::npos ||
        cause.find("gives no decimal separator") != std::string::npos)
        return 0;
    return std::atoi(cause.c_str() + at + 7);
}

bool SetUp()
{
    static const FuzzTempFolder device("multilevel", FuzzTempFolder::Place::Memory);
    DevicePath::SetRoot(device.Path());
    std::filesystem::create_directories(DevicePath::MapOrEmpty("\\SDCard\\config"));
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool ready = SetUp();
    (void)ready;
    ResetAllVarsToDefault();
    SetU16(Var::LogParameter, 0);
    SetU16(Var::FrontkeyStatus, 1);
    SetU16(Var::CodewortStatus, 0);
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::ofstream(DevicePath::MapOrEmpty(MULTILEVEL_FILE), std::ios::binary | std::ios::trunc)
        << text;

    std::array<std::array<float, 4>, COMPONENTS> before{};
    for (int c = 0; c < COMPONENTS; ++c)
        for (int k = 0; k < 4; ++k)
            before[c][k] = GetF32(Columns(c)[k]);
    std::string cause;
    const int code = LoadMultilevelFile(MULTILEVEL_FILE, &cause);

    bool header = false;
    const std::vector<Row> rows = Rows(text, header);
    const int stop = StoppingLine(cause);
    for (int c = 0; c < COMPONENTS; ++c) {
        for (int k = 0; k < 4; ++k) {
            const float now = GetF32(Columns(c)[k]);
            const Row* last = nullptr;
            bool written = false;
            for (const Row& row : rows) {
                if (row.component != c)
                    continue;
                last = &row;
                float value = 0;
                if ((stop == 0 || row.line <= stop) && FieldNumber(row.fields[k], value) &&
                    Same(value, now))
                    written = true;
            }
            if (!Same(now, before[c][k]) && (code == MULTILEVEL_NO_STATUS || !written))
                __builtin_trap();
            float value = 0;
            if (code == Status::MultilevelImportOk && last &&
                (!FieldNumber(last->fields[k], value) || !Same(value, now)))
                __builtin_trap();
        }
    }
    return 0;
}
