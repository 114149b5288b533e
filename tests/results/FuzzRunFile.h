#pragma once

#include "platform/files/DevicePath.h"
#include "platform/files/File.h"
#include "tests/support/fuzz/FuzzTempFolder.h"

#include <cstdint>
#include <cstdlib>
#include <span>

// The run-file fuzz targets' device: a temporary device folder made on the first call, with the
// input stored whole at one device path before each read.
inline void PutFuzzRunFile(const char* devicePath, std::span<const std::uint8_t> bytes)
{
    static const FuzzTempFolder folder("runfile");
    static const bool prepared = [] {
        DevicePath::SetRoot(folder.Path());
        return true;
    }();
    (void)prepared;
    // Rewritten in place, without a sync: thousands of inputs a second.
    File file;
    if (!file.Open(DevicePath::MapOrEmpty(devicePath), File::Mode::ReadWriteCreate) ||
        !file.SetSize(0) || !file.WriteAt(0, bytes))
        std::abort();
}

// A fuzz target's assertion: ends the run (the fuzzer keeps the input) when it fails.
inline void FuzzCheck(bool ok)
{
    if (!ok)
        std::abort();
}
