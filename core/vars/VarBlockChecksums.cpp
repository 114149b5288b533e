/*
 * Tracks which checksums of the E and B blocks the I/O board may report, and computes checksums
 * over the value blocks. A newly kept checksum becomes the current one and joins a short history;
 * a board report is looked up there and then cuts the history down to the current value. The
 * history changes under g_reportLock, while the current value is atomic and readable without it.
 * The computing functions leave this state alone and hold CDataLock just while copying bytes.
 */
#include "core/vars/VarBlockChecksums.h"

#include "core/CDataLock.h"
#include "core/Checksums.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <mutex>
#include <vector>

namespace {

// The checksums kept since the I/O board's last report on a class, oldest first; at most this
// many, the newest kept.
constexpr std::size_t KEPT_SINCE_REPORT = 16;

struct KeptChecksum {
    std::atomic<std::uint16_t> current{0};
    std::vector<std::uint16_t> sinceReport; // guarded by g_reportLock
};

KeptChecksum g_e;
KeptChecksum g_b;
std::mutex g_reportLock;

KeptChecksum* KeptOf(char classLetter)
{
    switch (classLetter) {
    case 'E':
        return &g_e;
    case 'B':
        return &g_b;
    default:
        return nullptr;
    }
}

// Keeps checksum as the current one, alone when a new period of reports begins with it.
void Keep(char classLetter, std::uint16_t checksum, bool alone)
{
    KeptChecksum* k = KeptOf(classLetter);
    if (!k)
        return;
    // Under the lock, the new current value and its history entry appear as one step to
    // TakeBoardChecksumReport.
    std::scoped_lock guard(g_reportLock);
    k->current.store(checksum, std::memory_order_relaxed);
    // Started with 1 and then set to 2 .. 17, the history ends as 2 .. 17: the seventeenth value
    // pushes out the oldest.
    if (alone)
        k->sinceReport.clear();
    else if (k->sinceReport.size() == KEPT_SINCE_REPORT)
        k->sinceReport.erase(k->sinceReport.begin());
    k->sinceReport.push_back(checksum);
}

} // namespace

std::uint16_t GetBlockChecksum(char classLetter)
{
    const KeptChecksum* k = KeptOf(classLetter);
    return k ? k->current.load(std::memory_order_relaxed) : 0;
}

void SetBlockChecksum(char classLetter, std::uint16_t checksum)
{
    Keep(classLetter, checksum, false);
}

void StartBlockChecksum(char classLetter, std::uint16_t checksum)
{
    Keep(classLetter, checksum, true);
}

bool TakeBoardChecksumReport(char classLetter, std::uint16_t reported)
{
    KeptChecksum* k = KeptOf(classLetter);
    if (!k)
        return false;
    std::scoped_lock guard(g_reportLock);
    const std::uint16_t current = k->current.load(std::memory_order_relaxed);
    const auto& kept = k->sinceReport;
    // Comparing with current also covers the time before the first Keep, when the history is
    // empty. Started with 5 and then set to 7, a report of 5 is known once; afterwards the history
    // is just 7, so a second 5 is not.
    const bool known =
        reported == current || std::find(kept.begin(), kept.end(), reported) != kept.end();
    k->sinceReport.assign(1, current);
    return known;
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
    // Menu order puts the highest group last, and lets the scan below stop at the first E record
    // of a later group.
    const int lastGroup = list.back().menuPosition[0];
    constexpr int GROUPS = static_cast<int>(std::size(VarFamily::BlockCRC));
    std::vector<std::uint8_t> buffer;
    for (int n = 1; n <= lastGroup && n <= GROUPS; ++n) {
        buffer.clear();
        {
            // One hold of the lock per group: a group's CRC covers values of one moment, but two
            // groups may stem from different moments.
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
