#pragma once

#include "core/vars/VarDescriptor.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Between the variable database and the DSfG side: DSfG texts (the German 7-bit set of DIN 66003),
// a variable's value as text, flag, float or integer, the DSfG write access that an access code
// opens, and the writes of values received over DSfG.

// ---- Text conversion -------------------------------------------------------------------------

// A UTF-8 text as DSfG text into buffer, NUL-terminated: § Ä Ö Ü ä ö ü ß become @ [ \ ] { | } ~,
// every other character outside 32..127 becomes '?' (one per UTF-16 unit). The text ends at its
// first NUL. False, with the buffer untouched, when size is less than its length + 1.
[[nodiscard]] bool ToDsfgText(std::string_view text, char* buffer, std::size_t size);
// A secret as DSfG text for a compare, as ToDsfgText; false with the buffer untouched as well when
// a character of it has no byte of its own in DIN 66003, so that no '?' stands for it. Such a
// secret (an older version kept it) cannot be given over the bus.
[[nodiscard]] bool SecretToDsfgText(std::string_view text, char* buffer, std::size_t size);
// A NUL-terminated DSfG text as UTF-8 (the inverse of the eight letters, 32..127 copied). False
// when sizeChars is less than its length + 1 or a byte 1..31 or 128..255 occurs; out then holds
// the part converted so far.
[[nodiscard]] bool FromDsfgText(const char* dsfg, std::string& out, std::size_t sizeChars);

// The variable's value text (secrets as "********"), unit and display name as DSfG text.
[[nodiscard]] bool VarToDsfgText(const VarDescriptor& var, char* buffer, std::size_t size);
[[nodiscard]] bool VarUnitToDsfgText(const VarDescriptor& var, char* buffer, std::size_t size);
[[nodiscard]] bool VarNameToDsfgText(const VarDescriptor& var, char* buffer, std::size_t size);

// ---- Value reading by type letter ------------------------------------------------------------

// 'd', 'f' truncated (NaN and values beyond the range give 0 or saturate), 'i', 'M', 'H' the 16-bit
// value, 'l' the 32-bit value, 'Z' the low 32 bits of the time; 0 for other types.
std::int32_t VarGetLong(const VarDescriptor& var);
std::uint32_t VarGetULong(const VarDescriptor& var);
bool VarGetBool(const VarDescriptor& var);
float VarGetFloatForDsfg(const VarDescriptor& var);
bool VarIsFloat(const VarDescriptor& var);
bool VarIsLong(const VarDescriptor& var);
bool VarIsUnsigned(const VarDescriptor& var);
bool VarIsValid(const VarDescriptor& var);

// ---- Numbers in DSfG texts -------------------------------------------------------------------

// The whole text must be the number; blanks around it are allowed. False for anything else and
// for a number outside the result's range (never wrapped).
[[nodiscard]] bool ParseDsfgLong(std::string_view text, std::int32_t& value);
[[nodiscard]] bool ParseDsfgULong(std::string_view text, std::uint32_t& value);
[[nodiscard]] bool ParseDsfgHex(std::string_view text, std::uint32_t& value);
// A finite decimal number within the float range.
[[nodiscard]] bool ParseDsfgFloat(std::string_view text, float& value);

// ---- Write access ----------------------------------------------------------------------------

// How long one grant lasts at most.
inline constexpr std::int64_t DSFG_ACCESS_GRANT_MS = 10000;

// Opens DSfG write access when code1 or code2 (DSfG texts, either may be null) is not empty and
// equals the device's code word (CodewortSetValue, compared in constant time); DSfGCodewortStatus
// becomes 1 and the grant lasts DSFG_ACCESS_GRANT_MS on the steady clock, counted anew by every
// grant. Otherwise closes access (also one opened before) and returns false. An empty code word
// never grants. False without any change when the code word has no DSfG form of 20 characters
// (SecretToDsfgText).
// A code sent is a try of the code word by the thread's try source (the bus partner whose setting
// telegram is served): while that source's pause after a wrong try runs it is refused as a wrong
// one, and a wrong one starts its pause (AdmitCodeWordTry).
[[nodiscard]] bool CheckDsfgAccessCode(const char* code1, const char* code2);
// Opens access with the device's own code word, for the commands of a central station that has
// identified itself: no try, so no pause holds it up. False when the code word is empty or has no
// DSfG form of 20 characters (SecretToDsfgText).
[[nodiscard]] bool OpenOwnDsfgAccess();
// Closes access: DSfGCodewortStatus 0, no grant.
void RevokeDsfgAccess();
// Whether access is open now (a grant that has run out is closed here).
bool IsDsfgAccessOpen();
// Closes access when its grant has run out; for the second tick, so the variable shows the end.
void ExpireDsfgAccess();
// Whether a DSfG write to var is allowed now: only while access is open, and then by class: 'E'
// with the calibration lock open (FrontkeyStatus 1) and room in the parameter log; 'B', 'N', 'P'
// always; 'A', 'Z' and others never.
bool DsfgWriteAllowed(const VarDescriptor& var);

// ---- Writes of DSfG values -------------------------------------------------------------------

// Each asks DsfgWriteAllowed first, refuses a value outside the target type's range without
// calling a setter, and otherwise calls the typed setter as a trusted writer (validation, range,
// parameter log, save and change callback still apply). True when the value was stored.
//   FromFloat:  d, f; i (0..65535, truncated); l (truncated, within 32 bits)
//   FromLong:   d, f; i and M (0..65535); l
//   FromULong:  d, f; i and M (below 65536); l (the 32 bits); Z (as seconds, high word 0)
//   FromText:   i (whole decimal 0..65535); l (whole decimal); S and C (at most 20 characters)
bool DsfgSetFromFloat(const VarDescriptor& var, float value);
bool DsfgSetFromLong(const VarDescriptor& var, std::int32_t value);
bool DsfgSetFromULong(const VarDescriptor& var, std::uint32_t value);
bool DsfgSetFromText(const VarDescriptor& var, const char* dsfgText);
