#include "core/vars/VarFiles.h"

#include "core/ByteReader.h"
#include "core/ByteWriter.h"
#include "core/Checksums.h"
#include "core/links/ServiceLinks.h"
#include "core/links/VarLinks.h"
#include "core/log/DiagnosticLog.h"
#include "core/status/StatusCodes.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "tests/support/AsNobody.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace {

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Whether a log line holds every one of the parts.
bool Logged(std::initializer_list<std::string> parts)
{
    for (const LogEntry& e : LogSnapshot()) {
        if (std::all_of(parts.begin(), parts.end(),
                        [&](const std::string& p) { return e.text.find(p) != std::string::npos; }))
            return true;
    }
    return false;
}

std::uint16_t U16At(const std::vector<std::uint8_t>& bytes, std::size_t offset)
{
    return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

class IoBoardRecorder : public IoBoardParamLink {
public:
    void CanIoRequestParameter(std::uint8_t number) override { requests.push_back(number); }
    void CanIoWriteParameter(std::uint8_t number, std::uint32_t value) override
    {
        writes.emplace_back(number, value);
    }
    std::vector<int> requests;
    std::vector<std::pair<int, std::uint32_t>> writes;
};

class VarFiles : public testing::Test {
protected:
    void SetUp() override
    {
        ResetAllVarsToDefault();
        ResetStatusTables();
    }
    std::filesystem::path File(char cls, const char* ext) const
    {
        return device.Map(VarFileDevicePath(cls, ext));
    }

    TempDevice device;
    IoBoardRecorder board;
    ScopedLinks links{[this](ServiceLinks& l) { l.ioBoardParam = &board; }};
};

TEST_F(VarFiles, FreshFolderGetsBothFilesOfEveryClassInThePresentLayout)
{
    SetU16(Var::MzMode, 1); // set before loading, has no default
    LoadAllVariables();
    EXPECT_TRUE(IsStatusActive(Status::ConfigFile));
    EXPECT_EQ(GetU16(Var::MzMode), 1);
    const std::map<char, std::size_t> sizes = {
        {'B', 2394}, {'E', 2472}, {'N', 1632}, {'P', 3088}, {'Z', 1}};
    for (auto [cls, size] : sizes) {
        SCOPED_TRACE(cls);
        const auto bin = ReadFile(File(cls, "bin"));
        const auto mac = ReadFile(File(cls, "mac"));
        ASSERT_EQ(bin.size(), 6 + size);
        ASSERT_GE(mac.size(), 6u);
        EXPECT_EQ(U16At(bin, 2), 60);
        EXPECT_EQ(U16At(bin, 4), size);
        EXPECT_TRUE(std::equal(bin.begin(), bin.begin() + 6, mac.begin()));
        VarFileHeader header;
        ASSERT_TRUE(GetVarFileHeader(cls, header));
        EXPECT_EQ(U16At(bin, 0), header.layoutId);
        for (std::uint16_t foreign : {20977, 11586, 2254, 38379})
            EXPECT_NE(header.layoutId, foreign);
    }
    EXPECT_EQ(ReadFile(File('Z', "mac")).size(), 6u);
    EXPECT_EQ(U16At(ReadFile(File('Z', "bin")), 0), 0);
    // The next start reads every class directly and clears the status.
    for (const char* c = VAR_FILE_CLASSES; *c; ++c) {
        bool needsSave = true;
        EXPECT_TRUE(LoadVarClass(*c, needsSave)) << *c;
        EXPECT_FALSE(needsSave) << *c;
    }
    LoadAllVariables();
    EXPECT_FALSE(IsStatusActive(Status::ConfigFile));
}

TEST_F(VarFiles, SavedValuesComeBackAfterARestart)
{
    LoadAllVariables();
    SetU16(Var::GCMode, 1);
    SetF32(Var::FixedCompHe, 0.125f);
    SetI32(Var::DeviceNo, -77);
    SetText(Var::DSfGNameForAG_0, "Übergabe Nord");
    SetTime(Var::SetLocalTime, 1356998399);
    SetF32(VarFamily::RFZ[1], 2.5f);
    for (char c : {'B', 'E', 'N', 'P'})
        ASSERT_TRUE(SaveVarClass(c));
    ResetAllVarsToDefault();
    LoadAllVariables();
    EXPECT_FALSE(IsStatusActive(Status::ConfigFile));
    EXPECT_EQ(GetU16(Var::GCMode), 1);
    EXPECT_EQ(GetF32(Var::FixedCompHe), 0.125f);
    EXPECT_EQ(GetI32(Var::DeviceNo), -77);
    EXPECT_EQ(GetText(Var::DSfGNameForAG_0), "Übergabe Nord");
    EXPECT_EQ(GetTime(Var::SetLocalTime), 1356998399);
    EXPECT_EQ(GetF32(VarFamily::RFZ[1]), 2.5f);
}

// BVars.bin holds the passwords, EVars.bin the code word, NVars.bin the last code word entered, in
// clear: only the program's user reads them, however they were written and whatever mode a file
// had before. The other files hold no secret.
TEST_F(VarFiles, FilesHoldingSecretsAreReadableByTheOwnerAlone)
{
    auto mode = [this](char cls, const char* ext) {
        struct stat st {};
        EXPECT_EQ(::stat(File(cls, ext).c_str(), &st), 0) << cls << ext;
        return st.st_mode & 0777;
    };
    auto expected = [](char cls, const char* ext) {
        const bool secret = std::string_view(ext) == "bin" &&
                            std::string_view("BEN").find(cls) != std::string_view::npos;
        return secret ? 0600u : 0644u;
    };
    LoadAllVariables();
    for (const char* c = VAR_FILE_CLASSES; *c; ++c) {
        for (const char* ext : {"bin", "mac"})
            EXPECT_EQ(mode(*c, ext), expected(*c, ext)) << "created " << *c << ext;
    }
    // Files of an older program, open to everyone, are closed by their next save.
    for (const char* c = VAR_FILE_CLASSES; *c; ++c)
        std::filesystem::permissions(File(*c, "bin"), static_cast<std::filesystem::perms>(0644));
    SetText(Var::ArchivePassword, "geheim");
    for (const char* c = VAR_FILE_CLASSES; *c; ++c) {
        ASSERT_TRUE(SaveVarClass(*c)) << *c;
        EXPECT_EQ(mode(*c, "bin"), expected(*c, "bin")) << "saved " << *c;
    }
}

// A load alone closes what an older program left open, though a class that loads is not written:
// the files of the classes holding secrets and the copy kept of a damaged one. The other files stay
// as they were.
TEST_F(VarFiles, LoadingClosesTheFilesHoldingSecretsThatAnOlderProgramLeftOpen)
{
    LoadAllVariables();
    const std::filesystem::path bak = File('B', "bin").string() + ".bak";
    std::filesystem::copy_file(File('B', "bin"), bak);
    std::vector<std::pair<std::filesystem::path, unsigned>> expected = {{bak, 0600u}};
    for (const char* c = VAR_FILE_CLASSES; *c; ++c) {
        const bool secret = std::string_view("BEN").find(*c) != std::string_view::npos;
        expected.emplace_back(File(*c, "bin"), secret ? 0600u : 0644u);
        expected.emplace_back(File(*c, "mac"), 0644u);
    }
    for (const auto& [path, mode] : expected)
        ASSERT_EQ(chmod(path.c_str(), 0644), 0) << path;
    ResetStatusTables();
    LoadAllVariables();
    EXPECT_FALSE(IsStatusActive(Status::ConfigFile));
    for (const auto& [path, mode] : expected) {
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & 0777, mode) << path;
    }
}

TEST_F(VarFiles, ExplicitSavesKeepTheBoardsChecksumsCurrent)
{
    LoadAllVariables();
    board.requests.clear();
    EXPECT_TRUE(SaveEVars());
    EXPECT_TRUE(SaveBVars());
    EXPECT_TRUE(SavePVars());
    ASSERT_EQ(board.writes.size(), 2u);
    EXPECT_EQ(board.writes[0].first, 70);
    EXPECT_EQ(board.writes[1].first, 71);
    EXPECT_EQ(board.requests, (std::vector<int>{70, 71}));
    RequestEBlockCheck();
    RequestBBlockCheck();
    EXPECT_EQ(board.requests, (std::vector<int>{70, 71, 70, 71}));
}

// Status code 1 shows that some class's last save failed: a save of another class leaves it
// raised, and it clears only once every failing class has saved again. A folder in place of a
// file makes its saves fail while the program runs.
TEST_F(VarFiles, StatusOneStaysRaisedWhileAnyClassFailsToSave)
{
    struct Step {
        char cls;
        bool fails;
        bool statusAfter;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"one failing, the other saving",
         {{'N', true, true}, {'P', false, true}, {'N', false, false}}},
        {"both failing, mended one by one",
         {{'N', true, true}, {'P', true, true}, {'N', false, true}, {'P', false, false}}},
    };
    LoadAllVariables(); // writes the files of the fresh folder
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetStatusTables();
        LoadAllVariables();
        ASSERT_FALSE(IsStatusActive(Status::ConfigFile));
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.cls);
            // The folder stays in place, and the class failing, until a step of its own mends it.
            const std::filesystem::path bin = File(step.cls, "bin");
            std::filesystem::remove_all(bin);
            if (step.fails)
                WriteFile(bin / "keep", {1});
            EXPECT_EQ(SaveVarClassReported(step.cls), !step.fails);
            EXPECT_EQ(IsStatusActive(Status::ConfigFile), step.statusAfter);
        }
    }
}

// Damaged ".bin" files of class N: each fails the class, which keeps its defaults and is written
// again in the present layout; the damaged file and its ".mac" are kept as ".bak" (replacing the
// previous row's) and the log names the file and the cause.
TEST_F(VarFiles, DamagedFilesFailTheirClassAreKeptAsBakAndRewritten)
{
    LoadAllVariables();
    SetU16(Var::ModbusID_0, 99);
    ASSERT_TRUE(SaveVarClass('N'));
    const auto good = ReadFile(File('N', "bin"));
    const auto presentMap = EncodeVarMap('N');
    const std::uint16_t defaultId = Desc(Var::ModbusID_0).defaultValue.i;
    ASSERT_NE(defaultId, 99);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bin;
        std::vector<std::uint8_t> map; // empty: no ".mac"
        const char* cause;
        bool copied = false; // values read before the failure stay
    };
    auto longer = good;
    longer.push_back(0);
    auto shorter = good;
    shorter.pop_back();
    auto version = good;
    version[2] = 61;
    auto statedSize = good;
    statedSize[4] = static_cast<std::uint8_t>(statedSize[4] + 1); // stated size no longer fits
    auto foreign = good;
    foreign[0] ^= 0x55;
    auto foreignMapCut = presentMap;
    foreignMapCut[0] = foreign[0];
    foreignMapCut.resize(foreignMapCut.size() - 3);
    const Case cases[] = {
        {"one byte too long", longer, presentMap, "length 1639, not 6 + its block size 1632"},
        {"one byte too short", shorter, presentMap, "length 1637, not 6 + its block size 1632"},
        {"header only", std::vector<std::uint8_t>(good.begin(), good.begin() + 6), presentMap,
         "length 6, not 6 + its block size 1632"},
        {"shorter than a header", {0x01, 0x02, 0x03}, presentMap, "shorter than its header"},
        {"empty", {}, presentMap, "length 0, shorter than its header"},
        {"other version, .mac of the present layout", version, presentMap,
         "\".mac\" has another header"},
        {"stated size differs from the length", statedSize, presentMap,
         "not 6 + its block size 1633"},
        {"other layout without .mac", foreign, {}, "has no \".mac\""},
        {"other layout, .mac ends inside an entry", foreign, foreignMapCut,
         "\".mac\" ends inside an entry", true},
        {"longer than any header states", std::vector<std::uint8_t>(6 + 0x10000, 0), presentMap,
         "length 65542, more than 65541"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(File('N', "bin"), c.bin);
        if (c.map.empty())
            std::filesystem::remove(File('N', "mac"));
        else
            WriteFile(File('N', "mac"), c.map);
        bool needsSave = false;
        EXPECT_FALSE(LoadVarClass('N', needsSave));
        ResetStatusTables();
        ClearLogQueue();
        LoadAllVariables();
        EXPECT_TRUE(IsStatusActive(Status::ConfigFile));
        EXPECT_EQ(GetU16(Var::ModbusID_0), c.copied ? 99 : defaultId);
        const auto rewritten = ReadFile(File('N', "bin"));
        EXPECT_EQ(rewritten.size(), 6 + VarBlock('N').size());
        EXPECT_TRUE(std::equal(rewritten.begin(), rewritten.begin() + 6, good.begin()));
        EXPECT_EQ(ReadFile(File('N', "mac")), presentMap);
        EXPECT_EQ(ReadFile(File('N', "bin").string() + ".bak"), c.bin);
        if (!c.map.empty()) {
            EXPECT_EQ(ReadFile(File('N', "mac").string() + ".bak"), c.map);
        }
        EXPECT_TRUE(Logged({File('N', "bin").string(), c.cause, "kept as NVars.bin.bak"}));
    }
    // A missing file is the same as a damaged one, but there is nothing to keep.
    std::filesystem::remove(File('N', "bin"));
    std::filesystem::remove(File('N', "bin").string() + ".bak");
    bool needsSave = false;
    EXPECT_FALSE(LoadVarClass('N', needsSave));
    LoadAllVariables();
    EXPECT_TRUE(IsStatusActive(Status::ConfigFile));
    EXPECT_EQ(ReadFile(File('N', "bin")).size(), 6 + VarBlock('N').size());
    EXPECT_FALSE(std::filesystem::exists(File('N', "bin").string() + ".bak"));
}

// A damaged file that cannot be kept as ".bak" (a folder of that name stands in the way, for the
// ".bin" or its ".mac") is left as it is: the defaults never overwrite it, its class runs on them
// unsaved, and the log says that it could not be kept.
TEST_F(VarFiles, ADamagedFileThatCannotBeKeptAsBakIsLeftAsItIs)
{
    for (const char* blocked : {"bin", "mac"}) {
        SCOPED_TRACE(blocked);
        for (const char* extension : {"bin", "mac"})
            std::filesystem::remove_all(File('N', extension).string() + ".bak");
        LoadAllVariables();
        const std::vector<std::uint8_t> damaged = {0x01, 0x02, 0x03};
        WriteFile(File('N', "bin"), damaged);
        const std::filesystem::path bak = File('N', blocked).string() + ".bak";
        std::filesystem::create_directory(bak);
        WriteFile(bak / "keep", {1});
        ResetStatusTables();
        ClearLogQueue();
        LoadAllVariables();
        EXPECT_EQ(GetU16(Var::ModbusID_0), Desc(Var::ModbusID_0).defaultValue.i);
        EXPECT_TRUE(IsStatusActive(Status::ConfigFile));
        EXPECT_TRUE(Logged({File('N', "bin").string(), "cannot be kept", "left as it is"}));
        EXPECT_FALSE(Logged({"kept as NVars.bin.bak"}));
        EXPECT_EQ(ReadFile(File('N', "bin")), damaged);
        EXPECT_FALSE(SaveVarClass('N'));
        EXPECT_EQ(ReadFile(File('N', "bin")), damaged);
    }
}

// A ".bin" that is there but cannot be read is left as it is: its class runs on defaults, status
// code 1 stays raised, and no save of that class replaces it during this run.
TEST_F(VarFiles, AFolderInPlaceOfTheFileIsLeftAndItsClassIsNotSaved)
{
    LoadAllVariables();
    std::filesystem::remove(File('N', "bin"));
    std::filesystem::create_directory(File('N', "bin"));
    WriteFile(File('N', "bin") / "keep", {1});
    SetU16(Var::ModbusID_0, 99);
    ResetStatusTables();
    ClearLogQueue();
    LoadAllVariables();
    EXPECT_EQ(GetU16(Var::ModbusID_0), Desc(Var::ModbusID_0).defaultValue.i);
    EXPECT_TRUE(IsStatusActive(Status::ConfigFile));
    EXPECT_TRUE(Logged({File('N', "bin").string(), "Is a directory", "left as it is"}));

    EXPECT_FALSE(SaveVarClass('N'));
    EXPECT_FALSE(WriteVarMap('N'));
    // A setting of the class takes effect; only its file is not written.
    EXPECT_TRUE(VarDescriptor::SetU16(Desc(Var::ModbusID_0), 5, false, nullptr));
    EXPECT_EQ(GetU16(Var::ModbusID_0), 5);
    // The fault stays in view while other classes save.
    EXPECT_TRUE(SavePVars());
    EXPECT_TRUE(IsStatusActive(Status::ConfigFile));
    EXPECT_TRUE(std::filesystem::is_directory(File('N', "bin")));
    EXPECT_EQ(ReadFile(File('N', "bin") / "keep"), std::vector<std::uint8_t>{1});
    EXPECT_FALSE(std::filesystem::exists(File('N', "bin").string() + ".bak"));
}

// A link in place of the file is not followed, wherever it points: the settings behind it are not
// taken, it is kept as ".bak" as the link it is, and nothing is written through it.
TEST_F(VarFiles, ALinkInPlaceOfTheFileIsKeptAsBakAndNeverFollowed)
{
    LoadAllVariables();
    SetU16(Var::ModbusID_0, 99);
    ASSERT_TRUE(SaveVarClass('N'));
    const std::filesystem::path bin = File('N', "bin");
    const std::filesystem::path target = bin.parent_path().parent_path() / "elsewhere.bin";
    const auto settings = ReadFile(bin);
    std::filesystem::rename(bin, target);
    std::filesystem::create_symlink(target, bin);
    ResetStatusTables();
    ClearLogQueue();
    LoadAllVariables();
    EXPECT_EQ(GetU16(Var::ModbusID_0), Desc(Var::ModbusID_0).defaultValue.i);
    EXPECT_TRUE(IsStatusActive(Status::ConfigFile));
    EXPECT_TRUE(Logged({bin.string(), "symbolic link", "kept as NVars.bin.bak"}));
    EXPECT_EQ(std::filesystem::read_symlink(bin.string() + ".bak"), target);
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(bin)));
    EXPECT_TRUE(SaveVarClass('N'));
    EXPECT_EQ(ReadFile(target), settings);
}

// The same for a file without read permission. Root reads every file, so the loading runs in a
// child process as "nobody", which owns the config folder and may replace the file but not read it.
TEST_F(VarFiles, AnUnreadableFileIsNeverReplacedAndReadsAgainOnceMended)
{
    LoadAllVariables();
    SetU16(Var::ModbusID_0, 99);
    ASSERT_TRUE(SaveVarClass('N'));
    const auto saved = ReadFile(File('N', "bin"));
    const std::filesystem::path bin = File('N', "bin");
    const int faults = RunAsNobodyOnUnreadableFile(bin.parent_path(), bin, [&] {
        int faults = 0;
        ResetStatusTables();
        ClearLogQueue();
        LoadAllVariables();
        faults |= GetU16(Var::ModbusID_0) == 99 ? 1 : 0;
        faults |= IsStatusActive(Status::ConfigFile) ? 0 : 2;
        faults |= Logged({bin.string(), "Permission denied"}) ? 0 : 4;
        faults |= VarDescriptor::SetU16(Desc(Var::ModbusID_0), 5, false, nullptr) ? 0 : 8;
        faults |= IsStatusActive(Status::ConfigFile) ? 0 : 16;
        return faults;
    });
    if (faults < 0)
        GTEST_SKIP() << "cannot run as another user here";
    EXPECT_EQ(faults, 0) << "fault bits of the child";
    ASSERT_EQ(chmod(bin.c_str(), 0644), 0);
    EXPECT_EQ(ReadFile(bin), saved);
    EXPECT_FALSE(std::filesystem::exists(bin.string() + ".bak"));
    // Mending the permission brings the settings back at the next start.
    ResetAllVarsToDefault();
    ResetStatusTables();
    LoadAllVariables();
    EXPECT_EQ(GetU16(Var::ModbusID_0), 99);
    EXPECT_FALSE(IsStatusActive(Status::ConfigFile));
}

// A save killed before its rename leaves its temporary file beside the pair; a ".mac" is not read
// while its ".bin" has the present layout, so its damage would only show at the next change of
// layout. Both are mended when the variables load.
TEST_F(VarFiles, LoadingRemovesLeftoverTemporaryFilesAndRewritesADamagedMap)
{
    LoadAllVariables();
    SetU16(Var::ModbusID_0, 99);
    ASSERT_TRUE(SaveVarClass('N'));
    const std::filesystem::path folder = File('N', "bin").parent_path();
    const char* leftovers[] = {".NVars.bin.tmpAb12Cd", ".evars.MAC.tmpzzzzzz"};
    const char* others[] = {".NVars.bin.tmp", "NVars.bin.tmpAb12Cd", ".XVars.bin.tmpAb12Cd",
                            ".NVars.bin.tmpAb12Cd7", "notes.txt"};
    for (const char* name : leftovers)
        WriteFile(folder / name, {1, 2, 3});
    for (const char* name : others)
        WriteFile(folder / name, {1, 2, 3});
    struct Case {
        const char* name;
        std::vector<std::uint8_t> map; // empty: none
    };
    auto flipped = EncodeVarMap('N');
    flipped[8] ^= 1;
    auto foreign = EncodeVarMap('N');
    foreign[0] ^= 0x55;
    const Case cases[] = {
        {"missing", {}},
        {"ends inside an entry", std::vector<std::uint8_t>(flipped.begin(), flipped.end() - 3)},
        {"a name changed", flipped},
        {"another header", foreign},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.map.empty())
            std::filesystem::remove(File('N', "mac"));
        else
            WriteFile(File('N', "mac"), c.map);
        ResetStatusTables();
        LoadAllVariables();
        EXPECT_FALSE(IsStatusActive(Status::ConfigFile));
        EXPECT_EQ(GetU16(Var::ModbusID_0), 99);
        EXPECT_EQ(ReadFile(File('N', "mac")), EncodeVarMap('N'));
    }
    for (const char* name : leftovers) {
        EXPECT_FALSE(std::filesystem::exists(folder / name)) << name;
        EXPECT_TRUE(Logged({(folder / name).string(), "left by an interrupted save"})) << name;
    }
    for (const char* name : others)
        EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
}

// A file pair written by a build with another layout of class N: values at other offsets, one
// variable that no longer exists, one of another class, one whose size changed.
struct ForeignEntry {
    std::u16string name;
    std::uint8_t size;
    std::uint32_t offset;
};

std::vector<std::uint8_t> ForeignMap(std::uint16_t layoutId, std::uint16_t blockSize,
                                     const std::vector<ForeignEntry>& entries)
{
    ByteWriter w;
    w.WriteU16Le(layoutId);
    w.WriteU16Le(60);
    w.WriteU16Le(blockSize);
    for (const auto& e : entries) {
        w.WriteU8(static_cast<std::uint8_t>(e.name.size()));
        for (char16_t u : e.name)
            w.WriteU16Le(u);
        w.WriteU8(e.size);
        w.WriteU32Le(e.offset);
    }
    return w.Bytes();
}

TEST_F(VarFiles, AForeignLayoutIsCarriedOverByNameThroughItsMap)
{
    LoadAllVariables(); // the other classes in the present layout
    constexpr std::uint16_t FOREIGN_ID = 11586, FOREIGN_SIZE = 200;
    const std::vector<ForeignEntry> entries = {
        {u"NoSuchVariable", 2, 0},
        {u"ModbusID_0", 2, 2},
        {u"MSMode", 2, 4},        // class E, not N
        {u"ComBaudrate_0", 4, 6}, // size changed
        {u"Concentration_SIM_0", 4, 12},
        {u"DSfGNameForAG_0", 42, 16}, // text without terminator in the file
        {u"SetLocalTime", 8, 100},
    };
    ByteWriter bin;
    bin.WriteU16Le(FOREIGN_ID);
    bin.WriteU16Le(60);
    bin.WriteU16Le(FOREIGN_SIZE);
    std::vector<std::uint8_t> block(FOREIGN_SIZE, 0xEE);
    auto put = [&](std::size_t offset, const void* p, std::size_t n) {
        std::memcpy(block.data() + offset, p, n);
    };
    const std::uint16_t id = 17, mode = 1;
    const float conc = 4.25f;
    const std::int64_t time = 1234567890;
    put(2, &id, 2);
    put(4, &mode, 2);
    put(6, "\x05\x00\x00\x00", 4);
    put(12, &conc, 4);
    for (int k = 0; k < 21; ++k)
        put(16 + 2 * k, &u"abcdefghijklmnopqrstu"[k], 2);
    put(100, &time, 8);
    bin.WriteBytes(block);
    WriteFile(File('N', "bin"), bin.Bytes());
    WriteFile(File('N', "mac"), ForeignMap(FOREIGN_ID, FOREIGN_SIZE, entries));

    const std::uint16_t baudDefault = Desc(Var::ComBaudrate_0).defaultValue.i;
    const std::uint16_t modeBefore = GetU16(Var::MSMode);
    LoadAllVariables();
    EXPECT_FALSE(IsStatusActive(Status::ConfigFile));
    EXPECT_EQ(GetU16(Var::ModbusID_0), 17);
    EXPECT_EQ(GetF32(Var::Concentration_SIM_0), 4.25f);
    EXPECT_EQ(GetTime(Var::SetLocalTime), time);
    EXPECT_EQ(GetText(Var::DSfGNameForAG_0), "abcdefghijklmnopqrst");
    EXPECT_EQ(static_cast<const char16_t*>(Desc(Var::DSfGNameForAG_0).Value())[20], 0);
    EXPECT_EQ(GetU16(Var::ComBaudrate_0), baudDefault);
    EXPECT_EQ(GetU16(Var::MSMode), modeBefore);

    // Both files are now in the present layout and the next start reads them directly.
    EXPECT_EQ(ReadFile(File('N', "mac")), EncodeVarMap('N'));
    bool needsSave = true;
    ResetAllVarsToDefault();
    ASSERT_TRUE(LoadVarClass('N', needsSave));
    EXPECT_FALSE(needsSave);
    EXPECT_EQ(GetU16(Var::ModbusID_0), 17);
}

// Folders written before CpFtpPassword existed hold a 2352-byte B block in which every text
// behind its place lies 42 bytes lower; they load by name through their ".mac", and the new
// setting starts at its default.
TEST_F(VarFiles, BFilesWithoutTheFtpPasswordCarryOverAndItGetsItsDefault)
{
    constexpr std::size_t OLD_SIZE = 2352, TEXT = 42;
    SetU16(Var::GCMode, 2);
    SetText(Var::ArchivePassword, "geheim");
    SetF32(Var::SInputMin_0, 1.25f);
    const auto block = VarBlock('B');
    const auto present = EncodeVarMap('B');
    const auto passwordOffset = static_cast<std::uint32_t>(Desc(Var::CpFtpPassword).BlockOffset());
    ASSERT_GE(passwordOffset + TEXT, Desc(Var::GCMode).BlockOffset() + 2u);

    ByteReader in(present);
    in.Skip(VAR_FILE_HEADER_SIZE);
    ByteWriter records;
    std::vector<std::uint8_t> oldBlock(OLD_SIZE, 0);
    while (in.Ok() && !in.AtEnd()) {
        std::uint8_t units = in.ReadU8();
        std::u16string name = in.ReadU16Text(units);
        std::uint8_t size = in.ReadU8();
        std::uint32_t offset = in.ReadU32Le();
        if (name == u"CpFtpPassword")
            continue;
        std::uint32_t old = offset > passwordOffset ? offset - TEXT : offset;
        ASSERT_LE(old + size, OLD_SIZE);
        std::memcpy(oldBlock.data() + old, block.data() + offset, size);
        records.WriteU8(units);
        for (char16_t u : name)
            records.WriteU16Le(u);
        records.WriteU8(size);
        records.WriteU32Le(old);
    }
    ASSERT_TRUE(in.Ok());
    const auto& recordBytes = records.Bytes();
    ByteWriter header;
    header.WriteU16Le(ModbusCrc16(recordBytes.data(), recordBytes.data() + recordBytes.size()));
    header.WriteU16Le(VAR_FILE_VERSION);
    header.WriteU16Le(OLD_SIZE);
    auto bin = header.Bytes();
    bin.insert(bin.end(), oldBlock.begin(), oldBlock.end());
    auto mac = header.Bytes();
    mac.insert(mac.end(), recordBytes.begin(), recordBytes.end());
    ASSERT_NE(U16At(mac, 0), U16At(present, 0));
    WriteFile(File('B', "bin"), bin);
    WriteFile(File('B', "mac"), mac);

    ResetAllVarsToDefault();
    SetText(Var::CpFtpPassword, "");
    LoadAllVariables();
    EXPECT_EQ(GetU16(Var::GCMode), 2);
    EXPECT_EQ(GetText(Var::ArchivePassword), "geheim");
    EXPECT_EQ(GetF32(Var::SInputMin_0), 1.25f);
    EXPECT_EQ(GetText(Var::CpFtpPassword), "kw5093");
    EXPECT_EQ(ReadFile(File('B', "bin")).size(), VAR_FILE_HEADER_SIZE + 2394);
    EXPECT_EQ(ReadFile(File('B', "mac")), present);
}

// Each ".mac" entry is checked against the ".bin" as it is read; a map that fails keeps what was
// copied before.
TEST_F(VarFiles, MapEntriesAreCheckedOneByOneAndABrokenMapKeepsWhatWasCopied)
{
    constexpr std::uint16_t FOREIGN_ID = 4242, FOREIGN_SIZE = 8;
    const std::vector<std::uint8_t> block = {17, 0, 33, 0, 0, 0, 55, 0};
    ByteWriter bin;
    bin.WriteU16Le(FOREIGN_ID);
    bin.WriteU16Le(60);
    bin.WriteU16Le(FOREIGN_SIZE);
    bin.WriteBytes(block);
    auto map = ForeignMap(FOREIGN_ID, FOREIGN_SIZE,
                          {{u"ModbusID_0", 2, 0}, {u"ModbusID_1", 2, 2}, {u"ModbusID_2", 2, 4}});
    struct Case {
        const char* name;
        std::vector<std::uint8_t> map;
        bool firstCopied;
        bool loads = false;
    };
    auto mismatching = map;
    mismatching[0] ^= 1;
    auto beyondBin =
        ForeignMap(FOREIGN_ID, FOREIGN_SIZE, {{u"ModbusID_0", 2, 0}, {u"ModbusID_1", 2, 7}});
    auto atTheEnd =
        ForeignMap(FOREIGN_ID, FOREIGN_SIZE, {{u"ModbusID_0", 2, 0}, {u"ModbusID_1", 2, 6}});
    const Case cases[] = {
        {"ends inside an entry", std::vector<std::uint8_t>(map.begin(), map.end() - 3), true},
        {"header differs from the .bin", mismatching, false},
        {"offset beyond the .bin", beyondBin, true},
        {"shorter than a header", {1, 2}, false},
        {"last entry ends exactly at the block's end", atTheEnd, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetAllVarsToDefault();
        WriteFile(File('N', "bin"), bin.Bytes());
        WriteFile(File('N', "mac"), c.map);
        bool needsSave = false;
        EXPECT_EQ(LoadVarClass('N', needsSave), c.loads);
        EXPECT_TRUE(needsSave);
        EXPECT_EQ(GetU16(Var::ModbusID_0) == 17, c.firstCopied);
        if (c.loads) {
            EXPECT_EQ(GetU16(Var::ModbusID_1), 55);
        }
    }
}

} // namespace
