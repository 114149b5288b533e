/*
 * Reads and writes the raw storage of the variables, without permission, range check, log entry or
 * save. Values of 16 and 32 bits go through relaxed atomics; 64-bit values and texts are copied
 * under CDataLock. The overloads taking a descriptor compare its type letter first, and on a
 * mismatch read zero or empty text and write nothing.
 */
#include "core/vars/VarValues.h"

#include "core/CDataLock.h"
#include "core/text/TextCodec.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// Gives a whole value without a lock, but relaxed order promises nothing about when writes to
// other variables become visible. atomic_ref needs storage aligned for T.
template <typename T> T LoadScalar(const VarDescriptor& var)
{
    auto* p = static_cast<T*>(var.Value());
    return std::atomic_ref<T>(*p).load(std::memory_order_relaxed);
}

template <typename T> void StoreScalar(const VarDescriptor& var, T value)
{
    auto* p = static_cast<T*>(var.Value());
    std::atomic_ref<T>(*p).store(value, std::memory_order_relaxed);
}

// The lock keeps a reader from seeing half of an old and half of a new value, which works only
// while writers take it too, as StoreLocked does.
template <typename T> T LoadLocked(const VarDescriptor& var)
{
    T value;
    CDataLock lock;
    std::memcpy(&value, var.Value(), sizeof value);
    return value;
}

template <typename T> void StoreLocked(const VarDescriptor& var, T value)
{
    CDataLock lock;
    std::memcpy(var.Value(), &value, sizeof value);
}

bool IsU16(const VarDescriptor& var)
{
    return var.typeLetter == 'i' || var.typeLetter == 'M' || var.typeLetter == 'H';
}

bool IsText(const VarDescriptor& var)
{
    return var.typeLetter == 'S' || var.typeLetter == 'C';
}

} // namespace

// The limit counts UTF-16 units, not bytes: 20 euro signs fit into 20 units although they take 60
// bytes in UTF-8.
std::string CutToUtf16Units(std::string_view text, std::size_t units)
{
    return std::string(Utf8PrefixOfUtf16Units(text, units));
}

// A 0 may be the stored value or the answer for a wrong type; the caller cannot tell them apart.
std::uint16_t GetU16(const VarDescriptor& var)
{
    return IsU16(var) ? LoadScalar<std::uint16_t>(var) : 0;
}

void SetU16(const VarDescriptor& var, std::uint16_t value)
{
    if (IsU16(var))
        StoreScalar(var, value);
}

float GetF32(const VarDescriptor& var)
{
    return var.typeLetter == 'f' ? LoadScalar<float>(var) : 0.0f;
}

void SetF32(const VarDescriptor& var, float value)
{
    if (var.typeLetter == 'f')
        StoreScalar(var, value);
}

std::int32_t GetI32(const VarDescriptor& var)
{
    return var.typeLetter == 'l' ? LoadScalar<std::int32_t>(var) : 0;
}

void SetI32(const VarDescriptor& var, std::int32_t value)
{
    if (var.typeLetter == 'l')
        StoreScalar(var, value);
}

double GetF64(const VarDescriptor& var)
{
    return var.typeLetter == 'd' ? LoadLocked<double>(var) : 0.0;
}

void SetF64(const VarDescriptor& var, double value)
{
    if (var.typeLetter == 'd')
        StoreLocked(var, value);
}

std::int64_t GetTime(const VarDescriptor& var)
{
    return var.typeLetter == 'Z' ? LoadLocked<std::int64_t>(var) : 0;
}

void SetTime(const VarDescriptor& var, std::int64_t seconds)
{
    if (var.typeLetter == 'Z')
        StoreLocked(var, seconds);
}

std::string GetText(const VarDescriptor& var)
{
    if (!IsText(var))
        return {};
    // A local copy of the units, terminator included, lets the conversion to UTF-8 run after the
    // lock is released.
    char16_t units[VAR_TEXT_UNITS + 1];
    {
        CDataLock lock;
        std::memcpy(units, var.Value(), sizeof units);
    }
    std::size_t len = 0;
    // A loaded file may hold 21 units without terminator; the 21st never counts.
    while (len < VAR_TEXT_UNITS && units[len] != u'\0')
        ++len;
    return Utf16ToUtf8(std::u16string_view(units, len));
}

void SetText(const VarDescriptor& var, std::string_view text)
{
    if (!IsText(var))
        return;
    const std::u16string wide = Utf8ToUtf16(CutToUtf16Units(text, VAR_TEXT_UNITS));
    // Starts zeroed and is copied whole, so writing "AB" over "HELLO" leaves no old units behind
    // the terminator. The last unit stays zero because at most VAR_TEXT_UNITS are filled.
    char16_t units[VAR_TEXT_UNITS + 1] = {};
    std::memcpy(units, wide.data(), std::min(wide.size(), VAR_TEXT_UNITS) * sizeof(char16_t));
    CDataLock lock;
    std::memcpy(var.Value(), units, sizeof units);
}

// The scalar overloads taking a handle skip the type letter, since the handle's type already fixes
// the accessor; a handle made with a wrong index would touch another record's storage.
std::uint16_t GetU16(VarU16Id id)
{
    return LoadScalar<std::uint16_t>(Desc(id));
}

void SetU16(VarU16Id id, std::uint16_t value)
{
    StoreScalar(Desc(id), value);
}

float GetF32(VarF32Id id)
{
    return LoadScalar<float>(Desc(id));
}

void SetF32(VarF32Id id, float value)
{
    StoreScalar(Desc(id), value);
}

std::int32_t GetI32(VarI32Id id)
{
    return LoadScalar<std::int32_t>(Desc(id));
}

void SetI32(VarI32Id id, std::int32_t value)
{
    StoreScalar(Desc(id), value);
}

double GetF64(VarF64Id id)
{
    return LoadLocked<double>(Desc(id));
}

void SetF64(VarF64Id id, double value)
{
    StoreLocked(Desc(id), value);
}

std::int64_t GetTime(VarTimeId id)
{
    return LoadLocked<std::int64_t>(Desc(id));
}

void SetTime(VarTimeId id, std::int64_t seconds)
{
    StoreLocked(Desc(id), seconds);
}

std::string GetText(VarTextId id)
{
    return GetText(Desc(id));
}

void SetText(VarTextId id, std::string_view text)
{
    SetText(Desc(id), text);
}
