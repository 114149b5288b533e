#pragma once

#include <cstdint>

// The checksums of the E and B value blocks (Crc16Update with start value 1 over the whole block)
// that the variable database keeps for comparison with the I/O board's copies (its parameters 70
// and 71), and the per-group checksums of the E values shown in BlockCRC_0 .. BlockCRC_28.
//
// Thread rules: any thread. The kept checksums are atomic; the computations copy the block under
// CDataLock.

// The kept checksum of class 'E' or 'B'; 0 for another letter.
std::uint16_t GetBlockChecksum(char classLetter);
void SetBlockChecksum(char classLetter, std::uint16_t checksum);
// Crc16Update (start 1) over the whole current block of a class; 1 for a class without block.
std::uint16_t ComputeBlockChecksum(char classLetter);

// For each menu group n = 1 .. 29 that holds E variables: BlockCRC_(n-1) becomes the ModbusCrc16
// over the raw values of the group's E variables laid end to end in VarList order. Groups without
// E variables keep their value.
void UpdateBlockCrcs();
