#include "platform/files/File.h"

#include "platform/files/FileStore.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file in memory grows no further than this: an offset from damaged data must not take all the
// memory there is.
constexpr std::uint64_t MEMORY_FILE_LIMIT = 1ull << 30;

std::string ErrorText(const char* operation, const std::filesystem::path& path, int err)
{
    return std::string(operation) + " \"" + path.string() + "\": " + std::strerror(err);
}

bool WriteAll(int fd, std::span<const std::uint8_t> data, std::uint64_t offset)
{
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n =
            ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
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
    if (MemoryFilesInUse()) {
        for (const std::string& name : FolderFileNames(folder, ec)) {
            if (!isLeftover(name))
                continue;
            AtomicWriteLeftover& leftover =
                found.emplace_back(AtomicWriteLeftover{folder / name, {}});
            std::error_code removeError;
            if (!RemovePath(leftover.path, removeError) && removeError)
                leftover.error = ErrorText("remove", leftover.path, removeError.value());
        }
        return found;
    }
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (!isLeftover(it->path().filename().string()))
            continue;
        std::error_code typeError;
        if (it->is_symlink(typeError) || !it->is_regular_file(typeError))
            continue;
        AtomicWriteLeftover& leftover = found.emplace_back(AtomicWriteLeftover{it->path(), {}});
        std::error_code removeError;
        if (!std::filesystem::remove(it->path(), removeError) && removeError)
            leftover.error = ErrorText("remove", it->path(), removeError.value());
    }
    return found;
}

// WriteFileAtomic in the memory store, step for step as on disk: a new temporary file, written,
// synced, renamed over the file, and the folder synced. The store has no access bits.
bool WriteMemoryFileAtomic(const std::filesystem::path& path, std::span<const std::uint8_t> data,
                           std::string* error)
{
    static std::uint32_t s_made = 0;
    std::filesystem::path dir = path.parent_path();
    if (dir.empty())
        dir = ".";
    std::string unique = std::to_string(100000 + s_made++ % 900000);
    const std::filesystem::path tmp = dir / (TempPrefix(path) + unique);
    std::error_code ec;
    const auto fail = [&](const std::string& text) {
        if (error)
            *error = text;
        return false;
    };
    {
        File file;
        if (!file.Open(tmp, File::Mode::ReadWriteCreate) || !file.WriteAt(0, data) ||
            !file.Sync()) {
            const std::string text = file.LastError();
            file.Close();
            RemovePath(tmp, ec);
            return fail(text);
        }
    }
    RenamePath(tmp, path, ec);
    if (ec) {
        const std::string text = ErrorText("rename", path, ec.value());
        RemovePath(tmp, ec);
        return fail(text);
    }
    if (!SyncFolder(dir, ec))
        return fail(ErrorText("sync", dir, ec.value()));
    return true;
}

} // namespace

bool File::Fail(const char* operation)
{
    m_error = ErrorText(operation, m_path, errno);
    return false;
}

bool File::Open(const std::filesystem::path& path, Mode mode)
{
    Close();
    m_path = path.native();
    int flags = O_CLOEXEC;
    switch (mode) {
    case Mode::Read:
        flags |= O_RDONLY;
        break;
    case Mode::ReadWrite:
        flags |= O_RDWR;
        break;
    case Mode::ReadWriteCreate:
        flags |= O_RDWR | O_CREAT;
        break;
    }
    if (MemoryFilesInUse()) {
        int err = 0;
        m_node = OpenMemoryFile(m_path, mode == Mode::ReadWriteCreate, err);
        m_nodeWritable = mode != Mode::Read;
        errno = err;
        return m_node != nullptr || Fail("open");
    }
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0)
        return Fail("open");
    m_fd.Reset(fd);
    return true;
}

void File::Close()
{
    m_fd.Reset();
    m_node.reset();
}

bool File::ReadAt(std::uint64_t offset, std::span<std::uint8_t> data)
{
    if (m_node) {
        int err = 0;
        if (!ReadMemoryFile(m_path, *m_node, err)) {
            errno = err;
            return Fail("read");
        }
        const std::vector<std::uint8_t>& bytes = m_node->bytes;
        if (offset > bytes.size() || bytes.size() - offset < data.size()) {
            m_error = "read \"" + m_path + "\": unexpected end of file";
            return false;
        }
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), data.size(), data.begin());
        return true;
    }
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::pread(m_fd.Get(), data.data() + done, data.size() - done,
                            static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Fail("read");
        }
        if (n == 0) {
            m_error = "read \"" + m_path + "\": unexpected end of file";
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool File::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data)
{
    if (m_node) {
        if (!m_nodeWritable || offset > MEMORY_FILE_LIMIT ||
            data.size() > MEMORY_FILE_LIMIT - offset) {
            errno = m_nodeWritable ? EFBIG : EBADF;
            return Fail("write");
        }
        // As on disk, writing nothing never lengthens the file (nor may an iterator be formed
        // past its end).
        if (data.empty())
            return true;
        int err = 0;
        if (!WriteMemoryFile(m_path, *m_node, offset, data, err)) {
            errno = err;
            return Fail("write");
        }
        return true;
    }
    if (!WriteAll(m_fd.Get(), data, offset))
        return Fail("write");
    return true;
}

bool File::Size(std::uint64_t& size)
{
    if (m_node) {
        int err = 0;
        if (!SizeMemoryFile(m_path, err)) {
            errno = err;
            return Fail("stat");
        }
        size = m_node->bytes.size();
        return true;
    }
    struct stat st {};
    if (::fstat(m_fd.Get(), &st) != 0)
        return Fail("stat");
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool File::SetSize(std::uint64_t size)
{
    if (m_node) {
        if (!m_nodeWritable || size > MEMORY_FILE_LIMIT) {
            errno = m_nodeWritable ? EFBIG : EINVAL;
            return Fail("truncate");
        }
        int err = 0;
        if (!ResizeMemoryFile(m_path, *m_node, size, err)) {
            errno = err;
            return Fail("truncate");
        }
        return true;
    }
    if (::ftruncate(m_fd.Get(), static_cast<off_t>(size)) != 0)
        return Fail("truncate");
    return true;
}

bool File::Sync()
{
    if (m_node) {
        int err = 0;
        if (!SyncMemoryFile(m_path, *m_node, err)) {
            errno = err;
            return Fail("sync");
        }
        return true;
    }
    if (::fsync(m_fd.Get()) != 0)
        return Fail("sync");
    return true;
}

bool WriteFileAtomic(const std::filesystem::path& path, std::span<const std::uint8_t> data,
                     std::string* error, FileAccess access)
{
    if (MemoryFilesInUse())
        return WriteMemoryFileAtomic(path, data, error);
    auto fail = [&](const char* operation, const std::filesystem::path& p) {
        int err = errno;
        if (error)
            *error = ErrorText(operation, p, err);
        return false;
    };
    std::filesystem::path dir = path.parent_path();
    if (dir.empty())
        dir = ".";
    std::string tmpName = TempPrefix(path) + std::string(TEMP_UNIQUE_LENGTH, 'X');
    std::string tmpPath = (dir / tmpName).string();
    int fd = ::mkstemp(tmpPath.data());
    if (fd < 0)
        return fail("create", dir / tmpName);
    UniqueFd tmp(fd);
    // mkstemp made the file 0600; a shared file is opened up before anything is written.
    const mode_t bits = access == FileAccess::OwnerOnly ? 0600 : 0644;
    if (::fchmod(fd, bits) != 0 || !WriteAll(fd, data, 0) || ::fsync(fd) != 0) {
        fail("write", tmpPath);
        ::unlink(tmpPath.c_str());
        return false;
    }
    tmp.Reset();
    if (::rename(tmpPath.c_str(), path.c_str()) != 0) {
        fail("rename", path);
        ::unlink(tmpPath.c_str());
        return false;
    }
    // The rename survives a power cut only once the folder is synced; a folder that cannot be
    // synced fails the write, although the new content is in place already.
    int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return fail("open", dir);
    UniqueFd folder(dirFd);
    // EINVAL: a file system that cannot sync a folder; there is nothing more to wait for.
    if (::fsync(dirFd) != 0 && errno != EINVAL)
        return fail("sync", dir);
    return true;
}

bool CloseToOwner(const std::filesystem::path& path, std::string* error)
{
    // The file is checked and changed through one descriptor, so that a link put in its place
    // meanwhile is never followed; a FIFO opens without waiting for a writer, and is left alone.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        // Nothing there, a symbolic link (ELOOP) or a socket (ENXIO): no file of ours to close.
        if (errno == ENOENT || errno == ELOOP || errno == ENXIO)
            return true;
        if (error)
            *error = ErrorText("open", path, errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
        if (error)
            *error = ErrorText("stat", path, errno);
        return false;
    }
    if (!S_ISREG(st.st_mode) || (st.st_mode & (S_IRWXG | S_IRWXO)) == 0)
        return true;
    if (::fchmod(fd.Get(), st.st_mode & (S_IRWXU | S_ISUID | S_ISGID | S_ISVTX)) != 0) {
        if (error)
            *error = ErrorText("chmod", path, errno);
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
