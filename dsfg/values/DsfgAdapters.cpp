/*
 * Converts between program variables and the texts and numbers used on the DSfG bus, and decides
 * when the bus may write. Reads turn a variable into a number or into 7-bit DSfG text. Writes need
 * a grant opened beforehand by a code word or by the device itself; the setters check it together
 * with the variable's class before passing the value to VarDescriptor. The grant is one shared
 * state, made of a flag, a deadline and DSfGCodewortStatus, changed here under one mutex, and it
 * ends by revocation, a failed try or the passing of time.
 */
#include "dsfg/values/DsfgAdapters.h"

#include "core/links/VarLinks.h"
#include "core/text/TextCodec.h"
#include "core/vars/VarAccessCallbacks.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/Clock.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <type_traits>

namespace {

// The code word's DSfG buffer: 20 characters and the NUL.
constexpr std::size_t CODE_WORD_BUFFER = 21;
// Text values take at most 20 characters and the NUL.
constexpr std::size_t TEXT_VALUE_CHARS = 21;

// One UTF-16 unit gives exactly one byte, with '?' for a unit the code cannot hold. ToDsfgText
// relies on this when it compares the buffer with the number of units.
char ToDsfgChar(char16_t c)
{
    const int byte = Din66003FromUnit(c);
    return byte < 0 ? '?' : static_cast<char>(byte);
}

// Guards the grant's deadline together with DSfGCodewortStatus.
std::mutex s_accessLock;
// Steady-clock milliseconds until which the grant lasts; meaningful while s_accessOpen.
std::int64_t s_grantUntilMs = 0;
// The grant counts only while this is true and DSfGCodewortStatus is 1, so access starts out
// closed.
bool s_accessOpen = false;

// The caller must hold s_accessLock; std::mutex is not recursive, so locking again here would
// deadlock.
void CloseAccessLocked()
{
    s_accessOpen = false;
    s_grantUntilMs = 0;
    SetU16(Var::DSfGCodewortStatus, 0);
}

// Needs s_accessLock held. Expiry is noticed only when someone asks: from the deadline millisecond
// on, the first call closes access and resets the status variable. A status other than 1 also
// counts as closed.
bool AccessOpenLocked()
{
    if (s_accessOpen && GetClock().SteadyMillis() >= s_grantUntilMs)
        CloseAccessLocked();
    return s_accessOpen && GetU16(Var::DSfGCodewortStatus) == 1;
}

// Byte-wise equality whose time does not depend on where the texts differ.
bool SameSecret(std::string_view a, std::string_view b)
{
    const std::size_t n = std::max(a.size(), b.size());
    // The length difference is recorded up front because the loop pads the shorter text with
    // zeros, which alone would let a text match itself plus a trailing NUL.
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned>(x ^ y);
    }
    return diff == 0;
}

// A missing or empty code never matches, not even an empty code word.
bool Matches(const char* code, std::string_view codeWord)
{
    if (code == nullptr || *code == '\0')
        return false;
    return SameSecret(code, codeWord);
}

std::string_view Trim(std::string_view text)
{
    // The range from tab to carriage return also covers line feed, vertical tab and form feed.
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// A whole integer of base 10 or 16 with an optional sign, within [min, max].
bool ParseWhole(std::string_view text, int base, std::int64_t min, std::int64_t max,
                std::int64_t& value)
{
    text = Trim(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // Only one sign is allowed, so "+-5" is refused, as is a sign without digits.
    if (text.empty() || text[0] == '+' || text[0] == '-')
        return false;
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    // The end test refuses trailing characters such as in "12a". The bound of 2^33 lies above
    // every 32-bit limit and keeps the magnitude small enough to be negated as a signed 64-bit
    // value.
    if (ec != std::errc() || end != text.data() + text.size() || magnitude > (1ull << 33))
        return false;
    const std::int64_t v =
        negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    if (v < min || v > max)
        return false;
    // value is assigned only on success, so callers keep their old content after a refusal.
    value = v;
    return true;
}

template <typename T> bool InRange(double v)
{
    // NaN fails both comparisons and so counts as out of range. The limits of the 32-bit types are
    // exact in double.
    return v >= static_cast<double>(std::numeric_limits<T>::min()) &&
           v <= static_cast<double>(std::numeric_limits<T>::max());
}

template <typename T> T Truncated(double v)
{
    // NaN has to go first: it would pass both limit tests below, and casting it to an integer is
    // undefined. For uint32_t, -3.7 gives 0 and 1e10 gives 4294967295; 2.9 gives 2.
    if (std::isnan(v))
        return 0;
    if (v <= static_cast<double>(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    if (v >= static_cast<double>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

// The value as an integer of 32 bits: floats truncated and saturated, integers and times by their
// low 32 bits.
template <typename T> T VarGetInteger(const VarDescriptor& var)
{
    switch (var.typeLetter) {
    case 'd':
        return Truncated<T>(GetF64(var));
    case 'f':
        return Truncated<T>(GetF32(var));
    case 'i':
    case 'M':
    case 'H':
        return static_cast<T>(GetU16(var));
    case 'l':
        return static_cast<T>(GetI32(var));
    case 'Z':
        return static_cast<T>(static_cast<std::uint32_t>(GetTime(var)));
    // Text types have no integer form and read as 0, so VarGetBool is false for them.
    default:
        return 0;
    }
}

bool SetU16Trusted(const VarDescriptor& var, std::int64_t value)
{
    // The range is tested before narrowing, since 65536 would otherwise be stored as 0.
    if (value < 0 || value > 0xFFFF)
        return false;
    return VarDescriptor::SetU16(var, static_cast<std::uint16_t>(value), true, nullptr);
}

// The integer setters: a signed value never reaches a time, an unsigned one keeps its 32 bits in a
// signed variable.
template <typename T> bool SetFromInteger(const VarDescriptor& var, T value)
{
    // Access and class are checked before the type. Types outside the switch, such as 'H' and the
    // texts, are refused.
    if (!DsfgWriteAllowed(var))
        return false;
    switch (var.typeLetter) {
    case 'd':
        return VarDescriptor::SetDouble(var, value, true, nullptr);
    case 'f':
        return VarDescriptor::SetFloat(var, static_cast<float>(value), true, nullptr);
    case 'i':
    case 'M':
        return SetU16Trusted(var, value);
    case 'l':
        // An unsigned 4294967295 is stored as -1, the same 32 bits.
        return VarDescriptor::SetInt32(var, static_cast<std::int32_t>(value), true, nullptr);
    case 'Z':
        // The type of the argument decides: through DsfgSetFromULong a time can be set, through
        // DsfgSetFromLong the same number is refused.
        return std::is_unsigned_v<T> &&
               VarDescriptor::SetTime(var, static_cast<std::int64_t>(value), true, nullptr);
    default:
        return false;
    }
}

} // namespace

bool ToDsfgText(std::string_view text, char* buffer, std::size_t size)
{
    if (buffer == nullptr)
        return false;
    std::u16string units = Utf8ToUtf16(text);
    // The result ends at its first NUL for any reader, so the text is cut there before its length
    // is compared with the buffer.
    if (const auto nul = units.find(u'\0'); nul != std::u16string::npos)
        units.resize(nul);
    // Tested before the first byte is written, so a text that does not fit leaves the buffer
    // unchanged.
    if (size < units.size() + 1)
        return false;
    for (std::size_t i = 0; i < units.size(); ++i)
        buffer[i] = ToDsfgChar(units[i]);
    buffer[units.size()] = '\0';
    return true;
}

// Refuses a text with characters DSfG cannot hold, because ToDsfgText would turn them into '?' and
// so produce a different secret. Only the part before a NUL is tested, as only that part is
// converted.
bool SecretToDsfgText(std::string_view text, char* buffer, std::size_t size)
{
    return Din66003CanHold(text.substr(0, text.find('\0'))) && ToDsfgText(text, buffer, size);
}

// sizeChars counts the NUL, so 21 admits 20 characters. On a byte outside 32 to 127 the function
// returns false but out holds the part before it, so callers must check the result.
bool FromDsfgText(const char* dsfg, std::string& out, std::size_t sizeChars)
{
    out.clear();
    if (dsfg == nullptr)
        return false;
    const std::size_t length = std::strlen(dsfg);
    if (sizeChars < length + 1)
        return false;
    std::u16string units;
    bool ok = true;
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(dsfg[i]);
        if (c < 32 || c > 127) {
            ok = false;
            break;
        }
        units.push_back(Din66003ToUnit(c));
    }
    out = Utf16ToUtf8(units);
    return ok;
}

bool VarToDsfgText(const VarDescriptor& var, char* buffer, std::size_t size)
{
    return ToDsfgText(var.FormatValue(), buffer, size);
}

bool VarUnitToDsfgText(const VarDescriptor& var, char* buffer, std::size_t size)
{
    return ToDsfgText(var.GetUnitText(), buffer, size);
}

bool VarNameToDsfgText(const VarDescriptor& var, char* buffer, std::size_t size)
{
    return ToDsfgText(var.GetDisplayName(), buffer, size);
}

std::int32_t VarGetLong(const VarDescriptor& var)
{
    return VarGetInteger<std::int32_t>(var);
}

std::uint32_t VarGetULong(const VarDescriptor& var)
{
    return VarGetInteger<std::uint32_t>(var);
}

bool VarGetBool(const VarDescriptor& var)
{
    return VarGetLong(var) != 0;
}

float VarGetFloatForDsfg(const VarDescriptor& var)
{
    return var.GetFloat();
}

bool VarIsFloat(const VarDescriptor& var)
{
    return var.typeLetter == 'f' || var.typeLetter == 'd';
}

bool VarIsLong(const VarDescriptor& var)
{
    return var.typeLetter == 'l';
}

bool VarIsUnsigned(const VarDescriptor& var)
{
    const char t = var.typeLetter;
    return t == 'i' || t == 'Z' || t == 'M' || t == 'H';
}

// Variables carry no validity mark here, so they always count as valid.
bool VarIsValid(const VarDescriptor&)
{
    return true;
}

bool ParseDsfgLong(std::string_view text, std::int32_t& value)
{
    std::int64_t v = 0;
    if (!ParseWhole(text, 10, std::numeric_limits<std::int32_t>::min(),
                    std::numeric_limits<std::int32_t>::max(), v))
        return false;
    value = static_cast<std::int32_t>(v);
    return true;
}

bool ParseDsfgULong(std::string_view text, std::uint32_t& value)
{
    std::int64_t v = 0;
    if (!ParseWhole(text, 10, 0, std::numeric_limits<std::uint32_t>::max(), v))
        return false;
    value = static_cast<std::uint32_t>(v);
    return true;
}

bool ParseDsfgHex(std::string_view text, std::uint32_t& value)
{
    std::string_view t = Trim(text);
    // The prefix is dropped only if something follows it: "0x1F" gives 31, while a bare "0x" stays
    // as it is and fails at the 'x'.
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X'))
        t.remove_prefix(2);
    std::int64_t v = 0;
    if (!ParseWhole(t, 16, 0, std::numeric_limits<std::uint32_t>::max(), v))
        return false;
    value = static_cast<std::uint32_t>(v);
    return true;
}

bool ParseDsfgFloat(std::string_view text, float& value)
{
    text = Trim(text);
    // from_chars takes no leading plus, so it is removed here; "+-5" keeps its plus and is
    // refused.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-')
        text.remove_prefix(1);
    double v = 0.0;
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
    // from_chars also reads "inf" and "nan", which the finite test refuses. Parsing as double lets
    // 1e39 be seen as too large before it is narrowed; ".15E1" gives 1.5.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(v) || std::fabs(v) > std::numeric_limits<float>::max())
        return false;
    value = static_cast<float>(v);
    return true;
}

namespace {

// Tells a sent code from none, so that a call without codes does not count as a try in
// GrantAccess.
bool Given(const char* code)
{
    return code != nullptr && *code != '\0';
}

// Opens access when code1 or code2 is the code word, or for the device's own commands (own). A
// code sent by a bus partner is a try of the code word and waits out the pause after a wrong one.
bool GrantAccess(const char* code1, const char* code2, bool own)
{
    // The stored text: the value text of a secret is only its mask.
    char codeWord[CODE_WORD_BUFFER];
    if (!SecretToDsfgText(GetText(Var::CodewortSetValue), codeWord, sizeof codeWord))
        return false;
    const std::string_view word(codeWord);
    // Both compares always run, so the time says nothing about which code was right.
    const bool first = Matches(code1, word);
    const bool second = Matches(code2, word);
    // An empty code word grants nothing, not even to the device itself.
    bool right = !word.empty() && (own || first || second);
    // This runs for right and wrong codes alike, and a right one can still be turned down here.
    // The device's own opening skips it.
    if (!own && (Given(code1) || Given(code2)) && !AdmitCodeWordTry(right))
        right = false;
    std::scoped_lock lock(s_accessLock);
    // A failed try does more than refuse: it also ends a grant that was still running.
    if (!right) {
        CloseAccessLocked();
        return false;
    }
    s_accessOpen = true;
    // Each success starts the full period anew, counted on the steady clock, so setting the time
    // of day neither extends nor shortens a grant.
    s_grantUntilMs = GetClock().SteadyMillis() + DSFG_ACCESS_GRANT_MS;
    SetU16(Var::DSfGCodewortStatus, 1);
    return true;
}

} // namespace

bool CheckDsfgAccessCode(const char* code1, const char* code2)
{
    return GrantAccess(code1, code2, false);
}

// Without codes this is no code word try, but it still fails while no code word is set.
bool OpenOwnDsfgAccess()
{
    return GrantAccess(nullptr, nullptr, true);
}

void RevokeDsfgAccess()
{
    std::scoped_lock lock(s_accessLock);
    CloseAccessLocked();
}

bool IsDsfgAccessOpen()
{
    std::scoped_lock lock(s_accessLock);
    return AccessOpenLocked();
}

// Uses the side effect of the query: an overdue grant is closed by it. Without such a call
// DSfGCodewortStatus would stay 1 after the deadline until the next access check.
void ExpireDsfgAccess()
{
    (void)IsDsfgAccessOpen();
}

// Class 'E' needs FrontkeyStatus 1 and room in the parameter log on top of the grant; 'B', 'N' and
// 'P' need the grant alone. Other classes cannot be written from the bus even while access is
// open.
bool DsfgWriteAllowed(const VarDescriptor& var)
{
    if (!IsDsfgAccessOpen())
        return false;
    switch (var.classLetter) {
    case 'E':
        return GetU16(Var::FrontkeyStatus) == 1 && !TheParamLogLink().IsFull();
    case 'B':
    case 'N':
    case 'P':
        return true;
    default:
        return false;
    }
}

bool DsfgSetFromFloat(const VarDescriptor& var, float value)
{
    if (!DsfgWriteAllowed(var))
        return false;
    switch (var.typeLetter) {
    case 'd':
        return VarDescriptor::SetDouble(var, value, true, nullptr);
    case 'f':
        return VarDescriptor::SetFloat(var, value, true, nullptr);
    case 'i':
        // Written as a negated range so that NaN is refused too. 65535.9 passes and is stored as
        // 65535, while -0.5 is refused.
        if (!(value >= 0.0f && value < 65536.0f))
            return false;
        return SetU16Trusted(var, static_cast<std::int64_t>(value));
    case 'l':
        // Out of range is refused here, not saturated as when reading: 2147483648 fails, since the
        // cast below would be undefined for it.
        if (!InRange<std::int32_t>(std::trunc(value)))
            return false;
        return VarDescriptor::SetInt32(var, static_cast<std::int32_t>(value), true, nullptr);
    default:
        return false;
    }
}

bool DsfgSetFromLong(const VarDescriptor& var, std::int32_t value)
{
    return SetFromInteger(var, value);
}

bool DsfgSetFromULong(const VarDescriptor& var, std::uint32_t value)
{
    return SetFromInteger(var, value);
}

// Accepts whole numbers and texts only; floats and times have to come through the numeric setters.
bool DsfgSetFromText(const VarDescriptor& var, const char* dsfgText)
{
    if (dsfgText == nullptr || !DsfgWriteAllowed(var))
        return false;
    switch (var.typeLetter) {
    case 'i': {
        std::int32_t value = 0;
        // The text is parsed as 32 bits and narrowed afterwards, so "70000" parses but
        // SetU16Trusted refuses it.
        return ParseDsfgLong(dsfgText, value) && SetU16Trusted(var, value);
    }
    case 'l': {
        std::int32_t value = 0;
        return ParseDsfgLong(dsfgText, value) && VarDescriptor::SetInt32(var, value, true, nullptr);
    }
    case 'S':
    case 'C': {
        std::string text;
        return FromDsfgText(dsfgText, text, TEXT_VALUE_CHARS) &&
               VarDescriptor::SetText(var, text, true, nullptr);
    }
    default:
        return false;
    }
}
