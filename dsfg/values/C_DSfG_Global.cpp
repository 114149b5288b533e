/*
 * Gives DSfG callers access to device values addressed by value id and stream, and to the settings
 * the bus side needs. Value operations first look for a program variable and then for a cell; if
 * neither exists they write a trace line and return their failure answer. Variables are read
 * through conversion helpers and written through setters that refuse while DSfG access is closed,
 * whereas cells are read and changed directly. Access must therefore be open before a variable is
 * written; the write with codes and writeWhileOpen can open it themselves.
 */
#include "dsfg/values/C_DSfG_Global.h"

#include "core/status/StatusCodes.h"
#include "core/time/ClockSync.h"
#include "core/time/TimeConversion.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "dsfg/DsfgTrace.h"
#include "dsfg/values/DsfgAdapters.h"
#include "dsfg/values/DsfgCalendar.h"
#include "dsfg/values/DsfgNumberText.h"
#include "dsfg/values/DsfgValueMaps.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Smallest buffer getLoginName accepts, NUL included.
constexpr std::size_t LOGIN_NAME_SIZE = 13;
constexpr std::size_t BUS_TEXT_SIZE = 17;

// The buffer sizes each representation needs at least.
std::size_t SizeNeeded(int representation)
{
    // Sizes include the NUL. The widest signed integer, -2147483648, has 11 characters and needs
    // 12; a 32-bit hexadecimal value has up to 8 digits and needs 9. Representation 1 has no fixed
    // width, so 0 leaves the size to its conversion.
    switch (representation) {
    case 2:
        return 12;
    case 3:
    case 4:
        return 21;
    case 5:
        return 2;
    case 6:
    case 7:
        return 9;
    default:
        return 0;
    }
}

bool PutText(const std::string& text, char* buffer, std::size_t size)
{
    // The + 1 is the NUL, which the memcpy below copies too. A text that does not fit leaves the
    // buffer untouched instead of being cut short.
    if (buffer == nullptr || size < text.size() + 1)
        return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

std::string Hex(std::uint32_t value, bool eightDigits)
{
    // 0x1A2B gives "00001A2B" with eightDigits and "1A2B" without, so representation 6 varies in
    // length and 7 does not.
    char text[16];
    std::snprintf(text, sizeof text, eightDigits ? "%08X" : "%X", value);
    return text;
}

// Letters not listed, such as 'S' and 'C' for texts, give 0; representation 8 then fails for the
// variable in ReadVariable.
char VariableLetter(const VarDescriptor& var)
{
    switch (var.typeLetter) {
    case 'f':
    case 'd':
        return 'F';
    case 'l':
        return 'L';
    case 'i':
    case 'Z':
    case 'M':
    case 'H':
        return 'U';
    default:
        return 0;
    }
}

char CellLetter(const DsfgValueCell& cell)
{
    // isFloat wins if both flags are set. With neither there is no type, and valid makes no
    // difference.
    const char letter = cell.isFloat ? 'F' : cell.isInteger ? 'U' : 0;
    if (letter == 0 || cell.valid)
        return letter;
    // An invalid cell keeps its type but in lower case, 'f' or 'u'. ReadCell relies on this to
    // refuse representation 8 for it.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
}

// Representation 7 of a variable: seconds of a local-time variable go out as they are; any other
// value is taken as a UTC instant and given on the local calendar.
std::uint32_t TimeOfVariable(const VarDescriptor& var, int valueId)
{
    // The row may be missing, so it is tested before timeScale is read. Without a row, or with
    // another scale, the value takes the UTC conversion.
    const DsfgVariableRow* row = FindDsfgVariableRow(valueId);
    if (var.typeLetter == 'Z' && row && row->timeScale == DsfgTimeScale::Local)
        return static_cast<std::uint32_t>(GetTime(var));
    return DsfgSecondsFromTime(VarGetULong(var));
}

bool ReadVariable(const VarDescriptor& var, int valueId, int r, char* buffer, std::size_t size)
{
    // Representation 8 is replaced by a concrete one first, so the checks and the switch below
    // need not know it: an 'f' variable becomes 4, an 'i' variable 2.
    if (r == 8) {
        switch (VariableLetter(var)) {
        case 'F':
            r = 4;
            break;
        case 'L':
        case 'U':
            r = 2;
            break;
        case 0:
            return false;
        default:
            DsfgTraceLine(__LINE__, "C_DSfG_GC::read", "Typ nicht erfasst valueId=%d", valueId);
            return false;
        }
    }
    if (r < 1 || r > 7) {
        DsfgTraceLine(__LINE__, "C_DSfG_GC::read", "dsfgTp %d nicht erfasst valueId=%d", r,
                      valueId);
        return false;
    }
    // Tested before the value is fetched. For representation 1 SizeNeeded is 0, and VarToDsfgText
    // compares the size with the real text.
    if (buffer == nullptr || size < SizeNeeded(r))
        return false;
    switch (r) {
    case 1:
        return VarToDsfgText(var, buffer, size);
    case 2:
        return PutText(std::to_string(VarGetLong(var)), buffer, size);
    case 3:
        return PutText(FormatDsfgDecimal(VarGetFloatForDsfg(var)), buffer, size);
    case 4:
        return PutText(FormatDsfgExponent(VarGetFloatForDsfg(var)), buffer, size);
    case 5:
        // A float is truncated before the test, so 0.5 goes out as "0" and 2.5 as "1".
        return PutText(VarGetLong(var) != 0 ? "1" : "0", buffer, size);
    case 6:
        return PutText(Hex(VarGetULong(var), false), buffer, size);
    // Only 7 can arrive here, because the range check above lets through 1 to 7.
    default:
        return PutText(Hex(TimeOfVariable(var, valueId), true), buffer, size);
    }
}

bool ReadCell(const DsfgValueCell& cell, int r, char* buffer, std::size_t size)
{
    // Only the upper-case letters pass, so an invalid cell has no answer by type. A caller that
    // names a representation still gets the contents, since valid is not tested further down.
    if (r == 8) {
        const char letter = CellLetter(cell);
        if (letter == 'U')
            r = 2;
        else if (letter == 'F')
            r = 4;
        else
            return false;
    }
    // Size 0 is refused separately because SizeNeeded(1) is 0, and snprintf with no room would not
    // even write the NUL.
    if (r < 1 || r > 7 || buffer == nullptr || size == 0 || size < SizeNeeded(r))
        return false;
    switch (r) {
    case 1:
        if (cell.isFloat)
            std::snprintf(buffer, size, "%g", static_cast<double>(cell.floatValue));
        else
            std::snprintf(buffer, size, "%u", cell.intValue);
        return true;
    // The representation picks the member, not the type flag: 3 and 4 read floatValue, while 2, 5,
    // 6 and 7 read intValue. Here the bits are shown as signed, so 4294967295 becomes "-1".
    case 2:
        return PutText(std::to_string(static_cast<std::int32_t>(cell.intValue)), buffer, size);
    case 3:
        return PutText(FormatDsfgDecimal(cell.floatValue), buffer, size);
    case 4:
        return PutText(FormatDsfgExponent(cell.floatValue), buffer, size);
    case 5:
        return PutText(cell.intValue != 0 ? "1" : "0", buffer, size);
    case 6:
        return PutText(Hex(cell.intValue, false), buffer, size);
    // Representation 7 sends the cell's integer unchanged; unlike TimeOfVariable there is no
    // calendar conversion.
    default:
        return PutText(Hex(cell.intValue, true), buffer, size);
    }
}

// Parses the text for the representation and hands the result to the matching setter, which checks
// access and the variable's type. Because of the && a text that does not parse never reaches the
// setter. Representation 8 can only be read and ends in the default.
bool WriteVariable(const VarDescriptor& var, int r, const char* text)
{
    if (text == nullptr)
        return false;
    switch (r) {
    case 1:
        return DsfgSetFromText(var, text);
    case 2:
    case 5: {
        std::int32_t value = 0;
        return ParseDsfgLong(text, value) && DsfgSetFromLong(var, value);
    }
    case 3:
    case 4: {
        float value = 0;
        return ParseDsfgFloat(text, value) && DsfgSetFromFloat(var, value);
    }
    case 6:
    case 7: {
        std::uint32_t value = 0;
        return ParseDsfgHex(text, value) && DsfgSetFromULong(var, value);
    }
    default:
        return false;
    }
}

// Needs no open access, unlike WriteVariable. The parsers assign their result only on success, so
// a refused text leaves the cell as it was. The valid flag and the status byte are not touched.
bool WriteCell(DsfgValueCell& cell, int r, const char* text)
{
    if (text == nullptr)
        return false;
    // Representation 1 follows the cell's own type, and a cell with both flags is written as
    // float, in line with CellLetter. With neither flag, representation 1 is refused.
    const bool toFloat = r == 3 || r == 4 || (r == 1 && cell.isFloat);
    const bool toInteger = r == 2 || r == 5 || r == 6 || r == 7 || (r == 1 && cell.isInteger);
    if (toFloat)
        return ParseDsfgFloat(text, cell.floatValue);
    if (!toInteger)
        return false;
    return r == 6 || r == 7 ? ParseDsfgHex(text, cell.intValue)
                            : ParseDsfgULong(text, cell.intValue);
}

// Null stands for an unknown bus, so callers must test the result before using it.
const VarDescriptor* BusVariable(const VarTextId (&perBus)[2], int bus)
{
    return bus == 0 || bus == 1 ? &Desc(perBus[bus]) : nullptr;
}

// The tables below are indexed from 0 while the DSfG names count from 1: bus 0 is DSfG1, stream 3
// is S4. STREAM_EVENTS and STREAM_EVENT_TIMES must keep the same order, since one index serves
// both, and DSFG_STREAM_COUNT must not exceed their four entries.
constexpr VarTextId BUS_PASSWORDS[2] = {Var::DSfG1Password, Var::DSfG2Password};
constexpr VarTextId BUS_EXT_ADDRESSES[2] = {Var::DSfG1ExtAdrs, Var::DSfG2ExtAdrs};
constexpr VarU16Id BUS_FREEZE[2] = {Var::DSfG1FreezeAllow, Var::DSfG2FreezeAllow};
constexpr VarU16Id BUS_TIME_SYNC[2] = {Var::DSfG1ZSyncAllow, Var::DSfG2ZSyncAllow};
constexpr VarI32Id STREAM_EVENTS[4] = {Var::DSfGEvent_S1, Var::DSfGEvent_S2, Var::DSfGEvent_S3,
                                       Var::DSfGEvent_S4};
constexpr VarTimeId STREAM_EVENT_TIMES[4] = {Var::DSfGTevent_S1, Var::DSfGTevent_S2,
                                             Var::DSfGTevent_S3, Var::DSfGTevent_S4};
constexpr VarU16Id WAGO_INPUTS[4] = {Var::WagoDI_0, Var::WagoDI_1, Var::WagoDI_2, Var::WagoDI_3};

// minimum is tested whatever the text's length: a 12-byte buffer is refused even for a login name
// of three letters. VarToDsfgText then checks the real length as well.
bool VarText(const VarDescriptor& var, char* buffer, std::size_t size, std::size_t minimum)
{
    return buffer != nullptr && size >= minimum && VarToDsfgText(var, buffer, size);
}

} // namespace

// A variable whose type has no letter gives 0 without a trace line; the trace marks an id and
// stream that nothing serves.
char C_DSfG_Global::getValueType(int valueId, int stream)
{
    if (const VarDescriptor* var = DsfgVariableOf(valueId, stream))
        return VariableLetter(*var);
    if (const DsfgValueCell* cell = DsfgCellOf(valueId, stream))
        return CellLetter(*cell);
    DsfgTraceLine(__LINE__, "C_DSfG_Global::getValueType", "KLTTP_VOID bei idx=%d stream=%d",
                  valueId, stream);
    return 0;
}

// Goes through getDescriptor, so a mean value answers with the name of its source variable. A name
// that does not fit fails without a trace line.
bool C_DSfG_Global::getPlaintext(int valueId, int stream, char* buffer, std::size_t size)
{
    if (const VarDescriptor* var = getDescriptor(valueId, stream))
        return VarNameToDsfgText(*var, buffer, size);
    DsfgTraceLine(__LINE__, "C_DSfG_Global::getPlaintext", "no plaintext bei idx=%d stream=%d",
                  valueId, stream);
    return false;
}

bool C_DSfG_Global::getUnit(int valueId, int stream, char* buffer, std::size_t size)
{
    if (const VarDescriptor* var = getDescriptor(valueId, stream))
        return VarUnitToDsfgText(*var, buffer, size);
    DsfgTraceLine(__LINE__, "C_DSfG_Global::getUnit", "no unit bei idx=%d stream=%d", valueId,
                  stream);
    return false;
}

// The 0 for an unknown value looks the same as a real 0; getValueType can tell the two apart.
float C_DSfG_Global::getFloat(int valueId, int stream)
{
    if (const VarDescriptor* var = DsfgVariableOf(valueId, stream))
        return VarGetFloatForDsfg(*var);
    if (const DsfgValueCell* cell = DsfgCellOf(valueId, stream))
        return cell->floatValue;
    DsfgTraceLine(__LINE__, "C_DSfG_Global::getFloat", "no float bei idx=%d stream=%d", valueId,
                  stream);
    return 0.0f;
}

// A float variable is truncated toward zero and saturated, so -3.7 gives -3. A cell's intValue is
// reinterpreted as signed.
std::int32_t C_DSfG_Global::getLong(int valueId, int stream)
{
    if (const VarDescriptor* var = DsfgVariableOf(valueId, stream))
        return VarGetLong(*var);
    if (const DsfgValueCell* cell = DsfgCellOf(valueId, stream))
        return static_cast<std::int32_t>(cell->intValue);
    DsfgTraceLine(__LINE__, "C_DSfG_Global::getLong", "no long bei idx=%d stream=%d", valueId,
                  stream);
    return 0;
}

// A negative 'l' variable comes back as its bit pattern, -1 as 4294967295, while a negative float
// variable saturates to 0.
std::uint32_t C_DSfG_Global::getULong(int valueId, int stream)
{
    if (const VarDescriptor* var = DsfgVariableOf(valueId, stream))
        return VarGetULong(*var);
    if (const DsfgValueCell* cell = DsfgCellOf(valueId, stream))
        return cell->intValue;
    DsfgTraceLine(__LINE__, "C_DSfG_Global::getULong", "no ulong bei idx=%d stream=%d", valueId,
                  stream);
    return 0;
}

// For a variable, false can mean closed access, an unsuitable type or a value out of range as well
// as an unknown id. Only the unknown id is traced here.
bool C_DSfG_Global::setFloat(int valueId, int stream, float value)
{
    if (const VarDescriptor* var = DsfgVariableOf(valueId, stream))
        return DsfgSetFromFloat(*var, value);
    if (DsfgValueCell* cell = DsfgCellOf(valueId, stream)) {
        cell->floatValue = value;
        return true;
    }
    DsfgTraceLine(__LINE__, "C_DSfG_Global::setFloat", "no float bei idx=%d stream=%d", valueId,
                  stream);
    return false;
}

bool C_DSfG_Global::setULong(int valueId, int stream, std::uint32_t value)
{
    if (const VarDescriptor* var = DsfgVariableOf(valueId, stream))
        return DsfgSetFromULong(*var, value);
    // Only the integer is stored; the cell's status byte has to be set separately through
    // setStatus.
    if (DsfgValueCell* cell = DsfgCellOf(valueId, stream)) {
        cell->intValue = value;
        return true;
    }
    DsfgTraceLine(__LINE__, "C_DSfG_Global::setULong", "no ulong bei idx=%d stream=%d", valueId,
                  stream);
    return false;
}

std::uint8_t C_DSfG_Global::getStatus(int valueId, int stream, std::uint32_t kindMask)
{
    if (DsfgVariableOf(valueId, stream)) {
        // Any one of the four bits is enough and is tested first, so kindMask 33 (32 + 1) is
        // answered here. The comparison below needs the exact value: 96 (64 + 32) gives 0.
        if ((kindMask & (1u | 2u | 4u | 16u)) != 0)
            return GetErrorSummary() == 1 ? 2 : 0;
        return kindMask == 32 || kindMask == 64 ? 5 : 0;
    }
    // A cell has a single status byte for all kinds, so kindMask plays no part.
    if (const DsfgValueCell* cell = DsfgCellOf(valueId, stream))
        return cell->status;
    DsfgTraceLine(__LINE__, "C_DSfG_Global::getStatus", "no status bei idx=%d stream=%d", valueId,
                  stream);
    return 1;
}

bool C_DSfG_Global::setStatus(int valueId, int stream, std::uint32_t, std::uint8_t status)
{
    if (DsfgVariableOf(valueId, stream)) {
        DsfgTraceLine(__LINE__, "C_DSfG_GC::setStatus",
                      "Status setzen bei gcwert nicht erlaubt valueId=%d", valueId);
        // Answered as success although nothing is stored, so the return value alone does not prove
        // that a status changed.
        return true;
    }
    if (DsfgValueCell* cell = DsfgCellOf(valueId, stream)) {
        cell->status = status;
        return true;
    }
    DsfgTraceLine(__LINE__, "C_DSfG_Global::setStatus", "no status bei idx=%d stream=%d", valueId,
                  stream);
    return false;
}

bool C_DSfG_Global::read(int valueId, int representation, int stream, char* buffer,
                         std::size_t size)
{
    // valueId goes along because TimeOfVariable needs it to find the row with the time scale.
    if (const VarDescriptor* var = DsfgVariableOf(valueId, stream))
        return ReadVariable(*var, valueId, representation, buffer, size);
    if (const DsfgValueCell* cell = DsfgCellOf(valueId, stream))
        return ReadCell(*cell, representation, buffer, size);
    DsfgTraceLine(__LINE__, "C_DSfG_Global::read", "no read bei idx=%d stream=%d", valueId, stream);
    return false;
}

// Does not open access itself: for a variable the caller needs a grant that is still running, or
// the setter refuses.
bool C_DSfG_Global::write(int valueId, int representation, int stream, const char* text)
{
    if (const VarDescriptor* var = DsfgVariableOf(valueId, stream))
        return WriteVariable(*var, representation, text);
    if (DsfgValueCell* cell = DsfgCellOf(valueId, stream))
        return WriteCell(*cell, representation, text);
    DsfgTraceLine(__LINE__, "C_DSfG_Global::write", "no write bei idx=%d stream=%d", valueId,
                  stream);
    return false;
}

void C_DSfG_Global::write(const char* code1, const char* code2, int valueId, int representation,
                          int stream, const char* text)
{
    // The id is resolved before the codes are checked, so an unknown id or a cell neither counts
    // as a code word try nor disturbs a running grant.
    const VarDescriptor* var = DsfgVariableOf(valueId, stream);
    if (var == nullptr) {
        DsfgTraceLine(__LINE__, "C_DSfG_Global::write", "no write mit code bei idx=%d stream=%d",
                      valueId, stream);
        return;
    }
    if (!CheckDsfgAccessCode(code1, code2))
        return;
    (void)WriteVariable(*var, representation, text);
    // Runs whether or not the write succeeded. There is one shared grant, so this also ends one
    // that was already open before the call.
    RevokeDsfgAccess();
}

void C_DSfG_Global::Set_DSfGEvent(int stream, std::int32_t event, std::int64_t localTime)
{
    if (stream < 0 || stream > 4) {
        DsfgTraceLine(__LINE__, "C_DSfG_Global::Set_DSfGEvent", "Stream vergessen");
        return;
    }
    for (int s = 0; s < DSFG_STREAM_COUNT; ++s) {
        // Stream 4 matches on each pass, stream 2 only when s is 2.
        if (stream == 4 || stream == s) {
            SetI32(STREAM_EVENTS[s], event);
            SetTime(STREAM_EVENT_TIMES[s], localTime);
        }
    }
}

int C_DSfG_Global::Get_WagoKontaktEingang(int stream, int input)
{
    if (input < 0 || input > 9)
        return 0;
    // The stream indexes WAGO_INPUTS below, so it must be checked before the read.
    if (stream < 0 || stream >= DSFG_STREAM_COUNT) {
        DsfgTraceLine(__LINE__, "C_DSfG_Global::Get_WagoKontaktEingang", "Stream vergessen");
        return 0;
    }
    // With the word 0x0500, bits 8 and 10 are set: input 2 reads bit 10 and gives 1, input 1 reads
    // bit 9 and gives 0.
    return (GetU16(WAGO_INPUTS[stream]) >> (input + 8)) & 1;
}

bool C_DSfG_Global::getLoginName(char* buffer, std::size_t size)
{
    return VarText(Desc(Var::DSfGLoginname), buffer, size, LOGIN_NAME_SIZE);
}

bool C_DSfG_Global::getManufacturer(char* buffer, std::size_t size)
{
    // The minimum of 1 only asks for room for the NUL; the length of the text decides in
    // VarToDsfgText.
    return VarText(Desc(Var::Manufacturer), buffer, size, 1);
}

bool C_DSfG_Global::getDeviceType(char* buffer, std::size_t size)
{
    return VarText(Desc(Var::DeviceType), buffer, size, 1);
}

bool C_DSfG_Global::getSoftwareVersion(char* buffer, std::size_t size)
{
    return VarText(Desc(Var::SoftwareVersion), buffer, size, 1);
}

bool C_DSfG_Global::getBusPassword(int bus, char* buffer, std::size_t size)
{
    const VarDescriptor* var = BusVariable(BUS_PASSWORDS, bus);
    // The size is tested before the password is fetched, and against the full 17 bytes even if the
    // stored one is shorter.
    if (var == nullptr || buffer == nullptr || size < BUS_TEXT_SIZE)
        return false;
    // The stored text: the value text of a secret is only its mask.
    const std::string password = GetText(*var);
    return !password.empty() && SecretToDsfgText(password, buffer, size);
}

bool C_DSfG_Global::getExtAddresses(int bus, char* buffer, std::size_t size)
{
    const VarDescriptor* var = BusVariable(BUS_EXT_ADDRESSES, bus);
    return var != nullptr && VarText(*var, buffer, size, BUS_TEXT_SIZE);
}

bool C_DSfG_Global::isFreezeAllowed(int bus)
{
    // The range test must come first because bus indexes the table; an unknown bus counts as not
    // allowed.
    return (bus == 0 || bus == 1) && GetU16(BUS_FREEZE[bus]) != 0;
}

bool C_DSfG_Global::isTimeSyncSource(int bus)
{
    return (bus == 0 || bus == 1) && GetU16(BUS_TIME_SYNC[bus]) != 0;
}

// The text arrives in DSfG characters; DsfgSetFromText converts it and refuses more than 20 of
// them.
bool C_DSfG_Global::setBusPassword(int bus, const char* dsfgText)
{
    const VarDescriptor* var = BusVariable(BUS_PASSWORDS, bus);
    return var != nullptr && writeWhileOpen(*var, dsfgText);
}

bool C_DSfG_Global::setLoginName(const char* dsfgText)
{
    return writeWhileOpen(Desc(Var::DSfGLoginname), dsfgText);
}

void C_DSfG_Global::setZentState(int bus, bool connected)
{
    // The state leaves 0 only for a known bus, so connected with bus 5 also writes 0. A disconnect
    // writes 0 whichever bus is given.
    std::uint16_t state = 0;
    if (connected && (bus == 0 || bus == 1))
        state = static_cast<std::uint16_t>(bus + 1);
    SetU16(Var::DSfGZentState, state);
}

// The fallback suits names and units only. Values must be fetched through DsfgVariableOf and
// DsfgCellOf, or a mean would be read from its source variable.
const VarDescriptor* C_DSfG_Global::getDescriptor(int valueId, int stream)
{
    if (const VarDescriptor* var = DsfgVariableOf(valueId, stream))
        return var;
    return DsfgMeanSourceOf(valueId, stream);
}

bool C_DSfG_Global::openOwnAccess()
{
    return OpenOwnDsfgAccess();
}

// A grant that was already open is left running, so its holder does not lose access through this
// write. Access opened here is revoked even if the write fails.
bool C_DSfG_Global::writeWhileOpen(const VarDescriptor& var, const char* dsfgText)
{
    // DsfgSetFromText checks access again, so a grant that runs out just after this test makes the
    // write fail.
    if (IsDsfgAccessOpen())
        return DsfgSetFromText(var, dsfgText);
    if (!openOwnAccess())
        return false;
    const bool written = DsfgSetFromText(var, dsfgText);
    RevokeDsfgAccess();
    return written;
}

// If the zone's offset grows by 3600 s within the span, a local difference of 86400 s becomes
// 82800 s.
std::int64_t ConvertLocalTimediffToUTCTimeDiff(std::int64_t d)
{
    return UtcShiftOfLocalShift(d);
}

void SyncClockFromDsfg(int bus, std::int64_t d, char sender)
{
    if (bus != 0 && bus != 1)
        return;
    // d is a local difference and has to be converted first, or a shift across a daylight saving
    // change would be wrong by the change in offset.
    SyncClockSeconds(bus + 1, ConvertLocalTimediffToUTCTimeDiff(d), sender);
}
