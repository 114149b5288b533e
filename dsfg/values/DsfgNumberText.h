#pragma once

#include <string>

// The number forms of DSfG values. Non-finite values give their "%G" text ("NAN", "INF").

// Whether x needs the "%G" form: not 0 and log10 |x| at least 12 or at most -7.
bool NeedsDsfgExponent(double x);
// "0.5" -> ".5", "-0.5" -> "-.5"; any other text unchanged.
std::string StripLeadingZero(const std::string& text);
// "%G" when NeedsDsfgExponent, else "%f" without the zero before the point of a value between -1
// and 1 and without trailing zeros, keeping one digit after the point: "12.5", "3.0", ".5".
std::string FormatDsfgDecimal(double x);
// 0.d1d2... times ten to the exponent: 1.5 -> ".15E1", 0.015 -> ".15E-1", -1.5 -> "-.15E1",
// 0 -> ".0E0".
std::string FormatDsfgExponent(float x);
