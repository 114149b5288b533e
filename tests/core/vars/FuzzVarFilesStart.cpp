// At every start the variable files are read from the SD card, whatever they hold. One class's
// ".bin"/".mac" pair is the input, the other classes lie there as the present layout wrote them;
// whatever the pair holds, the start must not crash and the class either loads whole or runs on
// its defaults and says why:
// - a ".bin" of the present layout and length loads: every value is the file's (texts ended at
//   their 21st unit), and status code 1 stays clear;
// - a ".bin" that is missing, shorter than its header or not 6 + its stated block size does not:
//   the class keeps its defaults, status code 1 is raised, a line of the "Vars" channel names the
//   file, and the file (with its ".mac") is kept as ".bak" byte for byte;
// - any other that does not load likewise raises the status, names the file and keeps it;
// - afterwards the class's files are those of the present layout: a ".bin" read directly stays
//   as it was, any other holds the live values.
// Input: a byte choosing the class (B, E, N, P, Z: the byte % 5) and which files are there
// (the byte / 5 % 4: 0 both, 1 no ".mac", 2 no ".bin", 3 neither), a u16 (little-endian) length of
// the ".bin" image, the ".bin" image, then the ".mac" image.
#include "core/log/DiagnosticLog.h"
#include "core/status/StatusCodes.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarFiles.h"
#include "platform/files/DevicePath.h"
#include "tests/core/vars/VarFileImage.h"
#include "tests/support/fuzz/FuzzTempFolder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr char CLASSES[] = "BENPZ";

std::optional<Bytes> ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

std::filesystem::path File(char cls, const char* extension, const char* suffix = "")
{
    std::filesystem::path path = DevicePath::MapOrEmpty(VarFileDevicePath(cls, extension));
    path += suffix;
    return path;
}

Bytes Block(char cls)
{
    const auto block = VarBlock(cls);
    return {block.begin(), block.end()};
}

// The device folder with the files of every class in the present layout, and the blocks the
// variables have before a start.
struct Surroundings {
    Surroundings()
    {
        DevicePath::SetRoot(folder.Path());
        LoadAllVariables();
        for (std::size_t i = 0; i < std::size(CLASSES) - 1; ++i) {
            present[i] = {*ReadFile(File(CLASSES[i], "bin")), *ReadFile(File(CLASSES[i], "mac"))};
            before[i] = Block(CLASSES[i]);
        }
    }
    FuzzTempFolder folder{"varstart", FuzzTempFolder::Place::Memory};
    std::array<std::array<Bytes, 2>, 5> present;
    std::array<Bytes, 5> before;
};

// The block a ".bin" of the present layout gives: its bytes, every text ended at its 21st unit.
Bytes LoadedBlock(char cls, const Bytes& bin)
{
    Bytes block(bin.begin() + VAR_FILE_HEADER_SIZE, bin.end());
    for (const VarDescriptor& var : GetVarList())
        if (var.classLetter == cls && (var.typeLetter == 'S' || var.typeLetter == 'C')) {
            const std::size_t end = static_cast<std::size_t>(var.BlockOffset()) + VAR_TEXT_STORAGE;
            block[end - 2] = block[end - 1] = 0;
        }
    return block;
}

bool Logged(const std::filesystem::path& file)
{
    const std::vector<LogEntry> lines = LogSnapshot();
    return std::any_of(lines.begin(), lines.end(), [&](const LogEntry& e) {
        return std::string(LogChannelName(e.channel)) == "Vars" &&
               e.text.find(file.string()) != std::string::npos;
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Surroundings s;
    if (size < 3)
        return 0;
    const std::size_t slot = data[0] % 5;
    const char cls = CLASSES[slot];
    const bool hasBin = (data[0] / 5 % 4 & 2) == 0;
    const bool hasMac = (data[0] / 5 % 4 & 1) == 0;
    const std::size_t binLength = std::min<std::size_t>(data[1] | data[2] << 8, size - 3);
    const Bytes bin(data + 3, data + 3 + binLength);
    const Bytes mac(data + 3 + binLength, data + size);

    std::error_code ec;
    std::filesystem::remove_all(File(cls, "bin").parent_path(), ec);
    std::filesystem::create_directories(File(cls, "bin").parent_path(), ec);
    for (std::size_t i = 0; i < 5; ++i) {
        if (i != slot || hasBin)
            WriteFile(File(CLASSES[i], "bin"), i == slot ? bin : s.present[i][0]);
        if (i != slot || hasMac)
            WriteFile(File(CLASSES[i], "mac"), i == slot ? mac : s.present[i][1]);
        const auto block = VarBlock(CLASSES[i]);
        std::memcpy(block.data(), s.before[i].data(), block.size());
    }
    ClearLogQueue();

    LoadAllVariables();

    const bool loaded = !IsStatusActive(Status::ConfigFile);
    const Bytes live = Block(cls);
    const Bytes& presentBin = s.present[slot][0];
    const bool presentHeader =
        hasBin && bin.size() >= VAR_FILE_HEADER_SIZE &&
        std::equal(bin.begin(), bin.begin() + VAR_FILE_HEADER_SIZE, presentBin.begin());
    const bool wrongLength =
        !hasBin || bin.size() < VAR_FILE_HEADER_SIZE ||
        bin.size() != VAR_FILE_HEADER_SIZE + (bin[4] | static_cast<std::size_t>(bin[5]) << 8);
    const bool direct = presentHeader && !wrongLength;
    if (direct) {
        if (!loaded || live != LoadedBlock(cls, bin))
            __builtin_trap();
    } else if (wrongLength && (loaded || live != s.before[slot])) {
        __builtin_trap();
    }
    if (!loaded) {
        if (!Logged(File(cls, "bin")))
            __builtin_trap();
        if (hasBin && ReadFile(File(cls, "bin", ".bak")) != bin)
            __builtin_trap();
        if (hasBin && hasMac && ReadFile(File(cls, "mac", ".bak")) != mac)
            __builtin_trap();
    }
    // A file read directly stays as it is; any other is written again from the live values.
    if (ReadFile(File(cls, "bin")) != (direct ? bin : PresentVarFileImage(cls, live)) ||
        ReadFile(File(cls, "mac")) != EncodeVarMap(cls))
        __builtin_trap();
    return 0;
}
