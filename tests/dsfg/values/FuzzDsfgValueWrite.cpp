// A value written over DSfG: bus partners write a value id of a stream in a representation under
// the access codes they sent (the one write the bus makes), the central station sets the login
// name and the bus passwords. Whatever the id, stream, representation and text, nothing may
// crash, and:
// - a write without the code word changes nothing, nor does one to a value cell;
// - a value a variable took lies within the variable's limits, a text taken is the text sent;
// - an integer read in the representation it was written in, and written back, changes nothing;
// - the write with codes closes access behind it, the central station's commands leave it as
//   they found it.
// Input: a control byte (bits 0-1: 0 write with the code in the second place, 1 write with the
// code in the first place, 2 login name, 3 bus password; bit 2: the right code word, which is
// the code sent, or opens access before a command of the central station; bit 3: the
// calibration lock open; bits 4-5: the bus of a password), the value id (2 bytes, high first),
// the stream, the representation, then the text up to its first NUL.
//
// The variables, cells and the pause after a wrong code word go back to their start before each
// input, so an input does the same whatever ran before it. The device folder lies under a file,
// so the saves that accepted writes make fail at once without touching the disk.
#include "core/CDataLock.h"
#include "core/vars/VarAccessCallbacks.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "dsfg/values/C_DSfG_Global.h"
#include "dsfg/values/DsfgAdapters.h"
#include "dsfg/values/DsfgValueMaps.h"
#include "platform/Clock.h"
#include "platform/files/DevicePath.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

constexpr const char* CODE_WORD = "geheim";
constexpr std::size_t HEADER = 5;

enum class Operation { WriteCodeSecond, WriteCodeFirst, LoginName, BusPassword };

struct Input {
    Operation operation;
    bool rightCode;
    bool frontKey;
    int bus;
    int valueId;
    int stream;
    int representation;
    std::string text;
};

Input Decode(const std::uint8_t* data, std::size_t size)
{
    std::array<std::uint8_t, HEADER> head{};
    std::memcpy(head.data(), data, std::min(size, HEADER));
    Input in;
    in.operation = static_cast<Operation>(head[0] & 3);
    in.rightCode = (head[0] & 4) != 0;
    in.frontKey = (head[0] & 8) != 0;
    in.bus = (head[0] >> 4) & 3;
    in.valueId = head[1] << 8 | head[2];
    in.stream = head[3];
    in.representation = head[4];
    if (size > HEADER) {
        const char* text = reinterpret_cast<const char*>(data + HEADER);
        in.text.assign(text, strnlen(text, size - HEADER));
    }
    return in;
}

// What a write may change: the bytes of a variable's value, or a cell.
struct Value {
    std::array<unsigned char, VAR_TEXT_STORAGE> bytes{};
    std::uint32_t floatBits = 0;
    std::uint32_t intValue = 0;
    std::array<std::uint8_t, 4> flags{};

    bool operator==(const Value&) const = default;
};

struct Target {
    const VarDescriptor* var = nullptr;
    DsfgValueCell* cell = nullptr;

    Value Now() const
    {
        Value v;
        if (var != nullptr) {
            CDataLock lock;
            std::memcpy(v.bytes.data(), var->Value(), var->StorageSize());
        } else if (cell != nullptr) {
            v.floatBits = std::bit_cast<std::uint32_t>(cell->floatValue);
            v.intValue = cell->intValue;
            v.flags = {cell->isFloat, cell->isInteger, cell->valid, cell->status};
        }
        return v;
    }
};

Target TargetOf(const Input& in)
{
    switch (in.operation) {
    case Operation::LoginName:
        return {&Desc(Var::DSfGLoginname), nullptr};
    case Operation::BusPassword:
        if (in.bus > 1)
            return {};
        return {&Desc(in.bus == 0 ? Var::DSfG1Password : Var::DSfG2Password), nullptr};
    default:
        if (const VarDescriptor* var = DsfgVariableOf(in.valueId, in.stream))
            return {var, nullptr};
        return {nullptr, DsfgCellOf(in.valueId, in.stream)};
    }
}

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

template <typename T> bool Within(const VarDescriptor& var, T value, T minimum, T maximum)
{
    return (!var.HasMinimum() || value >= minimum) && (!var.HasMaximum() || value <= maximum);
}

bool WithinLimits(const VarDescriptor& var)
{
    switch (var.typeLetter) {
    case 'f': {
        const float v = GetF32(var);
        return std::isfinite(v) && Within(var, v, var.minimum.f, var.maximum.f);
    }
    case 'd': {
        const double v = GetF64(var);
        return std::isfinite(v) && Within(var, v, var.minimum.d, var.maximum.d);
    }
    case 'l':
        return Within(var, GetI32(var), var.minimum.l, var.maximum.l);
    case 'i':
        return Within(var, GetU16(var), var.minimum.i, var.maximum.i);
    case 'M':
        return GetU16(var) <= var.maximum.i;
    default:
        return true;
    }
}

// Measured and computed values (classes A and Z) are never written from outside; calibration
// values only while the calibration lock is open.
bool Writable(const VarDescriptor& var, bool frontKey)
{
    const char c = var.classLetter;
    return c == 'B' || c == 'N' || c == 'P' || (c == 'E' && frontKey);
}

bool IsText(const VarDescriptor& var)
{
    return var.typeLetter == 'S' || var.typeLetter == 'C';
}

// The text a text variable holds, as DSfG text.
std::string StoredDsfgText(const VarDescriptor& var)
{
    char buffer[2 * VAR_TEXT_STORAGE];
    Check(ToDsfgText(GetText(var), buffer, sizeof buffer));
    return buffer;
}

// The integer representations that read back as they were written: decimal and hexadecimal for
// integer variables (a time variable's representation 7 is shown on the local calendar).
bool ReadsBackAsWritten(const VarDescriptor& var, int representation)
{
    switch (var.typeLetter) {
    case 'i':
    case 'l':
    case 'M':
        return representation == 2 || representation == 6;
    case 'Z':
        return representation == 6;
    default:
        return false;
    }
}

void CheckReadBack(C_DSfG_Global& values, const Input& in, const Target& target)
{
    if (!ReadsBackAsWritten(*target.var, in.representation))
        return;
    char text[32];
    Check(values.read(in.valueId, in.representation, in.stream, text, sizeof text));
    const Value before = target.Now();
    values.write(CODE_WORD, "", in.valueId, in.representation, in.stream, text);
    Check(target.Now() == before);
    Check(!IsDsfgAccessOpen());
}

// The write of one input; true when it reports the value taken (the writes with codes report
// nothing: taken is then what changed).
bool Apply(C_DSfG_Global& values, const Input& in)
{
    const char* text = in.text.c_str();
    const char* code = in.rightCode ? CODE_WORD : "falsch";
    switch (in.operation) {
    case Operation::WriteCodeSecond:
        values.write("", code, in.valueId, in.representation, in.stream, text);
        return false;
    case Operation::WriteCodeFirst:
        values.write(code, "", in.valueId, in.representation, in.stream, text);
        return false;
    case Operation::LoginName:
        return values.setLoginName(text);
    case Operation::BusPassword:
        return values.setBusPassword(in.bus, text);
    }
    return false;
}

// For the whole run: a clock that stands still, so a grant of access never runs out.
struct Surroundings {
    Surroundings() { DevicePath::SetRoot("/dev/null/gc-fuzz"); }
    FakeClock clock{1709208000000};
    ScopedClock scoped{clock};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Surroundings surroundings;
    ResetAllVarsToDefault();
    ResetDsfgValueCells();
    SetText(Var::CodewortSetValue, CODE_WORD);
    RevokeDsfgAccess();
    // A wrong code of an earlier input pauses no try of this one.
    ResetCodeWordTries();

    const Input in = Decode(data, size);
    SetU16(Var::FrontkeyStatus, in.frontKey ? 1 : 0);
    const bool writes =
        in.operation == Operation::WriteCodeSecond || in.operation == Operation::WriteCodeFirst;
    const bool openBefore = in.rightCode && !writes;
    if (openBefore)
        Check(CheckDsfgAccessCode(CODE_WORD, nullptr));
    C_DSfG_Global values;
    const Target target = TargetOf(in);
    const Value before = target.Now();
    const bool reported = Apply(values, in);
    const bool changed = !(target.Now() == before);

    if (!writes) {
        Check(IsDsfgAccessOpen() == openBefore);
        Check(reported || !changed);
        if (reported)
            Check(StoredDsfgText(*target.var) == in.text);
        return 0;
    }
    Check(!IsDsfgAccessOpen());
    Check(in.rightCode || !changed);
    Check(target.cell == nullptr || !changed);
    if (target.var == nullptr || !changed)
        return 0;
    Check(Writable(*target.var, in.frontKey));
    Check(WithinLimits(*target.var));
    if (IsText(*target.var) && in.representation == 1)
        Check(StoredDsfgText(*target.var) == in.text);
    CheckReadBack(values, in, target);
    return 0;
}
