#pragma once

#include "platform/files/File.h"

#include <cstdint>
#include <string>
#include <string_view>

// Opens a stored file of a run (chromatogram, peak file) for reading at a device path such as
// "\SDCard\Data\Chrom\20240131\00_240131120000.dat", mapped through the device-path mapper. An
// empty or refused path fails without touching any file. After a failure cause says why.
[[nodiscard]] bool OpenRunFile(std::string_view devicePath, File& file, std::string& cause);

// The run time in a stored chromatogram's file name: "00_240131120000.dat" (stream index as two
// digits, "_", year, month, day, hour, minute, second as two digits each) or the form with a
// letter, "E0_240131120000.dat" (one letter, a number, "_", the same twelve digits). Anything may
// follow the twelve digits but another digit. Every field must be digits only and in its calendar
// range (years 2000..2099); the result is local-time seconds, built without any zone. False for
// any other name, and then localSeconds is left alone.
[[nodiscard]] bool ParseRunFileTime(std::string_view fileName, std::int64_t& localSeconds);

// The file name after the last backslash of a device path; empty when the path has none.
std::string_view RunFileName(std::string_view devicePath);

// The peak file beside a stored chromatogram: the path with its last three characters replaced by
// "pks" ("...\00_240131120000.dat" gives "...\00_240131120000.pks"); empty for a shorter path.
std::string PeakFilePath(std::string_view chromPath);
