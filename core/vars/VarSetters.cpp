// The access layer of the variable database: the typed setters of VarDescriptor, the write
// permission by class, the text parser and the saves.

#include "core/CDataLock.h"
#include "core/links/VarLinks.h"
#include "core/text/LangText.h"
#include "core/text/TextCodec.h"
#include "core/vars/VarBlockChecksums.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarFiles.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarTextForm.h"
#include "core/vars/VarValues.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <string_view>

namespace {

constexpr std::uint32_t TEXT_INVALID_VALUE = 942;
constexpr std::uint32_t TEXT_MIN_MAX_ERROR = 960;
constexpr std::uint32_t TEXT_ACCESS_DENIED_LOG_FULL = 1023;
constexpr std::uint32_t TEXT_ACCESS_DENIED = 1149;
constexpr std::uint32_t TEXT_OUTSIDE_CODE_PAGE = 3859;
constexpr std::uint32_t TEXT_OUTSIDE_DIN_66003 = 3860;
constexpr std::uint32_t TEXT_ACCESS_DENIED_LOG_UNWRITTEN = 3861;
constexpr const char* SECRET_MASK = "********";

// Serialises the writers from the block checksum to the save, so that two writers cannot
// interleave checksum, store, log entry and file. Outermost lock of the access layer; re-entrant
// for a validate callback or save that writes another variable.
std::recursive_mutex& AccessMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

void SetErrorText(std::string* errorText, std::uint32_t text)
{
    if (errorText != nullptr)
        *errorText = GetLangText(text);
}

bool WriteAllowed(const VarDescriptor& var, bool nameException)
{
    const bool frontKey = GetU16(Var::FrontkeyStatus) == 1;
    switch (var.classLetter) {
    case 'N':
        return true;
    case 'E':
        if (frontKey && !TheParamLogLink().IsFull())
            return true;
        // A full parameter log must always be clearable, but only by whoever opened the lock.
        return nameException && frontKey && std::strcmp(var.name, "DeleteParaLog") == 0;
    case 'B':
        return frontKey || GetU16(Var::CodewortStatus) == 1;
    default:
        return false;
    }
}

bool CheckWriteRule(const VarDescriptor& var, bool nameException, std::string* errorText)
{
    if (WriteAllowed(var, nameException))
        return true;
    SetErrorText(errorText,
                 TheParamLogLink().IsFull() ? TEXT_ACCESS_DENIED_LOG_FULL : TEXT_ACCESS_DENIED);
    return false;
}

// A new value in the storage form of its record.
struct Candidate {
    unsigned char bytes[VAR_TEXT_STORAGE] = {};
};

template <typename T> Candidate MakeCandidate(T value)
{
    Candidate c;
    static_assert(sizeof(T) <= sizeof c.bytes);
    std::memcpy(c.bytes, &value, sizeof value);
    return c;
}

template <typename T> T CandidateAs(const Candidate& c)
{
    T value;
    std::memcpy(&value, c.bytes, sizeof value);
    return value;
}

void Store(const VarDescriptor& var, const Candidate& c)
{
    switch (var.typeLetter) {
    case 'i':
    case 'M':
        ::SetU16(var, CandidateAs<std::uint16_t>(c));
        break;
    case 'f':
        ::SetF32(var, CandidateAs<float>(c));
        break;
    case 'l':
        ::SetI32(var, CandidateAs<std::int32_t>(c));
        break;
    case 'd':
        ::SetF64(var, CandidateAs<double>(c));
        break;
    case 'Z':
        ::SetTime(var, CandidateAs<std::int64_t>(c));
        break;
    case 'S':
    case 'C': {
        CDataLock lock;
        std::memcpy(var.Value(), c.bytes, VAR_TEXT_STORAGE);
        break;
    }
    default:
        break;
    }
}

// The stored value in the storage form of its record, as Store would have put it there.
Candidate Stored(const VarDescriptor& var)
{
    switch (var.typeLetter) {
    case 'i':
    case 'M':
        return MakeCandidate(::GetU16(var));
    case 'f':
        return MakeCandidate(::GetF32(var));
    case 'l':
        return MakeCandidate(::GetI32(var));
    case 'd':
        return MakeCandidate(::GetF64(var));
    case 'Z':
        return MakeCandidate(::GetTime(var));
    case 'S':
    case 'C': {
        Candidate c;
        CDataLock lock;
        std::memcpy(c.bytes, var.Value(), VAR_TEXT_STORAGE);
        return c;
    }
    default:
        return {};
    }
}

// Whether var holds the value of candidate (in the storage form of its record): a text up to
// its terminator, since the units behind it carry no meaning; any other value in every byte.
bool Holds(const VarDescriptor& var, const Candidate& candidate)
{
    std::size_t compared = var.StorageSize();
    if (var.typeLetter == 'S' || var.typeLetter == 'C') {
        std::size_t units = 0;
        while (units < VAR_TEXT_UNITS &&
               (candidate.bytes[2 * units] != 0 || candidate.bytes[2 * units + 1] != 0))
            ++units;
        compared = (units + 1) * sizeof(char16_t);
    }
    return std::memcmp(Stored(var).bytes, candidate.bytes, compared) == 0;
}

// Steps from the block checksum on; the candidate has passed type, rule, validation and range.
// Once stored the value is in effect, so a file that cannot be written does not make it a
// refusal: Save raises status code 1 for the operator instead. A candidate equal to the stored
// value is no change: it adds no parameter-log entry, changes neither the block nor its file and
// runs no change callback (a command's runs all the same), so that writes which change nothing (a
// peer closing the code word, or writing one setting, again and again) neither fill the log nor
// wear out the card, whatever the callback would log or save; the file is written all the same
// while its last write failed, since it does not hold the value then.
bool Commit(const VarDescriptor& var, const Candidate& candidate, std::string* errorText)
{
    bool unchanged = false;
    {
        std::scoped_lock access(AccessMutex());
        const char cls = var.classLetter;
        const bool checked = cls == 'E' || cls == 'B';
        unchanged = Holds(var, candidate);
        std::uint16_t checksum = 0;
        if (checked && !unchanged)
            checksum = ComputeBlockChecksum(cls);
        if (checked && !unchanged && GetU16(Var::LogParameter) == 1) {
            const bool secret = var.IsSecret();
            const std::string oldText = secret ? SECRET_MASK : var.FormatValue();
            const std::string newText = secret ? SECRET_MASK : var.Format(candidate.bytes);
            // A full log takes no entry and the write goes on; an entry that cannot be written
            // refuses the change, so that no logged change goes unrecorded. Class E keeps the
            // text the write rule gives it when the log takes nothing; a class-B change is
            // refused for this alone, and the text says so.
            ParamLogLink& log = TheParamLogLink();
            if (!log.IsFull() && !log.Add(var.GetNumber(), oldText, newText) && !log.IsFull()) {
                SetErrorText(errorText, cls == 'E' ? TEXT_ACCESS_DENIED_LOG_FULL
                                                   : TEXT_ACCESS_DENIED_LOG_UNWRITTEN);
                return false;
            }
        }
        if (!unchanged) {
            if (checked)
                SetBlockChecksum(cls, checksum);
            Store(var, candidate);
        }
        if (!unchanged || VarClassWriteFailed(cls))
            (void)VarDescriptor::Save(var);
    }
    if (unchanged && !var.IsCommand())
        return true;
    if (VarChangeCallback onChange = var.OnChange())
        onChange();
    return true;
}

bool Validate(const VarDescriptor& var, const void* candidate, std::string* errorText)
{
    VarValidateCallback onValidate = var.OnValidate();
    return onValidate == nullptr || onValidate(candidate, errorText);
}

bool RangeError(std::string* errorText)
{
    SetErrorText(errorText, TEXT_MIN_MAX_ERROR);
    return false;
}

bool TypeError(std::string* errorText)
{
    SetErrorText(errorText, TEXT_INVALID_VALUE);
    return false;
}

// Number parsing reads one field as "%d", "%x", "%f" do: leading white space, an optional sign,
// then the number; unlike them, text after the number other than white space makes it no number
// (OnlySpaceFrom).
std::string_view SkipSpace(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    return text.substr(i);
}

// NotTaken: a record type that typed-in text does not set.
enum class Parse { Ok, NoNumber, OutOfRange, NotTaken };

// After the number only white space may follow: "12abc" is no number, "12 " is 12.
bool OnlySpaceFrom(const char* end, std::string_view text)
{
    return SkipSpace(text.substr(static_cast<std::size_t>(end - text.data()))).empty();
}

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// An integer with sign; magnitude beyond 64 bits is out of range.
Parse ParseInteger(std::string_view text, bool hex, bool& negative, std::uint64_t& magnitude)
{
    text = SkipSpace(text);
    negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (hex && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
        IsHexDigit(text[2]))
        text.remove_prefix(2);
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), magnitude, hex ? 16 : 10);
    if (ec == std::errc::invalid_argument || !OnlySpaceFrom(end, text))
        return Parse::NoNumber;
    if (ec == std::errc::result_out_of_range)
        return Parse::OutOfRange;
    return Parse::Ok;
}

Parse ParseReal(std::string_view text, double& value)
{
    text = SkipSpace(text);
    if (text.size() > 1 && text[0] == '+' && text[1] != '-')
        text.remove_prefix(1);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::invalid_argument || !OnlySpaceFrom(end, text))
        return Parse::NoNumber;
    if (ec == std::errc::result_out_of_range)
        return Parse::OutOfRange;
    return Parse::Ok;
}

bool HasHexFormat(const VarDescriptor& var)
{
    return var.format != nullptr &&
           (std::strchr(var.format, 'x') != nullptr || std::strchr(var.format, 'X') != nullptr);
}

// A text value in its storage form: the UTF-16 units, then zeros. The terminator and every unit
// behind it are zero, so the block checksums depend on the text alone.
Candidate TextCandidate(const std::string& cut)
{
    const std::u16string wide = Utf8ToUtf16(cut);
    const std::size_t stored = std::min(wide.size(), VAR_TEXT_UNITS);
    Candidate c;
    std::memcpy(c.bytes, wide.data(), stored * sizeof(char16_t));
    return c;
}

// A secret is only what every code page it is compared in can hold: the code texts are compared
// in Windows-1252 (the web password file, the remote-display key), the DSfG passwords travel as
// DIN 66003, and the code word is compared in DIN 66003 as well with the access codes of the bus.
// A character one of them would turn into '?' is refused, so that no '?' stands for it. The text
// of the refusal, or 0 when the text fits.
std::uint32_t CodePageRefusal(const VarDescriptor& var, std::string_view text)
{
    if (var.typeLetter != 'C' && !var.IsSecret())
        return 0;
    if (var.typeLetter != 'C' || &var == &Desc(Var::CodewortSetValue))
        return Din66003CanHold(text) ? 0 : TEXT_OUTSIDE_DIN_66003;
    return AnsiCanHold(text) ? 0 : TEXT_OUTSIDE_CODE_PAGE;
}

// The value that typed-in text stands for, in the storage form of a number or time record ('d',
// 'f', 'i', 'l', 'Z'); NotTaken for every other type. Range limits of the record are the setters'.
Parse ParseCandidate(const VarDescriptor& var, std::string_view text, Candidate& c)
{
    switch (var.typeLetter) {
    case 'd':
    case 'f': {
        double value = 0.0;
        if (const Parse p = ParseReal(text, value); p != Parse::Ok)
            return p;
        if (var.typeLetter == 'd') {
            c = MakeCandidate(value);
            return Parse::Ok;
        }
        if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max())
            return Parse::OutOfRange;
        c = MakeCandidate(static_cast<float>(value));
        return Parse::Ok;
    }
    case 'i':
    case 'l': {
        const bool hex = HasHexFormat(var);
        bool negative = false;
        std::uint64_t magnitude = 0;
        if (const Parse p = ParseInteger(text, hex, negative, magnitude); p != Parse::Ok)
            return p;
        if (var.typeLetter == 'i') {
            // Unsigned: negative numbers and numbers beyond 16 bits are out of range, never
            // wrapped.
            if ((negative && magnitude != 0) || magnitude > 0xFFFF)
                return Parse::OutOfRange;
            c = MakeCandidate(static_cast<std::uint16_t>(magnitude));
            return Parse::Ok;
        }
        std::int32_t value;
        if (hex) {
            // A hexadecimal text shows the 32 bits of the value, as the format prints them.
            if ((negative && magnitude != 0) || magnitude > 0xFFFFFFFFu)
                return Parse::OutOfRange;
            value = static_cast<std::int32_t>(static_cast<std::uint32_t>(magnitude));
        } else {
            const std::uint64_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
            if (magnitude > limit)
                return Parse::OutOfRange;
            value = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                             : static_cast<std::int32_t>(magnitude);
        }
        c = MakeCandidate(value);
        return Parse::Ok;
    }
    case 'Z': {
        const std::int64_t seconds = ParseVarTimeText(std::string(text));
        if (seconds == -1)
            return Parse::NoNumber;
        c = MakeCandidate(seconds);
        return Parse::Ok;
    }
    default:
        return Parse::NotTaken;
    }
}

} // namespace

bool VarDescriptor::SetFloat(const VarDescriptor& var, float value, bool trusted,
                             std::string* errorText)
{
    if (var.typeLetter != 'f')
        return TypeError(errorText);
    if (!trusted && !CheckWriteRule(var, false, errorText))
        return false;
    if (!Validate(var, &value, errorText))
        return false;
    // A value that compares false with every limit (NaN) or lies beyond every number is no setting.
    if (!std::isfinite(value) || (var.HasMinimum() && value < var.minimum.f) ||
        (var.HasMaximum() && value > var.maximum.f))
        return RangeError(errorText);
    return Commit(var, MakeCandidate(value), errorText);
}

bool VarDescriptor::SetDouble(const VarDescriptor& var, double value, bool trusted,
                              std::string* errorText)
{
    if (var.typeLetter != 'd')
        return TypeError(errorText);
    if (!trusted && !CheckWriteRule(var, false, errorText))
        return false;
    if (!Validate(var, &value, errorText))
        return false;
    if (!std::isfinite(value) || (var.HasMinimum() && value < var.minimum.d) ||
        (var.HasMaximum() && value > var.maximum.d))
        return RangeError(errorText);
    return Commit(var, MakeCandidate(value), errorText);
}

bool VarDescriptor::SetU16(const VarDescriptor& var, std::uint16_t value, bool trusted,
                           std::string* errorText)
{
    if (var.typeLetter != 'i' && var.typeLetter != 'M')
        return TypeError(errorText);
    if (!trusted && !CheckWriteRule(var, true, errorText))
        return false;
    if (!Validate(var, &value, errorText))
        return false;
    const bool outside = var.typeLetter == 'M' ? value > var.maximum.i
                                               : (var.HasMinimum() && value < var.minimum.i) ||
                                                     (var.HasMaximum() && value > var.maximum.i);
    if (outside)
        return RangeError(errorText);
    return Commit(var, MakeCandidate(value), errorText);
}

bool VarDescriptor::SetInt32(const VarDescriptor& var, std::int32_t value, bool trusted,
                             std::string* errorText)
{
    if (var.typeLetter == 'Z') {
        if (!trusted && !CheckWriteRule(var, false, errorText))
            return false;
        const std::int64_t wide = value;
        if (!Validate(var, &wide, errorText))
            return false;
        return Commit(var, MakeCandidate(wide), errorText);
    }
    if (var.typeLetter != 'l')
        return TypeError(errorText);
    if (!trusted && !CheckWriteRule(var, false, errorText))
        return false;
    if (!Validate(var, &value, errorText))
        return false;
    if ((var.HasMinimum() && value < var.minimum.l) || (var.HasMaximum() && value > var.maximum.l))
        return RangeError(errorText);
    return Commit(var, MakeCandidate(value), errorText);
}

bool VarDescriptor::SetTime(const VarDescriptor& var, std::int64_t value, bool trusted,
                            std::string* errorText)
{
    if (var.typeLetter != 'Z')
        return TypeError(errorText);
    if (!trusted && !CheckWriteRule(var, false, errorText))
        return false;
    if (!Validate(var, &value, errorText))
        return false;
    return Commit(var, MakeCandidate(value), errorText);
}

bool VarDescriptor::SetText(const VarDescriptor& var, std::string_view value, bool trusted,
                            std::string* errorText)
{
    if (var.typeLetter != 'S' && var.typeLetter != 'C')
        return TypeError(errorText);
    if (!trusted && !CheckWriteRule(var, false, errorText))
        return false;
    const std::string cut = CutToUtf16Units(value, VAR_TEXT_UNITS);
    if (const std::uint32_t refusal = CodePageRefusal(var, cut); refusal != 0) {
        SetErrorText(errorText, refusal);
        return false;
    }
    if (!Validate(var, &cut, errorText))
        return false;
    return Commit(var, TextCandidate(StoredVarText(var, cut)), errorText);
}

bool VarDescriptor::SetU16Checked(const VarDescriptor& var, std::uint16_t value,
                                  std::string* errorText)
{
    if (!CheckWriteRule(var, true, errorText))
        return false;
    return SetU16(var, value, false, errorText);
}

bool VarDescriptor::SetFromText(const VarDescriptor& var, std::string_view text,
                                std::string* errorText)
{
    if (!CheckWriteRule(var, false, errorText))
        return false;
    if (var.typeLetter == 'S' || var.typeLetter == 'C')
        return SetText(var, text, false, errorText);
    Candidate c;
    switch (ParseCandidate(var, text, c)) {
    case Parse::NoNumber:
        return TypeError(errorText);
    case Parse::OutOfRange:
        return RangeError(errorText);
    case Parse::NotTaken:
        return false;
    case Parse::Ok:
        break;
    }
    switch (var.typeLetter) {
    case 'd':
        return SetDouble(var, CandidateAs<double>(c), false, errorText);
    case 'f':
        return SetFloat(var, CandidateAs<float>(c), false, errorText);
    case 'i':
        return SetU16(var, CandidateAs<std::uint16_t>(c), false, errorText);
    case 'l':
        return SetInt32(var, CandidateAs<std::int32_t>(c), false, errorText);
    default:
        return SetTime(var, CandidateAs<std::int64_t>(c), false, errorText);
    }
}

bool VarDescriptor::HoldsText(const VarDescriptor& var, std::string_view text)
{
    Candidate c;
    if (var.typeLetter == 'S' || var.typeLetter == 'C')
        c = TextCandidate(StoredVarText(var, CutToUtf16Units(text, VAR_TEXT_UNITS)));
    else if (ParseCandidate(var, text, c) != Parse::Ok)
        return false;
    return Holds(var, c);
}

bool VarDescriptor::Save(const VarDescriptor& var)
{
    switch (var.classLetter) {
    case 'P':
    case 'Z':
    case 'N':
    case 'B':
    case 'E':
        return SaveVarClassReported(var.classLetter);
    default:
        return true;
    }
}

bool VarDescriptor::SaveIfPClass(const VarDescriptor& var)
{
    return var.classLetter == 'P' ? Save(var) : true;
}
