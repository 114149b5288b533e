/*
 * Puts finished runs through ProcessChromatogram with the surroundings replaced: a temporary
 * device, a recording communication stack, and callbacks for fetch, announcement and print. The
 * fixture's RunInput ties peak tables, calculation job and result together; Run sets channel and
 * kind and processes, and the tests then read variables, status codes, day folder files, archives
 * and recorded calls. Some tests exchange the fetch for a real download, let a reader thread run
 * alongside, or act out a kill and a restart. Variables, status tables and archives are global, so
 * SetUp gives them known values and TearDown closes the archives.
 */
#include "analysis/runs/RunProcessing.h"

#include "analysis/calc/CalculationSettings.h"
#include "analysis/calc/RunKind.h"
#include "analysis/calc/StatusModuleSink.h"
#include "analysis/link/ChromatogramFetch.h"
#include "analysis/runs/ResultFolders.h"
#include "core/CDataLock.h"
#include "core/links/ServiceLinks.h"
#include "core/log/DiagnosticLog.h"
#include "core/status/StatusCodes.h"
#include "core/status/StatusNames.h"
#include "core/text/LangText.h"
#include "core/time/TickState.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarFiles.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/files/File.h"
#include "results/ArchiveSet.h"
#include "results/CVarianChromDaten.h"
#include "results/PeriodAverages.h"
#include "results/RecordFile.h"
#include "results/StoreJournal.h"
#include "tests/support/FakeDsfgStack.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/TempDevice.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// 5 March 2024, 14:30:12 in local-time seconds.
constexpr std::int64_t RUN_TIME = 1709649012;
constexpr const char* DAY = "\\SDCard\\Data\\Chrom\\20240305\\";
// Divisor from the value in the result to the one shown with UnitHs 3; 40 becomes about 1073.6.
constexpr float BTU_FACTOR = 0.03725895f;
constexpr VarI32Id BITS_MEAS[] = {Var::BitsMeas_S1, Var::BitsMeas_S2, Var::BitsMeas_S3,
                                  Var::BitsMeas_S4};

struct DsfgCall {
    std::string what;
    int stream;
    std::uint32_t value;
};

// Takes the place of the communication stack and keeps the calls in the order they were made,
// which the test of the series end relies on. Time and the unnamed number are dropped; each call
// returns 1.
class RecordingDsfg : public FakeDsfgStack {
public:
    int sendNoteEvent(std::int64_t, int stream, int, std::uint32_t event) override
    {
        calls.push_back({"note", stream, event});
        return 1;
    }
    int sendTrigger(std::int64_t, int stream, int, std::uint32_t mask) override
    {
        calls.push_back({"trigger", stream, mask});
        return 1;
    }
    int sendStreamAnalysis(std::int64_t, int stream) override
    {
        calls.push_back({"analysis", stream, 0});
        return 1;
    }
    int sendReferenceAnalysis(std::int64_t, int stream) override
    {
        calls.push_back({"reference", stream, 0});
        return 1;
    }
    int sendCalibration(std::int64_t, int stream) override
    {
        calls.push_back({"calibration", stream, 0});
        return 1;
    }
    std::vector<DsfgCall> calls;
};

// The concentrations of the test gas by component, and the areas the default calibration
// polynomial turns into them.
struct GasPeak {
    int channel;
    int slot;
    int component;
    float conc;
};
// The concentrations add up to 100, so the composition is complete. Slots count from 0 within a
// channel, and a higher slot means a later peak.
constexpr GasPeak NATURAL_GAS[] = {
    {0, 0, COMP_PROPANE, 2.0f},        {0, 1, COMP_ISO_BUTANE, 0.3f},  {0, 2, COMP_N_BUTANE, 0.3f},
    {0, 3, COMP_NEO_PENTANE, 0.1f},    {0, 4, COMP_ISO_PENTANE, 0.1f}, {0, 5, COMP_N_PENTANE, 0.1f},
    {0, 6, COMP_C6_PLUS, 0.1f},        {1, 0, COMP_NITROGEN, 1.0f},    {1, 1, COMP_METHANE, 91.0f},
    {1, 2, COMP_CARBON_DIOXIDE, 1.0f}, {1, 3, COMP_ETHANE, 4.0f},
};

RunPeakTables NaturalGasPeaks()
{
    const ComponentFloats b = CalculationSettings{}.MultiLevel_B;
    RunPeakTables p;
    for (const GasPeak& g : NATURAL_GAS) {
        // Peaks lie 10 apart and reach 2 to either side: slot 5 gets retention 70, start 68 and
        // end 72, the end that the C6+ cases use for n-pentane.
        const float rt = 20.0f + 10.0f * static_cast<float>(g.slot);
        // The area is the concentration divided by the component's B value, so that B times area
        // gives it back.
        p.alignedArea[g.channel][g.slot] = g.conc / b[g.component];
        p.alignedRt[g.channel][g.slot] = rt;
        p.startCopy[g.channel][g.slot] = rt - 2.0f;
        p.endCopy[g.channel][g.slot] = rt + 2.0f;
        ++p.namedCount[g.channel];
        ++p.peakCount[g.channel];
    }
    return p;
}

std::string ChromatogramBytes(std::size_t samples)
{
    std::string bytes(432 + 4 * samples, '\0');
    // 13 is odd, so 256 bytes in a row take each value once, with zero, carriage return and line
    // feed among them. A copy that treated the data as text would differ.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 13 + 5) & 0xFF);
    return bytes;
}

std::string ReadAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t ArchiveCount(int type, int stream)
{
    CRingArchive<ArchiveRecord>* archive = GetArchive(type, stream);
    return archive ? archive->Count() : 0;
}

std::vector<std::string> DayFiles(const TempDevice& dev)
{
    std::vector<std::string> names;
    // With the error code, a day folder that was not made gives an empty list instead of an
    // exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dev.Map(DAY), ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class RunProcessing : public testing::Test {
protected:
    // File modes are switched off and columns on, so that a test names just what it changes. The
    // log is cleared after the variables are loaded and the archives opened, so it starts without
    // lines from the preparation.
    void SetUp() override
    {
        LoadAllVariables();
        ResetStatusTables();
        SetU16(Var::Language, 1);
        SetU16(Var::FtpChromFileMode, 0);
        SetU16(Var::SimulationFileMode, 0);
        SetU16(Var::ColumnMode, 0);
        for (VarU16Id enable : VarFamily::ColumnEnable)
            SetU16(enable, 1);
        for (VarU16Id fault : VarFamily::MeasGasError)
            SetU16(fault, 0);
        SetU16(Var::UnitHs, 0);
        SetU16(Var::PrinterType, 0);
        SetTime(Var::GCThreadTime, RUN_TIME);
        ResetPeriodAverages();
        OpenArchives();
        ClearLogQueue();
        // Acts as the download: leaves the file at the place where a fetched chromatogram is
        // expected, or reports a failure without writing one.
        in.fetchChromatogram = [this] {
            ++fetches;
            if (!fetchSucceeds)
                return FetchResult::Failed;
            fs::create_directories(dev.Map(CHROMATOGRAM_FILE).parent_path());
            std::ofstream(dev.Map(CHROMATOGRAM_FILE), std::ios::binary) << chromatogram;
            return FetchResult::Fetched;
        };
        // Called from within ProcessChromatogram, so it can check the order of steps: the .dat and
        // the .pks beside it must already be on the card, the latter with its full 4800 bytes.
        in.newChromatogram = [this](int stream, const std::string& path) {
            posted.emplace_back(stream, path);
            // Both files are complete when the page hears of them.
            EXPECT_TRUE(fs::exists(dev.Map(path)));
            EXPECT_EQ(fs::file_size(dev.Map(path.substr(0, path.size() - 3) + "pks")), 4800u);
        };
        in.startPrint = [this](const AnalysisResult& r, const CalExtRecord& cal,
                               std::uint32_t archiveStream) {
            printed.push_back({r.stream, archiveStream, cal.time});
        };
    }
    // The archives are closed while the temporary device still stands; the members are destroyed
    // after TearDown.
    void TearDown() override { CloseAllArchives(); }

    static void OpenArchives()
    {
        ArchiveCapacities caps;
        caps.byType = {50, 20, 10, 5};
        caps.calibration = 10;
        OpenAllArchives(caps);
    }

    // One run of the sampling channel and kind.
    void Run(std::uint16_t channel, std::uint32_t kind)
    {
        SetU16(Var::SamplingChannel, channel);
        runKind = kind;
        job.SetKind(kind);
        ProcessChromatogram(in);
    }

    // The order of the members matters: links hands out the address of dsfg, and in is built from
    // members above it, so both must come after what they use.
    TempDevice dev;
    RecordingDsfg dsfg;
    ScopedLinks links{[this](ServiceLinks& l) { l.dsfgStack = &dsfg; }};
    RunPeakTables peaks = NaturalGasPeaks();
    std::uint32_t runKind = RUN_KIND_MEASURING;
    StatusModuleSink status;
    CCalculationJob job{status};
    AnalysisResult result;
    AnalyserImage image;
    // Lasts from run to run and tells the processing which day folder already has its copies; it
    // is empty after a program start.
    std::string dayFolder;
    Event stop;
    RunInput in{peaks, runKind, job, result, image, dayFolder, LogChannel("Gc"), stop};

    std::string chromatogram = ChromatogramBytes(300);
    bool fetchSucceeds = true;
    int fetches = 0;
    std::vector<std::pair<int, std::string>> posted;
    struct Print {
        std::uint32_t stream;
        std::uint32_t archiveStream;
        std::int64_t calTime;
    };
    std::vector<Print> printed;
};

} // namespace

TEST_F(RunProcessing, EachStreamIndexGoesToItsFamilyArchiveAndAnnouncement)
{
    // Channels 0 and 3 go to the archive one number higher and are announced as analyses. Channels
    // 4 and 5 are both announced under stream 4, as reference and as calibration, and use archives
    // 5 and 6. Channel 6 fills the general family alone, goes to archive 7 and is not announced.
    struct Case {
        std::uint16_t channel;
        const char* prefix;
        VarU16Id family; // StreamNo of the stream's own family
        int archiveStream;
        const char* announcement;
        int dsfgStream;
    } cases[] = {
        {0, "00_", Var::StreamNo_S1, 1, "analysis", 0},
        {3, "03_", Var::StreamNo_S4, 4, "analysis", 3},
        {4, "04_", Var::StreamNo_Ref, 5, "reference", 4},
        {5, "05_", Var::StreamNo_Cal, 6, "calibration", 4},
        {6, "06_", Var::StreamNo_ALL, 7, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        // 99 is none of the channels used here, so a value equal to the channel afterwards was
        // written by this run.
        SetU16(Var::StreamNo_ALL, 99);
        SetU16(c.family, 99);
        dsfg.calls.clear();
        const std::uint32_t before = ArchiveCount(ARCHIVE_ALL, c.archiveStream);
        const std::uint32_t calBefore = GetCalArchive()->Count();
        // Pressure faults on every channel: only a real channel raises the code.
        for (VarU16Id fault : VarFamily::MeasGasError)
            SetU16(fault, 1);
        Run(c.channel, RUN_KIND_MEASURING);
        // The status tables are not reset between the cases: at channel 6 the code raised for
        // channel 5 must also be taken back.
        EXPECT_EQ(IsStatusActive(Status::SampleGasPressure), c.channel <= 5);
        for (VarU16Id fault : VarFamily::MeasGasError)
            SetU16(fault, 0);

        EXPECT_EQ(GetText(Var::ChromFile_ALL), std::string(c.prefix) + "240305143012.dat");
        EXPECT_EQ(GetU16(Var::StreamNo_ALL), c.channel);
        EXPECT_EQ(GetU16(c.family), c.channel);
        EXPECT_EQ(GetTime(Var::Messzeit_ALL), RUN_TIME);
        EXPECT_EQ(ArchiveCount(ARCHIVE_ALL, c.archiveStream), before + 1);
        EXPECT_EQ(GetCalArchive()->Count(), calBefore + (c.channel == 5 ? 1 : 0));
        if (c.announcement == nullptr) {
            EXPECT_TRUE(dsfg.calls.empty());
        } else {
            ASSERT_EQ(dsfg.calls.size(), 1u);
            EXPECT_EQ(dsfg.calls[0].what, c.announcement);
            EXPECT_EQ(dsfg.calls[0].stream, c.dsfgStream);
        }
        EXPECT_FALSE(g_analyserRunTimerOn.load());
    }
    // A stream index of 6 published nothing into the streams' families.
    EXPECT_EQ(GetU16(Var::StreamNo_S2), 0);
}

TEST_F(RunProcessing, PeaksAreAssignedThroughTheColumnMapAndTheC6PlusStart)
{
    struct Unnamed {
        float rt;
        float area;
    };
    // The same extra peaks are put on both channels, but those of the first one alone count: in
    // the first case 200 + 30 gives 230, where both channels would give 460. The peak at 94.99
    // lies before the start of 95 and is left out.
    struct Case {
        const char* name;
        std::uint16_t columnMode;
        std::uint32_t kind;
        // A measuring run uses the start as it stands. A calibration run first takes over the end
        // of n-pentane: 999 becomes 95, and the peak at 94 is left out. With a gap in place of
        // n-pentane that end is 0, so 7 + 200 = 207 are added. In modes 1 and 3 the start is set
        // to 999.
        float startBefore;
        float pentaneEnd;           // end of the n-pentane slot (channel 1, slot 6)
        std::vector<Unnamed> extra; // unnamed peaks of the first two channels
        float c6Added;              // area added to C6+ beyond its named slot
        float startAfter;
    } cases[] = {
        {"analysis: a peak exactly at the start counts",
         0,
         RUN_KIND_MEASURING,
         95.0f,
         72.0f,
         {{94.99f, 1000.0f}, {95.0f, 200.0f}, {120.0f, 30.0f}},
         230.0f,
         95.0f},
        {"calibration learns the start and uses it at once",
         0,
         RUN_KIND_BASIC_AVERAGED,
         999.0f,
         95.0f,
         {{94.0f, 1000.0f}, {95.0f, 200.0f}},
         200.0f,
         95.0f},
        {"calibration with a gap n-pentane counts every unnamed peak",
         0,
         RUN_KIND_BASIC_AVERAGED,
         95.0f,
         0.0f,
         {{1.0f, 7.0f}, {50.0f, 200.0f}},
         207.0f,
         0.0f},
        {"mode 1 has no C6+ channel",
         1,
         RUN_KIND_REGULAR_AVERAGED,
         95.0f,
         72.0f,
         {{120.0f, 30.0f}},
         0.0f,
         999.0f},
        {"mode 3 has no C6+ channel",
         3,
         RUN_KIND_REGULAR_AVERAGED,
         95.0f,
         72.0f,
         {{120.0f, 30.0f}},
         0.0f,
         999.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peaks = NaturalGasPeaks();
        peaks.endCopy[0][5] = c.pentaneEnd;
        if (c.pentaneEnd == 0.0f) {
            peaks.startCopy[0][5] = 0.0f;
            peaks.alignedRt[0][5] = 0.0f;
            peaks.alignedArea[0][5] = 0.0f;
        }
        for (int ch = 0; ch < 2; ++ch) {
            for (const Unnamed& u : c.extra) {
                const int j = peaks.unnamedCount[ch]++;
                peaks.unnamedRt[ch][j] = u.rt;
                peaks.unnamedArea[ch][j] = u.area;
            }
        }
        SetU16(Var::ColumnMode, c.columnMode);
        SetF32(Var::C6pStarttime, c.startBefore);
        job.SetKind(RUN_KIND_MEASURING); // each case its own series: no averaged areas
        Run(0, c.kind);
        const float named = c.columnMode == 0 ? peaks.alignedArea[0][6] : 0.0f;
        EXPECT_FLOAT_EQ(result.area[COMP_C6_PLUS], named + c.c6Added);
        EXPECT_EQ(GetF32(Var::C6pStarttime), c.startAfter);
    }

    // Mode 4 ignores the first slot of channel 1; methane is its second.
    peaks = RunPeakTables{};
    peaks.namedCount[0] = 2;
    peaks.alignedArea[0][0] = 5.0f;
    peaks.alignedArea[0][1] = 600000.0f;
    peaks.alignedRt[0][1] = 33.0f;
    SetU16(Var::ColumnMode, 4);
    Run(0, RUN_KIND_MEASURING);
    EXPECT_EQ(result.area[COMP_METHANE], 600000.0f);
    EXPECT_EQ(result.rt[COMP_METHANE], 33.0f);
    // Two named peaks are given for the channel, but the 5.0 in the first slot reaches no
    // component: every area except methane's is 0.
    EXPECT_EQ(std::count(result.area.begin(), result.area.end(), 0.0f), COMPONENT_COUNT - 1);

    // A mode outside 0..4 keeps the map in use.
    SetU16(Var::ColumnMode, 9);
    // Mode 9 is not taken over, so the 4 from the run before stays in in.columnMode and decides
    // the assignment again.
    Run(0, RUN_KIND_MEASURING);
    EXPECT_EQ(in.columnMode, 4);
    EXPECT_EQ(result.area[COMP_METHANE], 600000.0f);
    EXPECT_EQ(result.area[COMP_ISO_BUTANE], 0.0f);
}

TEST_F(RunProcessing, PeakCountsAreClampedAndZeroForADisabledColumn)
{
    // 70000 does not fit into 16 bits and is published as 65535, not as the 4464 that cutting
    // would leave; -5 becomes 0.
    peaks.peakCount = {70000, -5, 12};
    peaks.namedCount = {7, 4, 0};
    peaks.unnamedCount = {0, 0, 12};
    // The third column is switched off, so its counts of 12 are published as 0.
    SetU16(VarFamily::ColumnEnable[2], 0);
    Run(0, RUN_KIND_MEASURING);
    EXPECT_EQ(GetU16(VarFamily::NumberPeaks[0]), 65535);
    EXPECT_EQ(GetU16(VarFamily::NumberNamedPeaks[0]), 7);
    EXPECT_EQ(GetU16(VarFamily::NumberPeaks[1]), 0);
    EXPECT_EQ(GetU16(VarFamily::NumberNamedPeaks[1]), 4);
    EXPECT_EQ(GetU16(VarFamily::NumberPeaks[2]), 0);
    EXPECT_EQ(GetU16(VarFamily::NumberUnNamedPeaks[2]), 0);
    EXPECT_EQ(GetU16(Var::CalculatedJob), RUN_KIND_MEASURING);
}

TEST_F(RunProcessing, StoredFilesAndTheirStatusCodesFollowTheFileModes)
{
    // With an active error the stored files begin with E0_ instead of 00_, while the published
    // file name keeps 00_. The simulation case has the same error and still writes its .sim with
    // 00_.
    struct Case {
        const char* name;
        std::uint16_t ftp;
        std::uint16_t simulation;
        bool fetchOk;
        bool pressureFault; // an active error while the chromatogram is stored
        std::vector<std::string> files;
        bool code51; // set before the run: only a fetch or both modes off change it
    } cases[] = {
        {"both modes off", 0, 0, true, false, {}, false},
        {"fetched", 1, 0, true, false, {"00_240305143012.dat", "00_240305143012.pks"}, false},
        {"fetched with an active error",
         1,
         0,
         true,
         true,
         {"E0_240305143012.dat", "E0_240305143012.pks"},
         false},
        {"fetch failed", 1, 0, false, false, {}, true},
        {"simulation only",
         0,
         1,
         true,
         true,
         {"00_240305143012.sim", "BVars.bin", "BVars.mac", "EVars.bin", "EVars.mac", "InfoFile.txt",
          "NVars.bin", "NVars.mac", "PVars.bin", "PVars.mac", "ZVars.bin", "ZVars.mac"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dev.Map("\\SDCard\\Data\\Chrom\\"));
        // Without this the copies and the information file would count as already written for the
        // day, although their folder has just been removed.
        dayFolder.clear();
        posted.clear();
        // Raised before each run, so that a false afterwards shows that the run took it back. With
        // simulation only, nothing is fetched and the code stays as it was.
        SetStatus(Status::ChromatogramFtp, true, -1);
        SetU16(Var::FtpChromFileMode, c.ftp);
        SetU16(Var::SimulationFileMode, c.simulation);
        SetU16(VarFamily::MeasGasError[0], c.pressureFault ? 1 : 0);
        fetchSucceeds = c.fetchOk;
        Run(0, RUN_KIND_MEASURING);
        EXPECT_EQ(DayFiles(dev), c.files);
        EXPECT_EQ(IsStatusActive(Status::ChromatogramFtp), c.code51);
        EXPECT_EQ(GetText(Var::ChromFile_ALL), "00_240305143012.dat");
        EXPECT_EQ(result.streamStatus, c.pressureFault ? 1u : 0u);
        if (c.ftp == 0 && c.simulation == 0) {
            EXPECT_FALSE(fs::exists(dev.Map("\\SDCard\\Data\\Chrom\\")));
        }
        // The page hears once, of stream 0, and the file has been moved, not copied: equal bytes
        // in the day folder and nothing left at the place of the download.
        if (c.ftp == 1 && c.fetchOk) {
            ASSERT_EQ(posted.size(), 1u);
            EXPECT_EQ(posted[0].first, 0);
            EXPECT_EQ(posted[0].second, std::string(DAY) + c.files[0]);
            EXPECT_TRUE(ReadAll(dev.Map(posted[0].second)) == chromatogram);
            EXPECT_FALSE(fs::exists(dev.Map(CHROMATOGRAM_FILE)));
        } else {
            EXPECT_TRUE(posted.empty());
        }
        EXPECT_EQ(IsStatusActive(Status::WriteSimuFile), c.simulation == 1);
        EXPECT_EQ(IsStatusActive(Status::TestMode), c.simulation == 1);
        ResetStatusTables();
    }
}

// The real download against a server that is stopped in its login: a shut-down ends the fetch,
// and the run leaves nothing behind (no fault, no connection-failure line, no file, result,
// announcement or archive record). An analyser that refuses the login is still a fault, and
// that run is processed to its end without its chromatogram.
TEST_F(RunProcessing, AShutDownDuringTheFetchLeavesNoHalfStoredRunAndNoFault)
{
    const fs::path ftpRoot = dev.Root() / "analyser";
    fs::create_directories(ftpRoot);
    std::ofstream(ftpRoot / "CHROM.DAT", std::ios::binary) << chromatogram;
    SetText(Var::CpIPAddress, "127.0.0.1");
    SetU16(Var::FtpChromFileMode, 1);
    // The first server takes the connection and then stays silent in the login; the second one
    // answers and refuses the password. The shut-down must leave things as if there had been no
    // run, while the refusal is a fault and the run goes on to its archive.
    struct Case {
        const char* name;
        const char* mode;
        const char* password; // the controller's; the server's is "run-test-5"
        bool shutDown;
    } cases[] = {
        {"shut-down in the login", "silent", "run-test-5", true},
        {"login refused", "serve", "wrong", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeerProcess server({"/usr/bin/python3",
                            (SourceDir() / "tests/support/ftp_test_server.py").string(), "--root",
                            ftpRoot.string(), "--user", "varian", "--password", "run-test-5",
                            "--mode", c.mode});
        const int port = WaitForPort(server);
        ASSERT_NE(port, 0);
        SetText(Var::CpFtpPassword, c.password);
        Event shutDown;
        // The callback refers to the port and the event of this pass, so it must be set again
        // before the next case runs.
        in.fetchChromatogram = [&] {
            FtpDownload download = ChromatogramDownload();
            download.port = port;
            // Two minutes, so that the shut-down and not the time limit ends the wait in the
            // silent case.
            download.connectTimeoutMs = 120000;
            return FetchChromatogram(download, shutDown);
        };
        // Marks for the checks at the end of the case: the old file name and the 77 must survive a
        // shut-down, and the pressure fault must not have raised its code.
        SetText(Var::ChromFile_ALL, "earlier run");
        SetU16(VarFamily::NumberPeaks[0], 77);
        SetU16(VarFamily::MeasGasError[0], 1);
        dsfg.calls.clear();
        ClearLogQueue();
        ResetFetchLineCounts();
        const std::uint32_t archived = ArchiveCount(ARCHIVE_ALL, STREAM_S1);
        // Switched on by hand, because the processing has to switch it off on both ways out, the
        // one cut short included.
        g_analyserRunTimerOn = true;

        std::thread run([&] { Run(0, RUN_KIND_MEASURING); });
        if (c.shutDown) {
            // Waiting for CONNECT makes sure that the download is under way; an event set earlier
            // could end the fetch before it reached the login.
            server.WaitForLine("CONNECT", PEER_LINE_DEADLINE_MS);
            shutDown.Set();
        }
        // The checks below read what the run wrote, so the join comes first. It also ends the use
        // of shutDown before that goes out of scope.
        run.join();

        bool connectFailureLogged = false;
        for (const auto& e : LogSnapshot())
            connectFailureLogged = connectFailureLogged || e.text == GetLangText(921);
        EXPECT_EQ(connectFailureLogged, !c.shutDown);
        EXPECT_EQ(IsStatusActive(Status::ChromatogramFtp), !c.shutDown);
        EXPECT_FALSE(fs::exists(dev.Map(CHROMATOGRAM_FILE)));
        EXPECT_TRUE(DayFiles(dev).empty());
        EXPECT_TRUE(posted.empty());
        if (c.shutDown) {
            EXPECT_EQ(GetText(Var::ChromFile_ALL), "earlier run");
            EXPECT_EQ(GetU16(VarFamily::NumberPeaks[0]), 77);
            EXPECT_FALSE(IsStatusActive(Status::SampleGasPressure));
            EXPECT_TRUE(dsfg.calls.empty());
            EXPECT_EQ(ArchiveCount(ARCHIVE_ALL, STREAM_S1), archived);
        } else {
            EXPECT_EQ(GetText(Var::ChromFile_ALL), "00_240305143012.dat");
            EXPECT_EQ(dsfg.calls.size(), 1u);
            EXPECT_EQ(ArchiveCount(ARCHIVE_ALL, STREAM_S1), archived + 1);
        }
        EXPECT_FALSE(g_analyserRunTimerOn.load());
        SetU16(VarFamily::MeasGasError[0], 0);
        ResetStatusTables();
    }
}

TEST_F(RunProcessing, AChromatogramThatCannotBeStoredStaysWhereItWasFetched)
{
    // The day folder's name is taken by a plain file: the folder cannot be made.
    fs::create_directories(dev.Map("\\SDCard\\Data\\Chrom\\"));
    std::ofstream(dev.Map("\\SDCard\\Data\\Chrom\\20240305")) << "in the way";
    SetU16(Var::FtpChromFileMode, 1);
    Run(0, RUN_KIND_MEASURING);
    // The fetch itself worked, so its code is off and the storing alone is reported; the bytes
    // stay at the place of the download.
    EXPECT_TRUE(IsStatusActive(Status::WriteChromatogram));
    EXPECT_FALSE(IsStatusActive(Status::ChromatogramFtp));
    EXPECT_TRUE(ReadAll(dev.Map(CHROMATOGRAM_FILE)) == chromatogram);
    EXPECT_TRUE(posted.empty());
    // The run itself is still calculated, published and archived.
    EXPECT_EQ(GetText(Var::ChromFile_S1), "00_240305143012.dat");
    EXPECT_EQ(ArchiveCount(ARCHIVE_ALL, STREAM_S1), 1u);

    fs::remove(dev.Map("\\SDCard\\Data\\Chrom\\20240305"));
    Run(0, RUN_KIND_MEASURING);
    EXPECT_FALSE(IsStatusActive(Status::WriteChromatogram));
    EXPECT_EQ(posted.size(), 1u);
}

TEST_F(RunProcessing, VariableCopiesAndInfoFileOncePerDayFolderAndAgainAfterARestart)
{
    SetU16(Var::SimulationFileMode, 1);
    SetText(Var::SoftwareVersion, "1.327");
    Run(0, RUN_KIND_MEASURING);
    const fs::path info = dev.Map(std::string(DAY) + "InfoFile.txt");
    ASSERT_TRUE(fs::exists(info));
    EXPECT_EQ(dayFolder, DAY);
    // Removed as a probe: if the file is there again later, a run has written it anew.
    fs::remove(info);
    SetTime(Var::GCThreadTime, RUN_TIME + 60);
    Run(1, RUN_KIND_MEASURING);
    EXPECT_FALSE(fs::exists(info)); // same day folder: not written again
    EXPECT_TRUE(fs::exists(dev.Map(std::string(DAY) + "01_240305143112.sim")));

    dayFolder.clear(); // a program start forgets the folder
    Run(1, RUN_KIND_MEASURING);
    EXPECT_TRUE(fs::exists(info));

    // A day later the folder name changes to 20240306, which asks for new copies just as a restart
    // does.
    SetTime(Var::GCThreadTime, RUN_TIME + 86400);
    Run(1, RUN_KIND_MEASURING);
    EXPECT_EQ(dayFolder, "\\SDCard\\Data\\Chrom\\20240306\\");
    EXPECT_TRUE(fs::exists(dev.Map("\\SDCard\\Data\\Chrom\\20240306\\InfoFile.txt")));
}

TEST_F(RunProcessing, TheLastRunOfACalibrationSeriesEndsIt)
{
    struct Case {
        const char* name;
        std::uint32_t kind;
        bool ends;
    } cases[] = {
        {"last regular run", RUN_KIND_REGULAR_LAST, true},
        {"last basic run", RUN_KIND_BASIC_LAST, true},
        {"averaged regular run", RUN_KIND_REGULAR_AVERAGED, false},
        {"measuring run", RUN_KIND_MEASURING, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 64 is the bit that the end of a series takes away and 1 a neighbour that must stay: 65
        // becomes 1, or remains 65 while the series goes on.
        SetU16(Var::DigitalOutputs, 64 | 1);
        for (VarI32Id bits : BITS_MEAS)
            SetI32(bits, 7);
        dsfg.calls.clear();
        const std::uint32_t calBefore = GetCalArchive()->Count();
        Run(5, c.kind);
        EXPECT_EQ(GetCalArchive()->Count(), calBefore + 1);
        EXPECT_EQ(GetU16(Var::DigitalOutputs), c.ends ? 1 : 64 | 1);
        // The end writes 0x200 into all four words in place of the old 7; combining the two would
        // leave 0x207.
        for (VarI32Id bits : BITS_MEAS)
            EXPECT_EQ(GetI32(bits), c.ends ? 0x200 : 7);
        // The order counts: the result goes out first, then the note for AnalyzerCalibrating, and
        // the trigger last.
        ASSERT_EQ(dsfg.calls.size(), c.ends ? 3u : 1u);
        EXPECT_EQ(dsfg.calls[0].what, "calibration");
        if (c.ends) {
            EXPECT_EQ(dsfg.calls[1].what, "note");
            EXPECT_EQ(dsfg.calls[1].value, GetStatusEventNumber(Status::AnalyzerCalibrating));
            EXPECT_EQ(dsfg.calls[2].what, "trigger");
            EXPECT_EQ(dsfg.calls[2].value, 0x1000u);
        }
    }
    CalExtRecord stored;
    // Count() - 1 is the newest record, and a negative return of Read means that it failed. The
    // newest record comes from the last case, whose areas are still in result.
    ASSERT_GE(GetCalArchive()->Read(stored, GetCalArchive()->Count() - 1), 0);
    EXPECT_EQ(stored.time, RUN_TIME);
    EXPECT_EQ(stored.Area[COMP_METHANE], result.area[COMP_METHANE]);
    EXPECT_EQ(stored.CalSumArea, GetI32(Var::CalSumArea));
}

TEST_F(RunProcessing, CalorificValuesArePublishedInTheUnitAndArchivedInMegajoules)
{
    // The limits are in the unit shown.
    SetU16(Var::UnitHs, 3);
    // A value such as 40 would lie below a minimum of 500. After the conversion, 40 / 0.03725895
    // or about 1073.6, it lies between 500 and 2000, so a stream status of 0 shows that the
    // converted value is the one compared.
    SetF32(Var::HoMinValue, 500.0f);
    SetF32(Var::HoMaxValue, 2000.0f);
    SetF32(Var::WoMinValue, 500.0f);
    SetF32(Var::WoMaxValue, 2500.0f);
    Run(0, RUN_KIND_MEASURING);
    EXPECT_EQ(result.streamStatus, 0u);
    ASSERT_GT(result.Ho, 30.0f);
    EXPECT_EQ(GetF32(Var::Ho_ALL), result.Ho / BTU_FACTOR);
    EXPECT_EQ(GetF32(Var::Wu_S1), result.Wu / BTU_FACTOR);
    EXPECT_EQ(GetF32(Var::Rhon_S1), result.Rhon);
    EXPECT_EQ(GetF32(VarFamily::Concentration_S1[COMP_METHANE]), result.conc[COMP_METHANE]);
    ArchiveRecord stored;
    CRingArchive<ArchiveRecord>* archive = GetArchive(ARCHIVE_ALL, STREAM_S1);
    ASSERT_GE(archive->Read(stored, archive->Count() - 1), 0);
    // The record takes the value from before the conversion and numbers the streams from 1:
    // channel 0 is stored as 1.
    EXPECT_EQ(stored.Ho, result.Ho);
    EXPECT_EQ(stored.stream, 1u);
    EXPECT_EQ(stored.Conc[COMP_METHANE], result.conc[COMP_METHANE]);
}

TEST_F(RunProcessing, ThePrinterIsStartedOnlyWithAPrinter)
{
    SetU16(Var::PrinterType, 0);
    Run(0, RUN_KIND_MEASURING);
    EXPECT_TRUE(printed.empty());
    SetU16(Var::PrinterType, 1);
    // Channels 5 and 6 are printed under their archive numbers 6 and 7; the calibration record
    // handed over with the first carries the time of its run.
    Run(5, RUN_KIND_REGULAR_LAST);
    Run(6, RUN_KIND_MEASURING);
    ASSERT_EQ(printed.size(), 2u);
    EXPECT_EQ(printed[0].archiveStream, 6u);
    EXPECT_EQ(printed[0].calTime, RUN_TIME);
    EXPECT_EQ(printed[1].archiveStream, 7u);
}

TEST_F(RunProcessing, SummaryStatusWordFromTheActiveCodes)
{
    // Bit 0 reports an active error, and streams 4 and 5 add 0x200. The density limit gives 0x8 +
    // 0x1 = 0x9, and the calorific limit on stream 5 gives 0x800 + 0x200 + 0x1 = 0xA01.
    // CalCo2Limit adds 0x1000 on stream 5 but not on stream 0.
    struct Case {
        const char* name;
        std::vector<int> codes;
        std::uint32_t stream;
        std::uint32_t word;
    } cases[] = {
        {"nothing active", {}, 0, 0x0},
        {"reference gas", {}, 4, 0x200},
        {"an error", {Status::WriteChromatogram}, 1, 0x1},
        {"density limit", {Status::AnaRhoLimit}, 2, 0x9},
        {"calorific limit", {Status::CalHsLimit}, 5, 0xA01},
        {"component range", {Status::ComponentRange + 19}, 3, 0x1001},
        {"CO2 of the calibration gas", {Status::CalCo2Limit}, 5, 0x1201},
        {"CO2 limit on a stream", {Status::CalCo2Limit}, 0, 0x1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetStatusTables();
        for (int code : c.codes)
            SetStatus(code, true, -1);
        EXPECT_EQ(BuildSummaryStatus(c.stream), c.word);
    }
}

TEST_F(RunProcessing, NoReaderSeesAFamilyHalfFromOneRunAndHalfFromTheNext)
{
    // Runs of two streams alternate; a reader under the data lock must always find the stream
    // number, time and file name of one run.
    Run(0, RUN_KIND_MEASURING);
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> mixed{0};
    std::thread reader([&] {
        while (!done) {
            // The lock spans the three reads and is given back at the end of each pass, so that
            // the runs can publish in between.
            CDataLock lock;
            const std::uint16_t s = GetU16(Var::StreamNo_ALL);
            const std::int64_t t = GetTime(Var::Messzeit_ALL);
            const std::string file = GetText(Var::ChromFile_ALL);
            // Time and name follow from the stream number: stream 1 runs at RUN_TIME + 1 and must
            // therefore carry 143013 in its name.
            if (t != RUN_TIME + s ||
                file != (s == 0 ? "00_240305143012.dat" : "01_240305143013.dat"))
                ++mixed;
            ++reads;
        }
    });
    for (int i = 1; i < 40; ++i) {
        SetTime(Var::GCThreadTime, RUN_TIME + i % 2);
        Run(static_cast<std::uint16_t>(i % 2), RUN_KIND_MEASURING);
    }
    // On a busy machine the reader may not have run yet.
    EXPECT_TRUE(WaitUntil([&] { return reads.load() > 0; }));
    // No ASSERT stands between the start of the thread and the join: leaving the test early would
    // destroy a joinable thread, which ends the program.
    done = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(mixed.load(), 0);
}

TEST_F(RunProcessing, TheAnalyserSimulatorsChromatogramIsStoredByteForByte)
{
    // The analyser simulator runs once and serves its CHROM.DAT over FTP.
    const fs::path ftpRoot = dev.Root() / "analyser";
    fs::create_directories(ftpRoot);
    const fs::path events = dev.Root() / "events";
    std::ofstream(events) << "wait READY\nStartGC\n";
    PeerProcess sim({"/usr/bin/python3", (SourceDir() / "sim/cp4900/cp4900sim.py").string(),
                     "--map", (SourceDir() / "data/Varian.csv").string(), "--modbus-port", "0",
                     "--ftp-port", "0", "--ftp-root", ftpRoot.string(), "--ftp-password",
                     "run-test-9", "--run-seconds", "1", "--events", events.string()});
    // Port 0 leaves the choice of the port to the system, so the one in use is taken from the line
    // that the simulator prints.
    const std::string ready = sim.WaitForLine("modbus-port ", PEER_LINE_DEADLINE_MS);
    const std::size_t at = ready.find("ftp-port ");
    ASSERT_NE(at, std::string::npos) << ready;
    const int port = std::stoi(ready.substr(at + 9));
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(ftpRoot / "CHROM.DAT"); }));
    const std::string served = ReadAll(ftpRoot / "CHROM.DAT");

    SetText(Var::CpIPAddress, "127.0.0.1");
    SetText(Var::CpFtpPassword, "run-test-9");
    in.fetchChromatogram = [&] {
        FtpDownload download = ChromatogramDownload();
        download.port = port;
        return FetchChromatogram(download, stop);
    };
    SetU16(Var::FtpChromFileMode, 1);
    SetU16(Var::SimulationFileMode, 1);
    Run(0, RUN_KIND_MEASURING);
    const std::string stored = std::string(DAY) + "00_240305143012.dat";
    EXPECT_TRUE(ReadAll(dev.Map(stored)) == served);
    CVarianChromDaten chrom;
    EXPECT_TRUE(chrom.Load(stored)) << chrom.LastError();
    EXPECT_EQ(fs::file_size(dev.Map(std::string(DAY) + "00_240305143012.pks")), 4800u);
    EXPECT_EQ(fs::file_size(dev.Map(std::string(DAY) + "00_240305143012.sim")),
              AnalyserImage::SIZE);
    EXPECT_FALSE(IsStatusActive(Status::ChromatogramFtp));
    // The copies in the openly served day folder hold no password.
    const std::string password("r\0u\0n\0-\0t\0e\0s\0t\0", 16);
    // The searched text is the start of the password as UTF-16 with the low byte first. Its length
    // of 16 is given because the zero bytes in it would end a plain C string.
    for (const char* name : {"BVars.bin", "EVars.bin", "NVars.bin", "PVars.bin"})
        EXPECT_EQ(ReadAll(dev.Map(std::string(DAY) + name)).find(password), std::string::npos)
            << name;
}

// What a start says of the newest day folder's run files: a kill after a run's files were stored
// and before its store began leaves them in no archive, and so does a kill while the journal of the
// stores could not be written (the runs waited in memory): each such run's files are named, one
// line per run. A run in flight is still stored by the store; files from before a clear of the
// archives, and runs stamped before runs stored earlier (a clock set back), are no such leftovers.
TEST_F(RunProcessing, AStartNamesTheRunFilesThatAKillLeftOutsideTheArchives)
{
    // StrayFolder: an eight-character folder that is no date and sorts after the day folders, as
    // a user or a copy tool may leave one. Unrecorded: a run whose journal cannot be written (a
    // folder stands in its place, as a full card fails it), so that it waits in memory.
    enum class Step { Stored, InFlight, FilesOnly, Clear, StrayFolder, Unrecorded };
    using Names = std::vector<std::string>;
    // File names follow the offsets: 300 seconds turn 143012 into 143512. With the clock set back
    // and then a kill, the files at 120 are named although a run at 300 was stored, so the highest
    // stored time alone does not decide. The files at -86400 lie in an older day folder and are
    // not named.
    struct Case {
        const char* name;
        std::vector<std::pair<Step, std::int64_t>> steps; // with the run's offset to RUN_TIME
        std::vector<Names> named;                         // per line, the files it names
    } cases[] = {
        {"every run stored", {{Step::Stored, 0}, {Step::Stored, 300}}, {}},
        {"a kill after the next run's files, a day folder before",
         {{Step::FilesOnly, -86400}, {Step::Stored, 0}, {Step::FilesOnly, 300}},
         {{"00_240305143512.dat", "00_240305143512.pks"}}},
        {"two runs' files after the newest stored",
         {{Step::Stored, 0}, {Step::FilesOnly, 300}, {Step::FilesOnly, 600}},
         {{"00_240305143512.dat", "00_240305143512.pks"},
          {"00_240305144012.dat", "00_240305144012.pks"}}},
        {"a kill while the journal could not be written",
         {{Step::Stored, 0},
          {Step::Unrecorded, 300},
          {Step::Unrecorded, 600},
          {Step::Unrecorded, 900},
          {Step::Unrecorded, 1200}},
         {{"00_240305143512.dat", "00_240305143512.pks"},
          {"00_240305144012.dat", "00_240305144012.pks"},
          {"00_240305144512.dat", "00_240305144512.pks"},
          {"00_240305145012.dat", "00_240305145012.pks"}}},
        {"the next run in flight", {{Step::Stored, 0}, {Step::InFlight, 300}}, {}},
        {"files from before a clear",
         {{Step::Stored, 0}, {Step::Clear, 0}, {Step::Stored, 300}},
         {}},
        {"a clock set back", {{Step::Stored, 300}, {Step::Stored, 0}}, {}},
        {"a clock set back, then a kill",
         {{Step::Stored, 300}, {Step::Stored, 0}, {Step::FilesOnly, 120}},
         {{"00_240305143212.dat", "00_240305143212.pks"}}},
        {"a kill, and a folder named like no day after the day folders",
         {{Step::Stored, 0}, {Step::FilesOnly, 300}, {Step::StrayFolder, 0}},
         {{"00_240305143512.dat", "00_240305143512.pks"}}},
    };
    SetU16(Var::FtpChromFileMode, 1);
    const fs::path journal = dev.Map("\\SDCARD\\gcarch\\inflight.dat");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dev.Map("\\SDCard\\Data\\Chrom\\"));
        ResetStoresInFlight();
        ASSERT_TRUE(ClearAllArchives());
        for (const auto& [step, offset] : c.steps) {
            SetTime(Var::GCThreadTime, RUN_TIME + offset);
            if (step == Step::Clear) {
                ASSERT_TRUE(ClearAllArchives());
            } else if (step == Step::StrayFolder) {
                fs::create_directories(dev.Map("\\SDCard\\Data\\Chrom\\backup_1\\"));
            } else if (step == Step::FilesOnly) {
                // Leaves what a run has on the card before its store begins: both files and no
                // archive record. The last four characters of the name are exchanged for each
                // extension.
                const RunNames names = RunNamesFor(0, RUN_TIME + offset);
                fs::create_directories(dev.Map(names.dayFolder));
                for (const char* extension : {".dat", ".pks"})
                    std::ofstream(dev.Map(names.dayFolder +
                                          names.fileName.substr(0, names.fileName.size() - 4) +
                                          extension))
                        << "x";
            } else {
                if (step == Step::InFlight)
                    SetRecordFileStepFault([](const fs::path&, bool) { return false; });
                // A folder with something in it takes the journal's name, so that name can neither
                // be opened for writing nor be replaced by a file.
                if (step == Step::Unrecorded)
                    fs::create_directories(journal / "in the way");
                Run(0, RUN_KIND_MEASURING);
            }
        }
        // The card works again at the start, which knows nothing of the runs in memory.
        if (fs::is_directory(journal))
            fs::remove_all(journal);
        // The start, with a failing card still failing.
        CloseAllArchives();
        // Averages and stores in flight are forgotten as at a program start, then the archives are
        // opened and cut-off stores finished from what the card holds. The leftovers are looked
        // for after that, with the log cleared so that it holds the lines of this search.
        ResetPeriodAverages();
        ResetStoresInFlight();
        OpenArchives();
        FinishCutOffStores();
        ClearLogQueue();
        LogRunFilesNotArchived();
        SetRecordFileStepFault(nullptr);

        std::vector<std::string> lines;
        for (const auto& e : LogSnapshot())
            if (e.text.find("reached the archives") != std::string::npos)
                lines.push_back(e.text);
        std::vector<std::string> expected;
        // One line is expected per run, with both paths joined by a comma and a blank. The order
        // of the lines is compared too, the older run first.
        for (const Names& names : c.named) {
            std::string line;
            for (const std::string& name : names)
                line += (line.empty() ? "" : ", ") + std::string(DAY) + name;
            expected.push_back(line + ": stored before the run reached the archives");
        }
        EXPECT_EQ(lines, expected);
    }
    ResetStoresInFlight();
}
