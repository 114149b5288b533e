/*
 * Carries one finished run from its peak tables to the stored, announced, published, archived and
 * printed result. ProcessChromatogram drives everything: it fills the caller's working record
 * through a column map, lets the calculation complete it, then hands that same record to the
 * helpers for files, DSfG, result variables and archives. The order matters: the stream status is
 * fixed before the files are written, and the summary word is built after them. Later steps read
 * what earlier ones left in the record, the variables and the active status codes, so a step
 * cannot be moved without checking these three.
 */
#include "analysis/runs/RunProcessing.h"

#include "analysis/calc/CalculationVariables.h"
#include "analysis/calc/RunKind.h"
#include "analysis/link/ChromatogramFetch.h"
#include "analysis/runs/ResultFolders.h"
#include "analysis/runs/RunFiles.h"
#include "core/CDataLock.h"
#include "core/links/DsfgLink.h"
#include "core/links/ServiceLinks.h"
#include "core/log/DiagnosticLog.h"
#include "core/status/StatusCodes.h"
#include "core/status/StatusNames.h"
#include "core/text/TextCodec.h"
#include "core/time/TickState.h"
#include "core/time/TimeConversion.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "fieldio/can/CanIoBoard.h"
#include "platform/files/DevicePath.h"
#include "platform/files/FileStore.h"
#include "results/ArchiveSet.h"
#include "results/PeriodAverages.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

namespace {

// Keeps the position of a slot in a map list whose peak is not to be used, so that the slots after
// it still line up.
constexpr int N = ColumnPeakMap::NONE;
// Stored as the C6+ start when a calibration run reached no n-pentane slot: later runs then count
// an unnamed peak as C6+ only from 999 s on.
constexpr float C6_START_UNLEARNT = 999.0f;
// The calibration-gas signal that the valve control switched on for the series.
constexpr std::uint16_t OUTPUT_CALIBRATION_GAS = 64;
// Replaces the whole status word of all four measuring streams when a calibration series ends; it
// is not combined with the bits set before.
constexpr std::uint32_t BITS_CALIBRATION_FINISHED = 0x200;
constexpr std::uint32_t TRIGGER_CALIBRATION_FINISHED = 0x1000;
// Reference gas and calibration gas are both announced under this one number; the send routine
// that Announce calls tells them apart.
constexpr int DSFG_CALIBRATION_STREAM = 4;
// The measurement status words of streams 1 to 4.
constexpr VarI32Id BITS_MEAS[] = {Var::BitsMeas_S1, Var::BitsMeas_S2, Var::BitsMeas_S3,
                                  Var::BitsMeas_S4};

// Builds a map from one component list per channel, the position in the list being the name-table
// slot. All slots are first set to NONE, because the zeros of the value initialisation would be
// read as component 0. A list may hold at most SLOTS entries.
constexpr ColumnPeakMap MakeMap(std::initializer_list<int> c1, std::initializer_list<int> c2,
                                std::initializer_list<int> c3, int c6Channel)
{
    ColumnPeakMap map{};
    for (auto& channel : map.component)
        channel.fill(N);
    const std::initializer_list<int>* lists[] = {&c1, &c2, &c3};
    for (std::size_t c = 0; c < 3; ++c) {
        std::size_t n = 0;
        for (int k : *lists[c])
            map.component[c][n++] = k;
    }
    map.c6Channel = c6Channel;
    return map;
}

// The order is the slot order of the name table: slot 0 is propane, slot 5 n-pentane, slot 6 C6+.
// AssignPeaks takes the C6+ start from whichever slot holds n-pentane, so moving an entry also
// moves that source.
constexpr std::initializer_list<int> NATURAL_GAS_5CB = {
    COMP_PROPANE,     COMP_ISO_BUTANE, COMP_N_BUTANE, COMP_NEO_PENTANE,
    COMP_ISO_PENTANE, COMP_N_PENTANE,  COMP_C6_PLUS};
constexpr std::initializer_list<int> MOLSIEVE = {COMP_HYDROGEN, COMP_OXYGEN, COMP_NITROGEN};

// Indexed by ColumnMode. The last argument is the zero-based channel carrying NATURAL_GAS_5CB, or
// NONE where no channel does. In map 4 the first slot of channel 1 is left out because nitrogen is
// taken from the third slot of channel 3. Within a map no component appears twice, so no two slots
// compete for the same times in the record.
const ColumnPeakMap COLUMN_MAPS[COLUMN_MODES] = {
    MakeMap(NATURAL_GAS_5CB, {COMP_NITROGEN, COMP_METHANE, COMP_CARBON_DIOXIDE, COMP_ETHANE}, {},
            0),
    MakeMap({},
            {COMP_METHANE, COMP_CARBON_DIOXIDE, COMP_ETHANE, COMP_PROPANE, COMP_ISO_BUTANE,
             COMP_N_BUTANE},
            MOLSIEVE, N),
    MakeMap({COMP_NITROGEN, COMP_METHANE, COMP_CARBON_DIOXIDE, COMP_ETHANE}, NATURAL_GAS_5CB, {},
            1),
    MakeMap({COMP_METHANE, COMP_CARBON_DIOXIDE, COMP_ETHANE, COMP_PROPANE, COMP_ISO_BUTANE,
             COMP_N_BUTANE},
            {}, MOLSIEVE, N),
    MakeMap({N, COMP_METHANE, COMP_CARBON_DIOXIDE, COMP_ETHANE}, NATURAL_GAS_5CB, MOLSIEVE, 1),
};

// A count for a 16-bit variable: negative counts read 0, larger ones the largest value.
std::uint16_t ClampToU16(std::int64_t value)
{
    return static_cast<std::uint16_t>(
        std::clamp<std::int64_t>(value, 0, std::numeric_limits<std::uint16_t>::max()));
}

// Fills the peak arrays of the record from the run's peaks through the map; a calibration run
// learns the C6+ start from the n-pentane slot's end.
void AssignPeaks(const RunPeakTables& peaks, const ColumnPeakMap& map, bool calibration,
                 AnalysisResult& r)
{
    // The working record is reused from run to run, so a component without a slot in this run must
    // not keep the peak of the run before.
    r.area.fill(0.0f);
    r.rt.fill(0.0f);
    r.startTime.fill(0.0f);
    r.endTime.fill(0.0f);
    // An analysis run uses the start learnt by an earlier calibration run; a calibration run
    // replaces it below.
    float c6Start = GetF32(Var::C6pStarttime);
    bool learnt = false;
    for (int c = 0; c < RunPeakTables::CHANNELS; ++c) {
        // Slots are counted with their gaps, so the index n stays the name-table slot. The clamp
        // keeps a count from the analyser within the arrays: -1 gives no slot, 40 gives 30.
        const int named = std::clamp(peaks.namedCount[c], 0, RunPeakTables::SLOTS);
        for (int n = 0; n < named; ++n) {
            const int k = map.component[c][n];
            // In the maps with a C6+ channel, n-pentane lies on that same channel, so the new
            // start already applies to this run's unnamed peaks, which are summed after the named
            // ones. With an n-pentane end of 62.0 s, an unnamed peak at 62.0 s counts as C6+ and
            // one at 61.9 s does not.
            if (calibration && k == COMP_N_PENTANE) {
                c6Start = peaks.endCopy[c][n];
                learnt = true;
            }
            if (k == N)
                continue;
            // Start and end are copied unchanged because RunPeakTable later names a slot by exact
            // equality with these times; rounding them here would leave the peak file without
            // names.
            r.area[k] += peaks.alignedArea[c][n];
            r.rt[k] = peaks.alignedRt[c][n];
            r.startTime[k] = peaks.startCopy[c][n];
            r.endTime[k] = peaks.endCopy[c][n];
        }
        if (c != map.c6Channel)
            continue;
        const int unnamed = std::clamp(peaks.unnamedCount[c], 0, RunPeakTables::SLOTS);
        for (int j = 0; j < unnamed; ++j) {
            // Adds to the area of the named C6+ slot, if there was one; the retention, start and
            // end times of C6+ stay those of the named slot.
            if (peaks.unnamedRt[c][j] >= c6Start)
                r.area[COMP_C6_PLUS] += peaks.unnamedArea[c][j];
        }
    }
    // Decided only after all channels, so the replacement value does not affect this run's sum; it
    // is what the following runs will read.
    if (calibration && !learnt)
        c6Start = C6_START_UNLEARNT;
    if (calibration)
        SetF32(Var::C6pStarttime, c6Start);
}

// A channel that is switched off publishes 0 for all three counts, whatever the peak tables hold
// for it.
void PublishPeakCounts(const RunPeakTables& peaks)
{
    for (int c = 0; c < RunPeakTables::CHANNELS; ++c) {
        const bool enabled = GetU16(VarFamily::ColumnEnable[c]) != 0;
        SetU16(VarFamily::NumberPeaks[c], enabled ? ClampToU16(peaks.peakCount[c]) : 0);
        SetU16(VarFamily::NumberNamedPeaks[c], enabled ? ClampToU16(peaks.namedCount[c]) : 0);
        SetU16(VarFamily::NumberUnNamedPeaks[c], enabled ? ClampToU16(peaks.unnamedCount[c]) : 0);
    }
}

// Gives 1 only when the error summary is 1 and a code flagged for this kind of run is active; an
// error that concerns only the other kind leaves 0. The archive call receives the comparison of
// this value with 0.
std::uint32_t StreamStatus(const AnalysisResult& r)
{
    if (GetErrorSummary() != 1)
        return 0;
    const std::uint32_t flag =
        (r.runKind & KIND_MASK_CALIBRATION) != 0 ? Status::FLAG_CALIBRATION : Status::FLAG_ANALYSIS;
    return IsAnyStatusActive(flag) ? 1 : 0;
}

std::string FileNameText(const AnalysisResult& r)
{
    std::u16string_view name(r.fileName.data(), r.fileName.size());
    // Without a terminator find returns npos, which the minimum turns into the full length, so a
    // completely filled name is still read correctly.
    name = name.substr(0, std::min(name.find(u'\0'), name.size()));
    return Utf16ToUtf8(name);
}

// The path up to its last "." with another extension.
std::string WithExtension(const std::string& path, const char* extension)
{
    // Searches the whole path, so the last part needs an extension of its own if a folder name
    // contains a dot. The names from RunNamesFor have one: they end in ".dat".
    const std::size_t dot = path.rfind('.');
    return (dot == std::string::npos ? path : path.substr(0, dot)) + extension;
}

// Returns false without a log entry when the device path has no host path, and with one when
// creation fails.
bool EnsureDayFolder(const std::string& dayFolder, int logChannel)
{
    std::filesystem::path host;
    if (!DevicePath::Map(dayFolder, host))
        return false;
    std::error_code ec;
    // Both conditions are needed: a false return with no error code is not a failure, and the
    // folder then counts as ready.
    if (!CreateFolders(host, ec) && ec) {
        LogText(logChannel, "create folder \"" + dayFolder + "\": " + ec.message());
        return false;
    }
    return true;
}

// fetch: how the run's chromatogram download ended; empty when none was asked for.
void StoreRunFiles(RunInput& in, const RunNames& names, std::optional<FetchResult> fetch)
{
    AnalysisResult& r = in.result;
    const bool simulation = GetU16(Var::SimulationFileMode) == 1;
    const bool folderReady = EnsureDayFolder(names.dayFolder, in.logChannel);

    // Without a download the two chromatogram status codes keep their state; with one, each is
    // raised or cleared according to how this run went.
    if (fetch) {
        const bool fetched = *fetch == FetchResult::Fetched;
        SetStatus(Status::ChromatogramFtp, !fetched, -1);
        if (fetched) {
            std::string storedName = names.fileName;
            // An error at storage time marks the stored files, not the published name.
            if (GetErrorSummary() == 1 && !storedName.empty())
                storedName[0] = 'E';
            // The peak file derives its name from this path as well, so the chromatogram and its
            // peak file carry the same mark: "02_..." becomes "E2_..." for both.
            const std::string target = names.dayFolder + storedName;
            // Without a day folder the store is not tried and counts as failed, which raises the
            // write status; the peak file and the notice to the page are then left out too.
            const bool stored = folderReady && StoreChromatogram(target, in.logChannel);
            SetStatus(Status::WriteChromatogram, !stored, -1);
            if (stored) {
                // The page opens both files when told, so the peak file comes first.
                (void)WriteRunPeakFile(WithExtension(target, ".pks"), in.peaks, r, in.logChannel);
                if (in.newChromatogram)
                    in.newChromatogram(static_cast<int>(r.stream), target);
            }
        }
    }
    if (simulation) {
        SetStatus(Status::WriteSimuFile, true, -1);
        SetStatus(Status::TestMode, true, -1);
        // The variable copies and the info file are written once per day folder, by its first
        // simulation run. The folder is remembered even if a copy failed, so they are not tried
        // again for that day; after a program start the remembered folder is empty and they are
        // written anew.
        if (names.dayFolder != in.dayFolder) {
            (void)CopyVariableFiles(names.dayFolder, in.logChannel);
            (void)WriteInfoFile(names.dayFolder, in.logChannel);
            in.dayFolder = names.dayFolder;
        }
        (void)WriteSimulationFile(WithExtension(names.dayFolder + names.fileName, ".sim"), in.image,
                                  in.logChannel);
    }
}

// Does nothing without a DSfG stack, and then leaves the status words unchanged as well. For
// measuring streams and reference gas the word is stored before the send call; the calibration gas
// is announced without a word, and any higher stream index not at all.
void Announce(const AnalysisResult& r, std::uint32_t word)
{
    HeldDsfgStack dsfg;
    if (!dsfg)
        return;
    const std::int64_t now = GetTime(Var::CurrentLocalTime);
    if (r.stream <= 3) {
        SetI32(BITS_MEAS[r.stream], static_cast<std::int32_t>(word));
        dsfg->sendStreamAnalysis(now, static_cast<int>(r.stream));
    } else if (r.stream == STREAM_REFERENCE_GAS) {
        SetI32(Var::BitsRefgas, static_cast<std::int32_t>(word));
        dsfg->sendReferenceAnalysis(now, DSFG_CALIBRATION_STREAM);
    } else if (r.stream == STREAM_CALIBRATION_GAS) {
        dsfg->sendCalibration(now, DSFG_CALIBRATION_STREAM);
    }
}

// The variable handles of one result family. FAMILIES fills it by position, and the nine single
// float handles share a type, so two swapped entries would compile and publish values under the
// wrong names. Each pointer must lead to COMPONENT_COUNT handles.
struct ResultFamily {
    VarU16Id streamNo;
    VarTimeId messzeit;
    VarTextId chromFile;
    VarU16Id streamStatus;
    VarF32Id Ho, Wo, Rhon, DV, Hu, Wu, Zn, Mz, UnNormSum;
    const VarF32Id* concentration;
    const VarF32Id* area;
    const VarF32Id* rt;
    const VarF32Id* startTime;
    const VarF32Id* endTime;
};

// "ALL", then the families of stream indexes 0..5.
const ResultFamily FAMILIES[] = {
    {Var::StreamNo_ALL, Var::Messzeit_ALL, Var::ChromFile_ALL, Var::StreamStatus_ALL, Var::Ho_ALL,
     Var::Wo_ALL, Var::Rhon_ALL, Var::DV_ALL, Var::Hu_ALL, Var::Wu_ALL, Var::Zn_ALL, Var::Mz_ALL,
     Var::UnNormSum_ALL, VarFamily::Concentration_ALL, VarFamily::Area_ALL, VarFamily::RT_ALL,
     VarFamily::StartTime_ALL, VarFamily::EndTime_ALL},
    {Var::StreamNo_S1, Var::Messzeit_S1, Var::ChromFile_S1, Var::StreamStatus_S1, Var::Ho_S1,
     Var::Wo_S1, Var::Rhon_S1, Var::DV_S1, Var::Hu_S1, Var::Wu_S1, Var::Zn_S1, Var::Mz_S1,
     Var::UnNormSum_S1, VarFamily::Concentration_S1, VarFamily::Area_S1, VarFamily::RT_S1,
     VarFamily::StartTime_S1, VarFamily::EndTime_S1},
    {Var::StreamNo_S2, Var::Messzeit_S2, Var::ChromFile_S2, Var::StreamStatus_S2, Var::Ho_S2,
     Var::Wo_S2, Var::Rhon_S2, Var::DV_S2, Var::Hu_S2, Var::Wu_S2, Var::Zn_S2, Var::Mz_S2,
     Var::UnNormSum_S2, VarFamily::Concentration_S2, VarFamily::Area_S2, VarFamily::RT_S2,
     VarFamily::StartTime_S2, VarFamily::EndTime_S2},
    {Var::StreamNo_S3, Var::Messzeit_S3, Var::ChromFile_S3, Var::StreamStatus_S3, Var::Ho_S3,
     Var::Wo_S3, Var::Rhon_S3, Var::DV_S3, Var::Hu_S3, Var::Wu_S3, Var::Zn_S3, Var::Mz_S3,
     Var::UnNormSum_S3, VarFamily::Concentration_S3, VarFamily::Area_S3, VarFamily::RT_S3,
     VarFamily::StartTime_S3, VarFamily::EndTime_S3},
    {Var::StreamNo_S4, Var::Messzeit_S4, Var::ChromFile_S4, Var::StreamStatus_S4, Var::Ho_S4,
     Var::Wo_S4, Var::Rhon_S4, Var::DV_S4, Var::Hu_S4, Var::Wu_S4, Var::Zn_S4, Var::Mz_S4,
     Var::UnNormSum_S4, VarFamily::Concentration_S4, VarFamily::Area_S4, VarFamily::RT_S4,
     VarFamily::StartTime_S4, VarFamily::EndTime_S4},
    {Var::StreamNo_Ref, Var::Messzeit_Ref, Var::ChromFile_Ref, Var::StreamStatus_Ref, Var::Ho_Ref,
     Var::Wo_Ref, Var::Rhon_Ref, Var::DV_Ref, Var::Hu_Ref, Var::Wu_Ref, Var::Zn_Ref, Var::Mz_Ref,
     Var::UnNormSum_Ref, VarFamily::Concentration_Ref, VarFamily::Area_Ref, VarFamily::RT_Ref,
     VarFamily::StartTime_Ref, VarFamily::EndTime_Ref},
    {Var::StreamNo_Cal, Var::Messzeit_Cal, Var::ChromFile_Cal, Var::StreamStatus_Cal, Var::Ho_Cal,
     Var::Wo_Cal, Var::Rhon_Cal, Var::DV_Cal, Var::Hu_Cal, Var::Wu_Cal, Var::Zn_Cal, Var::Mz_Cal,
     Var::UnNormSum_Cal, VarFamily::Concentration_Cal, VarFamily::Area_Cal, VarFamily::RT_Cal,
     VarFamily::StartTime_Cal, VarFamily::EndTime_Cal},
};

// Only Ho, Wo, Hu and Wu are divided by the factor, so it must not be 0; with a factor of 3.6 a
// value of 39.6 is published as 11.0. The archive records take the undivided values from the same
// record.
void PublishInto(const ResultFamily& f, const AnalysisResult& r, const std::string& fileName,
                 float factorHs)
{
    SetU16(f.streamNo, ClampToU16(r.stream));
    SetTime(f.messzeit, r.time);
    SetText(f.chromFile, fileName);
    SetU16(f.streamStatus, ClampToU16(r.streamStatus));
    SetF32(f.Ho, r.Ho / factorHs);
    SetF32(f.Wo, r.Wo / factorHs);
    SetF32(f.Rhon, r.Rhon);
    SetF32(f.DV, r.DV);
    SetF32(f.Hu, r.Hu / factorHs);
    SetF32(f.Wu, r.Wu / factorHs);
    SetF32(f.Zn, r.Zn);
    SetF32(f.Mz, r.Mz);
    SetF32(f.UnNormSum, r.unNormSum);
    for (int i = 0; i < COMPONENT_COUNT; ++i) {
        SetF32(f.concentration[i], r.conc[i]);
        SetF32(f.area[i], r.area[i]);
        SetF32(f.rt[i], r.rt[i]);
        SetF32(f.startTime[i], r.startTime[i]);
        SetF32(f.endTime[i], r.endTime[i]);
    }
}

// The values go straight into their cells (no setter, callback or log entry), under the data
// lock so that no reader sees a family half from one run and half from the next.
void Publish(const AnalysisResult& r, float factorHs)
{
    // Converted before the lock is taken, so that readers do not wait for the text conversion.
    const std::string fileName = FileNameText(r);
    CDataLock lock;
    PublishInto(FAMILIES[0], r, fileName, factorHs);
    // The "ALL" family comes first, hence the offset: stream 0 goes to entry 1 and the calibration
    // gas, 5, to entry 6. A higher index has no family and shows up under "ALL" only.
    if (r.stream <= STREAM_CALIBRATION_GAS)
        PublishInto(FAMILIES[r.stream + 1], r, fileName, factorHs);
}

// Shared by the analysis and the calibration record, so both archives hold the same undivided
// values for a run. The target's Conc must have room for all components of the result.
template <typename Record> void CopyProperties(const AnalysisResult& r, Record& record)
{
    record.time = r.time;
    record.Ho = r.Ho;
    record.Wo = r.Wo;
    record.Rhon = r.Rhon;
    record.DV = r.DV;
    record.Hu = r.Hu;
    record.Wu = r.Wu;
    record.Zn = r.Zn;
    record.Mz = r.Mz;
    record.UnNormSum = r.unNormSum;
    std::copy(r.conc.begin(), r.conc.end(), record.Conc.begin());
}

CalExtRecord CalibrationRecord(const AnalysisResult& r)
{
    CalExtRecord record;
    CopyProperties(r, record);
    std::copy(r.area.begin(), r.area.end(), record.Area.begin());
    std::copy(r.rt.begin(), r.rt.end(), record.RT.begin());
    std::copy(r.startTime.begin(), r.startTime.end(), record.StartTime.begin());
    std::copy(r.endTime.begin(), r.endTime.end(), record.EndTime.begin());
    // The remaining values are not in the result record but in the variables; one lock over all of
    // them keeps the factors of the components and the two sums from different moments out of one
    // record.
    CDataLock lock;
    for (int k = 0; k < COMPONENT_COUNT; ++k) {
        record.RTZ[k] = GetF32(VarFamily::RTZ[k]);
        record.RF[k] = GetF32(VarFamily::RF[k]);
        record.RFZ[k] = GetF32(VarFamily::RFZ[k]);
    }
    record.CalSumArea = GetI32(Var::CalSumArea);
    record.CalSumDeviation = GetF32(Var::CalSumDeviation);
    return record;
}

// The calibration-gas output is handled first, because the return without a DSfG stack would
// otherwise skip it.
void FinishCalibrationSeries()
{
    (void)CanIoSetDigitalOutputs(OUTPUT_CALIBRATION_GAS, 0, false);
    HeldDsfgStack dsfg;
    if (!dsfg)
        return;
    for (const VarI32Id bits : BITS_MEAS)
        SetI32(bits, static_cast<std::int32_t>(BITS_CALIBRATION_FINISHED));
    const std::int64_t now = GetTime(Var::CurrentLocalTime);
    dsfg->sendNoteEvent(now, DSFG_CALIBRATION_STREAM, 0,
                        GetStatusEventNumber(Status::AnalyzerCalibrating));
    dsfg->sendTrigger(now, DSFG_CALIBRATION_STREAM, 0, TRIGGER_CALIBRATION_FINISHED);
}

} // namespace

const ColumnPeakMap& ColumnPeakMapFor(int mode)
{
    // A mode outside the range gets the nearest map, -1 map 0 and 9 map 4, so the reference
    // returned is valid for any argument.
    return COLUMN_MAPS[std::clamp(mode, 0, COLUMN_MODES - 1)];
}

// The seconds are already local time, so they are split without a further zone shift. Folder and
// file name come from the same split and cannot fall on different days. The folder ends in a
// backslash, which lets callers append a file name directly.
RunNames RunNamesFor(std::uint32_t stream, std::int64_t localSeconds)
{
    DateTime t;
    LockedGmTime(t, localSeconds);
    char day[32];
    std::snprintf(day, sizeof day, "%04lld%02d%02d", static_cast<long long>(t.year), t.month,
                  t.day);
    char name[64];
    std::snprintf(name, sizeof name, "%02u_%02lld%02d%02d%02d%02d%02d.dat",
                  static_cast<unsigned>(stream), static_cast<long long>(t.year % 100), t.month,
                  t.day, t.hour, t.minute, t.second);
    return {std::string(RESULT_ROOT) + day + "\\", name};
}

// The limit bits appear only together with the error bit, whereas 0x200 marks reference and
// calibration gas even without an error. Stream 0 with an error and a density limit gives 0x1 +
// 0x8 = 0x9; calibration gas with an error and a component out of range gives 0x1 + 0x1000 + 0x200
// = 0x1201.
std::uint32_t BuildSummaryStatus(std::uint32_t streamIndex)
{
    std::uint32_t word = 0;
    if (GetErrorSummary() == 1) {
        word |= 0x1;
        if (IsStatusActive(Status::CalRhoLimit) || IsStatusActive(Status::AnaRhoLimit))
            word |= 0x8;
        if (IsStatusActive(Status::CalHsLimit) || IsStatusActive(Status::AnaHsLimit))
            word |= 0x800;
        // The range codes are consecutive, one per component in component order; the word tells
        // only that some component is out of range, not which.
        for (int k = 0; k < COMPONENT_COUNT; ++k) {
            if (IsStatusActive(Status::ComponentRange + k))
                word |= 0x1000;
        }
    }
    if (streamIndex == STREAM_REFERENCE_GAS || streamIndex == STREAM_CALIBRATION_GAS) {
        word |= 0x200;
        if (IsStatusActive(Status::CalCo2Limit))
            word |= 0x1000;
    }
    return word;
}

void ProcessChromatogram(RunInput& in)
{
    AnalysisResult& r = in.result;

    // The download comes first, although it is stored only after the calculation: a shut-down
    // that ends it leaves the run untouched, instead of calculated, published and archived
    // without its chromatogram.
    std::optional<FetchResult> fetch;
    if (GetU16(Var::FtpChromFileMode) == 1) {
        fetch = in.fetchChromatogram ? in.fetchChromatogram() : FetchChromatogram(in.stop);
        if (*fetch == FetchResult::Stopped) {
            g_analyserRunTimerOn = false;
            return;
        }
    }

    const std::uint16_t channel = GetU16(Var::SamplingChannel);
    // The index is checked first because it selects the array entry; a channel above 5 counts as
    // having no fault, which clears the status.
    const bool pressureFault = channel <= 5 && GetU16(VarFamily::MeasGasError[channel]) != 0;
    SetStatus(Status::SampleGasPressure, pressureFault, -1);

    r.stream = channel;
    r.runKind = in.runKind;
    SetU16(Var::CalculatedJob, static_cast<std::uint16_t>(in.runKind & 0xFFFF));

    // Read once: the folder, the file name, the published time and the archive records all use
    // this second, which is what ties them together.
    r.time = GetTime(Var::GCThreadTime);
    const RunNames names = RunNamesFor(r.stream, r.time);
    r.fileName.fill(u'\0');
    const std::u16string name16 = Utf8ToUtf16(names.fileName);
    // Copies at most one unit less than the array holds, so the last of the zeros filled in before
    // remains as terminator.
    std::copy_n(name16.begin(), std::min(name16.size(), r.fileName.size() - 1), r.fileName.begin());

    const std::uint16_t mode = GetU16(Var::ColumnMode);
    if (mode < COLUMN_MODES)
        in.columnMode = mode;
    const bool calibration = (r.runKind & KIND_MASK_CALIBRATION) != 0;
    // Must come before the calculation, which is handed this record, and before the files, whose
    // peak names are looked up by the times set here.
    AssignPeaks(in.peaks, ColumnPeakMapFor(in.columnMode), calibration, r);
    PublishPeakCounts(in.peaks);

    const CalculationSettings settings = LoadCalculationSettings();
    CalculationValues values = LoadCalculationValues();
    CalculateGasProperties(in.calcJob, settings, values, r);
    (void)StoreCalculationValues(values);

    // Taken after the calculation, so that codes active by then count. A failure while storing the
    // files comes too late for this value but can still enter the summary word built for the
    // announcement.
    r.streamStatus = StreamStatus(r);

    if (GetU16(Var::FtpChromFileMode) != 0 || GetU16(Var::SimulationFileMode) != 0)
        StoreRunFiles(in, names, fetch);
    else
        SetStatus(Status::ChromatogramFtp, false, -1);

    Announce(r, BuildSummaryStatus(r.stream));
    Publish(r, settings.FactorHs);

    // Archive streams are numbered from 1: index 0 becomes 1 and the calibration gas, 5, becomes
    // 6.
    const std::uint32_t archiveStream =
        r.stream <= STREAM_CALIBRATION_GAS ? r.stream + 1 : std::uint32_t{STREAM_SKIP};
    ArchiveRecord record;
    CopyProperties(r, record);
    record.stream = archiveStream;
    CalExtRecord calibrationRecord;
    // Decided by the gas, not by the run kind as for the peak assignment; the calibration record
    // belongs to the calibration-gas stream alone.
    const bool calibrationGas = r.stream == STREAM_CALIBRATION_GAS;
    if (calibrationGas)
        calibrationRecord = CalibrationRecord(r);
    // The calibration record goes with the run's store, so that a kill or a failing write between
    // the archives cannot leave a calibration run without it.
    (void)ArchiveAddAnalysis(archiveStream, record, r.streamStatus == 0,
                             calibrationGas ? &calibrationRecord : nullptr);

    // Only the run marked as the last of a calibration ends the series; it comes after this run's
    // own announcement and archiving.
    if (calibration && (r.runKind & KIND_MASK_LAST) != 0)
        FinishCalibrationSeries();

    if (GetU16(Var::PrinterType) != 0 && in.startPrint)
        in.startPrint(r, calibrationRecord, archiveStream);

    // Both ways out of the processing clear this flag, the stopped download as well as the
    // complete run; a further early return would have to do the same.
    g_analyserRunTimerOn = false;
}
