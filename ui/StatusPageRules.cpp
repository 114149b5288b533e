#include "ui/StatusPageRules.h"

#include "core/status/StatusCodes.h"
#include "core/status/StatusNames.h"

GasPicture SampleGasPicture(std::uint16_t mode, bool errorActive, bool warningActive)
{
    if (mode == 0)
        return GasPicture::Off;
    if (errorActive)
        return GasPicture::Error;
    return warningActive ? GasPicture::Warning : GasPicture::Ok;
}

GasPicture CarrierGasPicture(std::uint16_t mode, bool errorActive)
{
    return SampleGasPicture(mode, errorActive, false);
}

FieldColour ChannelFieldColour(bool channelEnabled, bool stateField, std::uint16_t state)
{
    if (!channelEnabled)
        return FieldColour::Disabled;
    if (!stateField)
        return FieldColour::Yellow;
    switch (state) {
    case 0: // OK
    case 2: // off
        return FieldColour::Green;
    case 1: // wait
        return FieldColour::Yellow;
    default:
        return FieldColour::Page;
    }
}

bool AnalyserOffline()
{
    // Active only: a gone code no longer counts.
    return GetStatusState(Status::AnalyzerTimeoutWarning) == static_cast<int>(STATUS_ACTIVE) ||
           GetStatusState(Status::AnalyzerTimeout) == static_cast<int>(STATUS_ACTIVE);
}
