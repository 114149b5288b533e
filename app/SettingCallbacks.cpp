#include "app/SettingCallbacks.h"

#include "analysis/calc/CalculationCallbacks.h"
#include "analysis/control/RunStateCallbacks.h"
#include "analysis/link/AnalyserLinkCallbacks.h"
#include "app/CControllerApp.h"
#include "app/CommandCallbacks.h"
#include "app/UiCallbacks.h"
#include "core/time/TimeCallbacks.h"
#include "core/vars/IpAddressValidator.h"
#include "core/vars/VarAccessCallbacks.h"
#include "fieldio/KvqbusWagoCallbacks.h"
#include "fieldio/PortSettings.h"
#include "fieldio/can/CanIoBoard.h"
#include "results/UserArchiveCallbacks.h"
#include "results/print/CDataPrinter.h"

void RegisterSettingCallbacks(CControllerApp& app)
{
    RegisterCalculationCallbacks();
    RegisterPrinterCallbacks();
    RegisterTimeCallbacks();
    RegisterIoBoardCallbacks();
    RegisterPortSettingsCallbacks();
    RegisterKvqbusWagoCallbacks();
    RegisterIpAddressValidators();
    RegisterAnalyserLinkCallbacks({[&app](const std::string& address, std::uint32_t port) {
                                       app.SetAnalyzerAddress(address, port);
                                   },
                                   [&app] { return app.SendAnalyzerMethod(); }});
    RegisterUserArchiveCallbacks();
    RegisterRunStateCallbacks(
        {[&app] { app.ApplyValveOutputs(); }, [&app] { app.ComputeNextCalibrationTime(); }});
    RegisterCommandCallbacks([&app] { app.CalculateTestGas(); });
    RegisterAccessCallbacks();
    RegisterUiCallbacks();
}
