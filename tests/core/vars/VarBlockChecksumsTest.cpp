/*
 * Checks two kinds of checksum over the variable blocks: one for each menu group of class E, and
 * one over the whole block of class E or B. For the second kind the module also keeps a history of
 * recent checksums, against which the reports of the board are judged. The tests work out the
 * expected values themselves from the descriptor list and the raw block bytes.
 */
#include "core/vars/VarBlockChecksums.h"

#include "core/Checksums.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

namespace {

TEST(VarBlockChecksums, GroupChecksumsCoverTheirGroupsEValuesOnly)
{
    ResetAllVarsToDefault();
    auto block = VarBlock('E');
    // Fills the block with a pattern in which neighbouring bytes differ, wrapping at 256: byte 36
    // becomes 255 and byte 37 becomes 6. A value skipped or taken in another order then shows in
    // the checksum.
    for (std::size_t k = 0; k < block.size(); ++k)
        block[k] = static_cast<unsigned char>(k * 7 + 3);
    // Groups without class E values must keep this marker, which shows that the update leaves
    // their checksum alone.
    constexpr std::int32_t UNTOUCHED = 0x5A5A;
    for (auto id : VarFamily::BlockCRC)
        SetI32(id, UNTOUCHED);
    std::set<int> groups;
    const VarDescriptor* group12 = nullptr;
    for (const VarDescriptor& var : GetVarList()) {
        if (var.classLetter == 'E') {
            groups.insert(var.menuPosition[0]);
            if (var.menuPosition[0] == 12 && group12 == nullptr)
                group12 = &var;
        }
    }
    ASSERT_NE(group12, nullptr);

    UpdateBlockCrcs();
    // Groups count from 1 and the checksum variables from 0, so group 12 belongs to BlockCRC[11].
    for (int n = 1; n <= 29; ++n) {
        SCOPED_TRACE(n);
        const std::int32_t crc = GetI32(VarFamily::BlockCRC[n - 1]);
        if (groups.count(n) == 0) {
            EXPECT_EQ(crc, UNTOUCHED);
            continue;
        }
        // The expected checksum runs over the values in list order, each with its full storage
        // size, so the unused rest of a text counts too.
        std::vector<std::uint8_t> values;
        for (const VarDescriptor& var : GetVarList()) {
            if (var.classLetter == 'E' && var.menuPosition[0] == n) {
                const auto* p = static_cast<const std::uint8_t*>(var.Value());
                values.insert(values.end(), p, p + var.StorageSize());
            }
        }
        EXPECT_EQ(crc, ModbusCrc16(values.data(), values.data() + values.size()));
    }

    // A change in group 12 moves only that group's checksum.
    std::vector<std::int32_t> before;
    for (auto id : VarFamily::BlockCRC)
        before.push_back(GetI32(id));
    // Inverting one byte always changes it, and a CRC-16 detects every change confined to a single
    // byte, so the checksum of group 12 must differ.
    static_cast<std::uint8_t*>(group12->Value())[0] ^= 0xFF;
    UpdateBlockCrcs();
    for (int n = 1; n <= 29; ++n)
        EXPECT_EQ(GetI32(VarFamily::BlockCRC[n - 1]) != before[n - 1], n == 12) << n;
}

TEST(VarBlockChecksums, BlockChecksumStartsFromOneOverTheWholeBlock)
{
    ResetAllVarsToDefault();
    for (char cls : {'E', 'B'}) {
        auto block = VarBlock(cls);
        std::vector<std::uint8_t> copy(block.begin(), block.end());
        EXPECT_EQ(ComputeBlockChecksum(cls),
                  Crc16Update(copy.data(), static_cast<std::uint16_t>(copy.size()), 1));
        SetBlockChecksum(cls, 0x1234);
        EXPECT_EQ(GetBlockChecksum(cls), 0x1234);
    }
    // Class N has no kept checksum and answers with zero.
    EXPECT_EQ(GetBlockChecksum('N'), 0);
}

// The board answers in the order it was asked and written to, so its report may carry a checksum
// of values whose newer writes are still on their way; one the program never had, or one older
// than the kept checksum at the board's previous report, is a real difference.
TEST(VarBlockChecksums, BoardReportsKnowTheChecksumsKeptSinceThePreviousReport)
{
    struct Step {
        char what; // 'S' start (the block as loaded), 'W' written, 'R' reported
        std::uint16_t checksum;
        bool known = false; // of a report
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // The start and sixteen writes make seventeen checksums, 1 to 17. The oldest has then dropped
    // out of the history, so a report of 1 is no longer known.
    std::vector<Step> sixteenWrites{{'S', 1}};
    for (std::uint16_t c = 2; c <= 17; ++c)
        sixteenWrites.push_back({'W', c});
    sixteenWrites.push_back({'R', 1, false});
    const Case cases[] = {
        {"as loaded", {{'S', 1}, {'R', 1, true}, {'R', 1, true}}},
        {"a write on its way", {{'S', 1}, {'W', 2}, {'R', 1, true}, {'R', 2, true}}},
        {"never kept", {{'S', 1}, {'W', 2}, {'R', 3, false}}},
        {"the one current at the previous report, late",
         {{'S', 1}, {'W', 2}, {'R', 1, true}, {'W', 3}, {'R', 2, true}}},
        {"older than the previous report",
         {{'S', 1}, {'W', 2}, {'R', 2, true}, {'W', 3}, {'R', 1, false}}},
        {"before a new start", {{'S', 1}, {'W', 2}, {'S', 5}, {'R', 2, false}}},
        {"the oldest of seventeen", sixteenWrites},
    };
    // The history survives from one case to the next, which is why every case begins with a start
    // that discards it. In "older than the previous report", the report of 2 drops 1, so a later 1
    // counts as a difference even though it was once valid.
    for (char cls : {'E', 'B'}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(1, cls) + ": " + c.name);
            for (std::size_t k = 0; k < c.steps.size(); ++k) {
                const Step& step = c.steps[k];
                if (step.what == 'S')
                    StartBlockChecksum(cls, step.checksum);
                else if (step.what == 'W')
                    SetBlockChecksum(cls, step.checksum);
                else
                    EXPECT_EQ(TakeBoardChecksumReport(cls, step.checksum), step.known)
                        << "step " << k;
            }
        }
    }
    // A class without a history knows no report, not even the zero that GetBlockChecksum gives for
    // it.
    EXPECT_FALSE(TakeBoardChecksumReport('N', 0));
}

} // namespace
