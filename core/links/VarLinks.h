#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// What the variable files and the access layer reach outside the core: the parameter log, the I/O
// board's stored block checksums (its parameters 70 and 71) and the parser of time texts, all
// reached through the links (core/ServiceLinks.h). While one is not linked the null one answers
// (no log, no board, no time parser).

// The parameter log as the access layer uses it. Any thread; never called while CDataLock is held.
class ParamLogLink {
public:
    virtual ~ParamLogLink() = default;
    virtual bool IsFull() const = 0;
    // Appends an entry (now, variable number, old and new value text); false when the log is full
    // or the entry did not reach its file.
    virtual bool Add(std::uint16_t number, std::string_view oldText, std::string_view newText) = 0;
    // Empties the log; false on a file error.
    virtual bool Clear() = 0;
};

// The I/O board's parameters as the variable files use them. Both only queue a request; the
// board's reply arrives later on the CAN receive thread.
class IoBoardParamLink {
public:
    virtual ~IoBoardParamLink() = default;
    virtual void CanIoRequestParameter(std::uint8_t number) = 0;
    virtual void CanIoWriteParameter(std::uint8_t number, std::uint32_t value) = 0;
};

// The I/O-board parameters that hold the E- and B-block checksums.
inline constexpr std::uint8_t IO_PARAM_E_BLOCK_CRC = 70;
inline constexpr std::uint8_t IO_PARAM_B_BLOCK_CRC = 71;

ParamLogLink& TheParamLogLink();
IoBoardParamLink& TheIoBoardParamLink();
// The linked parser's result, -1 while none is linked.
std::int64_t ParseVarTimeText(const std::string& text);
