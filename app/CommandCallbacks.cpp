#include "app/CommandCallbacks.h"

#include "core/log/DiagnosticLog.h"
#include "core/status/StatusCodes.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarFiles.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "fieldio/can/CanIoBoard.h"
#include "results/ArchiveSet.h"
#include "results/CEventLog.h"
#include "results/StoreJournal.h"

#include <utility>

namespace {

constexpr std::uint16_t GC_MODE_STOP = 1;
constexpr std::uint16_t ALL_DIGITAL_OUTPUTS = 0x0FFF;
constexpr int CURRENT_OUTPUTS = 4;

std::function<void()> g_calculateTestGas;

int GcChannel()
{
    static const int channel = LogChannel("Gc");
    return channel;
}

// True once when the command is 1; it is then set back to 0.
bool TakeCommand(VarU16Id command)
{
    if (GetU16(command) != 1)
        return false;
    SetU16(command, 0);
    return true;
}

// A class-E command: the action when it is 1, then the command back to 0 and the E values saved
// (a failed save raises status code 1 and logs its file). A failed action is logged; the command
// still goes back to 0, so that it can be given again.
void RunStoredCommand(VarU16Id command, bool (*action)(), const char* what)
{
    if (GetU16(command) != 1)
        return;
    if (!action())
        LogPrintf(GcChannel(), "%s: not every file could be cleared", what);
    SetU16(command, 0);
    (void)SaveEVars();
}

bool ClearEventLog()
{
    return TheEventLog().Clear();
}

void OnDeleteEventLog()
{
    RunStoredCommand(Var::DeleteEventLog, &ClearEventLog, "delete event log");
}

void OnDeleteAllArchives()
{
    RunStoredCommand(Var::DeleteAllArchives, &ClearAllArchives, "delete all archives");
}

void OnDeleteAnaArchives()
{
    RunStoredCommand(Var::DeleteAnaArchives, &ClearAnalysisArchives, "delete analysis archives");
}

void OnDeleteDayArchives()
{
    RunStoredCommand(Var::DeleteDayArchives, &ClearDayArchives, "delete day archives");
}

void OnDeleteMonArchives()
{
    RunStoredCommand(Var::DeleteMonArchives, &ClearMonthArchives, "delete month archives");
}

void OnAlarmQuit()
{
    if (TakeCommand(Var::AlarmQuit))
        ClearAllStatuses();
}

void OnCalcSim()
{
    if (GetU16(Var::CalcSim) != 1)
        return;
    if (g_calculateTestGas)
        g_calculateTestGas();
    SetU16(Var::CalcSim, 0);
}

void OnLogParameter()
{
    // Acknowledging the code is the operator's: it stays when logging is switched on again.
    if (GetU16(Var::LogParameter) == 0)
        SetStatus(Status::TestMode, true, -1);
}

bool OutputTestAllowed()
{
    return GetU16(Var::GCMode) == GC_MODE_STOP;
}

bool OutputTestOn()
{
    return OutputTestAllowed() && GetU16(Var::TestDOMode) == 1;
}

void ApplyTestOutputs()
{
    (void)CanIoSetDigitalOutputs(ALL_DIGITAL_OUTPUTS, 0, true);
    const auto bits = static_cast<std::uint16_t>(GetU16(Var::TestDO) & ALL_DIGITAL_OUTPUTS);
    if (bits != 0)
        (void)CanIoSetDigitalOutputs(bits, 1, true);
}

void ApplyTestAlarmContact()
{
    (void)CanIoSetAlarmContact(true, true);
    (void)CanIoSetAlarmContact(GetU16(Var::TestAlarmk) == 1, true);
}

void ApplyTestWarningContact()
{
    (void)CanIoSetWarningContact(true, true);
    (void)CanIoSetWarningContact(GetU16(Var::TestWarnk) == 1, true);
}

void OnTestDOMode()
{
    if (!OutputTestAllowed())
        return;
    if (GetU16(Var::TestDOMode) == 1) {
        SetStatus(Status::TestModeDigitalOutputs, true, -1);
        SetStatus(Status::TestMode, true, -1);
        ApplyTestOutputs();
        ApplyTestAlarmContact();
        ApplyTestWarningContact();
        return;
    }
    SetStatus(Status::TestModeDigitalOutputs, false, -1);
    (void)CanIoSetDigitalOutputs(ALL_DIGITAL_OUTPUTS, 0, false);
    // The contacts go back to what the status codes say, so that the end of a test never hides
    // an alarm that is active.
    ApplyStatusOutputs();
}

void OnTestDO()
{
    if (OutputTestOn())
        ApplyTestOutputs();
}

void OnTestAlarmk()
{
    if (OutputTestOn())
        ApplyTestAlarmContact();
}

void OnTestWarnk()
{
    if (OutputTestOn())
        ApplyTestWarningContact();
}

template <int K> void OnIOutSelect()
{
    const std::uint16_t number = GetU16(VarFamily::IOutSelect[K]);
    if (number == 0 || FindVarByNumber(number) != nullptr)
        return;
    SetU16(VarFamily::IOutSelect[K], 0);
    (void)SaveBVars();
}

template <std::size_t... K> void RegisterOutputSelections(std::index_sequence<K...>)
{
    (RegisterVarCallbacks(VarFamily::IOutSelect[K], &OnIOutSelect<static_cast<int>(K)>, nullptr),
     ...);
}

} // namespace

void RegisterCommandCallbacks(std::function<void()> calculateTestGas)
{
    g_calculateTestGas = std::move(calculateTestGas);
    RegisterVarCallbacks(Var::DeleteEventLog, &OnDeleteEventLog, nullptr);
    RegisterVarCallbacks(Var::DeleteAllArchives, &OnDeleteAllArchives, nullptr);
    RegisterVarCallbacks(Var::DeleteAnaArchives, &OnDeleteAnaArchives, nullptr);
    RegisterVarCallbacks(Var::DeleteDayArchives, &OnDeleteDayArchives, nullptr);
    RegisterVarCallbacks(Var::DeleteMonArchives, &OnDeleteMonArchives, nullptr);
    RegisterVarCallbacks(Var::AlarmQuit, &OnAlarmQuit, nullptr);
    RegisterVarCallbacks(Var::CalcSim, &OnCalcSim, nullptr);
    RegisterVarCallbacks(Var::LogParameter, &OnLogParameter, nullptr);
    // The output test applies what the settings hold at each write: also after the mode went to
    // STOP, without another value first.
    RegisterVarCommand(Var::TestDOMode, &OnTestDOMode, nullptr);
    RegisterVarCommand(Var::TestDO, &OnTestDO, nullptr);
    RegisterVarCommand(Var::TestAlarmk, &OnTestAlarmk, nullptr);
    RegisterVarCommand(Var::TestWarnk, &OnTestWarnk, nullptr);
    RegisterOutputSelections(std::make_index_sequence<CURRENT_OUTPUTS>());
}
