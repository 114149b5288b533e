// The store on a card in memory that fails the steps a test names: the program's own file code
// runs over it, as on the device, and only the card beneath it fails. Its own program, as the
// memory store stays on for the whole process.
#include "core/log/DiagnosticLog.h"
#include "core/time/TimeConversion.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/Clock.h"
#include "platform/files/DevicePath.h"
#include "platform/files/File.h"
#include "platform/files/FileStore.h"
#include "platform/files/Registry.h"
#include "results/ArchiveSet.h"
#include "results/CArchiveLock.h"
#include "results/PeriodAverages.h"
#include "results/StoreJournal.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace {

// 2027-01-20 08:10 UTC.
constexpr std::int64_t JAN = 1800432600;
constexpr std::int64_t RUN_EVERY = 300;

ArchiveCapacities Capacities()
{
    ArchiveCapacities caps;
    caps.byType = {24, 24, 12, 6};
    caps.calibration = 8;
    return caps;
}

bool EndsWith(const std::string& path, const std::string& name)
{
    return path.size() >= name.size() &&
           path.compare(path.size() - name.size(), name.size(), name) == 0;
}

class StoreCard : public ::testing::Test {
protected:
    StoreCard()
        : m_zone(ScopedTimeZone::Fixed(3600))
        , m_clock(JAN * 1000)
        , m_guard(m_clock)
    {
        // The variable files' folder names the card's folders as the device's does.
        std::error_code ec;
        std::filesystem::create_directories(m_dev.Map("\\SDCard\\config"), ec);
        UseMemoryFiles();
    }
    ~StoreCard() override
    {
        CloseAllArchives();
        ResetStoresInFlight();
        SetMaxStoresInFlight(0);
        SetMemoryCard(nullptr);
    }

    // A fresh card whose steps the card function sees first (0 lets a step happen).
    void FreshCard(MemoryCard card)
    {
        SetMemoryCard(nullptr);
        CloseAllArchives();
        ClearMemoryFiles();
        std::error_code ec;
        (void)CreateFolders(DevicePath::MapOrEmpty("\\SDCard\\config"), ec);
        Registry::Instance().Reset();
        ResetAllVarsToDefault();
        SetF32(Var::FactorHs, 0);
        m_id = 0;
        SetMemoryCard(std::move(card));
        Start();
    }

    // The program's start on the card as it is.
    static void Start()
    {
        CloseAllArchives();
        ResetPeriodAverages();
        ResetStoresInFlight();
        OpenAllArchives(Capacities());
        FinishCutOffStores();
    }

    // Stores the next run of stream, five minutes after the one before; whether it reached every
    // archive.
    bool StoreNext(std::uint32_t stream)
    {
        const std::int64_t utc = JAN + static_cast<std::int64_t>(m_id) * RUN_EVERY;
        m_clock.Set(utc * 1000);
        ArchiveRecord r;
        r.time = LocalSecondsFromUtc(utc);
        r.Ho = 40.0f + static_cast<float>(m_id % 17) * 0.37f;
        r.Rhon = 0.8f;
        r.DV = static_cast<float>(m_id); // the run's identity in the analysis archives
        ++m_id;
        return ArchiveAddAnalysis(stream, r, true);
    }

    // The identities of the runs an analysis archive holds, oldest first.
    static std::vector<int> Runs(int stream)
    {
        CArchiveLock lock;
        CRingArchive<ArchiveRecord>* archive = GetArchive(ARCHIVE_ALL, stream);
        std::vector<ArchiveRecord> entries(archive->Count());
        ScopedOpen open(*archive);
        EXPECT_EQ(archive->ReadRun(0, std::span(entries)), entries.size());
        std::vector<int> ids;
        for (const ArchiveRecord& entry : entries)
            ids.push_back(static_cast<int>(entry.DV));
        return ids;
    }

    static std::filesystem::path Archive(const std::string& name)
    {
        return DevicePath::MapOrEmpty("\\SDCARD\\gcarch\\" + name);
    }

    TempDevice m_dev;
    ScopedTimeZone m_zone;
    FakeClock m_clock;
    ScopedClock m_guard;
    std::size_t m_id = 0;
};

// A full ring's append cut off after its journal landed (the record's write failed), then at the
// next start one step of that archive fails once: the first open, size change or read (or the
// start cannot look at it, and a look and the open fail when the next stores open it again). The
// append is finished once the archive can be read, and not a run of the archive is lost; the file
// is never taken for a damaged one.
TEST_F(StoreCard, AFullRingsCutOffAppendThatAStartCannotFinishIsFailingNotDamaged)
{
    const struct {
        const char* name;
        std::vector<FileStep> steps; // each fails once, in this order
    } cases[] = {
        {"the open fails once", {FileStep::Open}},
        {"the size change fails once", {FileStep::SetSize}},
        {"the read fails once", {FileStep::Read}},
        {"a look at the start fails, then a look and the open again",
         {FileStep::Status, FileStep::Status, FileStep::Open}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        enum class Phase { Fill, CutOff, Start, Works } phase = Phase::Fill;
        std::size_t failures = 0;
        const std::uint64_t length = ArchiveHeader::SIZE + 24 * ArchiveRecord::SIZE;
        FreshCard([&](const FileStepEvent& e) {
            if (!EndsWith(e.path, "/all_s1.dat"))
                return 0;
            // The record's write over the oldest entry fails after the journal past the end.
            if (phase == Phase::CutOff && e.step == FileStep::Write && e.offset < length)
                return EIO;
            if (phase == Phase::Start && e.step == c.steps[failures]) {
                phase = ++failures == c.steps.size() ? Phase::Works : phase;
                return EIO;
            }
            return 0;
        });
        for (int i = 0; i < 24; ++i)
            ASSERT_TRUE(StoreNext(STREAM_S1));
        phase = Phase::CutOff;
        EXPECT_FALSE(StoreNext(STREAM_S1));
        phase = Phase::Start;
        Start();
        while (phase != Phase::Works && m_id < 40)
            (void)StoreNext(STREAM_S1);
        EXPECT_EQ(phase, Phase::Works) << "the step was not made";
        EXPECT_TRUE(StoreNext(STREAM_S1));
        std::error_code ec;
        EXPECT_FALSE(PathExists(std::filesystem::path(Archive("all_s1.dat")) += ".bak", ec));
        std::vector<int> newest;
        for (int id = static_cast<int>(m_id) - 24; id < static_cast<int>(m_id); ++id)
            newest.push_back(id);
        EXPECT_EQ(Runs(STREAM_S1), newest);
        EXPECT_EQ(Runs(STREAM_ALL), newest);
    }
}

// One archive fails for good, and stream 1 keeps the cap of runs in flight to it (lowered to 3).
// At the cap a run whose archives work is stored; a run that writes to an archive at the cap is
// not, and the store names that archive alone, in the line that names the archives a store did
// not reach.
TEST_F(StoreCard, TheCapOnRunsInFlightRefusesOnlyTheRunsOfTheArchiveThatFails)
{
    constexpr std::size_t CAP = 3;
    const struct {
        const char* name;
        const char* failing;
        std::uint32_t stream; // of the two runs at the cap
        bool stored;
        const char* named; // the archives the store names as not reached
    } cases[] = {
        {"hou_s1.dat fails, runs of stream 2", "hou_s1.dat", STREAM_S2, true, ""},
        {"hou_s1.dat fails, runs of stream 1", "hou_s1.dat", STREAM_S1, false, "hou_s1.dat"},
        {"all_all.dat fails, runs of stream 2", "all_all.dat", STREAM_S2, false, "all_all.dat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string failing = std::string("/") + c.failing;
        FreshCard([&](const FileStepEvent& e) { return EndsWith(e.path, failing) ? EIO : 0; });
        SetMaxStoresInFlight(CAP);
        for (std::size_t i = 0; i < CAP; ++i)
            EXPECT_FALSE(StoreNext(STREAM_S1));
        const std::vector<int> before = Runs(static_cast<int>(c.stream));
        for (int i = 0; i < 2; ++i) {
            ClearLogQueue();
            EXPECT_EQ(StoreNext(c.stream), c.stored);
            std::vector<std::string> notWritten;
            for (const auto& entry : LogSnapshot())
                if (entry.text.find(" not written") != std::string::npos)
                    notWritten.push_back(entry.text.substr(entry.text.rfind(": ") + 2));
            if (c.stored)
                EXPECT_TRUE(notWritten.empty()) << notWritten.front();
            else
                EXPECT_EQ(notWritten,
                          std::vector<std::string>{std::string(c.named) + " not written"});
        }
        EXPECT_EQ(Runs(static_cast<int>(c.stream)).size(), before.size() + (c.stored ? 2 : 0))
            << "runs of stream " << c.stream << " stored";
    }
}

// What a store writes to the journal does not grow with the runs in flight: with hou_s1.dat
// failing for good, the store made with 999 runs in flight writes at most twice what the one with
// 100 in flight writes (the bytes of every write to the journal's files, counted on the card).
TEST_F(StoreCard, WhatAStoreWritesToTheJournalDoesNotGrowWithTheRunsInFlight)
{
    std::uint64_t written = 0;
    FreshCard([&](const FileStepEvent& e) {
        if (EndsWith(e.path, "/hou_s1.dat"))
            return EIO;
        if (e.step == FileStep::Write && e.path.find("inflight.dat") != std::string::npos)
            written += e.size;
        return 0;
    });
    std::vector<std::uint64_t> perStore;
    for (int i = 0; i < 1000; ++i) {
        written = 0;
        EXPECT_FALSE(StoreNext(STREAM_S1));
        perStore.push_back(written);
    }
    const std::uint64_t at100 = perStore[100];
    const std::uint64_t at999 = perStore[999];
    RecordProperty("bytes_at_100", std::to_string(at100));
    RecordProperty("bytes_at_999", std::to_string(at999));
    EXPECT_GT(at100, 0u);
    EXPECT_LE(at999, 2 * at100) << "bytes written by the store with 100 runs in flight: " << at100
                                << ", with 999: " << at999;
    // Nothing taken is lost: a start completes every run once the archive works again.
    SetMemoryCard(nullptr);
    Start();
    EXPECT_EQ(Runs(STREAM_ALL).size(), 24u);
    CArchiveLock lock;
    EXPECT_EQ(GetArchive(ARCHIVE_HOUR, STREAM_S1)->Count(), 24u) << "hour records";
    std::error_code ec;
    EXPECT_FALSE(PathExists(Archive("inflight.dat"), ec)) << "runs still in flight";
}

// all_s1.dat fails, so that each run waits in flight to it and each store appends its run to the
// journal; a power cut at the sync of one append keeps of that frame its length without its data,
// or its page lost where a later one would be kept (the card writes back in any order). That frame
// was never recorded: the start leaves it out and stores every run the journal held before it;
// nothing is set aside.
TEST_F(StoreCard, AJournalsAppendTornByAPowerCutLosesNoRunBeforeIt)
{
    for (const PowerCut cut : {PowerCut::Zeros, PowerCut::LaterPages}) {
        SCOPED_TRACE(PowerCutName(cut));
        bool failing = true;
        bool firstWrite = false; // the store's next write to the journal is its first
        bool armed = false;      // the append to tear was written
        bool dead = false;
        FreshCard([&](const FileStepEvent& e) {
            if (dead)
                return EIO;
            if (failing && EndsWith(e.path, "/all_s1.dat"))
                return EIO;
            if (!EndsWith(e.path, "/inflight.dat"))
                return 0;
            // A store's first append records its new run (a later one in the same store, what
            // landed).
            if (e.step == FileStep::Write && std::exchange(firstWrite, false) && e.offset > 0)
                armed = true;
            if (e.step == FileStep::Sync && std::exchange(armed, false)) {
                CutMemoryPower([cut](const std::string& path) {
                    return EndsWith(path, "/inflight.dat") ? cut : PowerCut::Lost;
                });
                dead = true;
                return EIO;
            }
            return 0;
        });
        std::vector<int> held;
        while (!dead && m_id < 20) {
            // The first store writes the journal whole; frames follow it before the one torn.
            firstWrite = held.size() >= 2;
            held.push_back(static_cast<int>(m_id));
            EXPECT_FALSE(StoreNext(STREAM_S1));
        }
        ASSERT_TRUE(dead) << "no append was torn";
        held.pop_back();
        ASSERT_GE(held.size(), 2u);
        dead = false;
        failing = false;
        Start();
        std::error_code ec;
        EXPECT_FALSE(PathExists(std::filesystem::path(Archive("inflight.dat")) += ".bak", ec));
        EXPECT_FALSE(PathExists(Archive("inflight.dat"), ec)) << "runs still in flight";
        EXPECT_EQ(Runs(STREAM_S1), held);
        EXPECT_EQ(Runs(STREAM_ALL), held);
    }
}

// The state a FAT card leaves where a journal was removed once its runs landed and the next one, of
// the same shape, took the same clusters: an append of the new journal cut by a power cut at its
// sync, the card keeping its new length and, where its own sectors did not land, what the removed
// journal left there (its frame at the same offset, which checks by its own salt and place). The
// cut is made at the append that records a store's new run, or at the one after it that records
// what landed. The start leaves out that append, in one line, its bytes kept beside the journal
// until the journal is next written whole; it stores every run recorded before, once each, in
// order, sets nothing aside and applies nothing of the removed journal. Every write to the journal
// file itself, across all stores, starts on a page that holds nothing written before it.
TEST_F(StoreCard, AnAppendTornOverWhatARemovedJournalLeftLosesAndDoublesNothing)
{
    constexpr std::uint64_t PAGE = 4096;
    const struct {
        const char* name;
        PowerCut cut;
        std::uint64_t staleFrom, staleTo; // what the removed journal left, within the append's page
        bool landed; // also torn at the append of what landed (a frame within the first sector
                     // that keeps it whole is no torn append)
    } stales[] = {
        {"its new length kept, holding what the removed journal left", PowerCut::Zeros, 0, PAGE,
         true},
        {"its first sector kept, then what the removed journal left", PowerCut::Kept, 512, PAGE,
         false},
        {"its first sector what the removed journal left, the rest kept", PowerCut::Kept, 0, 512,
         true},
        {"its new length kept with zeros", PowerCut::Zeros, 0, 0, true},
    };
    for (const auto& stale : stales) {
        for (const bool tearRecord : {true, false}) {
            if (!tearRecord && !stale.landed)
                continue;
            SCOPED_TRACE(std::string(stale.name) + (tearRecord ? ", the append of a new run"
                                                               : ", the append of what landed"));
            bool failing = true;
            bool armed = false;
            bool dead = false;
            int tearAt = 0; // the store's journal write to tear (1: its first), 0: none
            int storeWrites = 0;
            std::uint64_t tornAt = 0;
            std::map<std::string, std::uint64_t> written; // each file's end as written
            std::vector<std::string> misplaced;
            FreshCard([&](const FileStepEvent& e) {
                if (dead)
                    return EIO;
                if (failing && EndsWith(e.path, "/all_s1.dat"))
                    return EIO;
                if (e.step == FileStep::Rename)
                    written[e.target] = written[e.path];
                if (e.step == FileStep::Unlink)
                    written.erase(e.path);
                if (e.step == FileStep::Write && EndsWith(e.path, "/inflight.dat")) {
                    if (e.offset % PAGE != 0 || e.offset < written[e.path])
                        misplaced.push_back(std::to_string(e.offset) + " after " +
                                            std::to_string(written[e.path]));
                    if (++storeWrites == tearAt) {
                        armed = true;
                        tornAt = e.offset;
                    }
                }
                if (e.step == FileStep::Write)
                    written[e.path] = std::max(written[e.path], e.offset + e.size);
                if (armed && e.step == FileStep::Sync && EndsWith(e.path, "/inflight.dat")) {
                    CutMemoryPower([&](const std::string& path) {
                        return EndsWith(path, "/inflight.dat") ? stale.cut : PowerCut::Lost;
                    });
                    dead = true;
                    return EIO;
                }
                return 0;
            });
            // The first journal: four runs in flight to all_s1.dat, written whole, then appended.
            for (int i = 0; i < 4; ++i)
                EXPECT_FALSE(StoreNext(STREAM_S1));
            std::vector<std::uint8_t> removed;
            ASSERT_TRUE(ReadWholeFile(Archive("inflight.dat"), removed));
            // all_s1.dat works: every run lands, and the journal is removed.
            failing = false;
            EXPECT_TRUE(StoreNext(STREAM_S1));
            std::error_code ec;
            ASSERT_FALSE(PathExists(Archive("inflight.dat"), ec));
            // The next journal, its third store torn.
            failing = true;
            std::vector<int> held;
            for (int i = 0; i < 5; ++i)
                held.push_back(i);
            for (int store = 0; store < 3 && !dead; ++store) {
                storeWrites = 0;
                tearAt = store == 2 ? (tearRecord ? 1 : 2) : 0;
                held.push_back(static_cast<int>(m_id));
                EXPECT_FALSE(StoreNext(STREAM_S1));
            }
            ASSERT_TRUE(dead) << "no append was torn";
            if (tearRecord)
                held.pop_back();
            ASSERT_GT(tornAt, 0u);
            ASSERT_GE(removed.size(), tornAt + PAGE) << "the removed journal is shorter";
            SetMemoryCard(nullptr);
            dead = false;
            failing = false;
            if (stale.staleTo > stale.staleFrom) {
                File file;
                const auto from = static_cast<std::ptrdiff_t>(tornAt + stale.staleFrom);
                const auto to = static_cast<std::ptrdiff_t>(tornAt + stale.staleTo);
                ASSERT_TRUE(file.Open(Archive("inflight.dat"), File::Mode::ReadWrite));
                ASSERT_TRUE(file.WriteAt(static_cast<std::uint64_t>(from),
                                         std::span(removed.begin() + from, removed.begin() + to)));
                ASSERT_TRUE(file.Sync());
            }
            std::vector<std::uint8_t> torn;
            ASSERT_TRUE(ReadWholeFile(Archive("inflight.dat"), torn));
            ASSERT_EQ(torn.size(), tornAt + PAGE) << "the append's new length";
            torn.erase(torn.begin(), torn.begin() + static_cast<std::ptrdiff_t>(tornAt));
            ClearLogQueue();
            Start();
            std::size_t lines = 0;
            for (const auto& entry : LogSnapshot())
                lines += entry.text.find("left out") != std::string::npos ? 1 : 0;
            EXPECT_EQ(lines, 1u) << "lines on the append left out";
            const std::filesystem::path kept = std::filesystem::path(Archive("inflight.dat")) +=
                ".tail";
            std::vector<std::uint8_t> tail;
            EXPECT_TRUE(ReadWholeFile(kept, tail) && tail == torn) << "the bytes left out, kept";
            EXPECT_FALSE(PathExists(std::filesystem::path(Archive("inflight.dat")) += ".bak", ec));
            EXPECT_EQ(Runs(STREAM_S1), held);
            EXPECT_EQ(Runs(STREAM_ALL), held);
            // The next store writes the journal whole: the bytes left out go.
            failing = true;
            SetMemoryCard([&](const FileStepEvent& e) {
                return failing && EndsWith(e.path, "/all_s1.dat") ? EIO : 0;
            });
            EXPECT_FALSE(StoreNext(STREAM_S1));
            EXPECT_FALSE(PathExists(kept, ec)) << "the bytes left out stay after a whole write";
            EXPECT_TRUE(misplaced.empty())
                << "appends over written pages, at: " << misplaced.front() << " (of "
                << misplaced.size() << ")";
        }
    }
}

// A journal whose name a power cut brings back after its end: the archive folder's sync fails from
// some point on, so that neither the journal's removal nor the next journal's rename is durable,
// while the file syncs work. Stream 1's ring is full and 30 runs wait in the journal for
// all_s1.dat (failing), more than the ring holds, so that once they land its header has come round
// to a state the journal names before its end. Then a power cut that loses every name change not
// synced, and a start: it completes nothing again (not a line), each run is in all_s1.dat once
// and in order, and no journal is left or set aside as ".bak".
//  - the removal's folder sync fails: all_s1.dat works again and the store that lands the runs
//    removes the journal; the cut comes at once;
//  - the same, then a second store kept in a journal whose rename stays undurable, a start while
//    the folder still fails (it completes that journal) and one on a working card before the cut.
TEST_F(StoreCard, AJournalWhoseEndAPowerCutUndoesIsNeverCompletedTwice)
{
    enum class Path { RemovalCut, RemovalStarts };
    const struct {
        const char* name;
        Path path;
    } cases[] = {
        {"the removal's folder sync fails, a power cut at once", Path::RemovalCut},
        {"the removal's folder sync fails, a store and starts before the cut", Path::RemovalStarts},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool archiveFailing = false;
        bool folderFailing = false;
        FreshCard([&](const FileStepEvent& e) {
            if (archiveFailing && EndsWith(e.path, "/all_s1.dat"))
                return EIO;
            if (folderFailing && e.step == FileStep::SyncFolder && EndsWith(e.path, "/gcarch"))
                return EIO;
            return 0;
        });
        std::vector<int> stored;
        for (int i = 0; i < 24; ++i) {
            stored.push_back(static_cast<int>(m_id));
            ASSERT_TRUE(StoreNext(STREAM_S1));
        }
        archiveFailing = true;
        for (int i = 0; i < 30; ++i) {
            stored.push_back(static_cast<int>(m_id));
            EXPECT_FALSE(StoreNext(STREAM_S1));
        }
        folderFailing = true;
        archiveFailing = false;
        stored.push_back(static_cast<int>(m_id));
        EXPECT_TRUE(StoreNext(STREAM_S1)) << "the runs in flight land, the journal goes";
        if (c.path == Path::RemovalStarts) {
            stored.push_back(static_cast<int>(m_id));
            EXPECT_FALSE(StoreNext(STREAM_S1)) << "its journal's rename cannot be made durable";
            Start();
        }
        folderFailing = false;
        if (c.path != Path::RemovalCut)
            Start();
        CutMemoryPower(PowerCut::Lost);
        ClearLogQueue();
        Start();
        // Everything landed and was synced before the cut: the start has nothing to do.
        for (const auto& entry : LogSnapshot())
            ADD_FAILURE() << "the start after the cut: " << entry.text;
        std::error_code ec;
        EXPECT_FALSE(PathExists(Archive("inflight.dat"), ec)) << "a journal left";
        EXPECT_FALSE(PathExists(std::filesystem::path(Archive("inflight.dat")) += ".bak", ec));
        const std::vector<int> newest(stored.end() - 24, stored.end());
        EXPECT_EQ(Runs(STREAM_S1), newest);
    }
}

} // namespace
