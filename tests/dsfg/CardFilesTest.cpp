// The device's own files beside the store (the DSfG means, the signature keys, the web password
// file, a fetched chromatogram taken over) on a card in memory that fails or loses power at each
// step of their writing: whatever the step, each file is its old content or its new content whole,
// and a write reported done is there for good. Its own program, as the memory store stays on for
// the whole process.
#include "analysis/link/ChromatogramFetch.h"
#include "analysis/runs/RunFiles.h"
#include "core/SystemHelpers.h"
#include "core/log/DiagnosticLog.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "dsfg/means/C_Mittelwert.h"
#include "dsfg/signature/DsfgSignature.h"
#include "net/web/WebAccess.h"
#include "platform/Clock.h"
#include "platform/files/DevicePath.h"
#include "platform/files/File.h"
#include "platform/files/FileStore.h"
#include "tests/dsfg/FakeDsfgValues.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
// A file's content; none where there is no file.
using Content = std::optional<Bytes>;

constexpr std::int64_t OLD_TIME = 1709210096; // 29.02.2024 12:34:56 local
constexpr std::int64_t NEW_TIME = OLD_TIME + 3600;
constexpr int HO = 206; // Ho of the stream's analysis, a sample of the means
constexpr std::size_t KEY_HEADER = 3 + 4 + 42 + 4;

const char* const CHROMATOGRAM_TARGET = "\\SDCard\\Data\\Chrom\\20240229\\00_240229123456.dat";

Content Read(const std::string& devicePath)
{
    const std::filesystem::path path = DevicePath::MapOrEmpty(devicePath);
    std::error_code ec;
    if (!PathExists(path, ec))
        return std::nullopt;
    Bytes bytes;
    if (!ReadWholeFile(path, bytes))
        return Bytes{'?'};
    return bytes;
}

std::string Describe(const Content& c)
{
    if (!c)
        return "no file";
    return std::to_string(c->size()) + " bytes \"" +
           std::string(c->begin(), c->begin() + std::min<std::size_t>(c->size(), 24)) + "\"";
}

// What a file holds of a write.
enum class Held { Old, New, Torn };

// A key file of the tag, whole (its key as long as its header says), by its time: made at
// OLD_TIME or NEW_TIME (the keys themselves are new at every making).
Held KeyFile(const Content& c, const char* tag)
{
    if (!c || c->size() <= KEY_HEADER || std::string(c->begin(), c->begin() + 3) != tag)
        return Held::Torn;
    const Bytes& b = *c;
    const std::uint32_t time =
        b[3] | b[4] << 8 | b[5] << 16 | static_cast<std::uint32_t>(b[6]) << 24;
    const std::size_t length = b[49] | b[50] << 8 | b[51] << 16 | b[52] << 24;
    if (b.size() != KEY_HEADER + length)
        return Held::Torn;
    return time == OLD_TIME ? Held::Old : time == NEW_TIME ? Held::New : Held::Torn;
}

// One of the device's files, or a set of them written together.
struct Row {
    const char* name;
    std::vector<std::string> files; // device paths
    // Puts the old state on the card (no card set: everything durable).
    std::function<void()> prepare;
    // The device's code; per file, whether it reports that file's write done.
    std::function<std::vector<bool>()> write;
    // What a file holds; empty: old where it holds what the row prepared, new where it holds what
    // a fault-free write left.
    std::function<Held(std::size_t file, const Content& content)> held = {};
    // The steps that this card always refuses, with their errno value (0: none).
    std::function<int(const FileStepEvent&)> refuses = {};
};

// How a try meets the card: at step `at`, a failure (errno) or a power cut (then every later step
// fails, as nothing reaches the card until the next start); at == SIZE_MAX: neither.
struct Card {
    std::size_t at = SIZE_MAX;
    bool cut = false;
    PowerCutOf cutOf;
    std::function<int(const FileStepEvent&)> refuses;
    std::size_t count = 0;
    bool dead = false;
    std::vector<FileStepEvent> seen;

    int Decide(const FileStepEvent& e)
    {
        const std::size_t step = count++;
        seen.push_back(e);
        if (dead)
            return EIO;
        if (step != at)
            return refuses ? refuses(e) : 0;
        if (cut) {
            CutMemoryPower(cutOf);
            dead = true;
        }
        return EIO;
    }
};

std::string Key(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string ParentOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The folders whose entries the steps change or sync.
std::vector<std::string> FoldersOf(const std::vector<FileStepEvent>& steps)
{
    std::set<std::string> folders;
    for (const FileStepEvent& e : steps) {
        if (e.step == FileStep::SyncFolder)
            folders.insert(Key(e.path));
        if (e.step == FileStep::Rename || e.step == FileStep::Unlink || e.step == FileStep::Open) {
            folders.insert(ParentOf(Key(e.path)));
            if (!e.target.empty())
                folders.insert(ParentOf(Key(e.target)));
        }
    }
    return {folders.begin(), folders.end()};
}

// A power cut: the files' unsynced changes as file says, each of the folders kept or lost by its
// bit in keptFolders.
struct Cut {
    PowerCut file = PowerCut::Lost;
    unsigned keptFolders = 0;
};

PowerCutOf CutOf(const Cut& cut, const std::vector<std::string>& folders)
{
    return [cut, folders](const std::string& path) {
        for (std::size_t i = 0; i < folders.size(); ++i)
            if (Key(path) == folders[i])
                return (cut.keptFolders >> i & 1) != 0 ? PowerCut::Kept : PowerCut::Lost;
        return cut.file;
    };
}

std::string CutName(const Cut& cut, const std::vector<std::string>& folders)
{
    std::string name = PowerCutName(cut.file);
    for (std::size_t i = 0; i < folders.size(); ++i)
        name += std::string(", folder ") + folders[i] +
                ((cut.keptFolders >> i & 1) != 0 ? " kept" : " lost");
    return name;
}

std::vector<Cut> EveryCut(std::size_t folders)
{
    std::vector<Cut> cuts;
    for (PowerCut file : {PowerCut::Lost, PowerCut::Kept, PowerCut::Pages})
        for (unsigned kept = 0; kept < (1u << folders); ++kept)
            cuts.push_back({file, kept});
    return cuts;
}

class CardFiles : public ::testing::Test {
protected:
    CardFiles()
        : m_clock(NEW_TIME * 1000)
        , m_guard(m_clock)
    {
        UseMemoryFiles();
    }
    ~CardFiles() override
    {
        SetMemoryCard(nullptr);
        SignatureExit();
    }

    // A fresh card holding the row's old state, then the card that meets the write.
    void Fresh(const Row& row)
    {
        SetMemoryCard(nullptr);
        ClearMemoryFiles();
        std::error_code ec;
        (void)CreateFolders(DevicePath::MapOrEmpty("\\SDCard\\config"), ec);
        ResetAllVarsToDefault();
        SetText(Var::MacAddress1, "00-1A-2B-3C-4D-5E");
        SetTime(Var::CurrentLocalTime, OLD_TIME);
        row.prepare();
        SetTime(Var::CurrentLocalTime, NEW_TIME);
    }

    // Runs the row's write with the card; after it, where the card did not cut already, the power
    // cut after; then the files as the card holds them.
    std::vector<Content> Try(const Row& row, Card& card, const PowerCutOf& after,
                             std::vector<bool>& reported)
    {
        Fresh(row);
        card.refuses = row.refuses;
        SetMemoryCard([&card](const FileStepEvent& e) { return card.Decide(e); });
        reported = row.write();
        if (!card.dead)
            CutMemoryPower(after);
        SetMemoryCard(nullptr);
        std::vector<Content> files;
        for (const std::string& file : row.files)
            files.push_back(Read(file));
        return files;
    }

    void Sweep(const Row& row)
    {
        SCOPED_TRACE(row.name);
        std::vector<Content> old;
        Fresh(row);
        for (const std::string& file : row.files)
            old.push_back(Read(file));
        // The fault-free write: its steps name the folders the cuts keep or lose, its files are
        // the new content.
        Card clean;
        std::vector<bool> reported;
        const std::vector<Content> written = Try(
            row, clean, [](const std::string&) { return PowerCut::Kept; }, reported);
        ASSERT_EQ(reported, std::vector<bool>(row.files.size(), true));
        const auto held = [&](std::size_t i, const Content& c) {
            if (row.held)
                return row.held(i, c);
            return c == written[i] ? Held::New : c == old[i] ? Held::Old : Held::Torn;
        };
        for (std::size_t i = 0; i < row.files.size(); ++i) {
            ASSERT_TRUE(written[i] != old[i])
                << row.files[i] << ": the write leaves it as it was, " << Describe(old[i]);
            ASSERT_TRUE(held(i, old[i]) == Held::Old) << row.files[i];
            ASSERT_TRUE(held(i, written[i]) == Held::New) << row.files[i];
        }
        const std::vector<std::string> folders = FoldersOf(clean.seen);
        const std::vector<Cut> cuts = EveryCut(folders.size());
        const auto check = [&](const std::string& what, Card& card, const Cut& after) {
            const std::vector<Content> files = Try(row, card, CutOf(after, folders), reported);
            const std::string where = what + " (" + CutName(after, folders) + "): ";
            for (std::size_t i = 0; i < files.size(); ++i) {
                const Held h = held(i, files[i]);
                EXPECT_TRUE(h != Held::Torn)
                    << where << row.files[i] << " holds " << Describe(files[i]);
                EXPECT_TRUE(!reported.at(i) || h == Held::New)
                    << where << "reported done, yet " << row.files[i] << " holds "
                    << Describe(files[i]);
            }
        };
        for (std::size_t at = 0; at <= clean.count; ++at) {
            const std::string step =
                at < clean.count ? std::string(FileStepName(clean.seen[at].step)) + " " +
                                       clean.seen[at].path + " (step " + std::to_string(at) + ")"
                                 : "after the write";
            for (const Cut& cut : cuts) {
                Card card;
                card.at = at;
                card.cut = true;
                card.cutOf = CutOf(cut, folders);
                check("power cut at " + step, card, cut);
            }
            if (at == clean.count)
                continue;
            for (PowerCut file : {PowerCut::Lost, PowerCut::Kept, PowerCut::Pages}) {
                Card card;
                card.at = at;
                check(step + " failed, then a power cut", card, Cut{file, 0});
            }
        }
    }

    TempDevice m_dev;
    FakeClock m_clock;
    ScopedClock m_guard;
    FakeDsfgValues m_values;
    std::unique_ptr<C_Mittelwert> m_means;
};

TEST_F(CardFiles, EachFileIsOldOrNewWholeAtEveryStepAndWhatIsReportedDoneStays)
{
    // More than a page, so that a cut can keep a part of it.
    Bytes chromatogram(10000);
    for (std::size_t i = 0; i < chromatogram.size(); ++i)
        chromatogram[i] = static_cast<std::uint8_t>('a' + i % 23);
    // As the fetch stores what it downloaded: its folder made by the device's folder helper.
    const auto writeDevice = [](const char* devicePath, const Bytes& bytes) {
        ASSERT_TRUE(CreateDirectoriesForFile(devicePath)) << devicePath;
        ASSERT_TRUE(WriteFileAtomic(DevicePath::MapOrEmpty(devicePath), bytes)) << devicePath;
    };
    std::vector<Row> rows = {
        {"the means of an earlier run, removed at the start",
         {MEANS_FILE},
         [&] { writeDevice(MEANS_FILE, Bytes(5000, 's')); },
         [&] {
             // A constructor: what fails is logged.
             ClearLogQueue();
             m_means = std::make_unique<C_Mittelwert>(&m_values);
             return std::vector<bool>{LogSnapshot().empty()};
         },
         {}},
        {"the means after an analysis",
         {MEANS_FILE},
         [&] {
             m_means = std::make_unique<C_Mittelwert>(&m_values);
             m_means->setStreams(1);
             m_values.floats[{HO, 0}] = 10.0f;
             ASSERT_EQ(m_means->addAnalysis(0), 1);
             m_values.floats[{HO, 0}] = 12.5f;
         },
         [&] { return std::vector<bool>{m_means->addAnalysis(0) == 1}; },
         {}},
        {"a new pair of signature keys",
         {SIGNATURE_PUBLIC_FILE, SIGNATURE_PRIVATE_FILE},
         [] {
             ASSERT_EQ(SignatureInit(), 1);
             ASSERT_EQ(GenerateSignatureKeys(), 1);
         },
         [] {
             const bool made = SignatureInit() == 1 && GenerateSignatureKeys() == 1;
             return std::vector<bool>{made, made};
         },
         [](std::size_t file, const Content& c) { return KeyFile(c, file == 0 ? "DEB" : "LIC"); }},
        {"the web password file removed with the password",
         {WEB_PASSWORD_FILE},
         // The old file as it stands (the writer pauses after saving the variables).
         [&] { writeDevice(WEB_PASSWORD_FILE, Bytes(80, 'p')); },
         [] {
             SetText(Var::ArchivePassword, "");
             return std::vector<bool>{WritePasswordFile()};
         },
         {}},
        {"a fetched chromatogram taken over",
         {CHROMATOGRAM_TARGET, CHROMATOGRAM_FILE},
         [&] {
             writeDevice(CHROMATOGRAM_TARGET, Bytes(6000, 'o'));
             writeDevice(CHROMATOGRAM_FILE, chromatogram);
         },
         [] {
             // The chromatogram is stored where it says so; a download left behind is logged.
             ClearLogQueue();
             const bool stored = StoreChromatogram(CHROMATOGRAM_TARGET, LogChannel("Gc"));
             return std::vector<bool>{stored, stored && LogSnapshot().empty()};
         },
         {}},
    };
    // The same with the download on another device than the day folder: copied, then removed.
    Row copied = rows.back();
    copied.name = "a fetched chromatogram taken over by a copy";
    copied.refuses = [](const FileStepEvent& e) {
        const std::string download = "/Chrom_0001.dat";
        const bool isDownload =
            e.path.size() > download.size() &&
            e.path.compare(e.path.size() - download.size(), download.size(), download) == 0;
        return e.step == FileStep::Rename && isDownload ? EXDEV : 0;
    };
    rows.push_back(copied);
    for (const Row& row : rows)
        Sweep(row);
}

} // namespace
