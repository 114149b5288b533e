/*
 * Runs the platform's calibration and then flushes the registry whatever the calibration returned;
 * the flush alone decides whether a log line and a status code follow.
 */
#include "ui/pages/TouchCalibration.h"

#include "core/log/DiagnosticLog.h"
#include "core/status/StatusCodes.h"
#include "core/status/StatusNames.h"
#include "platform/HostHooks.h"
#include "platform/files/Registry.h"

void CalibrateTouchScreen()
{
    static const int gcChannel = LogChannel("Gc");
    (void)HostHooks::TouchCalibrate();
    if (!Registry::Instance().Flush()) {
        LogPrintf(gcChannel, "save the touch calibration: %s",
                  Registry::Instance().LastError().c_str());
        SetStatus(Status::DisplayCalibrationSave, true, -1);
    }
}
