/*
 * Pins the exact text of the two number forms with tables of values and expected strings; both
 * drop a lone zero before the point.
 */
#include "dsfg/values/DsfgNumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// Except for zero, the mantissa is scaled to at least .1 and below 1: 100 is .1 times 10 to the 3,
// hence .1E3.
TEST(DsfgNumberText, ExponentForm)
{
    struct Case {
        float x;
        const char* text;
    } cases[] = {
        {1.5f, ".15E1"},       {0.015f, ".15E-1"},
        {-1.5f, "-.15E1"},     {100.0f, ".1E3"},
        {2468.5f, ".24685E4"}, {0.0f, ".0E0"},
        {11.25f, ".1125E2"},   {0.1f, ".1E0"},
        {10.5f, ".105E2"},     {-0.000125f, "-.125E-3"},
        {1e20f, ".1E21"},      {std::numeric_limits<float>::infinity(), "INF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FormatDsfgExponent(c.x), c.text);
    }
}

// Plain notation still holds at 1e-6 and 999999999999; at 1e-7 and 1e12 a signed two-digit
// exponent takes over.
TEST(DsfgNumberText, DecimalForm)
{
    struct Case {
        double x;
        const char* text;
    } cases[] = {
        {12.5, "12.5"},        {3.0, "3.0"},
        {0.5, ".5"},           {-0.5, "-.5"},
        {0.0, ".0"},           {-12.25, "-12.25"},
        {1e-6, ".000001"},     {1.25e-8, "1.25E-08"},
        {1e-7, "1E-07"},       {999999999999.0, "999999999999.0"},
        {1e12, "1E+12"},       {-2.5e13, "-2.5E+13"},
        {std::nan(""), "NAN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FormatDsfgDecimal(c.x), c.text);
    }
    // The zero goes only when it is the whole integer part, so 10.25 stays unchanged.
    EXPECT_EQ(StripLeadingZero("0.25"), ".25");
    EXPECT_EQ(StripLeadingZero("-0.25"), "-.25");
    EXPECT_EQ(StripLeadingZero("10.25"), "10.25");
}
