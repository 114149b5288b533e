/*
 * Measures the formatted text in a first pass, then grows the string and formats into place.
 */
#include "dsfg/AppendPrintf.h"

#include <cstdarg>
#include <cstdio>

void AppendPrintf(std::string& out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The measuring pass uses up its list, so the second needs its own.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n > 0) {
        const std::size_t at = out.size();
        out.resize(at + static_cast<std::size_t>(n) + 1);
        std::vsnprintf(out.data() + at, static_cast<std::size_t>(n) + 1, format, args);
        out.resize(at + static_cast<std::size_t>(n));
    }
    va_end(args);
}
