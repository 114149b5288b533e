#pragma once

#include "analysis/calc/CCalculationJob.h"
#include "analysis/link/AnalyserImage.h"
#include "analysis/link/ChromatogramFetch.h"
#include "analysis/runs/RunPeakTables.h"
#include "platform/Thread.h"
#include "results/AnalysisResult.h"
#include "results/ArchiveRecords.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

// The processing of one finished run: from the run's peak tables to the working result record,
// the gas-quality calculation, the stored chromatogram and per-run files, the DSfG announcement,
// the published result variables, the archives and the printout.

// Which component a name-table slot of each channel stands for, per column configuration.
struct ColumnPeakMap {
    static constexpr int NONE = -1;
    std::array<std::array<int, RunPeakTables::SLOTS>, RunPeakTables::CHANNELS> component;
    int c6Channel = NONE; // 0..2: the channel whose unnamed peaks may count as C6+
};
inline constexpr int COLUMN_MODES = 5;
// The map of ColumnMode 0..4 ("NG_5CB-HSA-X", "BG_(5CB)-HSA-MS", "NG_HSA-5CB-X", "BG_HSA-X-MS",
// "NG_HSA-5CB-MS"); mode must be within 0..4.
const ColumnPeakMap& ColumnPeakMapFor(int mode);

// What the processing of a run needs of the analysis controller. The controller keeps one for
// its life: the references name its members, and columnMode carries the map in use from run to
// run (a ColumnMode outside 0..4 keeps it).
struct RunInput {
    RunInput(const RunPeakTables& peaksOfRun, const std::uint32_t& kindOfRun, CCalculationJob& job,
             AnalysisResult& working, AnalyserImage& analyserImage, std::string& day, int channel,
             const Event& stopEvent)
        : peaks(peaksOfRun)
        , runKind(kindOfRun)
        , calcJob(job)
        , result(working)
        , image(analyserImage)
        , dayFolder(day)
        , logChannel(channel)
        , stop(stopEvent)
    {
    }

    const RunPeakTables& peaks;
    const std::uint32_t& runKind;
    CCalculationJob& calcJob;
    AnalysisResult& result; // the working record
    AnalyserImage& image;   // the analyser's register image of the run (the simulation file)
    std::string& dayFolder; // the day folder whose variable copies are written; empty at start
    int logChannel;         // "Gc"
    const Event& stop;      // ends a chromatogram fetch
    int columnMode = 0;     // the column peak map in use

    // Fetches the analyser's chromatogram into CHROMATOGRAM_FILE; empty: FetchChromatogram.
    std::function<FetchResult()> fetchChromatogram;
    // Tells the operator interface of a stored chromatogram (stream index, device path).
    std::function<void(int stream, const std::string& path)> newChromatogram;
    // Starts the printout of a run: the record, the calibration record (used for the calibration
    // gas only) and the archive stream. Called only while PrinterType is not 0.
    std::function<void(const AnalysisResult& result, const CalExtRecord& calibration,
                       std::uint32_t archiveStream)>
        startPrint;
};

// The summary status word of a run of the stream index (0..3 streams, 4 reference gas, 5
// calibration gas, 6 none), from the active status codes.
std::uint32_t BuildSummaryStatus(std::uint32_t streamIndex);

// Processes the finished run: the working record, the calculation, the files, the announcement,
// the publication, the archives and the printout, in that order; the run kind and the sampling
// channel are still those of the run. Failures are logged or raise their status codes; the run
// is processed to its end regardless. Only a stop (the shut-down) that ends the chromatogram's
// download, which comes before everything else, ends the processing: the run then leaves
// nothing behind (no result, file, announcement, archive record or status change), like a run
// still under way at the shut-down. Controller thread only.
void ProcessChromatogram(RunInput& in);

// The names of a run: the day folder ("\SDCard\Data\Chrom\yyyymmdd\") and the chromatogram's file
// name ("%02d_yymmddhhmmss.dat" of the stream index) of local-time seconds.
struct RunNames {
    std::string dayFolder;
    std::string fileName;
};
RunNames RunNamesFor(std::uint32_t stream, std::int64_t localSeconds);
