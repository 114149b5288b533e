#pragma once

#include "core/ByteWriter.h"
#include "core/vars/VarFiles.h"

#include <cstdint>
#include <span>
#include <vector>

// The ".bin" image of a block in the present layout of its class: the class's header, then the
// block. Traps for a class without variable files.
inline std::vector<std::uint8_t> PresentVarFileImage(char cls, std::span<const unsigned char> block)
{
    VarFileHeader header;
    if (!GetVarFileHeader(cls, header))
        __builtin_trap();
    ByteWriter image;
    image.WriteU16Le(header.layoutId);
    image.WriteU16Le(header.version);
    image.WriteU16Le(header.blockSize);
    image.WriteBytes(block);
    return image.Take();
}
