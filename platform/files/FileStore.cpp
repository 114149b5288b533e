#include "platform/files/FileStore.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <unistd.h>

namespace {

std::atomic<bool> g_memory{false};

struct MemoryStore {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<MemoryFileNode>, std::less<>> files;
    std::set<std::string, std::less<>> folders;
};

MemoryStore& Store()
{
    static MemoryStore store;
    return store;
}

// The path as the store's key: as written, without a trailing separator.
std::string_view Key(const std::string& path)
{
    std::string_view key = path;
    while (key.size() > 1 && key.back() == '/')
        key.remove_suffix(1);
    return key;
}

std::string_view ParentOf(std::string_view key)
{
    const std::size_t slash = key.rfind('/');
    if (slash == std::string_view::npos)
        return {};
    return slash == 0 ? key.substr(0, 1) : key.substr(0, slash);
}

// Whether folder may take a new file: it was made, or it is the root or no folder at all (a bare
// name).
bool FolderExists(const MemoryStore& store, std::string_view folder)
{
    return folder.empty() || folder == "/" || store.folders.contains(folder);
}

// Runs body on the store under its lock, with ec cleared for body to set.
template <typename Body> auto Locked(std::error_code& ec, Body body)
{
    ec.clear();
    MemoryStore& store = Store();
    std::lock_guard lock(store.mutex);
    return body(store);
}

} // namespace

void UseMemoryFiles()
{
    g_memory = true;
}

bool MemoryFilesInUse()
{
    return g_memory;
}

std::filesystem::file_status PathStatus(const std::filesystem::path& path, std::error_code& ec)
{
    if (!g_memory)
        return std::filesystem::symlink_status(path, ec);
    return Locked(ec, [&](MemoryStore& store) {
        const std::string_view key = Key(path.native());
        if (store.files.contains(key))
            return std::filesystem::file_status(std::filesystem::file_type::regular);
        if (store.folders.contains(key) || key == "/")
            return std::filesystem::file_status(std::filesystem::file_type::directory);
        // As on disk, the status says "not found" and the error tells why.
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
        return std::filesystem::file_status(std::filesystem::file_type::not_found);
    });
}

bool PathExists(const std::filesystem::path& path, std::error_code& ec)
{
    if (!g_memory)
        return std::filesystem::exists(path, ec);
    const bool exists = std::filesystem::exists(PathStatus(path, ec));
    ec.clear();
    return exists;
}

std::uintmax_t PathSize(const std::filesystem::path& path, std::error_code& ec)
{
    if (!g_memory)
        return std::filesystem::file_size(path, ec);
    return Locked(ec, [&](MemoryStore& store) {
        const std::string_view key = Key(path.native());
        if (auto it = store.files.find(key); it != store.files.end())
            return static_cast<std::uintmax_t>(it->second->bytes.size());
        ec = std::make_error_code(store.folders.contains(key)
                                      ? std::errc::is_a_directory
                                      : std::errc::no_such_file_or_directory);
        return static_cast<std::uintmax_t>(-1);
    });
}

bool RemovePath(const std::filesystem::path& path, std::error_code& ec)
{
    if (!g_memory)
        return std::filesystem::remove(path, ec);
    return Locked(ec, [&](MemoryStore& store) {
        const std::string_view key = Key(path.native());
        // The record files remove files only; the store keeps its folders.
        if (store.folders.contains(key)) {
            ec = std::make_error_code(std::errc::operation_not_supported);
            return false;
        }
        const auto it = store.files.find(key);
        if (it == store.files.end())
            return false;
        store.files.erase(it);
        return true;
    });
}

void RenamePath(const std::filesystem::path& from, const std::filesystem::path& to,
                std::error_code& ec)
{
    if (!g_memory) {
        std::filesystem::rename(from, to, ec);
        return;
    }
    Locked(ec, [&](MemoryStore& store) {
        const std::string_view source = Key(from.native());
        const std::string_view target = Key(to.native());
        const auto it = store.files.find(source);
        // The record files rename files only; the store does not move folders.
        if (it == store.files.end())
            ec = std::make_error_code(store.folders.contains(source)
                                          ? std::errc::operation_not_supported
                                          : std::errc::no_such_file_or_directory);
        else if (store.folders.contains(target))
            ec = std::make_error_code(std::errc::is_a_directory);
        else if (!FolderExists(store, ParentOf(target)))
            ec = std::make_error_code(std::errc::no_such_file_or_directory);
        if (ec || source == target)
            return;
        std::shared_ptr<MemoryFileNode> node = it->second;
        store.files.erase(it);
        store.files.insert_or_assign(std::string(target), std::move(node));
    });
}

bool CreateFolders(const std::filesystem::path& path, std::error_code& ec)
{
    if (!g_memory)
        return std::filesystem::create_directories(path, ec);
    return Locked(ec, [&](MemoryStore& store) {
        const std::string_view key = Key(path.native());
        const auto each = [key](auto take) {
            for (std::string_view f = key; !f.empty() && f != "/"; f = ParentOf(f))
                take(f);
        };
        each([&](std::string_view folder) {
            if (store.files.contains(folder))
                ec = std::make_error_code(std::errc::not_a_directory);
        });
        bool made = false;
        if (!ec)
            each([&](std::string_view folder) {
                made = store.folders.emplace(folder).second || made;
            });
        return made;
    });
}

std::shared_ptr<MemoryFileNode> OpenMemoryFile(const std::string& path, bool create, int& err)
{
    MemoryStore& store = Store();
    std::lock_guard lock(store.mutex);
    const std::string_view key = Key(path);
    if (auto it = store.files.find(key); it != store.files.end())
        return it->second;
    if (store.folders.contains(key) || key == "/") {
        err = EISDIR;
        return nullptr;
    }
    if (!create || !FolderExists(store, ParentOf(key))) {
        err = ENOENT;
        return nullptr;
    }
    auto node = std::make_shared<MemoryFileNode>();
    store.files.emplace(std::string(key), node);
    return node;
}

bool SyncFolder(const std::filesystem::path& folder, std::error_code& ec)
{
    ec.clear();
    // In memory a sync does nothing.
    if (g_memory)
        return true;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        ec.assign(errno, std::generic_category());
        return false;
    }
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    if (!ok)
        ec.assign(errno, std::generic_category());
    ::close(fd);
    return ok;
}
