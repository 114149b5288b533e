#include "ui/pages/MultilevelImport.h"

#include "core/SystemHelpers.h"
#include "core/status/StatusCodes.h"
#include "core/status/StatusNames.h"
#include "core/text/CAnsiFile.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarFiles.h"
#include "core/vars/VarHandles.h"
#include "platform/files/DevicePath.h"

#include <array>
#include <charconv>
#include <optional>
#include <vector>

namespace {

constexpr const char* HEADER = "# Multilevel-RU6100";
constexpr std::size_t HEADER_LENGTH = 19;
constexpr std::size_t SEPARATOR_INDEX = 8; // line 2's ninth character
constexpr std::size_t ROW_FIELDS = 5;
constexpr int VISCOSITY_ROW = 20;

// The component names in the order of the coefficient families; row 20 sets the viscosity.
constexpr const char* ROW_NAMES[] = {
    "Stickstoff", "Methan",    "Kohlendioxid", "Ethan",      "Propan", "i-Butan",
    "n-Butan",    "Neopentan", "i-Pentan",     "n-Pentan",   "C6+",    "n-Hexan",
    "n-Heptan",   "n-Octan",   "n-Nonan",      "Sauerstoff", "Helium", "Wasserstoff",
    "Argon",      "Reserve",   "Viskositaet",  nullptr};

std::array<VarF32Id, 4> RowVars(int row)
{
    if (row == VISCOSITY_ROW)
        return {VarFamily::Viscosity[0], VarFamily::Viscosity[1], VarFamily::Viscosity[2],
                VarFamily::Viscosity[3]};
    return {VarFamily::MultiLevel_A[row], VarFamily::MultiLevel_B[row],
            VarFamily::MultiLevel_C[row], VarFamily::MultiLevel_D[row]};
}

// The whole text is one number ("2x" is none). The variables' parser refuses such text as well;
// this check gives the import's own cause for it, "no number".
bool WholeNumber(const std::string& text)
{
    double value = 0.0;
    const char* begin = text.data();
    if (!text.empty() && text[0] == '+')
        ++begin;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    return ec != std::errc::invalid_argument && ptr == end;
}

// The fields of a data row: blanks and tabs removed, both decimal separators taken; none for a
// comment or a line of another number of fields.
std::optional<std::vector<std::string>> RowFields(std::string line)
{
    std::erase_if(line, [](char c) { return c == ' ' || c == '\t'; });
    if (!line.empty() && line[0] == '#')
        return std::nullopt;
    for (char& c : line) {
        if (c == ',')
            c = '.';
    }
    std::vector<std::string> fields;
    if (SplitString(line, ';', fields) != static_cast<int>(ROW_FIELDS))
        return std::nullopt;
    return fields;
}

// Writes one data row value by value, saving the class-E block after each; false with the cause
// at the first failure, the values before it staying written.
bool SetMultilevelRow(const std::vector<std::string>& fields, std::string& cause)
{
    const int row = IndexOfString(fields[0], ROW_NAMES);
    if (row < 0) {
        cause = "unknown component \"" + fields[0] + "\"";
        return false;
    }
    const std::array<VarF32Id, 4> vars = RowVars(row);
    for (std::size_t i = 0; i < vars.size(); ++i) {
        const VarDescriptor& var = Desc(vars[i]);
        const std::string& text = fields[i + 1];
        std::string refusal = "no number";
        if (!WholeNumber(text) || !VarDescriptor::SetFromText(var, text, &refusal)) {
            cause = std::string("set ") + var.GetName() + " to \"" + text + "\": " + refusal;
            return false;
        }
        if (!SaveEVars()) {
            cause = "save the class-E block";
            return false;
        }
    }
    return true;
}

class Import {
public:
    explicit Import(const std::string& devicePath)
        : m_devicePath(devicePath)
    {
    }

    int Run()
    {
        const auto path = DevicePath::MapOrEmpty(m_devicePath);
        if (path.empty() || !m_file.Open(path, CAnsiFile::Mode::Read))
            return Failed("open \"" + m_devicePath + "\": " + m_file.LastError());
        if (!ReadHeader())
            return m_readFault ? ReadFault() : MULTILEVEL_NO_STATUS;
        if (!ApplyRows())
            return ReadFault();
        const int code =
            m_cause.empty() ? Status::MultilevelImportOk : Status::MultilevelImportFailed;
        SetStatus(code, true, -1);
        return code;
    }

    const std::string& Cause() const { return m_cause; }

private:
    // The next line; false for an empty line, the end of the file and a read fault (m_readFault),
    // and for every line after them: the file ends at its first empty line.
    bool Read(std::string& line)
    {
        line.clear();
        if (m_ended)
            return false;
        ++m_lineNumber;
        if (m_file.ReadString(line))
            return true;
        m_ended = true;
        m_readFault = !m_file.LastError().empty();
        return false;
    }

    // Notes a wrong header, which does not stop the import. After a wrong line 1, line 2 is read
    // as a row. False on a read fault, and for a line 2 too short to hold the separator, which ends
    // the import without a status.
    bool ReadHeader()
    {
        std::string line;
        if (!Read(line) && m_readFault)
            return false;
        if (line.compare(0, HEADER_LENGTH, HEADER) != 0) {
            Note("line 1 is not \"" + std::string(HEADER) + "\"");
            return true;
        }
        if (!Read(line) && m_readFault)
            return false;
        if (line.size() < SEPARATOR_INDEX) {
            m_cause = "\"" + m_devicePath + "\": line 2 is missing or too short";
            return false;
        }
        if (line.size() == SEPARATOR_INDEX ||
            (line[SEPARATOR_INDEX] != ',' && line[SEPARATOR_INDEX] != '.'))
            Note("line 2 gives no decimal separator");
        return true;
    }

    // Until an empty line, the end of the file or the first row that fails; false on a read fault.
    bool ApplyRows()
    {
        std::string line;
        while (Read(line)) {
            const auto fields = RowFields(line);
            std::string cause;
            if (fields && !SetMultilevelRow(*fields, cause)) {
                Note(cause);
                return true;
            }
        }
        return !m_readFault;
    }

    // Only the first cause is kept; it is the one that decides the outcome.
    void Note(const std::string& cause)
    {
        if (m_cause.empty())
            m_cause =
                "\"" + m_devicePath + "\" line " + std::to_string(m_lineNumber) + ": " + cause;
    }

    int Failed(const std::string& cause)
    {
        if (m_cause.empty())
            m_cause = cause;
        SetStatus(Status::MultilevelImportFailed, true, -1);
        return Status::MultilevelImportFailed;
    }

    // A fault of the card is no end of the file: the rest of it was not applied.
    int ReadFault() { return Failed("read \"" + m_devicePath + "\": " + m_file.LastError()); }

    const std::string& m_devicePath;
    CAnsiFile m_file;
    int m_lineNumber = 0;
    bool m_ended = false;
    bool m_readFault = false;
    std::string m_cause;
};

} // namespace

int LoadMultilevelFile(const std::string& devicePath, std::string* error)
{
    Import import(devicePath);
    const int code = import.Run();
    if (error)
        *error = import.Cause();
    return code;
}
