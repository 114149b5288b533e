/*
 * Imports coefficients from a semicolon-separated text file into program variables and saves them.
 * ReadRows first parses the whole file into memory, with ParseLine checking each value against its
 * variable's limits, so a file that fails there changes no variable. LoadMultilevelFile then sets
 * the values in file order and saves them together at the end. Success and failure both leave
 * through Raise, which sets the status and returns its code.
 */
#include "ui/MultilevelImport.h"

#include "core/SystemHelpers.h"
#include "core/status/StatusCodes.h"
#include "core/status/StatusNames.h"
#include "core/text/CAnsiFile.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarFiles.h"
#include "core/vars/VarHandles.h"
#include "platform/DevicePath.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr const char* HEADER = "# Multilevel-RU6100";
constexpr std::size_t HEADER_LENGTH = 19;
constexpr int VISCOSITY_ROW = 20;

// The component names in the order of the coefficient families; row 20 sets the viscosity.
constexpr const char* ROW_NAMES[] = {
    "Stickstoff", "Methan",    "Kohlendioxid", "Ethan",      "Propan", "i-Butan",
    "n-Butan",    "Neopentan", "i-Pentan",     "n-Pentan",   "C6+",    "n-Hexan",
    "n-Heptan",   "n-Octan",   "n-Nonan",      "Sauerstoff", "Helium", "Wasserstoff",
    "Argon",      "Reserve",   "Viskositaet",  nullptr};

// The row must already be a valid index into ROW_NAMES, since nothing is checked here. The order
// of the four variables matches fields 2 to 5 of a line.
std::array<VarF32Id, 4> RowVars(int row)
{
    if (row == VISCOSITY_ROW)
        return {VarFamily::Viscosity[0], VarFamily::Viscosity[1], VarFamily::Viscosity[2],
                VarFamily::Viscosity[3]};
    return {VarFamily::MultiLevel_A[row], VarFamily::MultiLevel_B[row],
            VarFamily::MultiLevel_C[row], VarFamily::MultiLevel_D[row]};
}

struct Row {
    int row;
    std::array<std::string, 4> values;
};

// The whole text is one finite number within the variable's limits.
bool CheckValue(const VarDescriptor& var, const std::string& text)
{
    double value = 0.0;
    const char* begin = text.data();
    // from_chars accepts a leading minus but not a plus, so "+1.5" is parsed from the "1".
    if (!text.empty() && text[0] == '+')
        ++begin;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    // Comparing ptr with end rejects trailing text such as "1.5x". The float limit rejects values
    // such as 1e39, which a double holds but a 32-bit float cannot.
    if (ec != std::errc() || ptr != end || !std::isfinite(value) ||
        std::fabs(value) > std::numeric_limits<float>::max())
        return false;
    if (var.HasMinimum() && value < var.minimum.f)
        return false;
    if (var.HasMaximum() && value > var.maximum.f)
        return false;
    return true;
}

// Blanks and tabs removed; comments and lines without exactly five fields are no rows.
bool ParseLine(std::string line, Row& out, std::string& error)
{
    std::erase_if(line, [](char c) { return c == ' ' || c == '\t'; });
    // out.row is left untouched here, so the caller must preset it to -1 for the line to count as
    // skipped.
    if (line.empty() || line[0] == '#')
        return true;
    for (char& c : line) {
        if (c == ',')
            c = '.';
    }
    std::vector<std::string> fields;
    if (SplitString(line, ';', fields) != 5) {
        out.row = -1;
        return true;
    }
    out.row = IndexOfString(fields[0], ROW_NAMES);
    if (out.row < 0) {
        error = "unknown component \"" + fields[0] + "\"";
        return false;
    }
    const std::array<VarF32Id, 4> vars = RowVars(out.row);
    for (int i = 0; i < 4; ++i) {
        if (!CheckValue(Desc(vars[static_cast<std::size_t>(i)]),
                        fields[static_cast<std::size_t>(i) + 1])) {
            error = "bad value \"" + fields[static_cast<std::size_t>(i) + 1] + "\" for " +
                    Desc(vars[static_cast<std::size_t>(i)]).GetName();
            return false;
        }
        out.values[static_cast<std::size_t>(i)] = fields[static_cast<std::size_t>(i) + 1];
    }
    return true;
}

bool ReadRows(const std::string& devicePath, std::vector<Row>& rows, std::string& error)
{
    CAnsiFile file;
    const auto path = DevicePath::MapOrEmpty(devicePath);
    if (path.empty() || !file.Open(path, CAnsiFile::Mode::Read)) {
        error = "open \"" + devicePath + "\": " + file.LastError();
        return false;
    }
    std::string line;
    // Only the first 19 characters are compared, so text after the header is accepted while a
    // shorter line fails.
    if (!file.ReadString(line) || line.compare(0, HEADER_LENGTH, HEADER) != 0) {
        error = "\"" + devicePath + "\": line 1 is not \"" + HEADER + "\"";
        return false;
    }
    // The ninth character must be a comma or a point. It is only checked, not kept, because
    // ParseLine handles both.
    if (!file.ReadString(line) || line.size() < 9 || (line[8] != ',' && line[8] != '.')) {
        error = "\"" + devicePath + "\": line 2 gives no decimal separator";
        return false;
    }
    int lineNumber = 2;
    while (true) {
        ++lineNumber;
        if (!file.ReadString(line)) {
            // ReadString also returns false at a normal end, so only a nonempty error text marks a
            // read failure.
            if (!file.LastError().empty()) {
                error = "read \"" + devicePath + "\": " + file.LastError();
                return false;
            }
            break; // an empty line or the end of the file
        }
        Row row{-1, {}};
        if (!ParseLine(line, row, error)) {
            error = "\"" + devicePath + "\" line " + std::to_string(lineNumber) + ": " + error;
            return false;
        }
        if (row.row >= 0)
            rows.push_back(std::move(row));
    }
    file.Close();
    return true;
}

// The error pointer may be null. On success the cause is empty, which clears any old text in the
// caller's string.
int Raise(int code, std::string* error, const std::string& cause)
{
    SetStatus(code, true, -1);
    if (error)
        *error = cause;
    return code;
}

} // namespace

int LoadMultilevelFile(const std::string& devicePath, std::string* error)
{
    std::vector<Row> rows;
    std::string cause;
    if (!ReadRows(devicePath, rows, cause))
        return Raise(Status::MultilevelImportFailed, error, cause);
    bool written = false;
    // A component listed twice is set twice, so its last row wins.
    for (const Row& row : rows) {
        const std::array<VarF32Id, 4> vars = RowVars(row.row);
        for (std::size_t i = 0; i < 4; ++i) {
            const VarDescriptor& var = Desc(vars[i]);
            std::string refusal;
            if (!VarDescriptor::SetFromText(var, row.values[i], &refusal)) {
                // Values set before the refusal are not rolled back, so they are saved although
                // the import fails. A refusal at the third value of the second row leaves six
                // values changed.
                if (written)
                    (void)SaveEVars();
                return Raise(Status::MultilevelImportFailed, error,
                             std::string("set ") + var.GetName() + ": " + refusal);
            }
            written = true;
        }
    }
    // A file without data rows sets nothing, skips the save and still reports success.
    if (written && !SaveEVars())
        return Raise(Status::MultilevelImportFailed, error, "save the class-E block");
    return Raise(Status::MultilevelImportOk, error, "");
}
