/*
 * Calls the registration function of each subsystem in one fixed sequence and passes on the hooks
 * that the application supplies. The sequence matters, because some registrations build on what
 * earlier ones attached.
 */
#include "app/SettingCallbacks.h"

#include "analysis/calc/CalculationCallbacks.h"
#include "app/CommandCallbacks.h"
#include "app/DsfgCallbacks.h"
#include "app/RemoteControlCallbacks.h"
#include "app/UiCallbacks.h"
#include "core/time/TimeCallbacks.h"
#include "core/vars/SettingValidators.h"
#include "core/vars/VarAccessCallbacks.h"
#include "fieldio/KvqbusWagoCallbacks.h"
#include "fieldio/PortSettings.h"
#include "fieldio/can/CanIoBoard.h"
#include "net/adapter/AdapterCallbacks.h"
#include "net/dhcp/DhcpServerCallbacks.h"
#include "net/web/WebServerCallbacks.h"
#include "results/UserArchiveCallbacks.h"
#include "results/print/CDataPrinter.h"

void RegisterSettingCallbacks(const SettingServices& services)
{
    RegisterCalculationCallbacks();
    RegisterPrinterCallbacks();
    RegisterTimeCallbacks();
    RegisterIoBoardCallbacks();
    RegisterPortSettingsCallbacks();
    RegisterKvqbusWagoCallbacks();
    // Has to come before the remote-control and DSfG registrations: they read the validator
    // already attached to a variable and register it again beside their change callback. Moved
    // behind them, they would not find it.
    RegisterSettingValidators();
    RegisterAnalyserLinkCallbacks(services.analyserLink);
    RegisterUserArchiveCallbacks();
    RegisterRunStateCallbacks(services.runState);
    // The function may be empty; the command then just goes back to 0.
    RegisterCommandCallbacks(services.calculateTestGas);
    RegisterAccessCallbacks();
    RegisterUiCallbacks();
    RegisterRemoteControlCallbacks();
    RegisterWebServerCallbacks();
    RegisterAdapterCallbacks();
    RegisterDsfgCallbacks();
    RegisterDhcpServerCallbacks();
}
