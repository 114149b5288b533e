/*
 * Ties three analyser settings to actions: a new address is passed to the link, and two command
 * values start a method transfer. The command handlers act on the value 1 alone, do their work,
 * then write 0 back and save. The application's actions are reached through the hooks kept here.
 */
#include "analysis/link/AnalyserLinkCallbacks.h"

#include "analysis/link/AnalyserModbusPort.h"
#include "core/log/DiagnosticLog.h"
#include "core/status/StatusCodes.h"
#include "core/vars/IpAddressValidator.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarFiles.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"

namespace {

// Set once at start-up, before the callbacks can run.
AnalyserLinkHooks g_hooks;

void SaveOrLog(bool saved, const char* what)
{
    if (!saved)
        LogPrintf(LogChannel("Gc"), "save the %s values after a method command failed", what);
}

void OnCpIPAddress()
{
    if (g_hooks.setAddress)
        g_hooks.setAddress(GetText(Var::CpIPAddress), AnalyserModbusPort());
}

void OnMessMethDownload()
{
    if (GetU16(Var::MessMethDownload) != 1)
        return;
    // With no sendMethod hook the short circuit gives false, so the command is reported as failed.
    const bool ok = g_hooks.sendMethod && g_hooks.sendMethod();
    // Both codes are set from the same result with opposite values, so an outcome replaces that of
    // an earlier download.
    SetStatus(Status::SetMethodOk, ok, -1);
    SetStatus(Status::SetMethodFailed, !ok, -1);
    SetU16(Var::MessMethDownload, 0);
    SaveOrLog(SaveEVars(), "E");
}

void OnMessMethUpload()
{
    if (GetU16(Var::MessMethUpload) != 1)
        return;
    SetI32(Var::MessMethCpSerNo, GetI32(Var::CpSerialNumber));
    SetF32(Var::MessHSATemp, GetF32(Var::SetColumnTemp_0));
    SetF32(Var::Mess5CBTemp, GetF32(Var::SetColumnTemp_1));
    SetF32(Var::MessMSTemp, GetF32(Var::SetColumnTemp_2));
    SetF32(Var::MessHSAPress, GetF32(Var::SetColumnPressure_0));
    SetF32(Var::Mess5CBPress, GetF32(Var::SetColumnPressure_1));
    SetF32(Var::MessMSPress, GetF32(Var::SetColumnPressure_2));
    // The method is saved before the command returns to 0. A failed save is logged and the command
    // is still cleared.
    SaveOrLog(SavePVars(), "P");
    SetU16(Var::MessMethUpload, 0);
    SaveOrLog(SaveEVars(), "E");
}

} // namespace

void RegisterAnalyserLinkCallbacks(AnalyserLinkHooks hooks)
{
    // Stored before registering, so a callback finds the hooks in place.
    g_hooks = std::move(hooks);
    // One registration sets both callbacks: the address keeps its validator.
    RegisterVarCallbacks(Var::CpIPAddress, &OnCpIPAddress, &ValidateIPv4Setting);
    RegisterVarCallbacks(Var::MessMethDownload, &OnMessMethDownload, nullptr);
    RegisterVarCallbacks(Var::MessMethUpload, &OnMessMethUpload, nullptr);
}
