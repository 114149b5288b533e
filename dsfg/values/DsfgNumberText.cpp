/*
 * Turns floating-point values into two compact text forms by printing them with the C formats and
 * then editing the result. The decimal form drops a leading zero and trailing zeros; the exponent
 * form moves the point in front of the first digit.
 */
#include "dsfg/values/DsfgNumberText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

std::string Printed(const char* format, double x)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, x);
    return buffer;
}

} // namespace

bool NeedsDsfgExponent(double x)
{
    // Zero is sorted out first because its logarithm is minus infinity, which would select the
    // exponent form.
    if (x == 0.0 || !std::isfinite(x))
        return false;
    const double magnitude = std::log10(std::fabs(x));
    return magnitude >= 12.0 || magnitude <= -7.0;
}

std::string StripLeadingZero(const std::string& text)
{
    if (text.starts_with("0."))
        return text.substr(1);
    if (text.starts_with("-0."))
        return "-" + text.substr(2);
    return text;
}

std::string FormatDsfgDecimal(double x)
{
    if (!std::isfinite(x) || NeedsDsfgExponent(x))
        return Printed("%G", x);
    std::string text = Printed("%f", x);
    // Rounding can still give "1.000000" here, for 0.9999999 say; StripLeadingZero leaves that
    // alone.
    if (x > -1.0 && x < 1.0)
        text = StripLeadingZero(text);
    const std::size_t point = text.find('.');
    if (point != std::string::npos) {
        std::size_t end = text.size();
        while (end > point + 2 && text[end - 1] == '0')
            --end;
        text.resize(end);
    }
    return text;
}

std::string FormatDsfgExponent(float x)
{
    if (x == 0.0f)
        return ".0E0";
    if (!std::isfinite(x))
        return Printed("%G", x);
    // "+d.ddddddE+xx" of x times ten: its digits are those of 0.ddddddd, its exponent the one
    // for that form.
    const std::string e = Printed("%+E", static_cast<double>(x) * 10.0);
    // For 0.015, e is "+1.500000E-01": the digits 1500000 shrink to 15 and the exponent to -1. The
    // loop starts at 1 to skip the sign.
    const std::size_t ePos = e.find('E');
    std::string mantissa;
    for (std::size_t i = 1; i < ePos; ++i)
        if (e[i] != '.')
            mantissa += e[i];
    while (mantissa.size() > 1 && mantissa.back() == '0')
        mantissa.pop_back();
    std::string exponent = e.substr(ePos + 1);
    const bool negativeExponent = exponent[0] == '-';
    exponent.erase(0, 1);
    // At least one digit stays, so 0.5 with exponent "00" ends as ".5E0".
    exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
    std::string text = x < 0 ? "-." : ".";
    return text + mantissa + "E" + (negativeExponent ? "-" : "") + exponent;
}
