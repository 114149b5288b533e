#pragma once

#include "analysis/link/AnalyserImage.h"
#include "analysis/runs/RunPeakTables.h"
#include "results/AnalysisResult.h"
#include "results/PeakTable.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The files kept beside each stored run so that it can be inspected and replayed: the peak file
// (".pks"), the simulation file (".sim"), the copies of the variable files and "InfoFile.txt" of
// a day folder. Every file is replaced as a whole (temporary file, sync, rename), so the
// chromatogram page and the web server never read half a file. A writer that fails logs language
// text 916 with the system's error code and the file's cause on the given diagnostic-log channel;
// none of them stops the run's processing. All run on the analysis controller's worker thread.

inline constexpr const char* INFO_FILE_NAME = "InfoFile.txt";
inline constexpr std::size_t INFO_FILE_SIZE = 2000;

// Takes the fetched chromatogram (the download, CHROMATOGRAM_FILE) over as the file at the device
// path target, for the run's day folder or a flushing run: moved as a whole (MoveFileAtomic),
// replacing an earlier file of that name, the folders synced so that a power cut undoes neither
// the file's new name nor the download's removal. True when target holds the whole chromatogram
// for good (a download left behind is logged); false (logged, target as it was or whole) when not.
[[nodiscard]] bool StoreChromatogram(const std::string& target, int logChannel);

// The peak records of a run: per channel and name-table slot the slot's start, end and retention
// time, named by the component of the working record whose retention time, start and end equal
// them exactly (the highest such component wins), in the current language. A slot whose three
// values are all zero stays all zero.
PeakTable RunPeakTable(const RunPeakTables& peaks, const AnalysisResult& result);

// The peak file of a run (PeakTable's file form of RunPeakTable) at a device path. Also the
// controller's writer for a flushing chromatogram: a slot is then named only when its values
// equal those of the last evaluated run. False (logged) when it could not be written.
[[nodiscard]] bool WriteRunPeakFile(std::string_view devicePath, const RunPeakTables& peaks,
                                    const AnalysisResult& result, int logChannel);

// The analyser's running time carried in the cycle text ("%03d-%03d" of the run seconds and
// the running time): the last three characters read as a decimal integer (leading blanks, an
// optional sign, digits up to the first other character); 0 when they hold no number.
std::int32_t RunningTimeOfCycle(std::string_view cycleText);

// The simulation file's bytes: the image with the marker 3 (also set in the image, where it
// stays) and, in the bytes only, the running time of the cycle text.
std::vector<std::uint8_t> SimulationFileBytes(AnalyserImage& image, std::string_view cycleText);
// Writes SimulationFileBytes of the image and the variable InstrumentCycle at a device path.
[[nodiscard]] bool WriteSimulationFile(std::string_view devicePath, AnalyserImage& image,
                                       int logChannel);

// Zeroes, in a copy of a ".bin" variable file, the value of every variable that the ".mac" file
// places in it and whose descriptor is secret (the code texts and passwords). Entries that name
// no variable, or lie outside the copy, are skipped; all other bytes stay as they are.
void ZeroSecretValues(std::span<const std::uint8_t> mac, std::vector<std::uint8_t>& bin);

// Copies the ten variable files ("BVars.bin", "BVars.mac", .. "ZVars.mac") into a day folder (a
// device path ending in a backslash), each with its secrets zeroed, while no save of a variable
// file is under way. A file that cannot be read or written is logged and skipped; the others
// are still copied. True when all ten were copied.
[[nodiscard]] bool CopyVariableFiles(std::string_view dayFolder, int logChannel);

// The versions written into "InfoFile.txt".
struct InfoFileValues {
    std::string softwareVersion;
    std::uint16_t matrixVersion = 0;
    std::string kernelVersion;
    std::string biosVersion;
    std::string bootloaderVersion;
    float analyserFirmware = 0.0f;
};
// The variables SoftwareVersion, MatrixVersion, KernelVersion, BiosVersion, BootloaderVer and
// VarianFirmware.
InfoFileValues CurrentInfoFileValues();
// INFO_FILE_SIZE bytes: the version lines as UTF-16LE without byte-order mark, each ending in a
// single line feed, at most 999 units of text, zeros after it.
std::vector<std::uint8_t> InfoFileBytes(const InfoFileValues& values);
// Writes "InfoFile.txt" of the current versions into a day folder.
[[nodiscard]] bool WriteInfoFile(std::string_view dayFolder, int logChannel);
