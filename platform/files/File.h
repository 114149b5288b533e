#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

// A file opened for positioned reads and writes. Thin: no retries, no logging; after a failure
// LastError() names the operation, the file and the cause. Through the file system in use
// (FileSystem.h): on disk, or on the card in memory once UseMemoryFiles (FileStore.h) was called.
class File {
public:
    File() = default;
    ~File() { Close(); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;

    enum class Mode {
        Read,           // existing file, read only
        ReadWrite,      // existing file
        ReadWriteCreate // created when missing, never truncated
    };

    [[nodiscard]] bool Open(const std::filesystem::path& path, Mode mode);
    void Close();
    bool IsOpen() const { return m_handle >= 0; }

    // Reads exactly data.size() bytes at offset; a short read is a failure.
    [[nodiscard]] bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> data);
    [[nodiscard]] bool WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data);
    [[nodiscard]] bool Size(std::uint64_t& size);
    // Sets the length; growing leaves a sparse hole of zeros.
    [[nodiscard]] bool SetSize(std::uint64_t size);
    [[nodiscard]] bool Sync();

    const std::string& LastError() const { return m_error; }

private:
    bool Fail(const char* operation, int err);

    int m_handle = -1; // of the file system in use
    // Only for the error texts; a string, because copying a path object copies each of its
    // components, and archives open their files many times.
    std::string m_path;
    std::string m_error;
};

// Who may read a file the program writes: everyone (0644), or only the program's user (0600, for
// files that hold secrets).
enum class FileAccess { Shared, OwnerOnly };

// Replaces the whole file: writes a temporary file beside it with the access bits of access,
// syncs it, renames it over the target and syncs the folder. A crash leaves either the old or the
// new content, never a mix, and the content is never readable with wider access than asked.
// False when a step fails; when only the sync of the folder failed, the new content is in place
// but may not survive a power cut.
[[nodiscard]] bool WriteFileAtomic(const std::filesystem::path& path,
                                   std::span<const std::uint8_t> data, std::string* error = nullptr,
                                   FileAccess access = FileAccess::Shared);

// Takes the group's and others' access bits off a file that holds a secret, so that one an older
// version left open is readable by the program's user alone; the owner's bits stay as they are.
// True when the file is closed now or nothing is there; a symbolic link is not followed (what it
// points to is not the program's), also not one put in the file's place while this runs, and
// what is not a regular file is left alone. False when the change fails; error then names the
// file and the cause.
[[nodiscard]] bool CloseToOwner(const std::filesystem::path& path, std::string* error = nullptr);

// Copies the file from over the file to through WriteFileAtomic, so a crash leaves the old
// content of to or a whole copy (and at most a temporary file that RemoveAtomicWriteLeftovers
// finds), never a cut copy. False when from cannot be read (or is larger than maxBytes) or the
// write fails; error then names the operation, the file and the cause.
[[nodiscard]] bool CopyFileAtomic(const std::filesystem::path& from,
                                  const std::filesystem::path& to, std::string* error = nullptr,
                                  std::uint64_t maxBytes = 256u * 1024 * 1024);

// Removes a file for good: the removal, then a sync of its folder, so that a power cut cannot
// bring it back. True when the file is gone and its folder synced (also when there was no file:
// an earlier removal is made durable then) or there is no folder; false when the removal or the
// sync failed, error then names the operation, the file or folder and the cause.
[[nodiscard]] bool RemoveFileDurably(const std::filesystem::path& path,
                                     std::string* error = nullptr);

// How MoveFileAtomic ended.
enum class MoveResult {
    Moved,      // to holds the whole file for good, and from is gone for good
    SourceLeft, // to holds the whole file for good; from could not be removed, or its removal
                // not synced, so a power cut may bring it back (error says which)
    Failed      // to holds its old content or the whole file, not for good; from may be left
};

// Moves the file from over the file to: a rename where the file system allows, else a copy
// through WriteFileAtomic (at most maxBytes) and a removal of from. Either way to never holds a
// cut file, and each folder whose entries changed is synced (to's first), so that neither a
// rename nor a removal can be undone by a power cut once it is reported. error names the
// operation, the file and the cause of whatever did not end as Moved.
[[nodiscard]] MoveResult MoveFileAtomic(const std::filesystem::path& from,
                                        const std::filesystem::path& to,
                                        std::string* error = nullptr,
                                        std::uint64_t maxBytes = 256u * 1024 * 1024);

// Makes folder, and every folder above it that is missing, and gives it to the program's user
// alone (0700), a symbolic link in its place followed as the folder's own path would be. False
// when a step fails; error then names the operation, the folder and the cause.
[[nodiscard]] bool MakeOwnerOnlyFolder(const std::filesystem::path& folder,
                                       std::string* error = nullptr);

// How a file name is compared: as written, or without regard to letter case (for files reached
// through a case-folding path mapping, whose name on disk may be spelled differently).
enum class NameCase { Exact, Folded };

// A temporary file found by RemoveAtomicWriteLeftovers.
struct AtomicWriteLeftover {
    std::filesystem::path path;
    std::string error; // empty when it was removed; else what stopped the removal
};

// Removes the temporary files that WriteFileAtomic leaves beside the file when the process is
// killed while it writes, and returns each one found, removed or not. Only for the file's owner,
// while no write of it can be under way.
std::vector<AtomicWriteLeftover> RemoveAtomicWriteLeftovers(const std::filesystem::path& path,
                                                            NameCase nameCase = NameCase::Exact);
// The same for the files fileNames of one folder, in one pass over the folder.
std::vector<AtomicWriteLeftover> RemoveAtomicWriteLeftovers(const std::filesystem::path& folder,
                                                            std::span<const std::string> fileNames,
                                                            NameCase nameCase = NameCase::Exact);
// The same for every file of one folder, whatever its name: for folders whose files are named as
// they are made (per run, per day). Only files named exactly as WriteFileAtomic names its
// temporaries (a dot, a file name, ".tmp" and six letters or digits) are touched.
std::vector<AtomicWriteLeftover> RemoveAllAtomicWriteLeftovers(const std::filesystem::path& folder);

// Reads a whole file; false when it cannot be opened or read, or is larger than maxBytes.
[[nodiscard]] bool ReadWholeFile(const std::filesystem::path& path, std::vector<std::uint8_t>& data,
                                 std::string* error = nullptr,
                                 std::uint64_t maxBytes = 256u * 1024 * 1024);
