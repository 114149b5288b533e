// An export's query string comes from any client. Input: the query string. The time range is
// either refused or two valid times in order that read back as written; the prefixed numbers of
// the DSfG keys stay in their ranges; the analysis export's keys refuse what they do not know
// (no archive is open here, so every request ends refused; a DSfG request without a stack is
// refused or has no records); the output options give only their
// three modes of separator and decimal character, and numbers carry no other decimal character.
#include "core/time/TimeConversion.h"
#include "net/web/ArchiveExports.h"
#include "net/web/DsfgExport.h"
#include "net/web/ExportFrame.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void CheckRange(const char* query)
{
    std::int64_t from = 0;
    std::int64_t to = 0;
    if (!ReadExportRange(query, from, to))
        return;
    if (from < 0 || to < from)
        __builtin_trap();
    for (std::int64_t t : {from, to})
        if (ParseTimeDate(FormatDateTime(t, 0, false)) != t)
            __builtin_trap();
}

void CheckNumbers(const char* query)
{
    for (const char* key : {"stream", "ag"}) {
        char value[20];
        if (GetQueryVar(query, key, value, sizeof value) < 0)
            continue;
        const int stream = ParsePrefixedNumber(value, "S", 1, 4);
        const int group = ParsePrefixedNumber(value, "AG", 1, 25);
        if ((stream != -1 && (stream < 1 || stream > 4)) ||
            (group != -1 && (group < 1 || group > 25)))
            __builtin_trap();
    }
}

void CheckOptions(const char* query)
{
    const ExportOptions options = ReadExportOptions(query);
    if (options.decimal != '.' && options.decimal != ',')
        __builtin_trap();
    ExportBody body(options, 0, 0);
    const std::string number = body.Number("1.5e.3");
    if (number.find(options.decimal == '.' ? ',' : '.') != std::string::npos)
        __builtin_trap();
    if (!body.Html() && body.Text(query).find(options.separator) != std::string::npos)
        __builtin_trap();
    if (BuildGcArchiveExport(query).kind != ExportAnswer::Kind::BadRequest)
        __builtin_trap();
    // Without a stack a DSfG request is refused or answered as a group without records.
    ExportAnswer dsfg = BuildDsfgArchiveExport(query, nullptr);
    dsfg.Complete();
    if (dsfg.kind == ExportAnswer::Kind::Content &&
        (dsfg.mode == WebOutputMode::Binary ||
         dsfg.body.find("Data beetween") != std::string::npos))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The library hands over C strings: a NUL ends them.
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string query = input.substr(0, input.find('\0'));
    CheckRange(query.c_str());
    CheckNumbers(query.c_str());
    CheckOptions(query.c_str());
    return 0;
}
