/*
 * Checks how the fixed text of a value number is written into a caller's buffer of a given size,
 * with the stream number filled in where the text has one. Each case looks at four things
 * together: the result, the text left in the buffer, the bytes at its end and the trace messages.
 */
#include "dsfg/tables/C_DSfGFix.h"

#include "dsfg/DsfgTrace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char* TOO_LONG = "Fix-Text ist zu lang";

TEST(C_DSfGFix, GivesTheTextOfANumberWithTheStreamNumberInPlace)
{
    // Streams count from 0 but are printed from 1, so stream 2 gives "Stream3". The size includes
    // the terminator: "bar" fits in 4 bytes, while 3 bytes leave "ba" and a false result. A number
    // without text traces two messages, but sizes 1 and 0 fail without one.
    const struct {
        int valueId;
        int stream;
        std::size_t size;
        bool result;
        std::string text;
        std::vector<std::string> trace; // the messages, in order
    } cases[] = {
        {1, 2, 32, true, "RU6100 Stream3", {}},
        {3, 0, 32, true, "RU6100 Stream1", {}},
        {5, 3, 32, true, "RU6100-KLT4417B Stream4", {}},
        {7, 1, 32, true, "RU6100-W Stream2", {}},
        {11, 0, 32, true, "RU6100-DFUE", {}},
        {0, 0, 32, true, DSFG_MANUFACTURER_NAME, {}},
        {10, 3, 32, true, DSFG_MANUFACTURER_NAME, {}},
        {19, 0, 32, true, "Mol%", {}},
        {24, 0, 32, true, "uPa*s", {}},
        {27, 0, 32, true, "0", {}},
        {43, 0, 32, true, "0", {}},
        {29, 0, 32, true, "****", {}},
        {30, 0, 32, true, ".1E3", {}},
        {31, 0, 32, true, "00015180", {}},
        {14, 0, 4, true, "bar", {}},
        {14, 0, 3, false, "ba", {TOO_LONG}},
        {1, 0, 8, false, "RU6100 ", {TOO_LONG}},
        {12, 0, 32, false, "", {"Error FixText zu valueId = 12 fehlt", TOO_LONG}},
        {44, 0, 32, false, "", {"Error FixText zu valueId = 44 fehlt", TOO_LONG}},
        {8, 0, 32, false, "", {"Error FixText zu valueId = 8 fehlt", TOO_LONG}},
        {-1, 0, 32, false, "", {"Error FixText zu valueId = -1 fehlt", TOO_LONG}},
        {11, 0, 1, false, "", {}},
        {11, 0, 0, false, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.valueId) + " in " + std::to_string(c.size) + " bytes");
        // Created anew for each case, so that the lines read below come from this one call.
        ScopedDsfgTraceCapture capture;
        std::vector<char> buffer(c.size + 1, 'x'); // one guard byte that must stay
        EXPECT_EQ(C_DSfGFix::Get_Text(c.valueId, c.stream, buffer.data(), c.size), c.result);
        // With size 0 the buffer holds nothing but the guard byte and no terminator, so it must
        // not be read as a string.
        if (c.size > 0) {
            EXPECT_EQ(std::string(buffer.data()), c.text);
            // The buffer was filled with 'x', so even a short text such as "0" in 32 bytes must
            // have zeroed the last byte too.
            EXPECT_EQ(buffer[c.size - 1], '\0');
        }
        EXPECT_EQ(buffer[c.size], 'x');
        const auto lines = capture.Lines();
        ASSERT_EQ(lines.size(), c.trace.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // Only the method name and the end of the line are compared; whatever the trace puts
            // around them is left open.
            EXPECT_NE(lines[i].find(" C_DSfGFix::Get_Text "), std::string::npos) << lines[i];
            EXPECT_TRUE(lines[i].ends_with(c.trace[i] + "\n")) << lines[i];
        }
    }
}

} // namespace
