#include "dsfg/tables/C_DSfGFix.h"

#include "dsfg/DsfgTrace.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr const char* WRITER = "C_DSfGFix::Get_Text";

// The text of a number, or nullptr; the device types hold one %d for the stream number.
const char* FixText(int valueId)
{
    switch (valueId) {
    case 0:
    case 2:
    case 4:
    case 6:
    case 10:
        return DSFG_MANUFACTURER_NAME;
    case 1:
    case 3:
        return "RU6100 Stream%d";
    case 5:
        return "RU6100-KLT4417B Stream%d";
    case 7:
        return "RU6100-W Stream%d";
    case 11:
        return "RU6100-DFUE";
    case 14:
        return "bar";
    case 15:
        return "Grad C";
    case 16:
        return "m3/h";
    case 17:
        return "kg/m3";
    case 18:
        return "kWh";
    case 19:
        return "Mol%";
    case 20:
        return "m3";
    case 21:
        return "kW";
    case 22:
        return "mbar";
    case 23:
        return "mm";
    case 24:
        return "uPa*s";
    case 25:
        return "1/K";
    case 28:
    case 29:
        return "****";
    case 30:
        return ".1E3";
    case 31:
        return "00015180";
    default:
        return (valueId == 26 || valueId == 27 || (valueId >= 32 && valueId <= 43)) ? "0" : nullptr;
    }
}

// The text with the stream number (stream + 1) in place of %d.
std::string Expand(const char* text, int stream)
{
    std::string out(text);
    const std::size_t at = out.find("%d");
    if (at != std::string::npos)
        out.replace(at, 2, std::to_string(stream + 1));
    return out;
}

} // namespace

bool C_DSfGFix::Get_Text(int valueId, int stream, char* buffer, std::size_t size)
{
    if (!buffer || size < 2) {
        if (buffer && size == 1)
            buffer[0] = '\0';
        return false;
    }
    const char* text = FixText(valueId);
    if (!text)
        DsfgTraceLine(__LINE__, WRITER, "Error FixText zu valueId = %d fehlt", valueId);
    const std::string expanded = text ? Expand(text, stream) : std::string();
    const std::size_t length = std::min(expanded.size(), size - 1);
    std::memcpy(buffer, expanded.data(), length);
    std::fill(buffer + length, buffer + size, '\0');
    if (!text || expanded.size() > size - 1) {
        DsfgTraceLine(__LINE__, WRITER, "Fix-Text ist zu lang");
        return false;
    }
    return true;
}
