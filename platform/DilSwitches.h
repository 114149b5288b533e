#pragma once

#include <cstdint>
#include <string>

// The DIL switches (active low). Read from the file "DIO1" in the device folder when it exists
// (the two bytes at offset 1, as the switch driver delivers them), otherwise from the profile key
// [device] dil_switches (the first byte; default 0xFF, every switch off; "unreadable" simulates a
// driver that cannot be read). False when the switches cannot be read; error says why.
bool ReadDilSwitches(std::uint8_t& first, std::uint8_t& second, std::string& error);
