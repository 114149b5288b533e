/*
 * Keeps variable blocks in files: a ".bin" holds a header and the raw block, a ".mac" the name,
 * size and offset of the variables in it. Loading compares the header with the present layout; on
 * a match the block is copied whole, otherwise the values are moved one by one with the help of
 * the ".mac". Saving copies the block under CDataLock and writes that copy under the file-save
 * lock, where generation numbers keep an older copy from replacing a newer one. Loading has to
 * come before the first save, which would otherwise replace the file with whatever the block holds
 * then.
 */
#include "core/VarFiles.h"

#include "core/ByteReader.h"
#include "core/ByteWriter.h"
#include "core/CDataLock.h"
#include "core/Checksums.h"
#include "core/DiagnosticLog.h"
#include "core/StatusCodes.h"
#include "core/TextCodec.h"
#include "core/VarBlockChecksums.h"
#include "core/VarDescriptor.h"
#include "core/VarLinks.h"
#include "platform/DevicePath.h"
#include "platform/File.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

// The blocks are written to and read from the files as they lie in memory; the file format is
// little-endian.
static_assert(std::endian::native == std::endian::little);

namespace {

// The position of a letter is its slot in the per-class arrays, so FILE_CLASS_COUNT must equal the
// number of letters.
constexpr char FILE_CLASSES[] = "BENPZ";
constexpr std::size_t FILE_CLASS_COUNT = 5;
// The largest ".mac" accepted: 3300 records of the longest possible name.
constexpr std::uint64_t MAX_MAP_BYTES = 4u * 1024 * 1024;
// Layout ids of foreign layouts that files on an SD card may carry; ours must differ from them.
constexpr std::uint16_t FOREIGN_LAYOUT_IDS[] = {20977, 11586, 2254, 38379};
constexpr auto SAVE_PAUSE = std::chrono::milliseconds(50);

int ClassSlot(char classLetter)
{
    // strchr also finds the terminator, so '\0' is ruled out first; it would give slot 5, one past
    // the arrays. 'N' gives 2, an unlisted letter -1.
    const char* p = classLetter != '\0' ? std::strchr(FILE_CLASSES, classLetter) : nullptr;
    return p != nullptr ? static_cast<int>(p - FILE_CLASSES) : -1;
}

int VarsChannel()
{
    static const int channel = LogChannel("Vars");
    return channel;
}

// Around every write of a ".bin" file. A leaf lock.
std::mutex& FileSaveLock()
{
    static std::mutex lock;
    return lock;
}

// Per class: the generation of the newest block copy (under CDataLock) and of the newest copy
// written (under the file-save lock), so that an older copy never overwrites a newer file.
struct SaveState {
    std::uint64_t copied = 0;
    std::uint64_t written = 0;
    // Result of the newest write; a save that finds its copy outdated returns this instead of
    // writing.
    bool lastOk = true;
};
std::array<SaveState, FILE_CLASS_COUNT> s_saveState;
// Whether the last write of a class failed; status code 1 stays raised while any did.
std::array<std::atomic<bool>, FILE_CLASS_COUNT> s_writeFailed{};

// A record is a length byte, the UTF-16 units, a size byte and a 32-bit offset: "AB" with 4 bytes
// at offset 8 gives 02 41 00 42 00 04 08 00 00 00. MigrateByName reads the same order, so the two
// must change together.
void AppendMapRecords(char classLetter, ByteWriter& out)
{
    for (const VarDescriptor& var : GetVarList()) {
        if (var.classLetter != classLetter || var.BlockOffset() < 0)
            continue;
        const std::u16string name = Utf8ToUtf16(var.name);
        // The length has to fit its one byte, so a longer name is cut.
        const std::size_t units = std::min<std::size_t>(name.size(), 255);
        out.WriteU8(static_cast<std::uint8_t>(units));
        for (std::size_t i = 0; i < units; ++i)
            out.WriteU16Le(name[i]);
        out.WriteU8(static_cast<std::uint8_t>(var.StorageSize()));
        out.WriteU32Le(static_cast<std::uint32_t>(var.BlockOffset()));
    }
}

// The id is a CRC over the map records, so a changed name, size, offset or order normally yields
// another id and sends existing files through the migration.
std::uint16_t ComputeLayoutId(char classLetter)
{
    ByteWriter records;
    AppendMapRecords(classLetter, records);
    const auto& bytes = records.Bytes();
    if (bytes.empty())
        return 0;
    std::uint16_t id = ModbusCrc16(bytes.data(), bytes.data() + bytes.size());
    // 0 is left to classes without records, and foreign ids are stepped over: a CRC of 0 becomes
    // 1, 2254 becomes 2255.
    while (id == 0 || std::find(std::begin(FOREIGN_LAYOUT_IDS), std::end(FOREIGN_LAYOUT_IDS), id) !=
                          std::end(FOREIGN_LAYOUT_IDS))
        ++id;
    return id;
}

std::uint16_t LayoutId(int slot)
{
    // Computed once, on the first call, for all classes; the variable list must be complete by
    // then.
    static const std::array<std::uint16_t, FILE_CLASS_COUNT> ids = [] {
        std::array<std::uint16_t, FILE_CLASS_COUNT> a{};
        for (std::size_t i = 0; i < FILE_CLASS_COUNT; ++i)
            a[i] = ComputeLayoutId(FILE_CLASSES[i]);
        return a;
    }();
    return ids[static_cast<std::size_t>(slot)];
}

void WriteHeader(const VarFileHeader& h, ByteWriter& out)
{
    out.WriteU16Le(h.layoutId);
    out.WriteU16Le(h.version);
    out.WriteU16Le(h.blockSize);
}

// Does not check for a short input; the caller asks in.Ok() afterwards.
VarFileHeader ReadHeader(ByteReader& in)
{
    VarFileHeader h;
    h.layoutId = in.ReadU16Le();
    h.version = in.ReadU16Le();
    h.blockSize = in.ReadU16Le();
    return h;
}

// A damaged file may leave a text without terminator; its 21st unit is always 0.
void TerminateTexts(char classLetter, std::span<unsigned char> block)
{
    for (const VarDescriptor& var : GetVarList()) {
        if (var.classLetter != classLetter || (var.typeLetter != 'S' && var.typeLetter != 'C'))
            continue;
        // For a text at offset 100 with 21 units of two bytes, end is 142 and bytes 140 and 141
        // are cleared.
        const std::size_t end = static_cast<std::size_t>(var.BlockOffset()) + VAR_TEXT_STORAGE;
        if (end <= block.size()) {
            block[end - 2] = 0;
            block[end - 1] = 0;
        }
    }
}

// Looks up each record's name in the present list and copies the value from its old offset to its
// new one. Variables without a usable record keep what the block held. On false, values copied
// before the bad record stay in the block.
bool MigrateByName(char classLetter, std::span<const std::uint8_t> bin,
                   std::span<const std::uint8_t> map, const VarFileHeader& binHeader,
                   std::span<unsigned char> block)
{
    ByteReader in(map);
    // The offsets only fit the ".bin" written with the same layout, so the two headers must agree.
    if (!(ReadHeader(in) == binHeader) || !in.Ok())
        return false;
    std::u16string name;
    while (!in.AtEnd()) {
        const std::uint8_t units = in.ReadU8();
        name.resize(units);
        for (auto& u : name)
            u = static_cast<char16_t>(in.ReadU16Le());
        const std::uint8_t size = in.ReadU8();
        const std::uint64_t offset = in.ReadU32Le();
        if (!in.Ok())
            return false;
        const VarDescriptor* var = FindVarByName(Utf16ToUtf8(name));
        // A value whose size has changed cannot be taken over as raw bytes; it is skipped, as are
        // names that are gone or now belong to another class.
        if (var == nullptr || var->classLetter != classLetter || var->StorageSize() != size ||
            var->BlockOffset() < 0)
            continue;
        // Summed in 64 bits, so a damaged 32-bit offset cannot wrap round and pass the range check
        // below.
        const std::uint64_t from = VAR_FILE_HEADER_SIZE + offset;
        if (from + size > bin.size())
            return false;
        const auto to = static_cast<std::size_t>(var->BlockOffset());
        if (to + size > block.size())
            continue;
        std::memcpy(block.data() + to, bin.data() + from, size);
    }
    return true;
}

bool ReadDeviceFile(const std::string& devicePath, std::vector<std::uint8_t>& bytes,
                    std::uint64_t maxBytes)
{
    std::filesystem::path path;
    if (!DevicePath::Map(devicePath, path))
        return false;
    std::string error;
    if (!ReadWholeFile(path, bytes, &error, maxBytes)) {
        LogPrintf(VarsChannel(), "%s", error.c_str());
        return false;
    }
    return true;
}

bool WriteDeviceFile(const std::string& devicePath, std::span<const std::uint8_t> bytes)
{
    std::filesystem::path path;
    if (!DevicePath::Map(devicePath, path)) {
        LogPrintf(VarsChannel(), "write \"%s\": path refused", devicePath.c_str());
        return false;
    }
    std::error_code ec;
    // An error here is not looked at: without the directory the write below fails and is logged.
    std::filesystem::create_directories(path.parent_path(), ec);
    std::string error;
    if (!WriteFileAtomic(path, bytes, &error)) {
        LogPrintf(VarsChannel(), "%s", error.c_str());
        return false;
    }
    return true;
}

// Looks at all classes, so a good save of P does not clear the code while the last write of B has
// failed.
void ReportConfigStatus()
{
    const bool anyFailed = std::any_of(s_writeFailed.begin(), s_writeFailed.end(),
                                       [](const std::atomic<bool>& f) { return f.load(); });
    SetStatus(Status::ConfigFile, anyFailed, -1);
}

} // namespace

bool GetVarFileHeader(char classLetter, VarFileHeader& header)
{
    const int slot = ClassSlot(classLetter);
    if (slot < 0)
        return false;
    header.layoutId = LayoutId(slot);
    header.version = VAR_FILE_VERSION;
    // The field has 16 bits, so a block may have at most 65535 bytes.
    header.blockSize = static_cast<std::uint16_t>(VarBlock(classLetter).size());
    return true;
}

// 'E' and "bin" give \SDCard\config\EVars.bin.
std::string VarFileDevicePath(char classLetter, const char* extension)
{
    return std::string("\\SDCard\\config\\") + classLetter + "Vars." + extension;
}

// Empty only for an unknown class; a known one without variables still yields the header.
std::vector<std::uint8_t> EncodeVarMap(char classLetter)
{
    VarFileHeader header;
    if (!GetVarFileHeader(classLetter, header))
        return {};
    ByteWriter out;
    WriteHeader(header, out);
    AppendMapRecords(classLetter, out);
    return out.Bytes();
}

bool SaveVarClass(char classLetter)
{
    VarFileHeader header;
    if (!GetVarFileHeader(classLetter, header))
        return false;
    const int slot = ClassSlot(classLetter);
    SaveState& state = s_saveState[static_cast<std::size_t>(slot)];
    const auto block = VarBlock(classLetter);
    std::vector<std::uint8_t> bytes(VAR_FILE_HEADER_SIZE + block.size());
    {
        ByteWriter head;
        WriteHeader(header, head);
        std::memcpy(bytes.data(), head.Bytes().data(), VAR_FILE_HEADER_SIZE);
    }
    std::uint64_t generation;
    {
        // The number is drawn under the same lock as the copy, so a higher generation means a
        // later copy. The lock is released before the slow file write.
        CDataLock lock;
        std::memcpy(bytes.data() + VAR_FILE_HEADER_SIZE, block.data(), block.size());
        generation = ++state.copied;
    }
    std::scoped_lock save(FileSaveLock());
    // A copy taken later has reached the file already, and it holds everything this one does.
    if (generation < state.written)
        return state.lastOk;
    const bool ok = WriteDeviceFile(VarFileDevicePath(classLetter, "bin"), bytes);
    // Set after a failed write too: an older copy is then not tried in its place, and its caller
    // gets this failure.
    state.written = generation;
    state.lastOk = ok;
    s_writeFailed[static_cast<std::size_t>(slot)] = !ok;
    // Runs with the file-save lock still held, so a link must not save a class from within this
    // call.
    if (ok && classLetter == 'E')
        TheIoBoardParamLink().CanIoRequestParameter(IO_PARAM_E_BLOCK_CRC);
    else if (ok && classLetter == 'B')
        TheIoBoardParamLink().CanIoRequestParameter(IO_PARAM_B_BLOCK_CRC);
    return ok;
}

// The map depends on the layout and not on the values, so ordinary saves leave it alone;
// LoadAllVariables writes it.
bool WriteVarMap(char classLetter)
{
    const std::vector<std::uint8_t> bytes = EncodeVarMap(classLetter);
    if (bytes.empty())
        return false;
    return WriteDeviceFile(VarFileDevicePath(classLetter, "mac"), bytes);
}

// Works on the caller's block alone and reads the map only when the headers differ. False after a
// failed migration can leave the block partly filled.
bool DecodeVarClass(char classLetter, std::span<const std::uint8_t> bin,
                    const VarMapReader& readMap, std::span<unsigned char> block, bool& needsSave)
{
    needsSave = false;
    VarFileHeader present;
    if (!GetVarFileHeader(classLetter, present) || block.size() != present.blockSize)
        return false;
    ByteReader in(bin);
    const VarFileHeader header = ReadHeader(in);
    // The length must match the file's own header, not the present layout: a blockSize of 200
    // needs exactly 200 bytes after the header.
    if (!in.Ok() || bin.size() != VAR_FILE_HEADER_SIZE + header.blockSize)
        return false;
    bool ok;
    if (header == present) {
        std::memcpy(block.data(), bin.data() + VAR_FILE_HEADER_SIZE, block.size());
        ok = true;
    } else {
        // Set before the migration is tried, as the file is outdated whether or not it succeeds.
        needsSave = true;
        std::vector<std::uint8_t> map;
        ok = readMap && readMap(map) && MigrateByName(classLetter, bin, map, header, block);
    }
    TerminateTexts(classLetter, block);
    return ok;
}

bool LoadVarClass(char classLetter, bool& needsSave)
{
    needsSave = false;
    const auto block = VarBlock(classLetter);
    if (ClassSlot(classLetter) < 0 || block.empty())
        return false;
    std::vector<std::uint8_t> bin;
    // The limit is the largest file that a 16-bit blockSize can describe.
    if (!ReadDeviceFile(VarFileDevicePath(classLetter, "bin"), bin, VAR_FILE_HEADER_SIZE + 0xFFFF))
        return false;
    // Decoding starts from the current values, so variables that the file lacks keep them.
    std::vector<unsigned char> copy(block.size());
    {
        CDataLock lock;
        std::memcpy(copy.data(), block.data(), block.size());
    }
    const VarMapReader readMap = [classLetter](std::vector<std::uint8_t>& bytes) {
        return ReadDeviceFile(VarFileDevicePath(classLetter, "mac"), bytes, MAX_MAP_BYTES);
    };
    const bool ok = DecodeVarClass(classLetter, bin, readMap, copy, needsSave);
    // Copied back even when decoding failed, to keep the values already carried over. Nothing else
    // may change the class while it loads, since the whole block is replaced.
    CDataLock lock;
    std::memcpy(block.data(), copy.data(), block.size());
    return ok;
}

void LoadAllVariables()
{
    // Defaults come first, because loading only replaces what the files supply.
    for (const VarDescriptor& var : GetVarList())
        var.ResetToDefault();
    bool anyFailed = false;
    for (const char* c = VAR_FILE_CLASSES; *c != '\0'; ++c) {
        bool needsSave = false;
        const bool ok = LoadVarClass(*c, needsSave);
        if (!ok) {
            anyFailed = true;
            LogPrintf(VarsChannel(), "%cVars: not loaded; defaults where nothing was read", *c);
        } else if (needsSave) {
            LogPrintf(VarsChannel(), "%cVars: carried over from another layout", *c);
        }
        if (!ok || needsSave) {
            // Both files are written before the results are combined, so a failed ".bin" does not
            // keep the ".mac" from being written. The next start then finds the present layout.
            const bool saved = SaveVarClass(*c);
            const bool mapped = WriteVarMap(*c);
            anyFailed = anyFailed || !saved || !mapped;
        }
    }
    // A class that failed to load raises the code even if its files were rewritten just now.
    SetStatus(Status::ConfigFile, anyFailed, -1);
}

bool SaveVarClassReported(char classLetter)
{
    const bool ok = SaveVarClass(classLetter);
    // An unknown class never reaches s_writeFailed, so a failure is raised directly.
    if (!ok)
        SetStatus(Status::ConfigFile, true, -1);
    else
        ReportConfigStatus();
    return ok;
}

bool SavePVars()
{
    return SaveVarClassReported('P');
}

namespace {

// The board gets the new checksum before the save, because a successful SaveVarClass asks for it
// back. The pause holds up the calling thread, after a failed save as well.
bool SaveCheckedBlock(char classLetter, std::uint8_t parameter)
{
    const std::uint16_t checksum = ComputeBlockChecksum(classLetter);
    SetBlockChecksum(classLetter, checksum);
    TheIoBoardParamLink().CanIoWriteParameter(parameter, checksum);
    const bool ok = SaveVarClassReported(classLetter);
    std::this_thread::sleep_for(SAVE_PAUSE);
    return ok;
}

// Neither writes to the board nor saves a file. Our checksum is renewed before the request, so it
// is current when the answer arrives.
void RequestBlockCheck(char classLetter, std::uint8_t parameter)
{
    SetBlockChecksum(classLetter, ComputeBlockChecksum(classLetter));
    TheIoBoardParamLink().CanIoRequestParameter(parameter);
}

} // namespace

bool SaveEVars()
{
    return SaveCheckedBlock('E', IO_PARAM_E_BLOCK_CRC);
}

bool SaveBVars()
{
    return SaveCheckedBlock('B', IO_PARAM_B_BLOCK_CRC);
}

void RequestEBlockCheck()
{
    RequestBlockCheck('E', IO_PARAM_E_BLOCK_CRC);
}

void RequestBBlockCheck()
{
    RequestBlockCheck('B', IO_PARAM_B_BLOCK_CRC);
}
