#pragma once

#include "core/vars/VarId.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Run after a new value was stored and saved.
using VarChangeCallback = void (*)();
// Run before a new value is accepted. `candidate` points at the candidate value in the variable's
// raw type (u16, float, int32, double, int64); for 'S' and 'C' at a std::string (UTF-8) already cut
// to 20 UTF-16 units. `errorText` may be null; a refusing callback may put its message there.
using VarValidateCallback = bool (*)(const void* candidate, std::string* errorText);

// The number of a record that has none (not in VarIndex, not served over Modbus).
inline constexpr std::uint32_t VAR_NO_NUMBER = 65535;
// Text values hold at most this many UTF-16 units plus a terminator.
inline constexpr std::size_t VAR_TEXT_UNITS = 20;
inline constexpr std::size_t VAR_TEXT_STORAGE = 2 * (VAR_TEXT_UNITS + 1);

// unitKind values.
inline constexpr std::uint32_t VAR_UNIT_NONE = 0;
inline constexpr std::uint32_t VAR_UNIT_FIXED = 1;
inline constexpr std::uint32_t VAR_UNIT_SELECTOR = 2;

// limitFlags bits.
inline constexpr std::uint8_t VAR_HAS_MIN = 0x1;
inline constexpr std::uint8_t VAR_HAS_MAX = 0x2;
inline constexpr std::uint8_t VAR_HAS_DEFAULT = 0x4;
// A secret (every 'C' text, and texts such as the DSfG passwords): always shown as "********".
inline constexpr std::uint8_t VAR_SECRET = 0x8;

// A typed constant (minimum, maximum or default); the member that counts is the one of the
// record's type letter: 'f' f, 'd' d, 'l' l, 'i'/'M'/'H' i, 'Z' z.
union VarConst {
    float f;
    double d;
    std::int32_t l;
    std::uint16_t i;
    std::int64_t z;
};

// One constant record per variable. Records, VarList and VarIndex are generated from data/ and
// never change at run time; only the values in the class blocks change. Every operation here is
// safe from any thread; the ones that read a value read it as the raw accessors of VarValues.h do.
struct VarDescriptor {
    char classLetter;             // 'A', 'B', 'E', 'N', 'P' or 'Z'
    char typeLetter;              // 'f', 'd', 'l', 'i', 'M', 'H', 'S', 'C' or 'Z'
    std::uint8_t profileBits;     // bit 0: shown in profile USER, bit 1: in SERVICE
    std::uint8_t limitFlags;      // VAR_HAS_MIN | VAR_HAS_MAX | VAR_HAS_DEFAULT
    std::uint32_t accessMask;     // carried, never evaluated
    std::uint32_t unitKind;       // VAR_UNIT_NONE, VAR_UNIT_FIXED or VAR_UNIT_SELECTOR
    std::uint32_t labelText;      // language-text number of the label
    const char* format;           // printf format for 'f', 'd', 'l', 'i', 'S', 'C'; else null
    const std::uint32_t* choices; // 'M', 'H': text numbers of choice 0..maximum; else null
    const char* unitText;         // VAR_UNIT_FIXED: the unit (UTF-8); else null
    std::int16_t unitSelector;    // VAR_UNIT_SELECTOR: VarList index of the selector; else -1
    std::int16_t parentIndex;     // VarList index of the heading above; -1 for a top heading
    std::uint16_t listIndex;      // own place in VarList
    std::int32_t blockOffset;     // offset of the value in the block of its class
    VarConst minimum;
    VarConst maximum; // for 'M' and 'H' the highest choice index, always present
    VarConst defaultValue;
    const char* defaultText; // default of 'S' and 'C' (UTF-8); null otherwise
    std::uint16_t menuPosition[3];
    const char* name;
    std::uint32_t number; // 200..31060, or VAR_NO_NUMBER
    std::uint32_t approvalBits;

    std::uint16_t GetNumber() const { return static_cast<std::uint16_t>(number); }
    const char* GetName() const { return name; }
    bool HasMinimum() const { return (limitFlags & VAR_HAS_MIN) != 0; }
    bool HasMaximum() const { return (limitFlags & VAR_HAS_MAX) != 0; }
    bool HasDefault() const { return (limitFlags & VAR_HAS_DEFAULT) != 0; }
    bool IsSecret() const { return (limitFlags & VAR_SECRET) != 0; }
    // The highest choice index of an 'M' or 'H' record; 0 for other types.
    std::uint16_t MaxChoice() const;
    // The heading above, or null for a top heading.
    const VarDescriptor* Parent() const;
    // The handle of this record.
    VarId Id() const { return VarId{listIndex}; }

    // Size in bytes by type letter: 'd', 'Z' 8; 'f', 'l' 4; 'i', 'M', 'H' 2; 'S', 'C' 42; else 0.
    std::size_t StorageSize() const;
    // Offset in the block of its class ('A', 'B', 'E', 'N', 'P', 'Z'); -1 for another class.
    int BlockOffset() const;
    // The value inside its class block; null for a record outside the known classes.
    void* Value() const;
    // Copies the default into the value; nothing without a default. No callback, no save.
    void ResetToDefault() const;
    // Classes 'N', 'B', 'E' and 'Z'.
    bool IsSettingClass() const;
    // Shown in the current user profile (variable UserLevel).
    bool IsVisibleInProfile() const;
    // Legally relevant for the configured approval (ApprovedFor, GasAnalyzerTyp).
    bool IsApproved() const;

    // Callbacks registered for this record (see RegisterVarCallbacks); null when none.
    VarChangeCallback OnChange() const;
    VarValidateCallback OnValidate() const;
    // Whether the change callback acts on every write, not only on a change (RegisterVarCommand).
    bool IsCommand() const;

    // Text of a value of this record's type at `value` (same layout as in the block). Reads it
    // plainly: pass a copy, or the record's own Value() only while holding CDataLock.
    std::string Format(const void* value) const;
    std::string FormatValue() const;
    // Text of the default; call only for records that have one.
    std::string FormatDefault() const;
    // x converted to this record's type, then formatted (archive values). NaN and values outside
    // the integer range convert to 0 or saturate; they never reach an undefined conversion.
    std::string FormatFloat(float x) const;
    // Empty when absent and for types other than 'f', 'i', 'l'.
    std::string FormatMin() const;
    std::string FormatMax() const;
    // Empties `texts`, then adds the text of every choice 0..maximum ('M' and 'H' only).
    void GetChoiceTexts(std::vector<std::string>& texts) const;
    std::string GetUnitText() const;
    std::string GetLabel() const;
    // The label behind "§" (approved), " " (not approved, or status 25 active) or nothing while
    // ApprovedFor is 0.
    std::string GetDisplayName() const;
    std::string GetGroupName() const;
    std::string GetPath() const;
    std::string GetGroupAndName() const;
    std::string FormatMenuPosition() const;
    std::string FormatNumber() const;
    double GetDouble() const;
    float GetFloat() const;

    // The access layer (VarSetters.cpp): every write from outside the program's own computations
    // (operator pages, Modbus slaves, DSfG). In this order: type, write permission (skipped when
    // trusted), validate callback, range, checksum of the E or B block as it stood before, old
    // text, parameter-log entry (E and B while LogParameter is 1), store, save of the class's
    // block, change callback. A refusal leaves the value, files and log untouched and, with
    // errorText, puts language text 942 (type), 1149 or 1023 (permission) or 960 (range) there, or
    // what the validate callback left. True once the value is stored, also when its file could not
    // be written: the value is in effect, the change callback runs and status code 1 is raised.
    // A write of the value the record holds already stores and saves nothing (the file is written
    // only while its last write failed), takes no parameter-log entry and runs no change callback,
    // unless the record is a command (RegisterVarCommand). Writers are serialised from the
    // checksum to the save; the change callback runs after that. Any thread, never while holding
    // CDataLock or the parameter-log lock.
    static bool SetFloat(const VarDescriptor& var, float value, bool trusted,
                         std::string* errorText);
    static bool SetDouble(const VarDescriptor& var, double value, bool trusted,
                          std::string* errorText);
    // Types 'i' and 'M'. The variable "DeleteParaLog" may also be written while a full parameter
    // log refuses class E, as long as the calibration lock is open.
    static bool SetU16(const VarDescriptor& var, std::uint16_t value, bool trusted,
                       std::string* errorText);
    // Types 'l' and 'Z' (stored sign-extended).
    static bool SetInt32(const VarDescriptor& var, std::int32_t value, bool trusted,
                         std::string* errorText);
    static bool SetTime(const VarDescriptor& var, std::int64_t value, bool trusted,
                        std::string* errorText);
    // Types 'S' and 'C'; UTF-8, cut to 20 UTF-16 units before validation.
    static bool SetText(const VarDescriptor& var, std::string_view value, bool trusted,
                        std::string* errorText);
    // The operator's choice lists: the write permission (with the "DeleteParaLog" exception),
    // then SetU16 untrusted.
    static bool SetU16Checked(const VarDescriptor& var, std::uint16_t value,
                              std::string* errorText);
    // Typed-in text: the write permission (no exception), then parsed by type letter ('d', 'f',
    // 'i', 'l' as numbers, hexadecimal where the format has "x" or "X"; 'Z' as
    // "hh:mm:ss dd.mm.yyyy"; 'S', 'C' as they stand) and handed to the typed setter untrusted.
    // A number may have white space before and after it, nothing else. Unparsable text gives
    // 942; negative or too large numbers for unsigned or 32-bit types 960. 'M', 'H' and other
    // types: false, errorText untouched.
    static bool SetFromText(const VarDescriptor& var, std::string_view text,
                            std::string* errorText);
    // Whether SetFromText would store exactly the value the record holds: the text parsed as
    // SetFromText parses it and compared in the storage form (a real as the float or double it
    // becomes, a text after the cut to 20 units). False for text that SetFromText refuses as no
    // number or out of its type's range, and for the types it does not take. Checks neither the
    // write permission nor the validation; reads the value under CDataLock.
    static bool HoldsText(const VarDescriptor& var, std::string_view text);
    // Writes the block of the variable's class (class 'A' counts as saved) and raises or clears
    // status code 1; true when written.
    static bool Save(const VarDescriptor& var);
    // Save, for class 'P' only; true for other classes.
    static bool SaveIfPClass(const VarDescriptor& var);
};

// One row of VarIndex, which doubles as the Modbus slave's built-in register table.
struct VarIndexEntry {
    std::uint16_t number;
    char access; // 'R' for classes A and P, 'W' for B, E and N
    char type;   // the type letter, 'M' for a heading
    const VarDescriptor* descriptor;
    void* value;
};

// All records in menu-tree order.
std::span<const VarDescriptor> GetVarList();
// The numbered records sorted by number.
std::span<const VarIndexEntry> GetVarIndex();
const VarDescriptor& Desc(VarId id);

// Binary search of VarIndex; null when the number is not there. No allocation.
const VarDescriptor* FindVarByNumber(std::uint16_t number);
// First record of VarList with exactly this name (case-sensitive); null when none.
const VarDescriptor* FindVarByName(std::string_view name);
// Neighbours in VarList; null past either end or for a record that is not in VarList.
const VarDescriptor* NextVar(const VarDescriptor* var);
const VarDescriptor* PrevVar(const VarDescriptor* var);

// The value block of a class ('A', 'B', 'E', 'N', 'P', 'Z'); empty for another letter. Whole-block
// reads and writes (the variable files) hold CDataLock.
std::span<unsigned char> VarBlock(char classLetter);
// Zeroes every block, then applies ResetToDefault to every record in VarList order.
void ResetAllVarsToDefault();

// Attaches callbacks to a record (done once at start-up, before other threads run). Either may
// be null. The change callback runs after a write that changed the value: a write of the value
// the record holds changes nothing, so that a peer writing a setting again and again neither
// fills the log nor wears the card through what the callback does.
void RegisterVarCallbacks(VarId id, VarChangeCallback onChange, VarValidateCallback onValidate);
// As RegisterVarCallbacks, for a record whose write is an action whatever the value it holds:
// the change callback runs after every write the record takes (the clock set to the time written,
// a code word entered once more, an output test applied again).
void RegisterVarCommand(VarId id, VarChangeCallback onChange, VarValidateCallback onValidate);
// Takes every callback off, as before start-up attached any: a test program does after each test.
void ClearVarCallbacks();
