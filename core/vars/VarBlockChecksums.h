#pragma once

#include <cstdint>

// The checksums of the E and B value blocks (Crc16Update with start value 1 over the whole block)
// that the variable database keeps for comparison with the I/O board's copies (its parameters 70
// and 71), and the per-group checksums of the E values shown in BlockCRC_0 .. BlockCRC_28.
//
// Thread rules: any thread. The kept checksums are atomic and change under a lock of their own,
// which also guards the ones kept since the board's last report; the computations copy the block
// under CDataLock.

// The kept checksum of class 'E' or 'B'; 0 for another letter.
std::uint16_t GetBlockChecksum(char classLetter);
void SetBlockChecksum(char classLetter, std::uint16_t checksum);
// Keeps checksum as the only one the board's next report may carry (the block as loaded).
void StartBlockChecksum(char classLetter, std::uint16_t checksum);
// Whether the checksum the I/O board reports for class 'E' or 'B' is one the program expects of
// it: the kept one, or one kept since the board's previous report. The board answers requests
// and takes writes in the order they were sent, so a report may precede writes of newer values
// still on their way (a start's request answered after the first save of the class). Begins the
// next period of reports with the kept checksum alone. False for another letter.
[[nodiscard]] bool TakeBoardChecksumReport(char classLetter, std::uint16_t reported);
// Crc16Update (start 1) over the whole current block of a class; 1 for a class without block.
std::uint16_t ComputeBlockChecksum(char classLetter);

// For each menu group n = 1 .. 29 that holds E variables: BlockCRC_(n-1) becomes the ModbusCrc16
// over the raw values of the group's E variables laid end to end in VarList order. Groups without
// E variables keep their value.
void UpdateBlockCrcs();
