#pragma once

#include <array>
#include <cstdint>
#include <span>

// DES (single blocks, ECB) in the key order of the remote display's challenge: each key byte
// enters the standard key schedule least significant bit first, so the standard's parity bit of a
// byte is its most significant bit and has no effect. Otherwise the standard cipher.
//
// The key schedule belongs to the caller, so callers on different threads never share one.

enum class DesDirection { Encrypt, Decrypt };

// The 16 round keys in a compact form: two words per round, each holding four 6-bit groups at
// bits 24..29, 16..21, 8..13 and 0..5; the first word for the odd-numbered substitution boxes
// (1, 3, 5, 7), the second for the even-numbered ones.
struct DesKeySchedule {
    std::array<std::uint32_t, 32> words{};
};

// Builds the schedule of key for direction (decryption takes the round keys in reverse order).
void DesSetKey(DesKeySchedule& schedule, std::span<const std::uint8_t, 8> key,
               DesDirection direction);

// Encrypts (or, with a decryption schedule, decrypts) one block; in and out may be the same bytes.
void DesEncryptBlock(const DesKeySchedule& schedule, std::span<const std::uint8_t, 8> in,
                     std::span<std::uint8_t, 8> out);
