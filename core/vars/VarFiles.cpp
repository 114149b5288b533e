#include "core/vars/VarFiles.h"

#include "core/ByteReader.h"
#include "core/ByteWriter.h"
#include "core/CDataLock.h"
#include "core/Checksums.h"
#include "core/links/VarLinks.h"
#include "core/log/DiagnosticLog.h"
#include "core/status/StatusCodes.h"
#include "core/text/TextCodec.h"
#include "core/vars/VarBlockChecksums.h"
#include "core/vars/VarDescriptor.h"
#include "platform/files/DevicePath.h"
#include "platform/files/File.h"
#include "platform/files/FileStore.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// The blocks are written to and read from the files as they lie in memory; the file format is
// little-endian.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr char FILE_CLASSES[] = "BENPZ";
constexpr std::size_t FILE_CLASS_COUNT = 5;
// The largest ".mac" accepted: every record with the longest possible name, with room to spare.
constexpr std::uint64_t MAX_MAP_BYTES = 4u * 1024 * 1024;
// Layout ids of foreign layouts that files on an SD card may carry; ours must differ from them.
constexpr std::uint16_t FOREIGN_LAYOUT_IDS[] = {20977, 11586, 2254, 38379};
constexpr auto SAVE_PAUSE = std::chrono::milliseconds(50);
// The largest ".bin" a header can describe.
constexpr std::uint64_t MAX_BIN_BYTES = VAR_FILE_HEADER_SIZE + 0xFFFF;

// "<X>Vars.bin" or "<X>Vars.mac".
std::string VarFileName(char classLetter, const char* extension)
{
    return std::string(1, classLetter) + "Vars." + extension;
}

int ClassSlot(char classLetter)
{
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
    bool lastOk = true;
};
std::array<SaveState, FILE_CLASS_COUNT> g_saveState;
// Whether the last write of a class failed; status code 1 stays raised while any did.
std::array<std::atomic<bool>, FILE_CLASS_COUNT> g_writeFailed{};
// A class whose file exists but could not be read at start-up: its files are never written during
// this run, so that the settings in them come back once the file can be read again.
std::array<std::atomic<bool>, FILE_CLASS_COUNT> g_held{};

void AppendMapRecords(char classLetter, ByteWriter& out)
{
    for (const VarDescriptor& var : GetVarList()) {
        if (var.classLetter != classLetter || var.BlockOffset() < 0)
            continue;
        const std::u16string name = Utf8ToUtf16(var.name);
        const std::size_t units = std::min<std::size_t>(name.size(), 255);
        out.WriteU8(static_cast<std::uint8_t>(units));
        for (std::size_t i = 0; i < units; ++i)
            out.WriteU16Le(name[i]);
        out.WriteU8(static_cast<std::uint8_t>(var.StorageSize()));
        out.WriteU32Le(static_cast<std::uint32_t>(var.BlockOffset()));
    }
}

std::uint16_t ComputeLayoutId(char classLetter)
{
    ByteWriter records;
    AppendMapRecords(classLetter, records);
    const auto& bytes = records.Bytes();
    if (bytes.empty())
        return 0;
    std::uint16_t id = ModbusCrc16(bytes.data(), bytes.data() + bytes.size());
    while (id == 0 || std::find(std::begin(FOREIGN_LAYOUT_IDS), std::end(FOREIGN_LAYOUT_IDS), id) !=
                          std::end(FOREIGN_LAYOUT_IDS))
        ++id;
    return id;
}

std::uint16_t LayoutId(int slot)
{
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
        const std::size_t end = static_cast<std::size_t>(var.BlockOffset()) + VAR_TEXT_STORAGE;
        if (end <= block.size()) {
            block[end - 2] = 0;
            block[end - 1] = 0;
        }
    }
}

void SetReason(std::string* reason, std::string text)
{
    if (reason != nullptr)
        *reason = std::move(text);
}

bool MigrateByName(char classLetter, std::span<const std::uint8_t> bin,
                   std::span<const std::uint8_t> map, const VarFileHeader& binHeader,
                   std::span<unsigned char> block, std::string* reason)
{
    ByteReader in(map);
    if (!(ReadHeader(in) == binHeader) || !in.Ok()) {
        SetReason(reason, "its \".mac\" has another header");
        return false;
    }
    std::u16string name;
    while (!in.AtEnd()) {
        const std::uint8_t units = in.ReadU8();
        name.resize(units);
        for (auto& u : name)
            u = static_cast<char16_t>(in.ReadU16Le());
        const std::uint8_t size = in.ReadU8();
        const std::uint64_t offset = in.ReadU32Le();
        if (!in.Ok()) {
            SetReason(reason, "its \".mac\" ends inside an entry");
            return false;
        }
        const std::string utf8 = Utf16ToUtf8(name);
        const VarDescriptor* var = FindVarByName(utf8);
        if (var == nullptr || var->classLetter != classLetter || var->StorageSize() != size ||
            var->BlockOffset() < 0)
            continue;
        const std::uint64_t from = VAR_FILE_HEADER_SIZE + offset;
        if (from + size > bin.size()) {
            SetReason(reason, "\".mac\" entry " + utf8 + " lies beyond the block");
            return false;
        }
        const auto to = static_cast<std::size_t>(var->BlockOffset());
        if (to + size > block.size())
            continue;
        std::memcpy(block.data() + to, bin.data() + from, size);
    }
    return true;
}

enum class FileRead { Ok, Missing, TooLarge, Link, Failed };

// Reads a whole file of the config folder. Missing: nothing is there. TooLarge: longer than
// maxBytes (error says how long; nothing read). Link: a symbolic link, which is never followed
// (nothing read). Failed: it is there but could not be read (error names the operation, the file
// and the cause).
FileRead ReadConfigFile(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes,
                        std::uint64_t maxBytes, std::string& error)
{
    std::error_code ec;
    const std::filesystem::file_status status = PathStatus(path, ec);
    if (status.type() == std::filesystem::file_type::not_found)
        return FileRead::Missing;
    if (ec) {
        error = "stat \"" + path.string() + "\": " + ec.message();
        return FileRead::Failed;
    }
    if (status.type() == std::filesystem::file_type::symlink) {
        error = "a symbolic link, not followed";
        return FileRead::Link;
    }
    File file;
    std::uint64_t size = 0;
    if (!file.Open(path, File::Mode::Read) || !file.Size(size)) {
        error = file.LastError();
        return FileRead::Failed;
    }
    if (size > maxBytes) {
        error = "length " + std::to_string(size) + ", more than " + std::to_string(maxBytes);
        return FileRead::TooLarge;
    }
    bytes.resize(static_cast<std::size_t>(size));
    if (!file.ReadAt(0, bytes)) {
        error = file.LastError();
        return FileRead::Failed;
    }
    return FileRead::Ok;
}

// A ".bin" holding a password or the code word is readable by the program's user alone; the
// ".mac" holds only names. The classes holding secrets are found once: the P block is saved every
// second.
FileAccess BlockFileAccess(char classLetter)
{
    static const std::string secretClasses = [] {
        std::string classes;
        for (const VarDescriptor& var : GetVarList()) {
            if (var.IsSecret() && classes.find(var.classLetter) == std::string::npos)
                classes += var.classLetter;
        }
        return classes;
    }();
    return secretClasses.find(classLetter) != std::string::npos ? FileAccess::OwnerOnly
                                                                : FileAccess::Shared;
}

bool WriteDeviceFile(const std::string& devicePath, std::span<const std::uint8_t> bytes,
                     FileAccess access = FileAccess::Shared)
{
    std::filesystem::path path;
    if (!DevicePath::Map(devicePath, path)) {
        LogPrintf(VarsChannel(), "write \"%s\": path refused", devicePath.c_str());
        return false;
    }
    std::error_code ec;
    (void)CreateFolders(path.parent_path(), ec);
    std::string error;
    if (!WriteFileAtomic(path, bytes, &error, access)) {
        LogPrintf(VarsChannel(), "%s", error.c_str());
        return false;
    }
    return true;
}

void ReportConfigStatus()
{
    const bool anyFailed = std::any_of(g_writeFailed.begin(), g_writeFailed.end(),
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
    header.blockSize = static_cast<std::uint16_t>(VarBlock(classLetter).size());
    return true;
}

std::string VarFileDevicePath(char classLetter, const char* extension)
{
    return "\\SDCard\\config\\" + VarFileName(classLetter, extension);
}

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

std::mutex& VarFileSaveLock()
{
    return FileSaveLock();
}

bool SaveVarClass(char classLetter)
{
    VarFileHeader header;
    if (!GetVarFileHeader(classLetter, header))
        return false;
    const int slot = ClassSlot(classLetter);
    if (g_held[static_cast<std::size_t>(slot)])
        return false;
    SaveState& state = g_saveState[static_cast<std::size_t>(slot)];
    const auto block = VarBlock(classLetter);
    std::vector<std::uint8_t> bytes(VAR_FILE_HEADER_SIZE + block.size());
    {
        ByteWriter head;
        WriteHeader(header, head);
        std::memcpy(bytes.data(), head.Bytes().data(), VAR_FILE_HEADER_SIZE);
    }
    std::uint64_t generation;
    {
        CDataLock lock;
        std::memcpy(bytes.data() + VAR_FILE_HEADER_SIZE, block.data(), block.size());
        generation = ++state.copied;
    }
    std::scoped_lock save(FileSaveLock());
    // A copy taken later has reached the file already, and it holds everything this one does.
    if (generation < state.written)
        return state.lastOk;
    const bool ok =
        WriteDeviceFile(VarFileDevicePath(classLetter, "bin"), bytes, BlockFileAccess(classLetter));
    state.written = generation;
    state.lastOk = ok;
    g_writeFailed[static_cast<std::size_t>(slot)] = !ok;
    if (ok && classLetter == 'E')
        TheIoBoardParamLink().CanIoRequestParameter(IO_PARAM_E_BLOCK_CRC);
    else if (ok && classLetter == 'B')
        TheIoBoardParamLink().CanIoRequestParameter(IO_PARAM_B_BLOCK_CRC);
    return ok;
}

bool VarClassWriteFailed(char classLetter)
{
    const int slot = ClassSlot(classLetter);
    return slot >= 0 && g_writeFailed[static_cast<std::size_t>(slot)];
}

bool WriteVarMap(char classLetter)
{
    const std::vector<std::uint8_t> bytes = EncodeVarMap(classLetter);
    if (bytes.empty() || g_held[static_cast<std::size_t>(ClassSlot(classLetter))])
        return false;
    return WriteDeviceFile(VarFileDevicePath(classLetter, "mac"), bytes);
}

bool DecodeVarClass(char classLetter, std::span<const std::uint8_t> bin,
                    const VarMapReader& readMap, std::span<unsigned char> block, bool& needsSave,
                    std::string* reason)
{
    needsSave = false;
    VarFileHeader present;
    if (!GetVarFileHeader(classLetter, present) || block.size() != present.blockSize) {
        SetReason(reason, "no variable file of this class");
        return false;
    }
    ByteReader in(bin);
    const VarFileHeader header = ReadHeader(in);
    if (!in.Ok()) {
        SetReason(reason, "length " + std::to_string(bin.size()) + ", shorter than its header");
        return false;
    }
    if (bin.size() != VAR_FILE_HEADER_SIZE + header.blockSize) {
        SetReason(reason, "length " + std::to_string(bin.size()) + ", not 6 + its block size " +
                              std::to_string(header.blockSize));
        return false;
    }
    bool ok;
    if (header == present) {
        std::memcpy(block.data(), bin.data() + VAR_FILE_HEADER_SIZE, block.size());
        ok = true;
    } else {
        needsSave = true;
        std::vector<std::uint8_t> map;
        ok = readMap && readMap(map);
        if (!ok)
            SetReason(reason, "layout " + std::to_string(header.layoutId) + " version " +
                                  std::to_string(header.version) +
                                  " is not the present one and it has no \".mac\"");
        else
            ok = MigrateByName(classLetter, bin, map, header, block, reason);
    }
    TerminateTexts(classLetter, block);
    return ok;
}

namespace {

enum class ClassLoad {
    Loaded,    // the present layout, read directly
    Migrated,  // another layout, carried over by name
    Missing,   // no ".bin"
    Damaged,   // the ".bin" (or the ".mac" it needs) failed a check; what was copied before stays
    Unreadable // the ".bin" (or the ".mac" it needs) is there but could not be read; nothing taken
};

struct ClassRead {
    ClassLoad result = ClassLoad::Missing;
    bool otherLayout = false; // the header was not the present one
    std::string cause;
};

std::filesystem::path MappedVarFile(char classLetter, const char* extension)
{
    return DevicePath::MapOrEmpty(VarFileDevicePath(classLetter, extension));
}

// Reads the class's files into its live block.
ClassRead ReadVarClass(char classLetter)
{
    ClassRead r;
    const auto block = VarBlock(classLetter);
    std::vector<std::uint8_t> bin;
    switch (ReadConfigFile(MappedVarFile(classLetter, "bin"), bin, MAX_BIN_BYTES, r.cause)) {
    case FileRead::Missing:
        r.result = ClassLoad::Missing;
        r.cause = "missing";
        return r;
    case FileRead::TooLarge:
    case FileRead::Link:
        r.result = ClassLoad::Damaged;
        return r;
    case FileRead::Failed:
        r.result = ClassLoad::Unreadable;
        return r;
    case FileRead::Ok:
        break;
    }
    std::vector<unsigned char> copy(block.size());
    {
        CDataLock lock;
        std::memcpy(copy.data(), block.data(), block.size());
    }
    FileRead mapRead = FileRead::Ok;
    std::string mapError;
    const VarMapReader readMap = [&](std::vector<std::uint8_t>& bytes) {
        mapRead = ReadConfigFile(MappedVarFile(classLetter, "mac"), bytes, MAX_MAP_BYTES, mapError);
        return mapRead == FileRead::Ok;
    };
    const bool ok = DecodeVarClass(classLetter, bin, readMap, copy, r.otherLayout, &r.cause);
    if (!ok && mapRead == FileRead::Failed) {
        r.result = ClassLoad::Unreadable;
        r.cause = mapError;
        return r;
    }
    {
        CDataLock lock;
        std::memcpy(block.data(), copy.data(), block.size());
    }
    r.result = !ok ? ClassLoad::Damaged : r.otherLayout ? ClassLoad::Migrated : ClassLoad::Loaded;
    return r;
}

// The temporary files of atomic saves that were interrupted before their rename. The names are
// matched without regard to letter case, like the device paths that lead to the files.
void RemoveInterruptedSaves()
{
    std::vector<std::string> names;
    for (const char* c = FILE_CLASSES; *c != '\0'; ++c)
        for (const char* extension : {"bin", "mac"})
            names.push_back(VarFileName(*c, extension));
    for (const AtomicWriteLeftover& leftover : RemoveAtomicWriteLeftovers(
             MappedVarFile('B', "bin").parent_path(), names, NameCase::Folded)) {
        if (leftover.error.empty())
            LogPrintf(VarsChannel(), "removed \"%s\", left by an interrupted save",
                      leftover.path.string().c_str());
        else
            LogPrintf(VarsChannel(), "%s", leftover.error.c_str());
    }
}

// The files of the classes holding secrets, and the copies kept of damaged ones, are closed to
// others whether or not this start writes them: an older version left them open, and a class
// that loads is not written.
void CloseSecretFiles()
{
    for (const char* c = VAR_FILE_CLASSES; *c != '\0'; ++c) {
        if (BlockFileAccess(*c) != FileAccess::OwnerOnly)
            continue;
        std::filesystem::path bin = MappedVarFile(*c, "bin");
        std::filesystem::path bak = bin;
        bak += ".bak";
        for (const std::filesystem::path& path : {bin, bak}) {
            std::string error;
            if (!CloseToOwner(path, &error))
                LogPrintf(VarsChannel(), "%s; it holds secrets", error.c_str());
        }
    }
}

// Renames path to path + ".bak", replacing an older one; true when nothing is left at path.
bool MoveToBak(const std::filesystem::path& path, std::string& error)
{
    std::error_code ec;
    if (PathStatus(path, ec).type() == std::filesystem::file_type::not_found)
        return true;
    std::filesystem::path bak = path;
    bak += ".bak";
    RenamePath(path, bak, ec);
    if (ec) {
        error = "rename \"" + path.string() + "\" to \"" + bak.filename().string() +
                "\": " + ec.message();
        return false;
    }
    return true;
}

// Writes both files of a class in the present layout.
bool RewriteClass(char classLetter)
{
    const bool saved = SaveVarClass(classLetter);
    const bool mapped = WriteVarMap(classLetter);
    return saved && mapped;
}

// A ".bin" of the present layout does not need its ".mac", so a damaged one would only show at
// the next change of layout, when nothing could be carried over any more.
bool KeepMapCurrent(char classLetter)
{
    const std::filesystem::path path = MappedVarFile(classLetter, "mac");
    std::vector<std::uint8_t> bytes;
    std::string cause;
    switch (ReadConfigFile(path, bytes, MAX_MAP_BYTES, cause)) {
    case FileRead::Ok:
        if (bytes == EncodeVarMap(classLetter))
            return true;
        cause = "not the map of the present layout";
        break;
    case FileRead::Missing:
        cause = "missing";
        break;
    case FileRead::TooLarge:
    case FileRead::Link:
    case FileRead::Failed:
        break;
    }
    LogPrintf(VarsChannel(), "\"%s\": %s; written again", path.string().c_str(), cause.c_str());
    return WriteVarMap(classLetter);
}

} // namespace

bool LoadVarClassAtStart(char classLetter)
{
    const auto slot = static_cast<std::size_t>(ClassSlot(classLetter));
    g_held[slot] = false;
    g_writeFailed[slot] = false;
    const ClassRead r = ReadVarClass(classLetter);
    const std::filesystem::path bin = MappedVarFile(classLetter, "bin");
    const char* name = bin.c_str();
    std::string error;
    switch (r.result) {
    case ClassLoad::Loaded:
        return KeepMapCurrent(classLetter);
    case ClassLoad::Migrated:
        LogPrintf(VarsChannel(), "\"%s\": carried over from another layout", name);
        return RewriteClass(classLetter);
    case ClassLoad::Missing:
        LogPrintf(VarsChannel(), "\"%s\": missing; written with the defaults", name);
        // The class counts as failed either way; a failed write logs its file and stays marked.
        (void)RewriteClass(classLetter);
        return false;
    case ClassLoad::Damaged:
        // Its ".mac" goes with it: a file of another layout can only be read through its own.
        if (MoveToBak(MappedVarFile(classLetter, "mac"), error) && MoveToBak(bin, error)) {
            LogPrintf(VarsChannel(),
                      "\"%s\" failed (%s); kept as %s.bak, written again (defaults where "
                      "nothing was read)",
                      name, r.cause.c_str(), bin.filename().c_str());
            // As for a missing file.
            (void)RewriteClass(classLetter);
            return false;
        }
        LogPrintf(VarsChannel(),
                  "\"%s\" failed (%s) and cannot be kept (%s); left as it is, class %c runs on "
                  "its defaults unsaved",
                  name, r.cause.c_str(), error.c_str(), classLetter);
        break;
    case ClassLoad::Unreadable:
        LogPrintf(VarsChannel(),
                  "%s; left as it is, class %c runs on its defaults and is not saved until the "
                  "file reads at a start",
                  r.cause.c_str(), classLetter);
        break;
    }
    g_held[slot] = true;
    g_writeFailed[slot] = true;
    return false;
}

bool LoadVarClass(char classLetter, bool& needsSave)
{
    needsSave = false;
    if (ClassSlot(classLetter) < 0 || VarBlock(classLetter).empty())
        return false;
    const ClassRead r = ReadVarClass(classLetter);
    needsSave = r.otherLayout;
    return r.result == ClassLoad::Loaded || r.result == ClassLoad::Migrated;
}

void LoadAllVariables()
{
    for (const VarDescriptor& var : GetVarList())
        var.ResetToDefault();
    RemoveInterruptedSaves();
    CloseSecretFiles();
    bool anyFailed = false;
    for (const char* c = VAR_FILE_CLASSES; *c != '\0'; ++c)
        anyFailed = !LoadVarClassAtStart(*c) || anyFailed;
    SetStatus(Status::ConfigFile, anyFailed, -1);
}

bool SaveVarClassReported(char classLetter)
{
    const bool ok = SaveVarClass(classLetter);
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

bool SaveCheckedBlock(char classLetter, std::uint8_t parameter)
{
    const std::uint16_t checksum = ComputeBlockChecksum(classLetter);
    SetBlockChecksum(classLetter, checksum);
    TheIoBoardParamLink().CanIoWriteParameter(parameter, checksum);
    const bool ok = SaveVarClassReported(classLetter);
    std::this_thread::sleep_for(SAVE_PAUSE);
    return ok;
}

void RequestBlockCheck(char classLetter, std::uint8_t parameter)
{
    StartBlockChecksum(classLetter, ComputeBlockChecksum(classLetter));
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
