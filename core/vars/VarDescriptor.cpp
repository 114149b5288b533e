/*
 * Joins the constant variable table to the class blocks that hold the live values. A record's
 * class letter picks the block, its offset the place in it, and its type letter how the bytes are
 * sized, read, reset and turned into text. Text output funnels through Format, which reads from
 * memory the caller passes, so FormatValue takes a copy first. Callbacks live in side arrays
 * indexed by list position, because the records themselves are constant; these arrays have no lock
 * and must be filled before other threads run.
 */
#include "core/vars/VarDescriptor.h"

#include "core/CDataLock.h"
#include "core/links/ServiceLinks.h"
#include "core/status/StatusNames.h"
#include "core/text/LangText.h"
#include "core/text/TextCodec.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarTableData.h"
#include "core/vars/VarValues.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>

namespace {

std::array<VarChangeCallback, VAR_COUNT> g_onChange{};
std::array<VarValidateCallback, VAR_COUNT> g_onValidate{};
std::array<bool, VAR_COUNT> g_command{};

unsigned char* BlockBase(char classLetter)
{
    switch (classLetter) {
    case 'A':
        return g_varBlockA;
    case 'B':
        return g_varBlockB;
    case 'E':
        return g_varBlockE;
    case 'N':
        return g_varBlockN;
    case 'P':
        return g_varBlockP;
    case 'Z':
        return g_varBlockZ;
    default:
        return nullptr;
    }
}

std::size_t BlockSize(char classLetter)
{
    // The order of these letters is the index order of g_varBlockSize: 'E' is at position 2 and so
    // reads g_varBlockSize[2].
    static constexpr char CLASSES[] = "ABENPZ";
    const char* p = std::strchr(CLASSES, classLetter);
    // strchr also finds the terminating zero, so without the '\0' test a zero letter would index
    // one past the six classes.
    return classLetter != '\0' && p != nullptr ? g_varBlockSize[p - CLASSES] : 0;
}

// printf into a std::string. The formats come from the generated table, whose generator checked
// each against the record's type, so no outside text ever becomes a format.
template <typename... Args> std::string Printf(const char* format, Args... args)
{
    char buf[128];
    // snprintf returns the length the whole text needs, even when it was cut. A result of 128 or
    // more therefore leads to a second pass into a string of exactly that size, plus one byte for
    // the terminator that resize then drops.
    const int n = std::snprintf(buf, sizeof buf, format, args...);
    if (n < 0)
        return {};
    if (static_cast<std::size_t>(n) < sizeof buf)
        return std::string(buf, static_cast<std::size_t>(n));
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), format, args...);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Float to integer conversions without undefined behaviour: NaN gives 0, values beyond the
// target range saturate, everything else truncates toward zero.
std::int64_t TruncToInt64(double x)
{
    if (std::isnan(x))
        return 0;
    // As a double this constant rounds up to 2^63, which no longer fits, so the comparison has to
    // include equality.
    if (x >= 9223372036854775807.0)
        return std::numeric_limits<std::int64_t>::max();
    if (x <= -9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(x);
}

std::int32_t TruncToInt32(double x)
{
    // Going through 64 bits keeps the cast defined before the clamp: 3e9 becomes 2147483647, and
    // NaN stays 0.
    const std::int64_t v = TruncToInt64(x);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The unsigned conversion keeps the low 16 bits of the truncated value, as a 16-bit register does.
std::uint16_t TruncToU16(double x)
{
    // 70000.0 gives 4464 (70000 - 65536), and -1.0 gives 65535.
    return static_cast<std::uint16_t>(static_cast<std::uint64_t>(TruncToInt64(x)) & 0xFFFFu);
}

// "%H:%M:%S %d.%m.%Y" of seconds since 1970 taken as they stand (no zone applied).
std::string FormatSeconds(std::int64_t seconds)
{
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    // Division truncates toward zero, so times before 1970 need a borrow: -1 second gives rest -1
    // and day 0, which become 86399 and day -1, that is 23:59:59 on 31.12.1969.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Civil date from a day count (proleptic Gregorian calendar).
    const std::int64_t z = days + 719468;
    // An era is 400 years or 146097 days; the subtraction for negative z makes the division round
    // down.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the counted year that began the March before, so they take
    // one more.
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return Printf("%02d:%02d:%02d %02d.%02d.%04lld", static_cast<int>(rest / 3600),
                  static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60),
                  static_cast<int>(day), static_cast<int>(month), static_cast<long long>(year));
}

std::string ChoiceText(const VarDescriptor& var, std::uint32_t index)
{
    // The maximum is itself a valid index, so just values above it are refused. A stored number
    // beyond the choices thus shows text 1130 instead of reading past the array.
    if (var.choices == nullptr || index > var.maximum.i)
        return GetLangText(1130);
    return GetLangText(var.choices[index]);
}

// Reads a value from a private copy in block layout (Format never reads the shared block itself;
// FormatValue copies the value first, atomically or under CDataLock).
template <typename T> T LoadAt(const void* p)
{
    // memcpy lets p be unaligned, as it may be for the byte buffer of FormatValue.
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

} // namespace

std::span<const VarDescriptor> GetVarList()
{
    return {g_varList, g_varCount};
}

std::span<const VarIndexEntry> GetVarIndex()
{
    return {g_varIndex, g_varIndexCount};
}

const VarDescriptor& Desc(VarId id)
{
    // The index is not checked: callers must pass an id that lies within the list.
    return g_varList[id.index];
}

const VarDescriptor* FindVarByNumber(std::uint16_t number)
{
    // Branch-free binary search over the bare numbers (at most 12 halvings for 3294 rows).
    const std::uint16_t* base = g_varIndexNumbers;
    std::size_t count = g_varIndexCount;
    while (count > 1) {
        const std::size_t half = count / 2;
        // If the number exists, it stays within the count entries from base. Searching 210 in 200,
        // 210, 220 moves base to 210 with two entries left, then keeps it because 220 is larger.
        base = base[half] <= number ? base + half : base;
        count -= half;
    }
    // The search just narrows down to one candidate, so equality is tested here; an empty table
    // must be ruled out before base is read.
    if (count == 0 || *base != number)
        return nullptr;
    return g_varIndex[base - g_varIndexNumbers].descriptor;
}

const VarDescriptor* FindVarByName(std::string_view name)
{
    // An empty name has no first letter for the comparison below.
    if (name.empty())
        return nullptr;
    for (std::size_t i = 0; i < g_varCount; ++i) {
        // The first letter settles most comparisons without measuring the name.
        const char* candidate = g_varList[i].name;
        if (candidate[0] == name[0] && name == candidate)
            return &g_varList[i];
    }
    return nullptr;
}

namespace {

bool InVarList(const VarDescriptor* var)
{
    // std::less orders unrelated pointers too, which the built-in operator does not promise. A
    // copy of a record lies outside the table and so has no neighbours.
    const std::less<const VarDescriptor*> less;
    return var != nullptr && !less(var, g_varList) && less(var, g_varList + g_varCount);
}

} // namespace

const VarDescriptor* NextVar(const VarDescriptor* var)
{
    if (!InVarList(var) || var + 1 == g_varList + g_varCount)
        return nullptr;
    return var + 1;
}

const VarDescriptor* PrevVar(const VarDescriptor* var)
{
    if (!InVarList(var) || var == g_varList)
        return nullptr;
    return var - 1;
}

std::span<unsigned char> VarBlock(char classLetter)
{
    unsigned char* base = BlockBase(classLetter);
    if (base == nullptr)
        return {};
    return {base, BlockSize(classLetter)};
}

void ResetAllVarsToDefault()
{
    // Held across zeroing and defaults, so that code reading a block under the same lock never
    // sees it half reset. Records without a default stay at zero.
    CDataLock lock;
    for (char c : {'A', 'B', 'E', 'N', 'P', 'Z'}) {
        auto block = VarBlock(c);
        std::fill(block.begin(), block.end(), static_cast<unsigned char>(0));
    }
    for (std::size_t i = 0; i < g_varCount; ++i)
        g_varList[i].ResetToDefault();
}

void RegisterVarCallbacks(VarId id, VarChangeCallback onChange, VarValidateCallback onValidate)
{
    if (id.index >= VAR_COUNT)
        return;
    g_onChange[id.index] = onChange;
    g_onValidate[id.index] = onValidate;
    // Registering a record again as an ordinary one takes its command mark away.
    g_command[id.index] = false;
}

void RegisterVarCommand(VarId id, VarChangeCallback onChange, VarValidateCallback onValidate)
{
    // This call clears the command mark, so the mark can be set only after it.
    RegisterVarCallbacks(id, onChange, onValidate);
    if (id.index < VAR_COUNT)
        g_command[id.index] = true;
}

void ClearVarCallbacks()
{
    g_onChange.fill(nullptr);
    g_onValidate.fill(nullptr);
    g_command.fill(false);
}

bool VarDescriptor::IsCommand() const
{
    return g_command[listIndex];
}

VarChangeCallback VarDescriptor::OnChange() const
{
    // The lookup goes by listIndex and not by address, so a copied record finds the same
    // callbacks.
    return g_onChange[listIndex];
}

VarValidateCallback VarDescriptor::OnValidate() const
{
    return g_onValidate[listIndex];
}

std::uint16_t VarDescriptor::MaxChoice() const
{
    // In records of other types the limit may be held in another member of the union, so i is read
    // just for these two.
    return typeLetter == 'M' || typeLetter == 'H' ? maximum.i : 0;
}

const VarDescriptor* VarDescriptor::Parent() const
{
    return parentIndex < 0 ? nullptr : &g_varList[parentIndex];
}

std::size_t VarDescriptor::StorageSize() const
{
    switch (typeLetter) {
    case 'd':
    case 'Z':
        return 8;
    case 'f':
    case 'l':
        return 4;
    case 'i':
    case 'M':
    case 'H':
        return 2;
    case 'S':
    case 'C':
        // 20 units and a terminator at two bytes each make 42 bytes, the largest size here;
        // FormatValue sizes its buffer by it.
        return VAR_TEXT_STORAGE;
    default:
        return 0;
    }
}

int VarDescriptor::BlockOffset() const
{
    return BlockBase(classLetter) != nullptr ? blockOffset : -1;
}

void* VarDescriptor::Value() const
{
    unsigned char* base = BlockBase(classLetter);
    return base != nullptr ? base + blockOffset : nullptr;
}

void VarDescriptor::ResetToDefault() const
{
    if (!HasDefault() || Value() == nullptr)
        return;
    // The leading :: picks the raw accessors. Without it the names would resolve to the static
    // members of this class, which check permissions, log, save and run callbacks.
    switch (typeLetter) {
    case 'i':
    case 'M':
        ::SetU16(*this, defaultValue.i);
        break;
    case 'f':
        ::SetF32(*this, defaultValue.f);
        break;
    case 'l':
        ::SetI32(*this, defaultValue.l);
        break;
    case 'd':
        ::SetF64(*this, defaultValue.d);
        break;
    case 'Z':
        ::SetTime(*this, defaultValue.z);
        break;
    case 'S':
    case 'C':
        ::SetText(*this, defaultText != nullptr ? defaultText : "");
        break;
    default:
        break;
    }
}

bool VarDescriptor::IsSettingClass() const
{
    return classLetter == 'N' || classLetter == 'B' || classLetter == 'E' || classLetter == 'Z';
}

bool VarDescriptor::IsVisibleInProfile() const
{
    // Levels 0 and 1 each test their own profile bit; any other level sees every record.
    switch (GetU16(Var::UserLevel)) {
    case 0:
        return (profileBits & 0x1) != 0;
    case 1:
        return (profileBits & 0x2) != 0;
    default:
        return true;
    }
}

bool VarDescriptor::IsApproved() const
{
    const std::uint16_t approvedFor = GetU16(Var::ApprovedFor);
    const std::uint16_t analyzer = GetU16(Var::GasAnalyzerTyp);
    // Three analyzer types share six approval bits, so a larger value has no bit to look at.
    if (analyzer > 2)
        return false;
    unsigned bit;
    if (approvedFor == 1)
        bit = 1 + 2 * analyzer; // gas analysis: bits 1, 3, 5
    else if (approvedFor == 2)
        bit = 2 * analyzer; // calorific value: bits 0, 2, 4
    else
        return false;
    // The shift binds tighter than the mask. With ApprovedFor 1 and analyzer 2 the bit is 1 + 4 =
    // 5, so approvalBits 0x20 approves; with ApprovedFor 2 it is bit 4, and 0x20 does not.
    return (approvalBits >> bit & 1u) != 0;
}

std::string VarDescriptor::Format(const void* value) const
{
    switch (typeLetter) {
    case 'f':
        return Printf(format, static_cast<double>(LoadAt<float>(value)));
    case 'd':
        return Printf(format, LoadAt<double>(value));
    case 'i':
        return Printf(format, static_cast<unsigned>(LoadAt<std::uint16_t>(value)));
    case 'l':
        return Printf(format, static_cast<int>(LoadAt<std::int32_t>(value)));
    case 'S': {
        // Tested before the value is touched, so a secret text never reaches a buffer here.
        if (IsSecret())
            return "********";
        char16_t units[VAR_TEXT_UNITS + 1];
        // Copies all 42 bytes whatever the text length, so the caller must supply a full text
        // field.
        std::memcpy(units, value, sizeof units);
        std::size_t len = 0;
        // The bound ends the scan after 20 units even when no terminator is stored.
        while (len < VAR_TEXT_UNITS && units[len] != u'\0')
            ++len;
        return Printf(format, Utf16ToUtf8(std::u16string_view(units, len)).c_str());
    }
    case 'C':
        return "********";
    case 'M':
    case 'H':
        return ChoiceText(*this, LoadAt<std::uint16_t>(value));
    case 'Z':
        return FormatSeconds(LoadAt<std::int64_t>(value));
    default:
        return GetLangText(1132);
    }
}

std::string VarDescriptor::FormatValue() const
{
    void* p = Value();
    if (p == nullptr)
        return GetLangText(1132);
    switch (typeLetter) {
    case 'i':
    case 'M':
    case 'H': {
        const std::uint16_t v = GetU16(*this);
        return Format(&v);
    }
    case 'f': {
        const float v = GetF32(*this);
        return Format(&v);
    }
    case 'l': {
        const std::int32_t v = GetI32(*this);
        return Format(&v);
    }
    case 'C':
        return "********";
    default: {
        // 64-bit values and texts are copied under the data lock.
        unsigned char copy[VAR_TEXT_STORAGE];
        {
            // The lock covers just the copy; formatting and language lookup run after it is
            // released. An unknown type has size 0, copies nothing and ends in text 1132.
            CDataLock lock;
            std::memcpy(copy, p, StorageSize());
        }
        return Format(copy);
    }
    }
}

std::string VarDescriptor::FormatDefault() const
{
    switch (typeLetter) {
    case 'S': {
        const std::u16string wide = Utf8ToUtf16(defaultText != nullptr ? defaultText : "");
        // The zeroed array supplies the terminator and padding, so a short default ends correctly
        // and a longer one is cut to 20 units.
        char16_t units[VAR_TEXT_UNITS + 1] = {};
        std::memcpy(units, wide.data(), std::min(wide.size(), VAR_TEXT_UNITS) * sizeof(char16_t));
        return Format(units);
    }
    case 'C':
        return "********";
    default:
        // Every member of the union starts at the same address, so Format can load whichever one
        // the type letter calls for.
        return Format(&defaultValue);
    }
}

std::string VarDescriptor::FormatFloat(float x) const
{
    switch (typeLetter) {
    case 'd': {
        const double v = x;
        return Format(&v);
    }
    case 'f':
        return Format(&x);
    case 'i':
    case 'M':
    case 'H': {
        // 12.9 formats as 12. For 'M' and 'H' the result is a choice index, so NaN shows choice 0
        // and an index above the maximum shows text 1130.
        const std::uint16_t v = TruncToU16(x);
        return Format(&v);
    }
    case 'l': {
        const std::int32_t v = TruncToInt32(x);
        return Format(&v);
    }
    case 'Z': {
        const std::int64_t v = TruncToInt64(x);
        return Format(&v);
    }
    default:
        return {};
    }
}

std::string VarDescriptor::FormatMin() const
{
    if (!HasMinimum() || (typeLetter != 'f' && typeLetter != 'i' && typeLetter != 'l'))
        return {};
    return Format(&minimum);
}

std::string VarDescriptor::FormatMax() const
{
    // 'M' and 'H' records have a maximum too, but it is a choice index and not a limit to show, so
    // they give an empty text.
    if (!HasMaximum() || (typeLetter != 'f' && typeLetter != 'i' && typeLetter != 'l'))
        return {};
    return Format(&maximum);
}

void VarDescriptor::GetChoiceTexts(std::vector<std::string>& texts) const
{
    texts.clear();
    if ((typeLetter != 'M' && typeLetter != 'H') || choices == nullptr)
        return;
    // The 32-bit counter can pass a maximum of 65535; a 16-bit one would wrap to 0 and never end.
    for (std::uint32_t i = 0; i <= maximum.i; ++i)
        texts.emplace_back(GetLangText(choices[i]));
}

std::string VarDescriptor::GetUnitText() const
{
    switch (unitKind) {
    case VAR_UNIT_NONE:
        return {};
    case VAR_UNIT_FIXED:
        return unitText != nullptr ? unitText : "";
    case VAR_UNIT_SELECTOR:
        // The unit is the current text of another variable, so it follows that setting at each
        // call.
        return unitSelector >= 0 ? g_varList[unitSelector].FormatValue() : std::string();
    default:
        return "??";
    }
}

std::string VarDescriptor::GetLabel() const
{
    return GetLangText(labelText);
}

std::string VarDescriptor::GetDisplayName() const
{
    if (GetU16(Var::ApprovedFor) == 0)
        return GetLabel();
    const StatusActiveQuery query = Links().statusActive;
    // With no query linked, the status counts as inactive and IsApproved alone decides.
    const bool notCalibrational = query != nullptr && query(Status::NotCalibrational);
    const bool approved = !notCalibrational && IsApproved();
    return (approved ? "§" : " ") + GetLabel();
}

std::string VarDescriptor::GetGroupName() const
{
    const VarDescriptor* parent = Parent();
    return parent != nullptr ? parent->GetLabel() : std::string();
}

std::string VarDescriptor::GetPath() const
{
    std::string path;
    // Climbs from the nearest heading to the top and puts each label in front, so headings A above
    // B give "A->B". The record's own label is not included, and a top heading yields an empty
    // path.
    for (const VarDescriptor* p = Parent(); p != nullptr; p = p->Parent())
        path = path.empty() ? p->GetLabel() : p->GetLabel() + "->" + path;
    return path;
}

std::string VarDescriptor::GetGroupAndName() const
{
    // A top heading has no group name, so its text begins with "->".
    return GetGroupName() + "->" + GetDisplayName();
}

std::string VarDescriptor::FormatMenuPosition() const
{
    return Printf("%d.%d.%d", menuPosition[0], menuPosition[1], menuPosition[2]);
}

std::string VarDescriptor::FormatNumber() const
{
    if (number == VAR_NO_NUMBER)
        return {};
    return Printf("%d", static_cast<int>(number));
}

double VarDescriptor::GetDouble() const
{
    // Texts and unknown types count as 0.0. A double holds each 16-bit and 32-bit value exactly,
    // but 64-bit times just up to 2^53.
    switch (typeLetter) {
    case 'd':
        return GetF64(*this);
    case 'f':
        return GetF32(*this);
    case 'i':
    case 'M':
    case 'H':
        return GetU16(*this);
    case 'l':
        return GetI32(*this);
    case 'Z':
        return static_cast<double>(GetTime(*this));
    default:
        return 0.0;
    }
}

float VarDescriptor::GetFloat() const
{
    // A float has 24 significant bits, so larger integers may be rounded: 16777217 becomes
    // 16777216.
    return static_cast<float>(GetDouble());
}
