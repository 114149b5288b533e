#include "platform/files/File.h"

#include "platform/files/FileStore.h"
#include "platform/files/FileSystem.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>

namespace {

std::string ErrorText(const char* operation, const std::filesystem::path& path, int err)
{
    return std::string(operation) + " \"" + path.string() + "\": " + std::strerror(err);
}

// Writes all of data at offset; 0 or the errno value of the write that failed.
int WriteAll(FileSystem& fs, int handle, std::span<const std::uint8_t> data, std::uint64_t offset)
{
    std::size_t done = 0;
    while (done < data.size()) {
        std::size_t n = 0;
        const int err = fs.Write(handle, offset + done, data.subspan(done), n);
        if (err == EINTR)
            continue;
        if (err != 0)
            return err;
        if (n == 0)
            return EIO;
        done += n;
    }
    return 0;
}

// A handle of the file system in use, closed with the object.
class ScopedHandle {
public:
    explicit ScopedHandle(FileSystem& fs, int handle)
        : m_fs(fs)
        , m_handle(handle)
    {
    }
    ~ScopedHandle() { Reset(); }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;

    int Get() const { return m_handle; }
    void Reset()
    {
        if (m_handle >= 0)
            m_fs.Close(std::exchange(m_handle, -1));
    }

private:
    FileSystem& m_fs;
    int m_handle;
};

// The folder whose entries hold path.
std::filesystem::path FolderOf(const std::filesystem::path& path)
{
    std::filesystem::path folder = path.parent_path();
    return folder.empty() ? "." : folder;
}

bool Failed(std::string* error, const char* operation, const std::filesystem::path& path, int err)
{
    if (error)
        *error = ErrorText(operation, path, err);
    return false;
}

// WriteFileAtomic's temporary file beside a file: this prefix and as many characters as mkstemp
// puts in place of its six X.
std::string TempPrefix(const std::filesystem::path& path)
{
    return "." + path.filename().string() + ".tmp";
}
constexpr std::size_t TEMP_UNIQUE_LENGTH = 6;

bool SameName(std::string_view a, std::string_view b, NameCase nameCase)
{
    if (nameCase == NameCase::Exact)
        return a == b;
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Removes the regular files of folder whose names isLeftover accepts; symbolic links and
// folders are never touched.
std::vector<AtomicWriteLeftover>
RemoveLeftoversNamed(const std::filesystem::path& folder,
                     const std::function<bool(std::string_view)>& isLeftover)
{
    std::vector<AtomicWriteLeftover> found;
    std::error_code ec;
    for (const std::string& name : FolderFileNames(folder, ec)) {
        if (!isLeftover(name))
            continue;
        AtomicWriteLeftover& leftover = found.emplace_back(AtomicWriteLeftover{folder / name, {}});
        std::error_code removeError;
        if (!RemovePath(leftover.path, removeError) && removeError)
            leftover.error = ErrorText("remove", leftover.path, removeError.value());
    }
    return found;
}

} // namespace

File::File(File&& other) noexcept
    : m_handle(std::exchange(other.m_handle, -1))
    , m_path(std::move(other.m_path))
    , m_error(std::move(other.m_error))
{
}

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        Close();
        m_handle = std::exchange(other.m_handle, -1);
        m_path = std::move(other.m_path);
        m_error = std::move(other.m_error);
    }
    return *this;
}

bool File::Fail(const char* operation, int err)
{
    m_error = ErrorText(operation, m_path, err);
    return false;
}

bool File::Open(const std::filesystem::path& path, Mode mode)
{
    Close();
    m_path = path.native();
    FileSystem::OpenMode how = FileSystem::OpenMode::Read;
    switch (mode) {
    case Mode::Read:
        how = FileSystem::OpenMode::Read;
        break;
    case Mode::ReadWrite:
        how = FileSystem::OpenMode::ReadWrite;
        break;
    case Mode::ReadWriteCreate:
        how = FileSystem::OpenMode::ReadWriteCreate;
        break;
    }
    int handle = -1;
    if (const int err = Files().Open(m_path, how, handle); err != 0)
        return Fail("open", err);
    m_handle = handle;
    return true;
}

void File::Close()
{
    if (m_handle >= 0)
        Files().Close(std::exchange(m_handle, -1));
}

bool File::ReadAt(std::uint64_t offset, std::span<std::uint8_t> data)
{
    FileSystem& fs = Files();
    std::size_t done = 0;
    while (done < data.size()) {
        std::size_t n = 0;
        const int err = fs.Read(m_handle, offset + done, data.subspan(done), n);
        if (err == EINTR)
            continue;
        if (err != 0)
            return Fail("read", err);
        if (n == 0) {
            m_error = "read \"" + m_path + "\": unexpected end of file";
            return false;
        }
        done += n;
    }
    return true;
}

bool File::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data)
{
    if (const int err = WriteAll(Files(), m_handle, data, offset); err != 0)
        return Fail("write", err);
    return true;
}

bool File::Size(std::uint64_t& size)
{
    FileInfo info;
    if (const int err = Files().Stat(m_handle, info); err != 0)
        return Fail("stat", err);
    size = info.size;
    return true;
}

bool File::SetSize(std::uint64_t size)
{
    if (const int err = Files().SetSize(m_handle, size); err != 0)
        return Fail("truncate", err);
    return true;
}

bool File::Sync()
{
    if (const int err = Files().Sync(m_handle); err != 0)
        return Fail("sync", err);
    return true;
}

bool WriteFileAtomic(const std::filesystem::path& path, std::span<const std::uint8_t> data,
                     std::string* error, FileAccess access)
{
    FileSystem& fs = Files();
    auto fail = [&](const char* operation, const std::filesystem::path& p, int err) {
        return Failed(error, operation, p, err);
    };
    const std::filesystem::path dir = FolderOf(path);
    std::string tmpPath =
        (dir / (TempPrefix(path) + std::string(TEMP_UNIQUE_LENGTH, 'X'))).string();
    int handle = -1;
    if (const int err = fs.MakeTemp(tmpPath, handle); err != 0)
        return fail("create", tmpPath, err);
    ScopedHandle tmp(fs, handle);
    // The temporary file is made 0600; a shared file is opened up before anything is written.
    const unsigned bits = access == FileAccess::OwnerOnly ? 0600 : 0644;
    int err = fs.Chmod(handle, bits);
    if (err == 0)
        err = WriteAll(fs, handle, data, 0);
    if (err == 0)
        err = fs.Sync(handle);
    if (err != 0) {
        fail("write", tmpPath, err);
        tmp.Reset();
        (void)fs.Remove(tmpPath);
        return false;
    }
    tmp.Reset();
    if (const int renameError = fs.Rename(tmpPath, path.native()); renameError != 0) {
        fail("rename", path, renameError);
        (void)fs.Remove(tmpPath);
        return false;
    }
    // The rename survives a power cut only once the folder is synced; a folder that cannot be
    // synced fails the write, although the new content is in place already.
    int dirHandle = -1;
    if (const int err = fs.Open(dir.native(), FileSystem::OpenMode::Folder, dirHandle); err != 0)
        return fail("open", dir, err);
    ScopedHandle folder(fs, dirHandle);
    // EINVAL: a file system that cannot sync a folder; there is nothing more to wait for.
    if (const int err = fs.Sync(dirHandle); err != 0 && err != EINVAL)
        return fail("sync", dir, err);
    return true;
}

bool CloseToOwner(const std::filesystem::path& path, std::string* error)
{
    // The file is checked and changed through one handle, so that a link put in its place
    // meanwhile is never followed; a FIFO opens without waiting for a writer, and is left alone.
    FileSystem& fs = Files();
    int handle = -1;
    if (const int err = fs.Open(path.native(), FileSystem::OpenMode::Inspect, handle); err != 0) {
        // Nothing there, a symbolic link (ELOOP) or a socket (ENXIO): no file of ours to close.
        if (err == ENOENT || err == ELOOP || err == ENXIO)
            return true;
        if (error)
            *error = ErrorText("open", path, err);
        return false;
    }
    ScopedHandle file(fs, handle);
    FileInfo info;
    if (const int err = fs.Stat(handle, info); err != 0) {
        if (error)
            *error = ErrorText("stat", path, err);
        return false;
    }
    constexpr unsigned GROUP_AND_OTHERS = 0077;
    if (info.type != std::filesystem::file_type::regular || (info.mode & GROUP_AND_OTHERS) == 0)
        return true;
    if (const int err = fs.Chmod(handle, info.mode & ~GROUP_AND_OTHERS); err != 0) {
        if (error)
            *error = ErrorText("chmod", path, err);
        return false;
    }
    return true;
}

bool CopyFileAtomic(const std::filesystem::path& from, const std::filesystem::path& to,
                    std::string* error, std::uint64_t maxBytes)
{
    std::vector<std::uint8_t> bytes;
    return ReadWholeFile(from, bytes, error, maxBytes) && WriteFileAtomic(to, bytes, error);
}

bool RemoveFileDurably(const std::filesystem::path& path, std::string* error)
{
    std::error_code ec;
    if (!RemovePath(path, ec) && ec)
        return Failed(error, "remove", path, ec.value());
    // Without its folder there is no file to come back.
    const std::filesystem::path folder = FolderOf(path);
    if (!SyncFolder(folder, ec) && ec != std::errc::no_such_file_or_directory)
        return Failed(error, "sync", folder, ec.value());
    return true;
}

MoveResult MoveFileAtomic(const std::filesystem::path& from, const std::filesystem::path& to,
                          std::string* error, std::uint64_t maxBytes)
{
    std::error_code ec;
    RenamePath(from, to, ec);
    if (ec) {
        // Another device, or a name the file system will not move: a copy, whole or not at all.
        if (!CopyFileAtomic(from, to, error, maxBytes))
            return MoveResult::Failed;
        return RemoveFileDurably(from, error) ? MoveResult::Moved : MoveResult::SourceLeft;
    }
    const std::filesystem::path target = FolderOf(to);
    if (!SyncFolder(target, ec)) {
        Failed(error, "sync", target, ec.value());
        return MoveResult::Failed;
    }
    const std::filesystem::path source = FolderOf(from);
    if (source != target && !SyncFolder(source, ec)) {
        Failed(error, "sync", source, ec.value());
        return MoveResult::SourceLeft;
    }
    return MoveResult::Moved;
}

bool MakeOwnerOnlyFolder(const std::filesystem::path& folder, std::string* error)
{
    std::error_code ec;
    if (!CreateFolders(folder, ec) && ec)
        return Failed(error, "create", folder, ec.value());
    FileSystem& fs = Files();
    int handle = -1;
    if (const int err = fs.Open(folder.native(), FileSystem::OpenMode::Folder, handle); err != 0)
        return Failed(error, "open", folder, err);
    ScopedHandle opened(fs, handle);
    if (const int err = fs.Chmod(handle, 0700); err != 0)
        return Failed(error, "chmod", folder, err);
    return true;
}

std::vector<AtomicWriteLeftover> RemoveAtomicWriteLeftovers(const std::filesystem::path& path,
                                                            NameCase nameCase)
{
    // A path without a file name has no temporary files (its prefix would be "..tmp").
    if (!path.has_filename())
        return {};
    const std::string name = path.filename().string();
    return RemoveAtomicWriteLeftovers(path.has_parent_path() ? path.parent_path() : ".", {&name, 1},
                                      nameCase);
}

std::vector<AtomicWriteLeftover> RemoveAtomicWriteLeftovers(const std::filesystem::path& folder,
                                                            std::span<const std::string> fileNames,
                                                            NameCase nameCase)
{
    std::vector<std::string> prefixes;
    for (const std::string& fileName : fileNames)
        if (!fileName.empty())
            prefixes.push_back(TempPrefix(fileName));
    return RemoveLeftoversNamed(folder, [&](std::string_view name) {
        return std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& prefix) {
            return name.size() == prefix.size() + TEMP_UNIQUE_LENGTH &&
                   SameName(name.substr(0, prefix.size()), prefix, nameCase);
        });
    });
}

std::vector<AtomicWriteLeftover> RemoveAllAtomicWriteLeftovers(const std::filesystem::path& folder)
{
    return RemoveLeftoversNamed(folder, [](std::string_view name) {
        constexpr std::string_view MARK = ".tmp";
        // A dot, a file name of at least one character, the mark and the unique part.
        if (name.size() < 2 + MARK.size() + TEMP_UNIQUE_LENGTH || name[0] != '.')
            return false;
        const std::string_view unique = name.substr(name.size() - TEMP_UNIQUE_LENGTH);
        return name.substr(name.size() - TEMP_UNIQUE_LENGTH - MARK.size(), MARK.size()) == MARK &&
               std::all_of(unique.begin(), unique.end(),
                           [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
    });
}

bool ReadWholeFile(const std::filesystem::path& path, std::vector<std::uint8_t>& data,
                   std::string* error, std::uint64_t maxBytes)
{
    File f;
    std::uint64_t size = 0;
    if (!f.Open(path, File::Mode::Read) || !f.Size(size)) {
        if (error)
            *error = f.LastError();
        return false;
    }
    if (size > maxBytes) {
        if (error)
            *error = "read \"" + path.string() + "\": file too large";
        return false;
    }
    data.resize(static_cast<std::size_t>(size));
    if (!f.ReadAt(0, data)) {
        if (error)
            *error = f.LastError();
        return false;
    }
    return true;
}
