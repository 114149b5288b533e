#include "tools/DemoMark.h"

#include "platform/files/File.h"
#include "results/ArchiveSet.h"
#include "results/CArchiveLock.h"

#include <map>
#include <sstream>
#include <system_error>
#include <vector>

namespace {

constexpr const char* MARK_FILE = "gc-demo.records";
// The mark lists at most the 33 archives of the set; anything larger is no mark of ours.
constexpr std::uint64_t MARK_MAX_BYTES = 64 * 1024;

struct ArchiveState {
    std::string name;
    std::uint32_t count = 0;
    std::string line; // as the mark writes it: "name oldest newest newestTime"
};

template <typename R> void AddState(CRingArchive<R>* archive, std::vector<ArchiveState>& states)
{
    if (archive == nullptr || archive->Count() == 0)
        return;
    const ArchiveHeader& h = archive->Header();
    ArchiveState state{archive->GetPath().filename().string(), archive->Count(), {}};
    std::int64_t first = -1;
    std::int64_t last = -1;
    // An archive whose newest time cannot be read matches no line.
    const bool timed = archive->TimeRange(first, last);
    state.line = state.name + ' ' + std::to_string(h.oldest) + ' ' + std::to_string(h.newest) +
                 ' ' + (timed ? std::to_string(last) : std::string("unreadable"));
    states.push_back(std::move(state));
}

// Every archive of the set in use that holds records.
std::vector<ArchiveState> States()
{
    std::vector<ArchiveState> states;
    CArchiveLock lock;
    for (int type = 0; type < ARCHIVE_TYPES; ++type)
        for (int stream = 0; stream < ARCHIVE_STREAMS; ++stream)
            AddState(GetArchive(type, stream), states);
    AddState(GetCalArchive(), states);
    return states;
}

// The mark's lines by archive name; empty when there is no mark or it cannot be read.
std::map<std::string, std::string> MarkLines(const std::filesystem::path& root)
{
    std::map<std::string, std::string> lines;
    std::vector<std::uint8_t> bytes;
    if (!ReadWholeFile(root / MARK_FILE, bytes, nullptr, MARK_MAX_BYTES))
        return lines;
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        lines.emplace(line.substr(0, line.find(' ')), line);
    }
    return lines;
}

} // namespace

std::optional<ForeignRecords> FindForeignRecords(const std::filesystem::path& root)
{
    const std::map<std::string, std::string> mark = MarkLines(root);
    for (const ArchiveState& state : States()) {
        const auto it = mark.find(state.name);
        if (it == mark.end() || it->second != state.line)
            return ForeignRecords{state.name, state.count};
    }
    return std::nullopt;
}

bool WriteDemoMark(const std::filesystem::path& root, std::string& error)
{
    std::string text = "# gc-demo wrote every record of these archives (name, oldest and newest "
                       "slot, newest time)\n";
    for (const ArchiveState& state : States())
        text += state.line + '\n';
    return WriteFileAtomic(root / MARK_FILE, std::vector<std::uint8_t>(text.begin(), text.end()),
                           &error);
}

bool RemoveDemoMark(const std::filesystem::path& root, std::string& error)
{
    std::error_code ec;
    std::filesystem::remove(root / MARK_FILE, ec);
    if (ec)
        error = "remove \"" + (root / MARK_FILE).string() + "\": " + ec.message();
    return !ec;
}
