#include "core/vars/VarBlockChecksums.h"

#include "core/CDataLock.h"
#include "core/Checksums.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"

#include <atomic>
#include <cstring>
#include <iterator>
#include <vector>

namespace {

std::atomic<std::uint16_t> g_eChecksum{0};
std::atomic<std::uint16_t> g_bChecksum{0};

std::atomic<std::uint16_t>* ChecksumOf(char classLetter)
{
    switch (classLetter) {
    case 'E':
        return &g_eChecksum;
    case 'B':
        return &g_bChecksum;
    default:
        return nullptr;
    }
}

} // namespace

std::uint16_t GetBlockChecksum(char classLetter)
{
    auto* c = ChecksumOf(classLetter);
    return c ? c->load(std::memory_order_relaxed) : 0;
}

void SetBlockChecksum(char classLetter, std::uint16_t checksum)
{
    if (auto* c = ChecksumOf(classLetter))
        c->store(checksum, std::memory_order_relaxed);
}

std::uint16_t ComputeBlockChecksum(char classLetter)
{
    const auto block = VarBlock(classLetter);
    std::vector<std::uint8_t> copy(block.size());
    {
        CDataLock lock;
        std::memcpy(copy.data(), block.data(), block.size());
    }
    // The blocks are far below 64 KiB; the length is 16 bits by the checksum's definition.
    return Crc16Update(copy.data(), static_cast<std::uint16_t>(copy.size()), 1);
}

void UpdateBlockCrcs()
{
    const auto list = GetVarList();
    if (list.empty())
        return;
    const int lastGroup = list.back().menuPosition[0];
    constexpr int GROUPS = static_cast<int>(std::size(VarFamily::BlockCRC));
    std::vector<std::uint8_t> buffer;
    for (int n = 1; n <= lastGroup && n <= GROUPS; ++n) {
        buffer.clear();
        {
            CDataLock lock;
            for (const VarDescriptor& var : list) {
                if (var.classLetter != 'E')
                    continue;
                if (var.menuPosition[0] > n)
                    break;
                if (var.menuPosition[0] != n)
                    continue;
                const auto* p = static_cast<const std::uint8_t*>(var.Value());
                buffer.insert(buffer.end(), p, p + var.StorageSize());
            }
        }
        if (buffer.empty())
            continue;
        const std::uint16_t crc = ModbusCrc16(buffer.data(), buffer.data() + buffer.size());
        SetI32(VarFamily::BlockCRC[n - 1], crc);
    }
}
