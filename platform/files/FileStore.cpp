/*
 * Carries out path operations through the file system that Files() returns and turns its errno
 * results into std::error_code. Files() is asked anew in each operation and nothing is kept here
 * between calls. Each operation clears ec first, itself or through a helper, so an error found
 * there afterwards belongs to that call. A missing path sets ec in PathStatus and PathSize, but
 * not in PathExists, IsFolder or RemovePath.
 */
#include "platform/files/FileStore.h"

#include "platform/files/FileSystem.h"

#include <cerrno>

namespace {

std::error_code Error(int err)
{
    // The generic category holds POSIX errno values, so callers can compare the result with
    // std::errc.
    return {err, std::generic_category()};
}

// The path as one text, without a trailing separator.
std::string Text(const std::filesystem::path& path)
{
    std::string text = path.native();
    // The size check keeps the root: "a/b//" becomes "a/b", but "/" stays "/".
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

} // namespace

std::filesystem::file_status PathStatus(const std::filesystem::path& path, std::error_code& ec)
{
    ec.clear();
    FileInfo info;
    if (const int err = Files().StatPath(path.native(), false, info); err != 0) {
        // As std::filesystem: "not found" with the error that tells why.
        ec = Error(err);
        // ENOTDIR means that something above the path is no folder, so nothing can be there
        // either.
        return std::filesystem::file_status(err == ENOENT || err == ENOTDIR
                                                ? std::filesystem::file_type::not_found
                                                : std::filesystem::file_type::none);
    }
    return std::filesystem::file_status(info.type, static_cast<std::filesystem::perms>(info.mode));
}

namespace {

// What is at path, a link followed: 0 or the errno value; nothing there is no error in ec.
int StatFollowed(const std::filesystem::path& path, FileInfo& info, std::error_code& ec)
{
    ec.clear();
    const int err = Files().StatPath(path.native(), true, info);
    // False from PathExists or IsFolder is a sure answer only while ec is clear; with EACCES, say,
    // it is unknown.
    if (err != 0 && err != ENOENT && err != ENOTDIR)
        ec = Error(err);
    return err;
}

} // namespace

bool PathExists(const std::filesystem::path& path, std::error_code& ec)
{
    FileInfo info;
    return StatFollowed(path, info, ec) == 0;
}

bool IsFolder(const std::filesystem::path& path, std::error_code& ec)
{
    FileInfo info;
    return StatFollowed(path, info, ec) == 0 && info.type == std::filesystem::file_type::directory;
}

std::uintmax_t PathSize(const std::filesystem::path& path, std::error_code& ec)
{
    ec.clear();
    FileInfo info;
    int err = Files().StatPath(path.native(), true, info);
    if (err == 0 && info.type != std::filesystem::file_type::regular)
        err = info.type == std::filesystem::file_type::directory ? EISDIR : ENOTSUP;
    if (err != 0) {
        ec = Error(err);
        // This is the largest uintmax_t, as std::filesystem::file_size returns; check ec before
        // calculating with it.
        return static_cast<std::uintmax_t>(-1);
    }
    return info.size;
}

bool RemovePath(const std::filesystem::path& path, std::error_code& ec)
{
    ec.clear();
    const int err = Files().Remove(path.native());
    if (err != 0 && err != ENOENT)
        ec = Error(err);
    return err == 0;
}

void RenamePath(const std::filesystem::path& from, const std::filesystem::path& to,
                std::error_code& ec)
{
    ec.clear();
    if (const int err = Files().Rename(from.native(), to.native()); err != 0)
        ec = Error(err);
}

// Works upwards first: for "a/b/c" with only "a" there, the calls reach "a", then make "a/b", then
// "a/b/c". True only when this call made the last folder; one already there gives false with ec
// clear.
bool CreateFolders(const std::filesystem::path& path, std::error_code& ec)
{
    ec.clear();
    // With the separator left on, the parent of "a/b/" would be "a/b": the recursion would make
    // it, and this call would then report false.
    const std::string text = Text(path);
    if (text.empty())
        return false;
    FileInfo info;
    const int err = Files().StatPath(text, true, info);
    if (err == 0) {
        if (info.type != std::filesystem::file_type::directory)
            ec = Error(ENOTDIR);
        return false;
    }
    if (err != ENOENT) {
        ec = Error(err);
        return false;
    }
    const std::filesystem::path parent = std::filesystem::path(text).parent_path();
    if (!parent.empty() && parent.native() != text) {
        (void)CreateFolders(parent, ec);
        // The parent's result is ignored because false may just mean it was there already; only ec
        // tells of a failure.
        if (ec)
            return false;
    }
    const int made = Files().MakeFolder(text);
    // EEXIST can come from another process making the folder since the look above.
    if (made != 0 && made != EEXIST)
        ec = Error(made);
    return made == 0;
}

bool SyncFolder(const std::filesystem::path& folder, std::error_code& ec)
{
    ec.clear();
    FileSystem& fs = Files();
    int handle = -1;
    int err = fs.Open(folder.native(), FileSystem::OpenMode::Folder, handle);
    if (err == 0) {
        err = fs.Sync(handle);
        // Closed whether or not the sync worked; err keeps the sync's result.
        fs.Close(handle);
    }
    // EINVAL: a file system that cannot sync a folder; there is nothing more to wait for.
    if (err != 0 && err != EINVAL) {
        ec = Error(err);
        return false;
    }
    return true;
}

namespace {

// The names of the entries of folder of one type.
std::vector<std::string> NamesOfType(const std::filesystem::path& folder,
                                     std::filesystem::file_type type, std::error_code& ec)
{
    ec.clear();
    std::vector<FolderEntry> entries;
    std::vector<std::string> names;
    // On failure the list is empty too, so only ec tells it from a folder without such entries.
    if (const int err = Files().ListFolder(folder.native(), entries); err != 0) {
        ec = Error(err);
        return names;
    }
    for (FolderEntry& entry : entries)
        if (entry.type == type)
            names.push_back(std::move(entry.name));
    return names;
}

} // namespace

std::vector<std::string> FolderFileNames(const std::filesystem::path& folder, std::error_code& ec)
{
    return NamesOfType(folder, std::filesystem::file_type::regular, ec);
}

std::vector<std::string> SubfolderNames(const std::filesystem::path& folder, std::error_code& ec)
{
    return NamesOfType(folder, std::filesystem::file_type::directory, ec);
}
