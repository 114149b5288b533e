/*
 * Checks how CAnsiFile turns Windows-1252 files into UTF-8 lines and back. The standard streams
 * handle the other side in binary mode, so each expectation rests on the raw bytes in the file.
 * Reading returns false both at an empty line and at the end, and AtEnd tells the two apart. Every
 * case works on a file of its own device folder.
 */
#include "core/text/CAnsiFile.h"

#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// Stops at the first false from ReadString, so an empty line cuts the result short:
// "one\n\nthree\n" gives only "one".
std::vector<std::string> ReadAll(const std::filesystem::path& file, const std::string& content)
{
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // Open.
    std::ofstream(file, std::ios::binary) << content;
    CAnsiFile f;
    EXPECT_TRUE(f.Open(file, CAnsiFile::Mode::Read));
    std::vector<std::string> lines;
    std::string line;
    while (f.ReadString(line))
        lines.push_back(line);
    return lines;
}

} // namespace

TEST(CAnsiFile, ReadsLinesUntilEndOrEmptyLine)
{
    TempDevice dev;
    std::string longLine(300, 'x');
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> lines;
    } cases[] = {
        {"crlf lines", "first\r\nsecond\r\n", {"first", "second"}},
        {"last line without line feed", "a;1\nb;2", {"a;1", "b;2"}},
        {"line over three chunks", longLine + "\nnext\n", {longLine, "next"}},
        {"line feed exactly at a chunk end",
         std::string(127, 'y') + "\nz",
         {std::string(127, 'y'), "z"}},
        {"empty line ends reading", "one\n\nthree\n", {"one"}},
        {"only a carriage return", "\r\nx\n", {}},
        {"empty file", "", {}},
        {"windows-1252 text",
         "Me\xdf\x62\x65reich \x80\n",
         {"Me\xc3\x9f\x62\x65reich \xe2\x82\xac"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadAll(dev.Root() / "f.csv", c.content), c.lines);
    }
}

TEST(CAnsiFile, LinesAfterAnEmptyLineStayReadable)
{
    TempDevice dev;
    auto file = dev.Root() / "f.csv";
    std::ofstream(file, std::ios::binary) << "one\n\nthree";
    CAnsiFile f;
    ASSERT_TRUE(f.Open(file, CAnsiFile::Mode::Read));
    std::string line;
    EXPECT_TRUE(f.ReadString(line));
    EXPECT_FALSE(f.ReadString(line));
    // The empty line is told apart from the end of the file.
    EXPECT_FALSE(f.AtEnd());
    EXPECT_TRUE(f.ReadString(line));
    EXPECT_EQ(line, "three");
    EXPECT_TRUE(f.AtEnd());
    // The last line has no line feed, so reading it already reached the end; further reads keep
    // failing.
    EXPECT_FALSE(f.ReadString(line));
    EXPECT_FALSE(f.ReadString(line));
}

TEST(CAnsiFile, WritesAnsiLinesWithLineFeedOnly)
{
    TempDevice dev;
    auto file = dev.Root() / "out.txt";
    {
        CAnsiFile f;
        ASSERT_TRUE(f.Open(file, CAnsiFile::Mode::Create));
        // The last e is written as \x65 because a plain e would be read as another hex digit of
        // \x9f.
        ASSERT_TRUE(f.WriteString("Gr\xc3\xb6\xc3\x9f\x65"));
        ASSERT_TRUE(f.WriteString("")); // writes nothing
        // The euro sign becomes the byte 0x80; the snowman U+2603 has no place in Windows-1252 and
        // becomes '?'.
        ASSERT_TRUE(f.WriteString("\xe2\x82\xac \xe2\x98\x83"));
    }
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, "Gr\xf6\xdf\x65\n\x80 ?\n");
}

TEST(CAnsiFile, MissingFileDoesNotOpen)
{
    TempDevice dev;
    CAnsiFile f;
    EXPECT_FALSE(f.Open(dev.Root() / "missing.csv", CAnsiFile::Mode::Read));
    EXPECT_NE(f.LastError().find("missing.csv"), std::string::npos);
    std::string line;
    EXPECT_FALSE(f.ReadString(line));
}
