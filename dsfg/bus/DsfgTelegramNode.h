#pragma once

#include <cstdint>
#include <string>

// One of the device's own entities on a DSfG bus.
struct DsfgEntityRow {
    std::string kindText = "X"; // entity letter and '1' + stream (Q1..Q4), "D", or "X" when unset
    std::string pas = "PAS";
    std::string abs = "ABS";
    std::string emf = "EMF";
    std::string ptb = "PTB";
    std::uint32_t counter = 0; // the last telegram number this entity sent on its own, 1..9999
    char address = 0;          // 'A'..'`', 0 when unset
    char letter = 0;           // 'Q', 'G', 'W', 'R', 'D', or 'd' while a central station is on
    int stream = -1;           // 0..3 for Q, G, W and R; -1 for D
};

// One telegram, or one block of one, in a bus's lists. Times are DSfG seconds.
struct DsfgTelegramNode {
    int lifetime = 180;     // seconds left in its list
    bool complete = false;  // every block received, or an outgoing block ready to send
    char receiver = 0;      // '@' for everybody
    std::uint32_t mask = 0; // header field mask
    int number = 0;         // telegram number
    int blockCount = 1;
    int blockNumber = 1;
    char dno = '?'; // address of the sender
    char nty = '?'; // message type
    char dfo = 'N'; // data format: 'J' asks for an answer
    char deb = '?'; // data-element range of a query
    int elementCount = 0;
    std::uint32_t created = 0; // when the node was made
    std::uint32_t telegramTime = 0;
    char zone = ' ';       // zone character of the telegram time
    char entityLetter = 0; // of the own entity that makes it; 0 for received ones
    int stream = -1;
    std::string text; // the data text; empty for none
};

// Header field mask bits.
namespace DsfgField {
inline constexpr std::uint32_t NUMBER = 1;
inline constexpr std::uint32_t BLOCK_COUNT = 2;
inline constexpr std::uint32_t BLOCK_NUMBER = 4;
inline constexpr std::uint32_t DNO = 8;
inline constexpr std::uint32_t NTY = 16;
inline constexpr std::uint32_t DFO = 32;
inline constexpr std::uint32_t DEB = 64;
inline constexpr std::uint32_t ELEMENT_COUNT = 128;
inline constexpr std::uint32_t PAS = 256;
inline constexpr std::uint32_t KIND = 512;
inline constexpr std::uint32_t ABS = 1024;
inline constexpr std::uint32_t EMF = 2048;
inline constexpr std::uint32_t DATE = 4096;
inline constexpr std::uint32_t TIME = 8192;
inline constexpr std::uint32_t PTB = 16384;
inline constexpr std::uint32_t LIMIT = 32767;
} // namespace DsfgField
