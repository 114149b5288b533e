#pragma once

#include "core/vars/VarDescriptor.h"
#include "core/vars/VarId.h"

#include <cstdint>
#include <string>
#include <string_view>

// Raw typed access to variable values. These read and write the value in its class block and
// nothing else: no write permission, no limits, no callbacks, no save (that is the setters' work).
// 16- and 32-bit values are accessed through std::atomic_ref (relaxed), so any thread may use them
// without a lock; 64-bit values and texts are copied under CDataLock.
//
// The handle overloads are checked at compile time (`GetU16(Var::GCMode)`); the descriptor
// overloads serve generic code and do nothing (return 0 or "") for a record of another type.

std::uint16_t GetU16(VarU16Id id);
void SetU16(VarU16Id id, std::uint16_t value);
float GetF32(VarF32Id id);
void SetF32(VarF32Id id, float value);
std::int32_t GetI32(VarI32Id id);
void SetI32(VarI32Id id, std::int32_t value);
double GetF64(VarF64Id id);
void SetF64(VarF64Id id, double value);
std::int64_t GetTime(VarTimeId id);
void SetTime(VarTimeId id, std::int64_t seconds);
// UTF-8 in and out; SetText cuts the text to 20 UTF-16 units (never inside a surrogate pair).
std::string GetText(VarTextId id);
void SetText(VarTextId id, std::string_view text);

std::uint16_t GetU16(const VarDescriptor& var);
void SetU16(const VarDescriptor& var, std::uint16_t value);
float GetF32(const VarDescriptor& var);
void SetF32(const VarDescriptor& var, float value);
std::int32_t GetI32(const VarDescriptor& var);
void SetI32(const VarDescriptor& var, std::int32_t value);
double GetF64(const VarDescriptor& var);
void SetF64(const VarDescriptor& var, double value);
std::int64_t GetTime(const VarDescriptor& var);
void SetTime(const VarDescriptor& var, std::int64_t seconds);
std::string GetText(const VarDescriptor& var);
void SetText(const VarDescriptor& var, std::string_view text);

// Cuts a UTF-8 text to at most `units` UTF-16 units without splitting a character.
std::string CutToUtf16Units(std::string_view text, std::size_t units);
