#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

// The system calls of the file layer, behind one narrow seam: File, WriteFileAtomic, the path
// operations of FileStore.h and the device path make every call through the file system in use,
// which is the real one, or the card in memory (UseMemoryFiles) on which tests put faults and
// power cuts. The code above the seam is the same for both: what a test proves over the card holds
// for the code the device runs. Each call returns 0 or an errno value, does one thing (no retries)
// and leaves errno as it was.
struct FileInfo {
    std::filesystem::file_type type = std::filesystem::file_type::none;
    std::uint64_t size = 0;
    unsigned mode = 0; // the permission bits, with set-id and sticky
};

struct FolderEntry {
    std::string name;
    std::filesystem::file_type type = std::filesystem::file_type::none;
};

class FileSystem {
public:
    enum class OpenMode {
        Read,            // existing file, read only
        ReadWrite,       // existing file
        ReadWriteCreate, // created (0644) when missing, never truncated
        Inspect,         // read only, a symbolic link not followed, never waiting for a peer
        Folder           // a folder, to sync its entries
    };

    virtual ~FileSystem() = default;

    virtual int Open(const std::string& path, OpenMode mode, int& handle) = 0;
    virtual void Close(int handle) = 0;
    // One read or write at offset; done counts the bytes moved (0 for a read: the end of the file).
    virtual int Read(int handle, std::uint64_t offset, std::span<std::uint8_t> data,
                     std::size_t& done) = 0;
    virtual int Write(int handle, std::uint64_t offset, std::span<const std::uint8_t> data,
                      std::size_t& done) = 0;
    virtual int Stat(int handle, FileInfo& info) = 0;
    virtual int SetSize(int handle, std::uint64_t size) = 0;
    // A file's content, or a folder's entries, made durable.
    virtual int Sync(int handle) = 0;
    virtual int Chmod(int handle, unsigned mode) = 0;
    // A new file (0600, open for reading and writing) named by path, whose last six characters
    // are "XXXXXX" and are replaced to make the name unique.
    virtual int MakeTemp(std::string& path, int& handle) = 0;
    // What is at path; followLinks false: a link itself.
    virtual int StatPath(const std::string& path, bool followLinks, FileInfo& info) = 0;
    virtual int Rename(const std::string& from, const std::string& to) = 0;
    // A file, or an empty folder.
    virtual int Remove(const std::string& path) = 0;
    // One folder, in a folder that exists; EEXIST when something is there.
    virtual int MakeFolder(const std::string& path) = 0;
    // The entries directly in a folder ("." and ".." not among them), in no given order.
    virtual int ListFolder(const std::string& path, std::vector<FolderEntry>& entries) = 0;
};

// The file system in use: the real one until UseFileSystem sets another.
FileSystem& Files();
// Sets the file system for the whole process: before any file is opened, and back to the real
// one (UseRealFileSystem) only once every file opened on the other is closed.
void UseFileSystem(FileSystem& fs);
void UseRealFileSystem();
