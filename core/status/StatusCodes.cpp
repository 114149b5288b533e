/*
 * Keeps the state of each status code and passes its changes on to the event log, the DSfG bus,
 * the error-table variables and the I/O board. SetStatus and SetStatusDebounced build the log line
 * first, then take the status lock and go through SetStatusHeld, which ends by recomputing the
 * class summaries. Helpers ending in Held expect the caller to hold that lock. A code goes from
 * none to active and from active to gone; ClearAllStatuses puts both back to none. Which streams
 * were reported to the bus is tracked apart from the state, in bits of their own.
 */
#include "core/status/StatusCodes.h"

#include "core/links/DsfgLink.h"
#include "core/links/ServiceLinks.h"
#include "core/status/IoBoardState.h"
#include "core/text/LangText.h"
#include "core/time/TimeConversion.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/Clock.h"

#include <array>
#include <atomic>
#include <cstdio>

namespace {

constexpr int TEXT_ALL_ERRORS_DELETED = 824;
constexpr int TEXT_ALARM = 890;
constexpr int TEXT_HINT = 928;
constexpr int TEXT_SET = 947;
constexpr int TEXT_QUIT = 1027;
constexpr int TEXT_UNDEFINED_ERROR = 1128;
constexpr int TEXT_WARNING = 1143;

constexpr int ERROR_TAB_WORDS = 21;
constexpr std::uint16_t ALL_STREAMS = 0x000F;

// Everything below is guarded by the status lock.
std::array<StatusState, STATUS_CODE_COUNT> g_states{};
// Calls in a row with a true condition, per code; SetStatusHeld sets it back to 0.
std::array<std::int32_t, STATUS_CODE_COUNT> g_debounce{};
// False until the first summary pass, which then sends the outputs even when the variables already
// match.
bool g_outputsSent = false;

using StatusLock = std::scoped_lock<std::recursive_mutex>;

bool InRange(int code)
{
    return code >= 0 && code < STATUS_CODE_COUNT;
}

bool IsStream(int stream)
{
    return stream >= 0 && stream <= 3;
}

// Stream 2 gives 0x0004; a value outside 0 to 3, such as -1, means no particular stream and gives
// all four bits, 0x000F.
std::uint16_t StreamBits(int stream)
{
    return IsStream(stream) ? static_cast<std::uint16_t>(1u << stream) : ALL_STREAMS;
}

VarU16Id ErrorTabWord(int word)
{
    static constexpr VarU16Id WORDS[ERROR_TAB_WORDS] = {
        Var::ErrorTab_0,  Var::ErrorTab_1,  Var::ErrorTab_2,  Var::ErrorTab_3,  Var::ErrorTab_4,
        Var::ErrorTab_5,  Var::ErrorTab_6,  Var::ErrorTab_7,  Var::ErrorTab_8,  Var::ErrorTab_9,
        Var::ErrorTab_10, Var::ErrorTab_11, Var::ErrorTab_12, Var::ErrorTab_13, Var::ErrorTab_14,
        Var::ErrorTab_15, Var::ErrorTab_16, Var::ErrorTab_17, Var::ErrorTab_18, Var::ErrorTab_19,
        Var::ErrorTab_20,
    };
    return WORDS[word];
}

// Code 37 is bit 5 (0x0020) of word 2; the 21 words hold codes 0 to 335. Reading and writing back
// are two steps, so the caller must hold the status lock, or a neighbouring code's change could be
// lost.
void SetErrorTabBit(int code, bool on)
{
    VarU16Id word = ErrorTabWord(code / 16);
    auto bit = static_cast<std::uint16_t>(1u << (code % 16));
    std::uint16_t value = GetU16(word);
    SetU16(word,
           on ? static_cast<std::uint16_t>(value | bit) : static_cast<std::uint16_t>(value & ~bit));
}

// The class word of the event-log line follows the number's group, not the table's letter.
int ClassWordText(int code)
{
    if ((code >= 150 && code <= 219) || (code >= 300 && code <= 335))
        return TEXT_WARNING;
    if (code >= 220 && code <= 299)
        return TEXT_HINT;
    return TEXT_ALARM;
}

// The event-log line of a change; may take CDataLock, so it is built before the status lock.
std::string EventLine(int code, int changeText)
{
    std::string text = GetStatusText(code);
    const char* classWord = GetLangText(static_cast<std::uint32_t>(ClassWordText(code)));
    const char* change = GetLangText(static_cast<std::uint32_t>(changeText));
    std::string line;
    line.reserve(text.size() + 32);
    line.append(classWord).append(" \"").append(text).append("\" ").append(change);
    return line;
}

void WriteEventLine(const std::string& line)
{
    if (StatusEventLogWriter writer = Links().statusEventLog)
        (void)writer(line);
}

// Mode of an indicator for a summary: 0 "OFF" off, 1 "ON" on, 2 "QUIT" blinking.
int IndicatorMode(std::uint16_t summary)
{
    return summary == 1 ? 2 : summary == 2 ? 1 : 0;
}

void RaiseRu6100StatusBits(std::uint16_t bits)
{
    // Its other bits belong to other modules, which may write them at the same time.
    std::atomic_ref<std::uint16_t> word(
        *static_cast<std::uint16_t*>(Desc(Var::RU6100Status).Value()));
    std::uint16_t old = word.load(std::memory_order_relaxed);
    // A failed exchange reloads old, so the three class bits (mask 0x0E00) are merged again into
    // what another module just wrote. Active E and H codes with no active W give 0x0A00.
    while (!word.compare_exchange_weak(old, static_cast<std::uint16_t>((old & 0xF1FF) | bits),
                                       std::memory_order_relaxed)) {
    }
}

// Recomputes from all codes rather than from the one that changed, because a class stays active as
// long as any of its codes is. A class gets 1 with an active code, 2 with only gone ones and 0
// with neither.
void UpdateStatusSummaries()
{
    std::uint16_t summary[3] = {0, 0, 0}; // E, W, H
    std::uint16_t bits = 0;
    for (int code = 0; code < STATUS_CODE_COUNT; ++code) {
        int which = -1;
        switch (STATUS_DEFS[code].classLetter) {
        case 'E':
            which = 0;
            break;
        case 'W':
            which = 1;
            break;
        case 'H':
            which = 2;
            break;
        default:
            continue;
        }
        static constexpr std::uint16_t CLASS_BITS[3] = {0x0800, 0x0400, 0x0200};
        if (g_states[code].state == STATUS_ACTIVE) {
            summary[which] = 1;
            bits |= CLASS_BITS[which];
        } else if (g_states[code].state == STATUS_GONE && summary[which] == 0) {
            summary[which] = 2;
        }
    }
    RaiseRu6100StatusBits(bits);
    IoBoardIndicators& io = TheIoBoardIndicators();
    // The board hears only of changes; g_outputsSent forces the first pass through, when the
    // variable may already equal the summary.
    if (summary[0] != GetU16(Var::ErrorStatus) || !g_outputsSent) {
        SetU16(Var::ErrorStatus, summary[0]);
        io.CanIoSetIndicator(3, IndicatorMode(summary[0]));
        io.CanIoSetAlarmContact(summary[0] == 1, false);
    }
    if (summary[1] != GetU16(Var::WarnStatus) || !g_outputsSent) {
        SetU16(Var::WarnStatus, summary[1]);
        io.CanIoSetIndicator(2, IndicatorMode(summary[1]));
        io.CanIoSetWarningContact(summary[1] == 1, false);
    }
    // Hints drive no indicator or contact.
    SetU16(Var::HinStatus, summary[2]);
    g_outputsSent = true;
}

int IsFlagSetHeld(int code, int stream)
{
    std::uint16_t reported = g_states[code].reported;
    return IsStream(stream) ? (reported >> stream) & 1 : (reported & ALL_STREAMS) != 0;
}

// Sends only a change against the reported bits, so the caller must update those after this call,
// not before. Codes with kind '-' or without a class never reach the bus.
void ReportToDsfg(int code, bool on, int stream, std::int64_t localTime)
{
    HeldDsfgStack dsfg;
    if (!dsfg)
        return;
    bool reported = IsFlagSetHeld(code, stream) != 0;
    if (on == reported)
        return;
    const StatusDef& def = STATUS_DEFS[code];
    int flag = on ? 1 : 0;
    if (def.dsfgKind == '-' || def.classLetter == 0)
        return;
    if (!IsStream(stream)) {
        // Without a stream every kind goes out as an alarm, for each of the four streams.
        for (int s = 0; s < 4; ++s)
            (void)dsfg->sendAlarmEvent(localTime, s, flag, def.eventNumber);
        return;
    }
    switch (def.dsfgKind) {
    case 'R':
    case 'S':
        (void)dsfg->sendAlarmEvent(localTime, stream, flag, def.eventNumber);
        break;
    case 'W':
        (void)dsfg->sendWarningEvent(localTime, stream, flag, def.eventNumber);
        break;
    case 'H':
        (void)dsfg->sendNoteEvent(localTime, stream, flag, def.eventNumber);
        break;
    default:
        break;
    }
}

// The event-log line of a change, built before the status lock.
std::string PrepareLine(int code, bool on)
{
    return EventLine(code, on ? TEXT_SET : TEXT_QUIT);
}

// Applies one change; the caller holds the status lock and has checked the code. The line is
// written only if the state really changes, so repeated calls log nothing new.
void SetStatusHeld(int code, bool on, int stream, const std::string& line)
{
    // Now is read under the status lock, so that activation times and the times reported to the
    // bus follow the order of the changes. The bus gets the zone's wall clock of this second:
    // DiffToUTC follows a change of daylight time only at the next tick.
    std::int64_t utcNow = GetClock().UtcSeconds();
    std::int64_t localNow = LocalSecondsFromUtc(utcNow);
    StatusState& st = g_states[code];
    g_debounce[code] = 0;
    if (on) {
        if (st.state != STATUS_ACTIVE) {
            st.time = (code == Status::RebootBios || code == Status::Reboot)
                          ? RebootActivationTime(utcNow)
                          : utcNow;
            WriteEventLine(line);
        }
        ReportToDsfg(code, true, stream, localNow);
        st.state = STATUS_ACTIVE;
        st.reported |= StreamBits(stream);
        SetErrorTabBit(code, true);
    } else {
        if (st.state == STATUS_ACTIVE) {
            st.state = STATUS_GONE;
            SetErrorTabBit(code, false);
            WriteEventLine(line);
        }
        // Outside the state test, since the streams share one state. With streams 0 and 1 reported
        // (0x0003), clearing 0 makes the code gone and leaves 0x0002; clearing 1 later still sends
        // its end to the bus.
        if (st.reported & ALL_STREAMS) {
            ReportToDsfg(code, false, stream, localNow);
            st.reported &= static_cast<std::uint16_t>(~StreamBits(stream));
        }
    }
    UpdateStatusSummaries();
}

} // namespace

// Recursive, so a thread that holds it can call the functions here that lock it again. Built on
// first use, so it is ready even during static initialisation.
std::recursive_mutex& StatusLockMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

void SetStatus(int code, bool on, int stream)
{
    if (!InRange(code))
        return;
    std::string line = PrepareLine(code, on);
    StatusLock lock(StatusLockMutex());
    SetStatusHeld(code, on, stream, line);
}

// Sets the code after count calls in a row with a true condition, but clears it at the first false
// one. With count 3, the calls true, true, false, true, true set nothing, as the false one puts
// the counter back to 0. A count of 1 or less sets at once.
void SetStatusDebounced(int code, bool condition, int count, int stream)
{
    if (!InRange(code))
        return;
    std::string line = PrepareLine(code, condition);
    StatusLock lock(StatusLockMutex());
    if (!condition) {
        SetStatusHeld(code, false, stream, line);
        return;
    }
    if (++g_debounce[code] >= count) {
        g_debounce[code] = count;
        SetStatusHeld(code, true, stream, line);
    }
}

void ClearAllStatuses()
{
    std::string line = GetLangText(TEXT_ALL_ERRORS_DELETED);
    StatusLock lock(StatusLockMutex());
    bool measGas = false;
    for (int code = 0; code < STATUS_CODE_COUNT; ++code) {
        if (g_states[code].state == STATUS_ACTIVE || g_states[code].state == STATUS_GONE) {
            // The reported bits stay, so a later clear of the code still sends its end to the bus.
            // A code set again starts as new, with a new time and event line.
            g_states[code].state = STATUS_NONE;
            if (code == Status::SampleGasPressure || code == Status::SampleGasPressureWarning)
                measGas = true;
        }
    }
    // Zeroed only when one of the two sample-gas codes was active or gone.
    if (measGas) {
        for (VarU16Id id : {Var::MeasGasError_0, Var::MeasGasError_1, Var::MeasGasError_2,
                            Var::MeasGasError_3, Var::MeasGasError_4, Var::MeasGasError_5})
            SetU16(id, 0);
    }
    WriteEventLine(line);
    for (int word = 0; word < ERROR_TAB_WORDS; ++word)
        SetU16(ErrorTabWord(word), 0);
    UpdateStatusSummaries();
}

// Sends the summaries held in the variables again, changed or not, and does not recompute them.
void ApplyStatusOutputs()
{
    StatusLock lock(StatusLockMutex());
    IoBoardIndicators& io = TheIoBoardIndicators();
    std::uint16_t error = GetU16(Var::ErrorStatus);
    std::uint16_t warn = GetU16(Var::WarnStatus);
    io.CanIoSetIndicator(3, IndicatorMode(error));
    io.CanIoSetAlarmContact(error == 1, false);
    io.CanIoSetIndicator(2, IndicatorMode(warn));
    io.CanIoSetWarningContact(warn == 1, false);
}

int GetStatusState(int code)
{
    if (!InRange(code))
        return 0;
    StatusLock lock(StatusLockMutex());
    return static_cast<int>(g_states[code].state);
}

bool IsStatusActive(int code)
{
    return GetStatusState(code) == static_cast<int>(STATUS_ACTIVE);
}

std::int64_t GetStatusTime(int code)
{
    if (!IsStatusDefined(code))
        return 0;
    StatusLock lock(StatusLockMutex());
    return g_states[code].time;
}

char GetStatusClass(int code)
{
    return IsStatusDefined(code) ? static_cast<char>(STATUS_DEFS[code].classLetter) : '?';
}

bool IsStatusDefined(int code)
{
    return InRange(code) && STATUS_DEFS[code].classLetter != 0;
}

std::uint32_t GetStatusEventNumber(int code)
{
    return InRange(code) ? STATUS_DEFS[code].eventNumber : 0;
}

int FindStatusByEventNumber(std::uint32_t eventNumber)
{
    if (eventNumber < 1)
        return -1;
    for (int code = 0; code < STATUS_CODE_COUNT; ++code) {
        if (STATUS_DEFS[code].eventNumber == eventNumber)
            return code;
    }
    return -1;
}

std::string GetStatusText(int code)
{
    if (!IsStatusDefined(code))
        return GetLangText(TEXT_UNDEFINED_ERROR);
    unsigned column = GetU16(Var::Language);
    // A language outside 0 to 2 uses column 1.
    if (column > 2)
        column = 1;
    const char* text = STATUS_DEFS[code].texts[column];
    // A text starting with '#' names a variable: its formatted value becomes the text, or the bare
    // name when no such variable is found.
    if (text[0] != '#')
        return text;
    // The variables named by "#" texts, looked up once: descriptors never change.
    static const auto named = [] {
        std::array<std::array<const VarDescriptor*, 3>, STATUS_CODE_COUNT> vars{};
        for (int c = 0; c < STATUS_CODE_COUNT; ++c) {
            for (int col = 0; col < 3; ++col) {
                const char* t = STATUS_DEFS[c].texts[col];
                if (t && t[0] == '#')
                    vars[c][col] = FindVarByName(t + 1);
            }
        }
        return vars;
    }();
    const VarDescriptor* var = named[code][column];
    return var ? var->FormatValue() : std::string(text + 1);
}

int IsStatusFlagSet(int code, int stream)
{
    if (!InRange(code))
        return -1;
    StatusLock lock(StatusLockMutex());
    return IsFlagSetHeld(code, stream);
}

// Works from the states themselves, not from the variable: an active E code decides at once with
// 1, while a gone one only notes 2, because an active one may follow.
int GetErrorSummary()
{
    StatusLock lock(StatusLockMutex());
    int summary = 0;
    for (int code = 0; code < STATUS_CODE_COUNT; ++code) {
        if (STATUS_DEFS[code].classLetter != 'E')
            continue;
        if (g_states[code].state == STATUS_ACTIVE)
            return 1;
        if (g_states[code].state == STATUS_GONE)
            summary = 2;
    }
    return summary;
}

bool IsAnyStatusActive(std::uint32_t mask)
{
    StatusLock lock(StatusLockMutex());
    for (int code = 0; code < STATUS_CODE_COUNT; ++code) {
        if (g_states[code].state == STATUS_ACTIVE && (STATUS_DEFS[code].flags & mask) != 0)
            return true;
    }
    return false;
}

// Forgets states and counters but leaves the variables as they are; the next summary pass sends
// the outputs whatever those hold.
void ResetStatusTables()
{
    StatusLock lock(StatusLockMutex());
    g_states.fill(StatusState{});
    g_debounce.fill(0);
    g_outputsSent = false;
}
