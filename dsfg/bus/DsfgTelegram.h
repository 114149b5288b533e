#pragma once

#include "dsfg/bus/DsfgTelegramNode.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The text form of DSfG telegrams: the header with its field mask, and the two framings, one for
// the CAN bus controller and one for the link to a central station.
//
// A block as text: the header, then US and the data text, or FS alone when it carries no data.
// The header: a separator (US when written; when read, the first character, which is accepted
// besides US, FS and GS after every field), the mask in decimal, then each field of the mask in
// bit order after a separator.

inline constexpr char DSFG_STX = 0x02;
inline constexpr char DSFG_ETX = 0x03;
inline constexpr char DSFG_ETB = 0x17;
inline constexpr char DSFG_FS = 0x1C;
inline constexpr char DSFG_GS = 0x1D;
inline constexpr char DSFG_US = 0x1F;

// What the caller knows of a block's end when its header is read: the block rule of the header.
enum class DsfgBlockEnd { Last, NotLast, Unknown };

// Reads the header of text into node (fields of the mask; date and time replace those of the
// node's telegram time, the time's zone character its zone). False for an invalid header: a mask
// above 32767, a field too long, empty or not a number where one is due, a date or time that is
// no real calendar instant, a field not followed by a separator, a block count of 0, or a block
// number the block rule refuses. On success dataStart is the offset of the data text
// (text.size() when the block has none) and separator the first character of the header.
[[nodiscard]] bool ReadDsfgHeader(std::string_view text, DsfgBlockEnd end, DsfgTelegramNode& node,
                                  std::size_t& dataStart, char& separator);

// The signature module as the header writer needs it.
class DsfgSignatureHook {
public:
    virtual ~DsfgSignatureHook() = default;
    virtual bool IsOn() = 0;
    // Hashes the data texts in order and signs them; false when no signature could be made.
    virtual bool Sign(std::span<const std::string_view> dataTexts) = 0;
    // The device identification and the field of the signature just made.
    virtual std::string Identity() = 0;
    virtual std::string Field() = 0;
};

// What a header needs besides its node.
struct DsfgHeaderContext {
    const DsfgEntityRow* sender = nullptr; // the own entity whose address is the DNO, or null
    std::uint32_t now = 0;                 // current DSfG time
    char nowZone = 'M';                    // its zone character
    DsfgSignatureHook* signature = nullptr;
    bool signRequest = false; // DFÜ framing: sign when signing is on
    // The data texts of every block of the telegram, in order, for the signature.
    std::span<const std::string_view> signedTexts;
};

// US, the mask in decimal and every field of the mask. While signing is on, a header written
// with the sign request, or one whose mask carries the identification and signature bits, gets
// both fields from a signature made now over signedTexts (ABS: the entity's own text while the
// device has no identification); when none can be made the header goes out without those bits
// (and a trace line says so).
std::string WriteDsfgHeader(const DsfgTelegramNode& node, const DsfgHeaderContext& context);

// The CAN framing of one block: STX, header (never signed), US and the data text or FS, ETX for
// the last block (ETB otherwise), and the exclusive-or of every byte after STX.
std::string FrameDsfgCanBlock(const DsfgTelegramNode& node, const DsfgHeaderContext& context);

// The DFÜ framing of one bus's blocks: one frame per telegram, its check running over the blocks.
class DsfgDfueFramer {
public:
    // Block 1: STX, the receiver, the header with the sign request and US or FS; every block its
    // data text; the last one ETX and the two check characters (0x20 + the high and the low four
    // bits of the exclusive-or of every byte after STX). The bytes of one block in one string.
    std::string Frame(const DsfgTelegramNode& node, DsfgHeaderContext context);

private:
    std::uint8_t m_check = 0;
};

// The exclusive-or of bytes.
std::uint8_t DsfgXor(std::string_view bytes);
