// The card in memory: a file system beneath the seam of FileSystem.h that keeps, besides what
// reads see, what a power cut would leave, and asks the card set by a test about each step.
#include "platform/files/FileStore.h"
#include "platform/files/FileSystem.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string_view>

namespace {

// A file on the card grows no further than this: an offset from damaged data must not take all
// the memory there is.
constexpr std::uint64_t MEMORY_FILE_LIMIT = 1ull << 30;

// The card's allocation unit: a file takes its space cluster by cluster, and a cluster it gives
// back keeps its bytes until the next file that grows takes it.
constexpr std::uint64_t CLUSTER = 4096;
// What erased flash reads as.
constexpr std::uint8_t ERASED = 0xFF;

// The content of one file. An open handle holds it as a descriptor holds its file, so a rename or
// removal does not change what the handle reads. bytes is what reads see; while a card is set
// the node also keeps what a power cut would leave: what the card holds for sure (as of the last
// sync), and the changes made since that the next sync makes durable, in their order: a write
// (data) or a change of length (resize, offset the new length).
struct Node {
    struct Change {
        std::uint64_t offset = 0;
        std::vector<std::uint8_t> data;
        bool resize = false;
    };
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> durable;
    std::vector<Change> unsynced;
    // While a card is set: the bytes of the clusters the file took on the card, whole clusters as
    // far as it ever reached: up to the length of durable its content, past it what each cluster
    // held when the file took it. A cut that keeps a new length without its data shows these.
    std::vector<std::uint8_t> clusters;
    bool freed = false; // its clusters went back to the card's free ones
    unsigned mode = 0644;
};

using FileTable = std::map<std::string, std::shared_ptr<Node>, std::less<>>;

struct Handle {
    std::shared_ptr<Node> node; // null for a folder
    std::string path;
    bool writable = false;
};

// The path as the store's key: as written, without a trailing separator.
std::string_view Key(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return path;
}

std::string_view ParentOf(std::string_view key)
{
    const std::size_t slash = key.rfind('/');
    if (slash == std::string_view::npos)
        return {};
    return slash == 0 ? key.substr(0, 1) : key.substr(0, slash);
}

std::string_view NameOf(std::string_view key)
{
    const std::size_t slash = key.rfind('/');
    return slash == std::string_view::npos ? key : key.substr(slash + 1);
}

// What a cut leaves of one file's unsynced changes: nothing (as last synced), all, or the units
// (the part of each write in each unit of bytes, and each change of length) that kept tells,
// numbered in the order made; the file's length as its kept units give it, as every change gave
// it, or as last synced; fill is what shows where the file grew without its data.
struct Leave {
    enum class Length { ByUnits, Last, Synced };
    bool none = false;
    bool all = false;
    std::uint64_t unit = CARD_SECTOR;
    std::function<bool(std::size_t unit)> kept;
    Length length = Length::ByUnits;
    PowerCut fill = PowerCut::Zeros;
};

Leave LeaveOf(PowerCut cut)
{
    Leave leave;
    switch (cut) {
    case PowerCut::Lost:
        leave.none = true;
        break;
    case PowerCut::Kept:
        leave.all = true;
        break;
    case PowerCut::Pages:
    case PowerCut::LaterPages:
        // Page by page: the part of a write in each page is one unit, a change of length one too;
        // every other one is kept.
        leave.unit = 4096;
        leave.kept = [first = cut == PowerCut::Pages](std::size_t unit) {
            return (unit % 2 == 0) == first;
        };
        break;
    case PowerCut::Zeros:
    case PowerCut::Stale:
    case PowerCut::Erased:
        leave.length = Leave::Length::Last;
        leave.fill = cut;
        break;
    }
    return leave;
}

Leave LeaveOf(const SectorCut& cut)
{
    Leave leave;
    leave.kept = cut.kept;
    leave.length = cut.lengths ? Leave::Length::Last : Leave::Length::Synced;
    leave.fill = cut.fill;
    return leave;
}

// Resizes bytes to size; where they grow, the new part shows fill: zeros, 0xFF, or what the
// clusters held there (0xFF past them).
void Resize(std::vector<std::uint8_t>& bytes, std::uint64_t size, PowerCut fill,
            const std::vector<std::uint8_t>& clusters)
{
    const std::size_t from = bytes.size();
    bytes.resize(size, fill == PowerCut::Erased || fill == PowerCut::Stale ? ERASED : 0);
    if (fill == PowerCut::Stale)
        for (std::size_t i = from; i < bytes.size() && i < clusters.size(); ++i)
            bytes[i] = clusters[i];
}

void Apply(std::vector<std::uint8_t>& bytes, const Node::Change& change)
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
std::vector<std::uint8_t> AfterCut(const Node& node, const Leave& leave)
{
    std::vector<std::uint8_t> bytes = node.durable;
    if (leave.none)
        return bytes;
    std::size_t unit = 0;
    const auto kept = [&leave](std::size_t n) {
        return leave.all || (leave.kept && leave.kept(n));
    };
    const bool lengths = leave.length == Leave::Length::Last;
    for (const Node::Change& change : node.unsynced) {
        if (change.resize) {
            if (lengths || (leave.length == Leave::Length::ByUnits && kept(unit)))
                Resize(bytes, change.offset, leave.fill, node.clusters);
            ++unit;
            continue;
        }
        const std::uint64_t end = change.offset + change.data.size();
        for (std::uint64_t at = change.offset; at < end; ++unit) {
            const std::uint64_t to =
                std::min<std::uint64_t>((at / leave.unit + 1) * leave.unit, end);
            // At the length as last synced, what a kept unit wrote past it is not seen.
            const std::uint64_t seen = leave.length == Leave::Length::Synced
                                           ? std::min<std::uint64_t>(to, bytes.size())
                                           : to;
            if (kept(unit) && at < seen) {
                if (bytes.size() < seen)
                    Resize(bytes, seen, leave.fill, node.clusters);
                std::copy(change.data.begin() + static_cast<std::ptrdiff_t>(at - change.offset),
                          change.data.begin() + static_cast<std::ptrdiff_t>(seen - change.offset),
                          bytes.begin() + static_cast<std::ptrdiff_t>(at));
            }
            at = to;
        }
        // The length the write gave the file, with or without its data.
        if (lengths && bytes.size() < end)
            Resize(bytes, end, leave.fill, node.clusters);
    }
    return bytes;
}

// A name change of one folder since its last sync, with the file it names.
struct NameOp {
    NameChange change;
    std::string folder;
    std::shared_ptr<Node> node; // Made, Renamed
};

// What a cut leaves of each file's unsynced content, and whether it keeps a name change.
struct CutChoice {
    std::function<Leave(const std::string& path)> content;
    std::function<bool(const NameOp& op)> nameKept;
};

class MemoryFileSystem final : public FileSystem {
public:
    int Open(const std::string& path, OpenMode mode, int& handle) override
    {
        handle = -1;
        const std::string_view key = Key(path);
        if (mode == OpenMode::Folder) {
            // Opened only to sync it: the open is part of that step.
            std::lock_guard lock(m_mutex);
            if (!FolderExists(key))
                return m_files.contains(key) ? ENOTDIR : ENOENT;
            handle = NewHandle({nullptr, std::string(key), false});
            return 0;
        }
        if (const int err = Ask(FileStep::Open, path); err != 0)
            return err;
        std::lock_guard lock(m_mutex);
        std::shared_ptr<Node> node;
        if (auto it = m_files.find(key); it != m_files.end()) {
            node = it->second;
        } else if (m_folders.contains(key) || key == "/") {
            return EISDIR;
        } else if (mode != OpenMode::ReadWriteCreate || !FolderExists(ParentOf(key))) {
            return ENOENT;
        } else {
            node = std::make_shared<Node>();
            m_files.emplace(std::string(key), node);
            Record(
                {{NameChange::Kind::Made, std::string(key), {}}, std::string(ParentOf(key)), node});
        }
        const bool writable = mode == OpenMode::ReadWrite || mode == OpenMode::ReadWriteCreate;
        handle = NewHandle({std::move(node), path, writable});
        return 0;
    }

    void Close(int handle) override
    {
        std::lock_guard lock(m_mutex);
        m_handles.erase(handle);
    }

    int Read(int handle, std::uint64_t offset, std::span<std::uint8_t> data,
             std::size_t& done) override
    {
        done = 0;
        Handle h;
        if (const int err = Find(handle, h); err != 0)
            return err;
        if (!h.node)
            return EISDIR;
        // A read at the end of the file tells the end without asking the card.
        if (data.empty() || offset >= h.node->bytes.size())
            return 0;
        if (const int err = Ask(FileStep::Read, h.path, offset, data.size()); err != 0)
            return err;
        const std::vector<std::uint8_t>& bytes = h.node->bytes;
        done =
            static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), bytes.size() - offset));
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), done, data.begin());
        return 0;
    }

    int Write(int handle, std::uint64_t offset, std::span<const std::uint8_t> data,
              std::size_t& done) override
    {
        done = 0;
        Handle h;
        if (const int err = Find(handle, h); err != 0)
            return err;
        if (!h.node || !h.writable)
            return EBADF;
        if (offset > MEMORY_FILE_LIMIT || data.size() > MEMORY_FILE_LIMIT - offset)
            return EFBIG;
        // As on disk, writing nothing never lengthens the file.
        if (data.empty())
            return 0;
        if (const int err = Ask(FileStep::Write, h.path, offset, data.size()); err != 0)
            return err;
        Node::Change change;
        change.offset = offset;
        change.data.assign(data.begin(), data.end());
        Apply(h.node->bytes, change);
        if (Take(*h.node, offset + data.size()))
            h.node->unsynced.push_back(std::move(change));
        done = data.size();
        return 0;
    }

    int Stat(int handle, FileInfo& info) override
    {
        Handle h;
        if (const int err = Find(handle, h); err != 0)
            return err;
        if (!h.node) {
            info = {std::filesystem::file_type::directory, 0, 0755};
            return 0;
        }
        if (const int err = Ask(FileStep::Size, h.path); err != 0)
            return err;
        info = {std::filesystem::file_type::regular, h.node->bytes.size(), h.node->mode};
        return 0;
    }

    int SetSize(int handle, std::uint64_t size) override
    {
        Handle h;
        if (const int err = Find(handle, h); err != 0)
            return err;
        if (!h.node || !h.writable)
            return EINVAL;
        if (size > MEMORY_FILE_LIMIT)
            return EFBIG;
        if (const int err = Ask(FileStep::SetSize, h.path, size, 0); err != 0)
            return err;
        if (size < h.node->bytes.size())
            GiveBack(*h.node, size);
        h.node->bytes.resize(size);
        if (Take(*h.node, size))
            h.node->unsynced.push_back(Node::Change{size, {}, true});
        return 0;
    }

    int Sync(int handle) override
    {
        Handle h;
        if (const int err = Find(handle, h); err != 0)
            return err;
        if (!h.node)
            return SyncFolder(h.path);
        const int err = Ask(FileStep::Sync, h.path);
        // A failed sync loses what it was to write: the card reports the error once and reads go
        // on seeing the changes, but only a write made again reaches the card.
        for (const Node::Change& change : h.node->unsynced)
            if (err == 0)
                Apply(h.node->durable, change);
        h.node->unsynced.clear();
        if (err == 0)
            OnCard(*h.node);
        return err;
    }

    int Chmod(int handle, unsigned mode) override
    {
        Handle h;
        if (const int err = Find(handle, h); err != 0)
            return err;
        if (h.node)
            h.node->mode = mode & 07777;
        return 0;
    }

    int MakeTemp(std::string& path, int& handle) override
    {
        handle = -1;
        constexpr std::string_view X = "XXXXXX";
        if (path.size() < X.size() || std::string_view(path).substr(path.size() - X.size()) != X)
            return EINVAL;
        std::string name;
        {
            std::lock_guard lock(m_mutex);
            do {
                name = path.substr(0, path.size() - X.size()) +
                       std::to_string(100000 + m_made++ % 900000);
            } while (m_files.contains(Key(name)));
        }
        if (const int err = Ask(FileStep::Open, name); err != 0)
            return err;
        std::lock_guard lock(m_mutex);
        if (!FolderExists(ParentOf(Key(name))))
            return ENOENT;
        auto node = std::make_shared<Node>();
        node->mode = 0600;
        m_files.emplace(name, node);
        Record({{NameChange::Kind::Made, name, {}}, std::string(ParentOf(Key(name))), node});
        handle = NewHandle({std::move(node), name, true});
        path = name;
        return 0;
    }

    int StatPath(const std::string& path, bool followLinks, FileInfo& info) override
    {
        (void)followLinks; // the card has no links
        if (const int err = Ask(FileStep::Status, path); err != 0)
            return err;
        std::lock_guard lock(m_mutex);
        const std::string_view key = Key(path);
        if (auto it = m_files.find(key); it != m_files.end()) {
            info = {std::filesystem::file_type::regular, it->second->bytes.size(),
                    it->second->mode};
            return 0;
        }
        if (m_folders.contains(key) || key == "/") {
            info = {std::filesystem::file_type::directory, 0, 0755};
            return 0;
        }
        return FolderExists(ParentOf(key)) || !m_files.contains(ParentOf(key)) ? ENOENT : ENOTDIR;
    }

    int Rename(const std::string& from, const std::string& to) override
    {
        if (const int err = Ask(FileStepEvent{FileStep::Rename, from, to, 0, 0}); err != 0)
            return err;
        std::lock_guard lock(m_mutex);
        const std::string_view source = Key(from);
        const std::string_view target = Key(to);
        const auto it = m_files.find(source);
        // Files are renamed, never folders.
        if (it == m_files.end())
            return m_folders.contains(source) ? ENOTSUP : ENOENT;
        if (m_folders.contains(target))
            return EISDIR;
        if (!FolderExists(ParentOf(target)))
            return ENOENT;
        if (source == target)
            return 0;
        std::shared_ptr<Node> node = it->second;
        m_files.erase(it);
        // The file replaced gives its clusters back.
        if (const auto old = m_files.find(target); old != m_files.end() && old->second != node)
            Free(*old->second);
        m_files.insert_or_assign(std::string(target), node);
        // A rename to another folder changes the entries of each.
        const NameChange change{NameChange::Kind::Renamed, std::string(source),
                                std::string(target)};
        Record({change, std::string(ParentOf(source)), node});
        if (ParentOf(source) != ParentOf(target))
            Record({change, std::string(ParentOf(target)), node});
        return 0;
    }

    int Remove(const std::string& path) override
    {
        if (const int err = Ask(FileStep::Unlink, path); err != 0)
            return err;
        std::lock_guard lock(m_mutex);
        const std::string_view key = Key(path);
        if (const auto it = m_files.find(key); it != m_files.end()) {
            Free(*it->second);
            m_files.erase(it);
            Record({{NameChange::Kind::Removed, std::string(key), {}},
                    std::string(ParentOf(key)),
                    nullptr});
            return 0;
        }
        const auto folder = m_folders.find(key);
        if (folder == m_folders.end())
            return ENOENT;
        const auto inside = [key](std::string_view other) { return ParentOf(other) == key; };
        if (std::ranges::any_of(m_files, [&](const auto& f) { return inside(f.first); }) ||
            std::ranges::any_of(m_folders, inside))
            return ENOTEMPTY;
        m_folders.erase(folder);
        return 0;
    }

    int MakeFolder(const std::string& path) override
    {
        if (const int err = Ask(FileStep::MakeFolder, path); err != 0)
            return err;
        std::lock_guard lock(m_mutex);
        const std::string_view key = Key(path);
        if (m_files.contains(key) || m_folders.contains(key) || key == "/")
            return EEXIST;
        if (!FolderExists(ParentOf(key)))
            return m_files.contains(ParentOf(key)) ? ENOTDIR : ENOENT;
        m_folders.emplace(key);
        return 0;
    }

    int ListFolder(const std::string& path, std::vector<FolderEntry>& entries) override
    {
        entries.clear();
        if (const int err = Ask(FileStep::ListFolder, path); err != 0)
            return err;
        std::lock_guard lock(m_mutex);
        const std::string_view key = Key(path);
        if (!FolderExists(key))
            return m_files.contains(key) ? ENOTDIR : ENOENT;
        for (const auto& entry : m_files)
            if (ParentOf(entry.first) == key)
                entries.push_back(
                    {std::string(NameOf(entry.first)), std::filesystem::file_type::regular});
        for (const std::string& folder : m_folders)
            if (ParentOf(folder) == key)
                entries.push_back(
                    {std::string(NameOf(folder)), std::filesystem::file_type::directory});
        return 0;
    }

    void SetCard(MemoryCard card)
    {
        std::lock_guard lock(m_mutex);
        m_card = std::move(card);
        for (auto& [name, node] : m_files) {
            node->durable = node->bytes;
            node->unsynced.clear();
            node->clusters.clear();
            node->freed = false;
            if (m_card)
                OnCardLocked(*node);
        }
        m_durableFiles = m_files;
        m_nameOps.clear();
        m_free.clear();
    }

    // Forgets everything and the card for the next switch-on, unless a file is still open here.
    bool TakeOut()
    {
        {
            std::lock_guard lock(m_mutex);
            if (!m_handles.empty())
                return false;
            m_card = nullptr;
        }
        Clear();
        return true;
    }

    void Clear()
    {
        std::lock_guard lock(m_mutex);
        m_files.clear();
        m_durableFiles.clear();
        m_folders.clear();
        m_nameOps.clear();
        m_free.clear();
    }

    void Cut(const CutChoice& choice)
    {
        std::lock_guard lock(m_mutex);
        // Each folder's entries: as last synced, then the name changes since that the cut keeps.
        FileTable files = m_durableFiles;
        for (const NameOp& op : m_nameOps)
            if (choice.nameKept(op))
                ApplyName(files, op);
        // A file whose name the cut loses gives its clusters back, with what reached them.
        std::set<Node*> left;
        for (const auto& [name, node] : files)
            left.insert(node.get());
        for (const auto& [name, node] : m_files)
            if (!left.contains(node.get()) && m_card)
                Free(*node);
        m_files = std::move(files);
        m_nameOps.clear();
        std::set<Node*> done;
        for (auto& [name, node] : m_files) {
            if (!done.insert(node.get()).second)
                continue;
            node->bytes = AfterCut(*node, choice.content(name));
            node->durable = node->bytes;
            node->unsynced.clear();
            node->freed = false;
            if (m_card)
                OnCardLocked(*node);
        }
        m_durableFiles = m_files;
    }

private:
    // While a card is set: the file takes free clusters (the most recently freed first, else
    // erased ones) until its clusters reach size; true while a card is set.
    bool Take(Node& node, std::uint64_t size)
    {
        std::lock_guard lock(m_mutex);
        if (!m_card)
            return false;
        while (node.clusters.size() < size) {
            if (m_free.empty()) {
                node.clusters.resize(node.clusters.size() + CLUSTER, ERASED);
                continue;
            }
            node.clusters.insert(node.clusters.end(), m_free.front().begin(), m_free.front().end());
            m_free.pop_front();
        }
        return true;
    }

    // The whole clusters of node past size go back to the free ones, with what the file last
    // wrote there (the card may have written it back).
    void GiveBack(Node& node, std::uint64_t size)
    {
        std::lock_guard lock(m_mutex);
        if (!m_card)
            return;
        const std::uint64_t keep = (size + CLUSTER - 1) / CLUSTER * CLUSTER;
        if (node.clusters.size() <= keep)
            return;
        std::vector<std::uint8_t> image = Image(node);
        for (std::uint64_t at = image.size(); at > keep; at -= CLUSTER)
            m_free.emplace_front(image.begin() + static_cast<std::ptrdiff_t>(at - CLUSTER),
                                 image.begin() + static_cast<std::ptrdiff_t>(at));
        node.clusters.resize(keep);
    }

    // The file's clusters as the card may hold them: its bytes over what the clusters held, whole
    // clusters.
    static std::vector<std::uint8_t> Image(const Node& node)
    {
        std::vector<std::uint8_t> image = node.clusters;
        const std::uint64_t size = (node.bytes.size() + CLUSTER - 1) / CLUSTER * CLUSTER;
        if (image.size() < size)
            image.resize(size, ERASED);
        std::copy(node.bytes.begin(), node.bytes.end(), image.begin());
        return image;
    }

    // A file removed, replaced or lost gives all its clusters back, the first at the front. Under
    // the lock; while a card is set.
    void Free(Node& node)
    {
        if (!m_card || node.freed)
            return;
        node.freed = true;
        const std::vector<std::uint8_t> image = Image(node);
        for (std::uint64_t at = image.size(); at > 0; at -= CLUSTER)
            m_free.emplace_front(image.begin() + static_cast<std::ptrdiff_t>(at - CLUSTER),
                                 image.begin() + static_cast<std::ptrdiff_t>(at));
    }

    // What the card holds for sure of node is in its clusters (after a sync or a cut).
    void OnCard(Node& node)
    {
        std::lock_guard lock(m_mutex);
        if (m_card)
            OnCardLocked(node);
    }

    static void OnCardLocked(Node& node)
    {
        const std::uint64_t size = (node.durable.size() + CLUSTER - 1) / CLUSTER * CLUSTER;
        if (node.clusters.size() < size)
            node.clusters.resize(size, ERASED);
        std::copy(node.durable.begin(), node.durable.end(), node.clusters.begin());
    }

    // A name change made while a card is set, under the lock.
    void Record(NameOp op)
    {
        if (m_card)
            m_nameOps.push_back(std::move(op));
    }

    // The name change op in the entries of its folder.
    static void ApplyName(FileTable& files, const NameOp& op)
    {
        const NameChange& change = op.change;
        const auto inFolder = [&op](std::string_view path) { return ParentOf(path) == op.folder; };
        if (change.kind == NameChange::Kind::Made) {
            files.insert_or_assign(change.path, op.node);
            return;
        }
        if (inFolder(change.path)) {
            if (const auto it = files.find(change.path); it != files.end())
                files.erase(it);
        }
        if (change.kind == NameChange::Kind::Renamed && inFolder(change.target))
            files.insert_or_assign(change.target, op.node);
    }

    // Whether folder may take a new file: it was made, or it is the root or no folder at all (a
    // bare name). Under the lock.
    bool FolderExists(std::string_view folder) const
    {
        return folder.empty() || folder == "/" || m_folders.contains(folder);
    }

    int NewHandle(Handle h)
    {
        const int handle = m_nextHandle++;
        m_handles.emplace(handle, std::move(h));
        return handle;
    }

    int Find(int handle, Handle& h)
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_handles.find(handle);
        if (it == m_handles.end())
            return EBADF;
        h = it->second;
        return 0;
    }

    // Asks the card about a step; 0 when there is none. The card is called without the lock.
    int Ask(const FileStepEvent& event)
    {
        MemoryCard card;
        {
            std::lock_guard lock(m_mutex);
            if (!m_card)
                return 0;
            card = m_card;
        }
        return card(event);
    }

    int Ask(FileStep step, const std::string& path, std::uint64_t offset = 0,
            std::uint64_t size = 0)
    {
        return Ask(FileStepEvent{step, path, {}, offset, size});
    }

    int SyncFolder(const std::string& path)
    {
        if (const int err = Ask(FileStep::SyncFolder, path); err != 0)
            return err;
        std::lock_guard lock(m_mutex);
        const std::string_view key = Key(path);
        if (!FolderExists(key))
            return ENOENT;
        std::erase_if(m_durableFiles,
                      [key](const auto& entry) { return ParentOf(entry.first) == key; });
        for (const auto& [name, node] : m_files)
            if (ParentOf(name) == key)
                m_durableFiles.emplace(name, node);
        std::erase_if(m_nameOps, [key](const NameOp& op) { return op.folder == key; });
        return 0;
    }

    std::mutex m_mutex;
    FileTable m_files;
    std::set<std::string, std::less<>> m_folders;
    // While a card is set: the files as the folders' entries stood at their last sync.
    FileTable m_durableFiles;
    // While a card is set: the name changes of each folder since its last sync, in their order.
    std::vector<NameOp> m_nameOps;
    // While a card is set: the clusters no file holds, each with the bytes it held last, in the
    // order the next file that grows takes them.
    std::deque<std::vector<std::uint8_t>> m_free;
    MemoryCard m_card;
    std::map<int, Handle> m_handles;
    int m_nextHandle = 3;
    std::uint32_t m_made = 0;
};

MemoryFileSystem& Memory()
{
    static MemoryFileSystem fs;
    return fs;
}

std::atomic<bool> g_memory{false};

} // namespace

void UseMemoryFiles()
{
    if (!g_memory.exchange(true))
        UseFileSystem(Memory());
}

bool UseDiskFiles()
{
    if (!g_memory)
        return true;
    if (!Memory().TakeOut())
        return false;
    UseRealFileSystem();
    g_memory = false;
    return true;
}

bool MemoryFilesInUse()
{
    return g_memory;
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
    case FileStep::ListFolder:
        return "folder list";
    }
    return "?";
}

void SetMemoryCard(MemoryCard card)
{
    Memory().SetCard(std::move(card));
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
    case PowerCut::LaterPages:
        return "power cut, unsynced kept page by page from the second";
    case PowerCut::Zeros:
        return "power cut, unsynced lengths kept without their data";
    case PowerCut::Stale:
        return "power cut, unsynced lengths kept showing what their clusters held";
    case PowerCut::Erased:
        return "power cut, unsynced lengths kept showing erased flash";
    }
    return "?";
}

void CutMemoryPower(PowerCut cut)
{
    CutMemoryPower([cut](const std::string&) { return cut; });
}

void CutMemoryPower(const PowerCutOf& cutOf)
{
    // A folder's entries: as last synced where its cut loses them, else as left.
    Memory().Cut({[&cutOf](const std::string& path) { return LeaveOf(cutOf(path)); },
                  [&cutOf](const NameOp& op) { return cutOf(op.folder) != PowerCut::Lost; }});
}

void CutMemoryPower(const PowerCutPlan& plan)
{
    Memory().Cut({[&plan](const std::string& path) { return LeaveOf(plan.content(path)); },
                  [&plan](const NameOp& op) { return plan.nameKept(op.change); }});
}

void CutMemoryPower(const SectorCutPlan& plan)
{
    Memory().Cut({[&plan](const std::string& path) { return LeaveOf(plan.content(path)); },
                  [&plan](const NameOp& op) { return plan.nameKept(op.change); }});
}

void ClearMemoryFiles()
{
    Memory().Clear();
}
