/*
 * Produces the files kept for an analysis run: the chromatogram moved out of the download, the
 * peak table, the analyser image, copies of the variable files with secret values blanked, and an
 * information text. Contents are built in memory by functions such as RunPeakTable,
 * SimulationFileBytes and InfoFileBytes, and separate functions write them. Failures are logged on
 * the caller's channel and returned as false, so one missing file need not end the run.
 * StoreChromatogram relies on a fetch having completed before it, since it takes whatever lies at
 * CHROMATOGRAM_FILE.
 */
#include "analysis/runs/RunFiles.h"

#include "analysis/link/ChromatogramFetch.h"
#include "core/ByteReader.h"
#include "core/ByteWriter.h"
#include "core/log/DiagnosticLog.h"
#include "core/text/LangText.h"
#include "core/text/TextCodec.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarFiles.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/files/DevicePath.h"
#include "platform/files/File.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <mutex>

namespace {

constexpr std::uint32_t TEXT_FILE_ERROR = 916;
// The variable files in the order they are copied.
constexpr char COPIED_CLASSES[] = "BENPZ";
// The information file's text, in UTF-16 units, before its terminating zero.
constexpr std::size_t INFO_TEXT_UNITS = 999;
// The largest chromatogram taken over from the download (the fetch refuses larger ones).
constexpr std::uint64_t MAX_CHROMATOGRAM_BYTES = 2u * 1024 * 1024;

// Logs text 916 with the system's error code, then what failed.
void LogFileError(int logChannel, int errorCode, const std::string& cause)
{
    // The language text is itself the format and errorCode its one argument, so a translation has
    // to keep a single integer conversion. The cause may hold any characters of a path and is
    // therefore logged as text.
    LogPrintf(logChannel, GetLangText(TEXT_FILE_ERROR), errorCode);
    LogText(logChannel, cause);
}

// Replaces the file at a device path as a whole; logs a failure.
bool WriteRunFile(std::string_view devicePath, std::span<const std::uint8_t> bytes, int logChannel)
{
    std::filesystem::path hostPath;
    if (!DevicePath::Map(devicePath, hostPath)) {
        // No system call has failed at this point, so EINVAL is supplied as the code to log.
        LogFileError(logChannel, EINVAL, "write \"" + std::string(devicePath) + "\": path refused");
        return false;
    }
    std::string cause;
    // Cleared so that a failure which sets no errno is logged with 0 and not with a number left
    // from an earlier call.
    errno = 0;
    if (!WriteFileAtomic(hostPath, bytes, &cause)) {
        // Saved at once, because building the message and logging it may change errno.
        const int code = errno;
        LogFileError(logChannel, code, "write \"" + std::string(devicePath) + "\": " + cause);
        return false;
    }
    return true;
}

std::u16string ComponentName(int component)
{
    return Utf8ToUtf16(Desc(VarFamily::Concentration_ALL[component]).GetLabel());
}

} // namespace

bool StoreChromatogram(const std::string& target, int logChannel)
{
    const std::filesystem::path download = DevicePath::MapOrEmpty(CHROMATOGRAM_FILE);
    std::filesystem::path host;
    if (download.empty() || !DevicePath::Map(target, host)) {
        LogText(logChannel, "store chromatogram \"" + target + "\": path refused");
        return false;
    }
    std::string cause;
    // A completed move uses up the download, so the same chromatogram is not stored again for a
    // later run.
    switch (MoveFileAtomic(download, host, &cause, MAX_CHROMATOGRAM_BYTES)) {
    case MoveResult::Moved:
        return true;
    case MoveResult::SourceLeft:
        // The chromatogram is stored; the next fetch replaces what is left of the download.
        LogText(logChannel, "store chromatogram \"" + target + "\": download left: " + cause);
        return true;
    case MoveResult::Failed:
        break;
    }
    LogText(logChannel, "store chromatogram \"" + target + "\": " + cause);
    return false;
}

// Goes through every slot of every channel and names a peak by finding the component whose result
// has the same start, end and retention time.
PeakTable RunPeakTable(const RunPeakTables& peaks, const AnalysisResult& result)
{
    std::array<std::u16string, COMPONENT_COUNT> names;
    for (int k = 0; k < COMPONENT_COUNT; ++k)
        names[static_cast<std::size_t>(k)] = ComponentName(k);

    PeakTable table;
    for (int c = 0; c < RunPeakTables::CHANNELS; ++c) {
        for (int n = 0; n < RunPeakTables::SLOTS; ++n) {
            PeakRecord record;
            record.start = peaks.startCopy[c][n];
            record.end = peaks.endCopy[c][n];
            record.retention = peaks.alignedRt[c][n];
            // A slot with three zeros is unused. Matching it would give it the name of a component
            // whose own results are all zero.
            if (record.start != 0.0f || record.end != 0.0f || record.retention != 0.0f) {
                // Exact comparisons: the processing copied these very values into the record.
                int match = -1;
                // The search does not stop at the first hit: if two components hold the same three
                // values, the one with the higher index gives the name.
                for (std::size_t k = 0; k < COMPONENT_COUNT; ++k) {
                    if (result.rt[k] == record.retention && result.startTime[k] == record.start &&
                        result.endTime[k] == record.end)
                        match = static_cast<int>(k);
                }
                // Without a match the name stays as the record was created. A name longer than the
                // record's field is cut to fit.
                if (match >= 0) {
                    const std::u16string& name = names[static_cast<std::size_t>(match)];
                    for (std::size_t i = 0; i < record.name.size() && i < name.size(); ++i)
                        record.name[i] = name[i];
                }
            }
            // Unused slots are set too, so a peak keeps its slot position in the table. Set takes
            // the slot first and the channel second, the reverse of the arrays above.
            table.Set(n, c, record);
        }
    }
    return table;
}

bool WriteRunPeakFile(std::string_view devicePath, const RunPeakTables& peaks,
                      const AnalysisResult& result, int logChannel)
{
    std::string error;
    errno = 0;
    if (!WritePeakFile(devicePath, RunPeakTable(peaks, result), error)) {
        const int code = errno;
        LogFileError(logChannel, code, error);
        return false;
    }
    return true;
}

// Reads a number from the last three characters only, after blanks and an optional sign, and stops
// at the first character that is no digit. "Run 120" gives 120, "1234" gives 234, "-5" gives -5,
// and "x12" gives 0 because its tail does not begin with a number.
std::int32_t RunningTimeOfCycle(std::string_view cycleText)
{
    std::string_view tail =
        cycleText.size() > 3 ? cycleText.substr(cycleText.size() - 3) : cycleText;
    std::size_t i = 0;
    while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < tail.size() && (tail[i] == '+' || tail[i] == '-')) {
        negative = tail[i] == '-';
        ++i;
    }
    std::int32_t value = 0; // at most three digits: no overflow
    for (; i < tail.size() && tail[i] >= '0' && tail[i] <= '9'; ++i)
        value = value * 10 + (tail[i] - '0');
    return negative ? -value : value;
}

std::vector<std::uint8_t> SimulationFileBytes(AnalyserImage& image, std::string_view cycleText)
{
    // The marker is set in the caller's image and stays there, which is why the parameter is not
    // const. The running time goes into the copy only, leaving the caller's value as it was.
    image.marker = AnalyserImage::SIMULATION_MARKER;
    AnalyserImage copy = image;
    copy.currentRunningTime = RunningTimeOfCycle(cycleText);
    return copy.ToBytes();
}

bool WriteSimulationFile(std::string_view devicePath, AnalyserImage& image, int logChannel)
{
    const std::vector<std::uint8_t> bytes =
        SimulationFileBytes(image, GetText(Var::InstrumentCycle));
    return WriteRunFile(devicePath, bytes, logChannel);
}

// Walks the entries of the ".mac" map and overwrites with zeros the bytes in bin that belong to
// secret variables. The length of bin does not change, so the map still fits it.
void ZeroSecretValues(std::span<const std::uint8_t> mac, std::vector<std::uint8_t>& bin)
{
    // The few secret names, so that each entry is looked up among them only.
    std::vector<std::u16string> secrets;
    for (const VarDescriptor& var : GetVarList()) {
        if (var.IsSecret())
            secrets.push_back(Utf8ToUtf16(var.GetName()));
    }
    ByteReader in(mac);
    in.Skip(VAR_FILE_HEADER_SIZE);
    while (in.Ok() && !in.AtEnd()) {
        // An entry is the name's length in UTF-16 units (one byte), the name, the value's size
        // (one byte) and its offset (four bytes): a name of three units makes an entry of 1 + 6 +
        // 1 + 4 = 12 bytes.
        const std::size_t nameUnits = in.ReadU8();
        std::u16string name;
        for (std::size_t i = 0; i < nameUnits && in.Ok(); ++i)
            name.push_back(static_cast<char16_t>(in.ReadU16Le()));
        const std::size_t size = in.ReadU8();
        const std::uint64_t offset = in.ReadU32Le();
        if (!in.Ok())
            break;
        if (std::find(secrets.begin(), secrets.end(), name) == secrets.end())
            continue;
        // Offsets count from the end of the header: offset 10 with size 4 clears the bytes header
        // + 10 to header + 13. The sum is formed in 64 bits, so a large offset cannot wrap round
        // and pass the range check.
        const std::uint64_t from = VAR_FILE_HEADER_SIZE + offset;
        if (from + size > bin.size())
            continue;
        std::fill_n(bin.begin() + static_cast<std::ptrdiff_t>(from), size, std::uint8_t{0});
    }
}

bool CopyVariableFiles(std::string_view dayFolder, int logChannel)
{
    struct Copy {
        std::string name;
        std::vector<std::uint8_t> bytes;
        bool read = false;
    };
    // Filled while the save lock is held and written out after its release, so that saving the
    // variables waits for the reads only, not for the writes to the card.
    std::vector<Copy> copies;
    {
        // Both files of a class from the same save, and never a file while it is replaced.
        std::scoped_lock save(VarFileSaveLock());
        for (const char* c = COPIED_CLASSES; *c != '\0'; ++c) {
            for (const char* extension : {"bin", "mac"}) {
                Copy copy;
                copy.name = std::string(1, *c) + "Vars." + extension;
                const std::string source = VarFileDevicePath(*c, extension);
                std::string cause;
                copy.read = ReadWholeFile(DevicePath::MapOrEmpty(source), copy.bytes, &cause);
                if (!copy.read)
                    LogFileError(logChannel, errno, "copy \"" + source + "\": " + cause);
                // Added even when the read failed, because the loop below relies on each ".bin"
                // being followed directly by its ".mac".
                copies.push_back(std::move(copy));
            }
        }
    }
    bool all = true;
    for (std::size_t i = 0; i < copies.size(); i += 2) {
        Copy& bin = copies[i];
        const Copy& mac = copies[i + 1];
        // Without its map no secret can be found: the ".bin" is then not copied at all.
        if (bin.read && !mac.read) {
            LogText(logChannel, "copy \"" + bin.name + "\": no \".mac\" to find its secrets");
            bin.read = false;
        }
        // Blanked in memory before the copy is written, so the day folder receives the file with
        // these values already zero.
        if (bin.read)
            ZeroSecretValues(mac.bytes, bin.bytes);
        for (const Copy* copy : std::array<const Copy*, 2>{&bin, &mac}) {
            if (!copy->read) {
                // A missing file makes the result false but does not keep the others from being
                // copied.
                all = false;
                continue;
            }
            // Folder and name are joined without a separator, so dayFolder has to end with a
            // backslash.
            if (!WriteRunFile(std::string(dayFolder) + copy->name, copy->bytes, logChannel))
                all = false;
        }
    }
    return all;
}

InfoFileValues CurrentInfoFileValues()
{
    InfoFileValues values;
    values.softwareVersion = GetText(Var::SoftwareVersion);
    values.matrixVersion = GetU16(Var::MatrixVersion);
    values.kernelVersion = GetText(Var::KernelVersion);
    values.biosVersion = GetText(Var::BiosVersion);
    values.bootloaderVersion = GetText(Var::BootloaderVer);
    values.analyserFirmware = GetF32(Var::VarianFirmware);
    return values;
}

std::vector<std::uint8_t> InfoFileBytes(const InfoFileValues& values)
{
    // A UTF-16 unit comes from at most three bytes of UTF-8, so 999 units need no more than 2997
    // of these 3996 bytes. Overlong text is thus cut by the unit limit below, not in the middle of
    // a character by snprintf.
    std::array<char, 4 * INFO_TEXT_UNITS> text{};
    // A matrix version of 7 is written as "007" and a firmware of 2.5 as "2.50".
    std::snprintf(text.data(), text.size(),
                  "InfoFile\n\nSoftware-Version: %s\nMatrix-Version: %03d\nKernel-Version: "
                  "%s\nBios-Version: %s\nBios-BL-Version: %s\nMesswerk-Version: %.2f\n",
                  values.softwareVersion.c_str(), values.matrixVersion,
                  values.kernelVersion.c_str(), values.biosVersion.c_str(),
                  values.bootloaderVersion.c_str(), static_cast<double>(values.analyserFirmware));
    std::u16string units = Utf8ToUtf16(text.data());
    if (units.size() > INFO_TEXT_UNITS)
        units.resize(INFO_TEXT_UNITS);
    ByteWriter out(INFO_FILE_SIZE);
    // The length is given in UTF-16 units of two bytes, hence half the file size.
    out.WriteU16Text(units, INFO_FILE_SIZE / 2);
    return out.Take();
}

bool WriteInfoFile(std::string_view dayFolder, int logChannel)
{
    return WriteRunFile(std::string(dayFolder) + INFO_FILE_NAME,
                        InfoFileBytes(CurrentInfoFileValues()), logChannel);
}
