#pragma once

#include <cstdint>
#include <span>
#include <string>

// The platform's random source: the kernel's generator (getrandom), fit for keys and challenges.
// Fills out whole; false when the kernel refused (the error names the cause), and then out must
// not be used. Blocks only until the kernel's generator is seeded, once after boot. Any thread.
[[nodiscard]] bool FillRandom(std::span<std::uint8_t> out, std::string* error = nullptr);
