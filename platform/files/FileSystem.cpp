/*
 * Turns each operation of the FileSystem interface into a POSIX call (listing a folder takes
 * several) and hands back the outcome as 0 or an errno value. A guard object in each method puts
 * the caller's errno back on return. Files() picks the implementation through one atomic pointer,
 * where null stands for the real one, and the two setters change that pointer for all threads.
 */
#include "platform/files/FileSystem.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The errno of a failed call, errno itself left as it was before it.
class SavedErrno {
public:
    SavedErrno()
        : m_was(errno)
    {
    }
    ~SavedErrno() { errno = m_was; }
    SavedErrno(const SavedErrno&) = delete;
    SavedErrno& operator=(const SavedErrno&) = delete;

    // Reads errno, so it must come right after the call it judges. In a return statement the value
    // is computed before the guard's destructor runs, so the caller gets the call's error and not
    // the restored errno.
    static int Result(bool ok) { return ok ? 0 : errno; }

private:
    int m_was;
};

std::filesystem::file_type TypeOf(mode_t mode)
{
    using std::filesystem::file_type;
    switch (mode & S_IFMT) {
    case S_IFREG:
        return file_type::regular;
    case S_IFDIR:
        return file_type::directory;
    case S_IFLNK:
        return file_type::symlink;
    case S_IFBLK:
        return file_type::block;
    case S_IFCHR:
        return file_type::character;
    case S_IFIFO:
        return file_type::fifo;
    case S_IFSOCK:
        return file_type::socket;
    default:
        return file_type::unknown;
    }
}

void Fill(const struct stat& st, FileInfo& info)
{
    info.type = TypeOf(st.st_mode);
    info.size = static_cast<std::uint64_t>(st.st_size);
    // Drops the file type bits: st_mode 0100644 gives mode 0644.
    info.mode = static_cast<unsigned>(st.st_mode & 07777);
}

// The system calls themselves.
class RealFileSystem final : public FileSystem {
public:
    int Open(const std::string& path, OpenMode mode, int& handle) override
    {
        SavedErrno saved;
        int flags = O_CLOEXEC;
        switch (mode) {
        case OpenMode::Read:
            flags |= O_RDONLY;
            break;
        case OpenMode::ReadWrite:
            flags |= O_RDWR;
            break;
        case OpenMode::ReadWriteCreate:
            flags |= O_RDWR | O_CREAT;
            break;
        case OpenMode::Inspect:
            // O_NOFOLLOW makes the open fail when the last part of path is a link, O_NONBLOCK
            // keeps a FIFO without a writer from blocking it, and O_NOCTTY keeps a terminal from
            // becoming the controlling one.
            flags |= O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
            break;
        case OpenMode::Folder:
            flags |= O_RDONLY | O_DIRECTORY;
            break;
        }
        handle = ::open(path.c_str(), flags, 0644);
        return SavedErrno::Result(handle >= 0);
    }

    void Close(int handle) override
    {
        SavedErrno saved;
        ::close(handle);
    }

    int Read(int handle, std::uint64_t offset, std::span<std::uint8_t> data,
             std::size_t& done) override
    {
        SavedErrno saved;
        // pread takes its own offset and leaves the handle's position alone. It may move fewer
        // bytes than asked and still give 0, so callers must go by done.
        const ssize_t n = ::pread(handle, data.data(), data.size(), static_cast<off_t>(offset));
        done = n > 0 ? static_cast<std::size_t>(n) : 0;
        return SavedErrno::Result(n >= 0);
    }

    int Write(int handle, std::uint64_t offset, std::span<const std::uint8_t> data,
              std::size_t& done) override
    {
        SavedErrno saved;
        const ssize_t n = ::pwrite(handle, data.data(), data.size(), static_cast<off_t>(offset));
        done = n > 0 ? static_cast<std::size_t>(n) : 0;
        return SavedErrno::Result(n >= 0);
    }

    int Stat(int handle, FileInfo& info) override
    {
        SavedErrno saved;
        struct stat st {};
        if (::fstat(handle, &st) != 0)
            return errno;
        Fill(st, info);
        return 0;
    }

    int SetSize(int handle, std::uint64_t size) override
    {
        SavedErrno saved;
        return SavedErrno::Result(::ftruncate(handle, static_cast<off_t>(size)) == 0);
    }

    int Sync(int handle) override
    {
        SavedErrno saved;
        return SavedErrno::Result(::fsync(handle) == 0);
    }

    int Chmod(int handle, unsigned mode) override
    {
        SavedErrno saved;
        return SavedErrno::Result(::fchmod(handle, static_cast<mode_t>(mode)) == 0);
    }

    int MakeTemp(std::string& path, int& handle) override
    {
        SavedErrno saved;
        // mkostemp writes the chosen name over the Xs in the string's own buffer; the length stays
        // the same.
        handle = ::mkostemp(path.data(), O_CLOEXEC);
        return SavedErrno::Result(handle >= 0);
    }

    int StatPath(const std::string& path, bool followLinks, FileInfo& info) override
    {
        SavedErrno saved;
        struct stat st {};
        if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0)
            return errno;
        Fill(st, info);
        return 0;
    }

    int Rename(const std::string& from, const std::string& to) override
    {
        SavedErrno saved;
        return SavedErrno::Result(::rename(from.c_str(), to.c_str()) == 0);
    }

    int Remove(const std::string& path) override
    {
        SavedErrno saved;
        return SavedErrno::Result(::remove(path.c_str()) == 0);
    }

    int MakeFolder(const std::string& path) override
    {
        SavedErrno saved;
        return SavedErrno::Result(::mkdir(path.c_str(), 0777) == 0);
    }

    int ListFolder(const std::string& path, std::vector<FolderEntry>& entries) override
    {
        SavedErrno saved;
        entries.clear();
        DIR* dir = ::opendir(path.c_str());
        if (dir == nullptr)
            return errno;
        int err = 0;
        for (;;) {
            // readdir returns null both at the end and on failure, and only errno tells them
            // apart. It is cleared on each pass because a failed fstatat in the pass before may
            // have left it set.
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (entry == nullptr) {
                err = errno;
                break;
            }
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            FolderEntry& out = entries.emplace_back(FolderEntry{name, {}});
            struct stat st {};
            // Looked up relative to the open folder, and a link is reported as a link. An entry
            // that cannot be examined, say one removed since it was read, stays listed as unknown.
            out.type = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0
                           ? TypeOf(st.st_mode)
                           : std::filesystem::file_type::unknown;
        }
        ::closedir(dir);
        return err;
    }
};

RealFileSystem& Real()
{
    static RealFileSystem fs;
    return fs;
}

// Null means the real file system. The object pointed to is not owned and must outlive its use
// here.
std::atomic<FileSystem*> g_inUse{nullptr};

} // namespace

FileSystem& Files()
{
    // Pairs with the release store in UseFileSystem: a thread that sees the pointer also sees the
    // finished object behind it.
    FileSystem* fs = g_inUse.load(std::memory_order_acquire);
    return fs != nullptr ? *fs : Real();
}

void UseFileSystem(FileSystem& fs)
{
    g_inUse.store(&fs, std::memory_order_release);
}

void UseRealFileSystem()
{
    g_inUse.store(nullptr, std::memory_order_release);
}
