#include "platform/files/FileStore.h"

#include <algorithm>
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

using FileTable = std::map<std::string, std::shared_ptr<MemoryFileNode>, std::less<>>;

struct MemoryStore {
    std::mutex mutex;
    FileTable files;
    std::set<std::string, std::less<>> folders;
    // While a card is set: the files as the folders' entries stood at their last sync.
    FileTable durableFiles;
    MemoryCard card;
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

// Asks the card about a step; 0 when there is none. The card is called without the lock.
int Ask(FileStepEvent event)
{
    MemoryCard card;
    {
        MemoryStore& store = Store();
        std::lock_guard lock(store.mutex);
        if (!store.card)
            return 0;
        card = store.card;
    }
    return card(event);
}

int Ask(FileStep step, const std::string& path, std::uint64_t offset = 0, std::uint64_t size = 0)
{
    return Ask(FileStepEvent{step, path, {}, offset, size});
}

bool Tracking()
{
    MemoryStore& store = Store();
    std::lock_guard lock(store.mutex);
    return static_cast<bool>(store.card);
}

void Apply(std::vector<std::uint8_t>& bytes, const MemoryFileNode::Change& change)
{
    if (change.resize) {
        bytes.resize(change.offset);
        return;
    }
    if (bytes.size() < change.offset + change.data.size())
        bytes.resize(change.offset + change.data.size());
    std::copy(change.data.begin(), change.data.end(),
              bytes.begin() + static_cast<std::ptrdiff_t>(change.offset));
}

// The content a power cut leaves of node.
std::vector<std::uint8_t> AfterCut(const MemoryFileNode& node, PowerCut cut)
{
    constexpr std::uint64_t PAGE = 4096;
    std::vector<std::uint8_t> bytes = node.durable;
    if (cut == PowerCut::Lost)
        return bytes;
    bool keep = true;
    for (const MemoryFileNode::Change& change : node.unsynced) {
        if (cut == PowerCut::Kept || change.resize) {
            if (cut == PowerCut::Kept || keep)
                Apply(bytes, change);
            keep = cut == PowerCut::Kept || !keep;
            continue;
        }
        // Page by page: the part of the write in each page is one unit.
        for (std::uint64_t at = change.offset; at < change.offset + change.data.size();) {
            const std::uint64_t end =
                std::min<std::uint64_t>((at / PAGE + 1) * PAGE, change.offset + change.data.size());
            if (keep) {
                MemoryFileNode::Change part;
                part.offset = at;
                part.data.assign(
                    change.data.begin() + static_cast<std::ptrdiff_t>(at - change.offset),
                    change.data.begin() + static_cast<std::ptrdiff_t>(end - change.offset));
                Apply(bytes, part);
            }
            keep = !keep;
            at = end;
        }
    }
    return bytes;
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
    if (const int err = Ask(FileStep::Status, path.native()); err != 0) {
        ec.assign(err, std::generic_category());
        return std::filesystem::file_status(std::filesystem::file_type::none);
    }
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
    const std::filesystem::file_status status = PathStatus(path, ec);
    if (ec == std::errc::no_such_file_or_directory)
        ec.clear();
    return !ec && std::filesystem::exists(status);
}

std::uintmax_t PathSize(const std::filesystem::path& path, std::error_code& ec)
{
    if (!g_memory)
        return std::filesystem::file_size(path, ec);
    if (const int err = Ask(FileStep::Size, path.native()); err != 0) {
        ec.assign(err, std::generic_category());
        return static_cast<std::uintmax_t>(-1);
    }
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
    if (const int err = Ask(FileStep::Unlink, path.native()); err != 0) {
        ec.assign(err, std::generic_category());
        return false;
    }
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
    if (const int err = Ask({FileStep::Rename, from.native(), to.native(), 0, 0}); err != 0) {
        ec.assign(err, std::generic_category());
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
    if (const int err = Ask(FileStep::MakeFolder, path.native()); err != 0) {
        ec.assign(err, std::generic_category());
        return false;
    }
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

bool SyncFolder(const std::filesystem::path& folder, std::error_code& ec)
{
    ec.clear();
    if (!g_memory) {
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
    if (const int err = Ask(FileStep::SyncFolder, folder.native()); err != 0) {
        ec.assign(err, std::generic_category());
        return false;
    }
    return Locked(ec, [&](MemoryStore& store) {
        const std::string_view key = Key(folder.native());
        if (!FolderExists(store, key)) {
            ec = std::make_error_code(std::errc::no_such_file_or_directory);
            return false;
        }
        std::erase_if(store.durableFiles,
                      [key](const auto& entry) { return ParentOf(entry.first) == key; });
        for (const auto& [name, node] : store.files)
            if (ParentOf(name) == key)
                store.durableFiles.emplace(name, node);
        return true;
    });
}

std::vector<std::string> FolderFileNames(const std::filesystem::path& folder, std::error_code& ec)
{
    std::vector<std::string> names;
    if (!g_memory) {
        ec.clear();
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
             it.increment(ec)) {
            std::error_code typeError;
            if (!it->is_symlink(typeError) && it->is_regular_file(typeError))
                names.push_back(it->path().filename().string());
        }
        return names;
    }
    return Locked(ec, [&](MemoryStore& store) {
        const std::string_view key = Key(folder.native());
        if (!FolderExists(store, key))
            ec = std::make_error_code(std::errc::no_such_file_or_directory);
        for (const auto& entry : store.files)
            if (!ec && ParentOf(entry.first) == key)
                names.emplace_back(entry.first.substr(key == "/" ? 1 : key.size() + 1));
        return names;
    });
}

std::shared_ptr<MemoryFileNode> OpenMemoryFile(const std::string& path, bool create, int& err)
{
    err = Ask(FileStep::Open, path);
    if (err != 0)
        return nullptr;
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

bool ReadMemoryFile(const std::string& path, const MemoryFileNode& node, int& err)
{
    (void)node;
    err = Ask(FileStep::Read, path);
    return err == 0;
}

bool WriteMemoryFile(const std::string& path, MemoryFileNode& node, std::uint64_t offset,
                     std::span<const std::uint8_t> data, int& err)
{
    err = Ask(FileStep::Write, path, offset, data.size());
    if (err != 0)
        return false;
    MemoryFileNode::Change change;
    change.offset = offset;
    change.data.assign(data.begin(), data.end());
    Apply(node.bytes, change);
    if (Tracking())
        node.unsynced.push_back(std::move(change));
    return true;
}

bool SizeMemoryFile(const std::string& path, int& err)
{
    err = Ask(FileStep::Size, path);
    return err == 0;
}

bool ResizeMemoryFile(const std::string& path, MemoryFileNode& node, std::uint64_t size, int& err)
{
    err = Ask(FileStep::SetSize, path, size);
    if (err != 0)
        return false;
    node.bytes.resize(size);
    if (Tracking())
        node.unsynced.push_back(MemoryFileNode::Change{size, {}, true});
    return true;
}

bool SyncMemoryFile(const std::string& path, MemoryFileNode& node, int& err)
{
    err = Ask(FileStep::Sync, path);
    // A failed sync loses what it was to write: the card reports the error once and reads go on
    // seeing the changes, but only a write made again reaches the card.
    for (const MemoryFileNode::Change& change : node.unsynced)
        if (err == 0)
            Apply(node.durable, change);
    node.unsynced.clear();
    return err == 0;
}

const char* FileStepName(FileStep step)
{
    switch (step) {
    case FileStep::Open:
        return "open";
    case FileStep::Read:
        return "read";
    case FileStep::Write:
        return "write";
    case FileStep::Size:
        return "size";
    case FileStep::SetSize:
        return "set-size";
    case FileStep::Sync:
        return "sync";
    case FileStep::Status:
        return "status";
    case FileStep::Rename:
        return "rename";
    case FileStep::Unlink:
        return "unlink";
    case FileStep::MakeFolder:
        return "folder make";
    case FileStep::SyncFolder:
        return "folder sync";
    }
    return "?";
}

void SetMemoryCard(MemoryCard card)
{
    MemoryStore& store = Store();
    std::lock_guard lock(store.mutex);
    store.card = std::move(card);
    for (auto& [name, node] : store.files) {
        node->durable = node->bytes;
        node->unsynced.clear();
    }
    store.durableFiles = store.files;
}

const char* PowerCutName(PowerCut cut)
{
    switch (cut) {
    case PowerCut::Lost:
        return "power cut, unsynced lost";
    case PowerCut::Kept:
        return "power cut, unsynced kept";
    case PowerCut::Pages:
        return "power cut, unsynced kept page by page";
    }
    return "?";
}

void CutMemoryPower(PowerCut cut)
{
    MemoryStore& store = Store();
    std::lock_guard lock(store.mutex);
    if (cut == PowerCut::Lost)
        store.files = store.durableFiles;
    std::set<MemoryFileNode*> done;
    for (auto& [name, node] : store.files) {
        if (!done.insert(node.get()).second)
            continue;
        node->bytes = AfterCut(*node, cut);
        node->durable = node->bytes;
        node->unsynced.clear();
    }
    store.durableFiles = store.files;
}

void ClearMemoryFiles()
{
    MemoryStore& store = Store();
    std::lock_guard lock(store.mutex);
    store.files.clear();
    store.durableFiles.clear();
    store.folders.clear();
}
