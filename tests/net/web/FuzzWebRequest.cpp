// A request's path and query string come from any client. Input: the path, a newline, then the
// query string. The path check agrees with itself on the cleaned path and never lets a spelling
// of the protected area through; the query lookup stays inside its buffer and reports what it put
// there. The whole input, read as a digest Authorization header, names the path and query only
// through exactly one uri parameter.
#include "net/web/WebAccess.h"
#include "net/web/WebHelpers.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

void CheckPath(std::string_view path)
{
    const std::string clean = CleanRequestPath(path);
    if (clean.empty() || clean[0] != '/' || clean.find("//") != std::string::npos ||
        clean.find("/../") != std::string::npos || clean.find("/./") != std::string::npos ||
        clean.find('\\') != std::string::npos)
        __builtin_trap();
    if (CleanRequestPath(clean) != clean)
        __builtin_trap();
    for (const char* method : {"GET", "PUT", "DELETE"})
        if (NeedsCredentials(method, path) != NeedsCredentials(method, clean))
            __builtin_trap();
    std::string folded = clean.substr(0, 10);
    for (char& c : folded)
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (folded == "/protected" && !NeedsCredentials("GET", path))
        __builtin_trap();
}

void CheckQuery(const std::string& query)
{
    for (const char* key : {"date", "typ", "von", "csv"}) {
        for (std::size_t size : {1u, 8u, 100u}) {
            char buffer[101];
            std::memset(buffer, 'Z', sizeof buffer);
            const int got = GetQueryVar(query.c_str(), key, buffer, size);
            if (buffer[size] != 'Z')
                __builtin_trap(); // wrote past the buffer
            if (got < -1 || got >= static_cast<int>(size))
                __builtin_trap();
            if (got == -1 && buffer[0] != '\0')
                __builtin_trap();
            if (got >= 0 && buffer[got] != '\0')
                __builtin_trap();
        }
    }
    char separator = 0, decimal = 0;
    (void)GetOutputOptions(query.c_str(), separator, decimal);
    if ((separator != ';' && separator != ',' && separator != '\t') ||
        (decimal != '.' && decimal != ','))
        __builtin_trap();
}

void CheckDigestAnswer(const std::string& header, const std::string& path, const char* query)
{
    std::string uri;
    const bool one = DigestParameter(header, "uri", uri);
    if (DigestUriNamesRequest(header, path, query) && !one)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The library hands over C strings: a NUL ends them.
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string text = input.substr(0, input.find('\0'));
    const std::size_t newline = text.find('\n');
    CheckPath(std::string_view(text).substr(0, newline));
    const std::string query =
        newline == std::string::npos ? std::string() : text.substr(newline + 1);
    CheckQuery(query);
    const std::string path = text.substr(0, newline);
    CheckDigestAnswer(text, path, newline == std::string::npos ? nullptr : query.c_str());
    return 0;
}
