#pragma once

#include "platform/files/File.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// The byte image name.bin that tests/results/layouts/make_layouts.py built with Python's struct at
// the offsets of the file formats, with a value of its own in every field.
inline std::vector<std::uint8_t> LayoutImage(const std::string& name)
{
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(
        ReadWholeFile(SourceDir() / "tests" / "results" / "layouts" / (name + ".bin"), bytes))
        << name;
    return bytes;
}

// The bytes [offset, offset + size) of bytes.
inline std::vector<std::uint8_t> Slice(const std::vector<std::uint8_t>& bytes, std::size_t offset,
                                       std::size_t size)
{
    if (offset + size > bytes.size())
        return {};
    return {bytes.begin() + static_cast<std::ptrdiff_t>(offset),
            bytes.begin() + static_cast<std::ptrdiff_t>(offset + size)};
}
