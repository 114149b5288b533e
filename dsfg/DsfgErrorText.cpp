/*
 * Turns a signed event code into text by looking up its magnitude as an event number, with
 * numbered texts as fallback.
 */
#include "dsfg/DsfgErrorText.h"

#include "core/status/StatusCodes.h"

#include <cstdio>

std::string FormatDSfGError(std::int32_t code)
{
    char sign = code >= 0 ? '+' : '-';
    // The magnitude of the smallest code does not fit 32 bits.
    std::int64_t magnitude = code >= 0 ? std::int64_t{code} : -std::int64_t{code};
    // Zero skips the lookup and falls back like an unknown number: 0 gives "+Dsfg-Fehler 0".
    int status = magnitude >= 1 && magnitude <= UINT32_MAX
                     ? FindStatusByEventNumber(static_cast<std::uint32_t>(magnitude))
                     : -1;
    char buffer[64];
    if (status < 0) {
        std::snprintf(buffer, sizeof buffer, "%cDsfg-Fehler %d", sign, static_cast<int>(code));
        return buffer;
    }
    if (!IsStatusDefined(status)) {
        std::snprintf(buffer, sizeof buffer, "%cFehler %d (unbekannt)", sign, status);
        return buffer;
    }
    return std::string(1, sign) + GetStatusText(status);
}
