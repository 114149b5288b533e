/*
 * Writes the files that accompany a stored run into a temporary day folder and reads them back
 * byte by byte. The peak file and the simulation file are built from the fixture's tables and an
 * image, the information file and the variable copies from the global variables and their saved
 * files. Layout, text coding and fixed sizes are checked on the raw bytes; the peak and simulation
 * files are also loaded back. A second concern is that secret values do not get into the copies,
 * while the live variables and the source files keep them.
 */
#include "analysis/runs/RunFiles.h"

#include "core/ByteReader.h"
#include "core/log/DiagnosticLog.h"
#include "core/text/TextCodec.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarFiles.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/files/File.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* DAY = "\\SDCard\\Data\\Chrom\\20240305\\";

std::vector<std::uint8_t> ReadBytes(const fs::path& file)
{
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(ReadWholeFile(file, bytes)) << file;
    return bytes;
}

std::u16string Units(std::span<const std::uint8_t> bytes)
{
    std::u16string text;
    // The low byte comes first: 0x4B 0x00 gives the unit 'K'. An odd byte at the end is left out.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    return text;
}

// Turns the text into UTF-16 bytes, low byte first, and searches at every byte offset, so a value
// is found wherever it lies in the file. An empty text counts as found in a non-empty file.
bool Contains(const std::vector<std::uint8_t>& bytes, const std::u16string& text)
{
    std::vector<std::uint8_t> needle;
    for (char16_t u : text) {
        needle.push_back(static_cast<std::uint8_t>(u & 0xFF));
        needle.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()) != bytes.end();
}

std::vector<std::string> LogLines()
{
    std::vector<std::string> lines;
    for (const LogEntry& e : LogSnapshot())
        lines.push_back(e.text);
    return lines;
}

class RunFiles : public testing::Test {
protected:
    void SetUp() override
    {
        LoadAllVariables();
        SetU16(Var::Language, 1);
        ClearLogQueue();
        fs::create_directories(dev.Map(DAY));
    }
    // One slot of channel c, slot n; the component k of the record gets the same values.
    void Slot(int c, int n, float start, float end, float rt, int k = -1)
    {
        peaks.startCopy[c][n] = start;
        peaks.endCopy[c][n] = end;
        peaks.alignedRt[c][n] = rt;
        // Without k the slot stays unknown to the record, which is the case of a peak that no
        // component took.
        if (k >= 0) {
            result.startTime[k] = start;
            result.endTime[k] = end;
            result.rt[k] = rt;
        }
    }

    // Declared first, so that the device exists before the other members and before SetUp loads
    // the variables and makes the day folder.
    TempDevice dev;
    RunPeakTables peaks;
    AnalysisResult result;
    int channel = LogChannel("Gc");
};

} // namespace

TEST_F(RunFiles, PeakFileSlotsAreNamedByTheComponentWithEqualValues)
{
    Slot(0, 0, 10.0f, 14.0f, 12.0f, COMP_PROPANE);
    Slot(0, 5, 0.0f, 95.0f, 0.0f, COMP_N_PENTANE); // a gap: start and retention 0
    Slot(1, 1, 20.0f, 24.0f, 22.0f);               // a slot no component took
    Slot(1, 2, 30.0f, 34.0f, 32.0f, COMP_METHANE);
    Slot(1, 2, 30.0f, 34.0f, 32.0f, COMP_ETHANE); // equal values: the higher index names it
    Slot(2, 3, 40.0f, 41.0f, 40.5f, COMP_C6_PLUS);
    result.rt[COMP_RESERVE] = 99.0f; // no slot has it

    // The all-zero slot equals the components of the record that were not set, and must still get
    // no name. The gap slot is told apart from it by its end of 95 alone.
    struct Case {
        const char* name;
        int channel;
        int slot;
        std::u16string english;
        std::u16string german;
    } cases[] = {
        {"named slot", 0, 0, u"Propane", u"Propan"},
        {"gap slot named by the component the map gave it", 0, 5, u"n-Pentane", u"n-Pentan"},
        {"slot without component", 1, 1, u"", u""},
        {"two equal components", 1, 2, u"Ethane", u"Ethan"},
        {"C6+", 2, 3, u"C6+", u"C6+"},
        {"all zero", 0, 29, u"", u""},
    };
    for (std::uint16_t language : {1, 0}) {
        SetU16(Var::Language, language);
        const std::string path = std::string(DAY) + "00_240305143012.pks";
        ASSERT_TRUE(WriteRunPeakFile(path, peaks, result, channel));
        const std::vector<std::uint8_t> bytes = ReadBytes(dev.Map(path));
        // 80 bytes of head, 90 records of 52 bytes and 40 bytes of tail make 80 + 4680 + 40 =
        // 4800; the closing text therefore starts at 4760.
        ASSERT_EQ(bytes.size(), 4800u);
        // The length is given because the terminating zero is compared too: 13 characters and the
        // zero are 14 units, or 28 bytes.
        EXPECT_EQ(Units(std::span(bytes).first(28)), std::u16string(u"KVQ-Peak-File\0", 14));
        EXPECT_EQ(Units(std::span(bytes).subspan(4760, 10)), std::u16string(u"Ende\0", 5));
        PeakTable table;
        ASSERT_TRUE(table.Load(path));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const PeakRecord& r = table.At(c.slot, c.channel);
            EXPECT_EQ(r.Name(), language == 1 ? c.english : c.german);
            EXPECT_EQ(r.start, peaks.startCopy[c.channel][c.slot]);
            EXPECT_EQ(r.end, peaks.endCopy[c.channel][c.slot]);
            EXPECT_EQ(r.retention, peaks.alignedRt[c.channel][c.slot]);
        }
        // An all-zero slot is 52 zero bytes (channel 1, slot 30).
        const auto last = std::span(bytes).subspan(80 + 29 * 52, 52);
        EXPECT_TRUE(std::all_of(last.begin(), last.end(), [](std::uint8_t b) { return b == 0; }));
    }
}

TEST_F(RunFiles, SimulationFileCarriesMarkerThreeAndTheCycleTextsRunningTime)
{
    // The number after the first dash counts, or the whole text if there is no dash. Leading
    // blanks are passed over and reading stops at the first character that is no digit: "001-9x9"
    // gives 9. With two dashes the second one is a sign, so "001--12" gives -12. Text without a
    // number gives 0.
    struct Case {
        const char* cycle;
        std::int32_t runningTime;
    } cases[] = {
        {"012-345", 345}, {"Stopped", 0},   {"", 0},        {"7", 7},
        {"001- 42", 42},  {"001--12", -12}, {"001-9x9", 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cycle);
        EXPECT_EQ(RunningTimeOfCycle(c.cycle), c.runningTime);
    }

    AnalyserImage image;
    image.currentRunningTime = 77;
    image.serialNumber = 4711;
    SetText(Var::InstrumentCycle, "101-123");
    const std::string path = std::string(DAY) + "00_240305143012.sim";
    ASSERT_TRUE(WriteSimulationFile(path, image, channel));
    const std::vector<std::uint8_t> bytes = ReadBytes(dev.Map(path));
    ASSERT_EQ(bytes.size(), AnalyserImage::SIZE);
    ByteReader in(bytes);
    EXPECT_EQ(in.ReadU32Le(), 3u);
    // The marker takes bytes 0 to 3 and 16 more are passed over, so the running time is read at
    // offset 20.
    in.Skip(16);
    EXPECT_EQ(in.ReadU32Le(), 123u);
    // The image keeps its own running time but keeps the marker.
    EXPECT_EQ(image.currentRunningTime, 77);
    EXPECT_EQ(image.marker, 3u);
    AnalyserImage back;
    ASSERT_TRUE(back.FromBytes(bytes));
    EXPECT_EQ(back.serialNumber, 4711);

    // A cycle text without a number stores 0, neither the image's 77 nor the 123 of the file
    // replaced here.
    SetText(Var::InstrumentCycle, "Stopped");
    ASSERT_TRUE(WriteSimulationFile(path, image, channel));
    const std::vector<std::uint8_t> stopped = ReadBytes(dev.Map(path));
    ByteReader again(stopped);
    again.Skip(20);
    EXPECT_EQ(again.ReadU32Le(), 0u);
}

TEST_F(RunFiles, VariableCopiesHoldNoSecretAndAreOtherwiseIdentical)
{
    const std::pair<VarTextId, const char*> secrets[] = {
        {Var::CpFtpPassword, "ftp-secret-1"},
        {Var::ArchivePassword, "arch-secret-2"},
        {Var::CodewortSetValue, "code-secret-3"},
    };
    for (const auto& [id, text] : secrets)
        SetText(id, text);
    SetText(Var::Messort, "Station Nord");
    // The copies are made from the files on the device, so the variables must be saved first, one
    // class letter at a time.
    for (char c : std::string("BENPZ"))
        ASSERT_TRUE(SaveVarClass(c)) << c;

    ASSERT_TRUE(CopyVariableFiles(DAY, channel));
    std::size_t zeroedValues = 0;
    for (char c : std::string("BENPZ")) {
        for (const char* ext : {"bin", "mac"}) {
            SCOPED_TRACE(std::string(1, c) + ext);
            const std::vector<std::uint8_t> source = ReadBytes(dev.Map(VarFileDevicePath(c, ext)));
            const std::vector<std::uint8_t> copy =
                ReadBytes(dev.Map(std::string(DAY) + c + "Vars." + ext));
            // Zeroing keeps the length, which lets the two files be compared byte by byte.
            ASSERT_EQ(copy.size(), source.size());
            for (const auto& [id, text] : secrets)
                EXPECT_FALSE(Contains(copy, Utf8ToUtf16(text)));
            // Every byte that differs lies inside a secret variable's value.
            for (std::size_t i = 0; i < copy.size(); ++i) {
                if (copy[i] == source[i])
                    continue;
                // Differences are allowed in one direction and one file type: a byte of the copy
                // may be 0 where the .bin source is not. The .mac copy has to be equal throughout.
                ASSERT_EQ(copy[i], 0) << i;
                ASSERT_EQ(std::string(ext), "bin");
                bool inSecret = false;
                // A value occupies StorageSize() bytes from VAR_FILE_HEADER_SIZE + BlockOffset().
                // A variable with a negative offset is sorted out before the offset enters the
                // sums.
                for (const VarDescriptor& var : GetVarList()) {
                    if (var.classLetter == c && var.IsSecret() && var.BlockOffset() >= 0 &&
                        i >= VAR_FILE_HEADER_SIZE + var.BlockOffset() &&
                        i < VAR_FILE_HEADER_SIZE + var.BlockOffset() + var.StorageSize())
                        inSecret = true;
                }
                ASSERT_TRUE(inSecret) << i;
                // Counts bytes, not variables. A count above 0 shows that the loops really met
                // zeroed values and did not pass for lack of any.
                ++zeroedValues;
            }
        }
    }
    EXPECT_GT(zeroedValues, 0u);
    // The live variables and the configuration files keep them.
    EXPECT_EQ(GetText(Var::CpFtpPassword), "ftp-secret-1");
    EXPECT_TRUE(Contains(ReadBytes(dev.Map(VarFileDevicePath('B', "bin"))), u"ftp-secret-1") ||
                Contains(ReadBytes(dev.Map(VarFileDevicePath('E', "bin"))), u"ftp-secret-1"));
    EXPECT_TRUE(Contains(ReadBytes(dev.Map(std::string(DAY) + "BVars.bin")), u"Station Nord"));
}

// Without its map no secret of a class can be found: the class's values are then not copied at
// all, while the other classes are, and the copy reports the gap.
TEST_F(RunFiles, AClassWithoutItsMapIsNotCopied)
{
    SetText(Var::CpFtpPassword, "ftp-secret-1");
    SetText(Var::CodewortSetValue, "code-secret-3");
    for (char c : std::string("BENPZ"))
        ASSERT_TRUE(SaveVarClass(c)) << c;
    const std::string withSecrets = "BE";
    for (char c : withSecrets)
        fs::remove(dev.Map(VarFileDevicePath(c, "mac")));

    // False reports the gap although N, P and Z were copied, so the result does not mean that
    // nothing was written.
    EXPECT_FALSE(CopyVariableFiles(DAY, channel));
    for (char c : std::string("BENPZ")) {
        SCOPED_TRACE(std::string(1, c));
        const bool mapless = withSecrets.find(c) != std::string::npos;
        // Neither file of a mapless class may appear, not even the .bin, whose source was still
        // there.
        EXPECT_EQ(fs::exists(dev.Map(std::string(DAY) + c + "Vars.bin")), !mapless);
        EXPECT_EQ(fs::exists(dev.Map(std::string(DAY) + c + "Vars.mac")), !mapless);
    }
    for (const fs::directory_entry& e : fs::directory_iterator(dev.Map(DAY))) {
        SCOPED_TRACE(e.path().string());
        const std::vector<std::uint8_t> copy = ReadBytes(e.path());
        EXPECT_FALSE(Contains(copy, u"ftp-secret-1"));
        EXPECT_FALSE(Contains(copy, u"code-secret-3"));
    }
    const std::vector<std::string> lines = LogLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "copy \"BVars.bin\": no \".mac\" to find its secrets"),
              lines.end());
}

TEST_F(RunFiles, ZeroingSecretsSkipsEntriesItCannotPlace)
{
    // A map with one secret entry inside the copy, one beyond its end and an unknown name.
    const auto entry = [](std::vector<std::uint8_t>& mac, const std::u16string& name,
                          std::uint8_t size, std::uint32_t offset) {
        // One map entry is the name length in units, the name as UTF-16 with the low byte first, a
        // size byte and a four-byte offset, again low byte first. CpFtpPassword takes 1 + 26 + 1 +
        // 4 = 32 bytes.
        mac.push_back(static_cast<std::uint8_t>(name.size()));
        for (char16_t u : name) {
            mac.push_back(static_cast<std::uint8_t>(u & 0xFF));
            mac.push_back(static_cast<std::uint8_t>(u >> 8));
        }
        mac.push_back(size);
        for (int i = 0; i < 4; ++i)
            mac.push_back(static_cast<std::uint8_t>(offset >> (8 * i)));
    };
    std::vector<std::uint8_t> mac(VAR_FILE_HEADER_SIZE, 0);
    entry(mac, u"CpFtpPassword", 4, 2);
    // Offset 100 lies behind the 16 value bytes of the copy, so this entry must be passed over
    // without a write past the end.
    entry(mac, u"ArchivePassword", 42, 100);
    entry(mac, u"NoSuchVariable", 4, 0);
    // Known and inside the copy, but no secret: its four bytes at offset 8 stay.
    entry(mac, u"Messort", 4, 8);
    mac.push_back(3); // a cut entry at the end
    std::vector<std::uint8_t> bin(VAR_FILE_HEADER_SIZE + 16, 0xAB);
    ZeroSecretValues(mac, bin);
    std::vector<std::uint8_t> expected(VAR_FILE_HEADER_SIZE + 16, 0xAB);
    // The first entry alone takes effect: 4 bytes from offset 2, so bytes 2 to 5 behind the header
    // are zero and the rest keep 0xAB.
    std::fill_n(expected.begin() + VAR_FILE_HEADER_SIZE + 2, 4, 0);
    EXPECT_EQ(bin, expected);
}

TEST_F(RunFiles, InfoFileIsUtf16WithoutByteOrderMarkPaddedToItsSize)
{
    SetText(Var::SoftwareVersion, "1.327");
    // The number is written with three digits, so 60 becomes 060; the firmware value 2.5 gets two
    // decimals and becomes 2.50.
    SetU16(Var::MatrixVersion, 60);
    SetText(Var::KernelVersion, "K 2.1");
    SetText(Var::BiosVersion, "B-7");
    SetText(Var::BootloaderVer, "BL-3");
    SetF32(Var::VarianFirmware, 2.5f);
    ASSERT_TRUE(WriteInfoFile(DAY, channel));
    const std::vector<std::uint8_t> bytes = ReadBytes(dev.Map(std::string(DAY) + "InfoFile.txt"));
    ASSERT_EQ(bytes.size(), INFO_FILE_SIZE);
    const std::u16string expected = u"InfoFile\n\nSoftware-Version: 1.327\nMatrix-Version: 060\n"
                                    u"Kernel-Version: K 2.1\nBios-Version: B-7\n"
                                    u"Bios-BL-Version: BL-3\nMesswerk-Version: 2.50\n";
    // A byte order mark would be the first unit and break the comparison from position 0.
    const std::u16string units = Units(bytes);
    EXPECT_EQ(units.substr(0, expected.size()), expected);
    EXPECT_TRUE(std::all_of(units.begin() + static_cast<std::ptrdiff_t>(expected.size()),
                            units.end(), [](char16_t u) { return u == 0; }));

    // Long texts are cut so that a terminating zero always follows.
    InfoFileValues wide;
    wide.softwareVersion = std::string(3000, 'x');
    const std::vector<std::uint8_t> cut = InfoFileBytes(wide);
    ASSERT_EQ(cut.size(), INFO_FILE_SIZE);
    // Unit 998 at byte 1996 is still an x; unit 999 at bytes 1998 and 1999 is the zero that ends
    // the text.
    EXPECT_EQ(cut[1998], 0);
    EXPECT_EQ(cut[1999], 0);
    EXPECT_EQ(cut[1996], 'x');
}

TEST_F(RunFiles, AWriterThatCannotWriteLogsFileErrorAndLeavesNoPartialFile)
{
    // The day folder is a plain file: nothing can be created in it.
    const std::string blocked = "\\SDCard\\Data\\Chrom\\20240306\\";
    fs::create_directories(dev.Map("\\SDCard\\Data\\Chrom\\"));
    std::ofstream(dev.Map("\\SDCard\\Data\\Chrom\\20240306")) << "not a folder";
    AnalyserImage image;
    struct Case {
        const char* name;
        std::function<bool()> write;
    } cases[] = {
        {"peak file", [&] { return WriteRunPeakFile(blocked + "a.pks", peaks, result, channel); }},
        {"simulation file", [&] { return WriteSimulationFile(blocked + "a.sim", image, channel); }},
        {"information file", [&] { return WriteInfoFile(blocked, channel); }},
        {"variable copies", [&] { return CopyVariableFiles(blocked, channel); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that the line found below comes from this writer and not from
        // the one before.
        ClearLogQueue();
        EXPECT_FALSE(c.write());
        const std::vector<std::string> lines = LogLines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.rfind("File error: ", 0) == 0;
        }));
    }
}
