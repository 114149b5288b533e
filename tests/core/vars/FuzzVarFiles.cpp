// The variable files are read from the SD card at every start: whatever a ".bin"/".mac" pair
// holds, loading must not crash or read outside the files, and a block that loaded writes back in
// the present layout and loads again to the same bytes without migration.
// Input: one byte choosing the class (B, E, N, P, Z), a u16 (little-endian) length of the ".bin"
// image, the ".bin" image, then the ".mac" image.
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarFiles.h"
#include "tests/core/vars/VarFileImage.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    static constexpr char CLASSES[] = "BENPZ";
    const char cls = CLASSES[data[0] % 5];
    const std::size_t binLength = std::min<std::size_t>(data[1] | data[2] << 8, size - 3);
    const std::vector<std::uint8_t> bin(data + 3, data + 3 + binLength);
    const std::vector<std::uint8_t> map(data + 3 + binLength, data + size);

    std::vector<unsigned char> block(VarBlock(cls).size(), 0);
    bool needsSave = false;
    const bool ok = DecodeVarClass(
        cls, bin,
        [&map](std::vector<std::uint8_t>& bytes) {
            bytes = map;
            return true;
        },
        block, needsSave);
    if (!ok)
        return 0;

    std::vector<unsigned char> reloaded(block.size(), 0xA5);
    bool migrated = true;
    if (!DecodeVarClass(cls, PresentVarFileImage(cls, block), nullptr, reloaded, migrated) ||
        migrated || reloaded != block)
        __builtin_trap();
    return 0;
}
