#pragma once

#include "platform/File.h"

#include <string>
#include <string_view>

// Opens a stored file of a run (chromatogram, peak file) for reading at a device path such as
// "\SDCard\Data\Chrom\20240131\00_240131120000.dat", mapped through the device-path mapper. An
// empty or refused path fails without touching any file. After a failure cause says why.
[[nodiscard]] bool OpenRunFile(std::string_view devicePath, File& file, std::string& cause);
