/*
 * Turns status codes, supervision modes and variables into the pictures, colours and texts of the
 * status page. The functions keep no state between calls. Both gas functions share one chain of
 * precedence, and AnalyserOffline looks up status codes itself, while the others judge what they
 * are passed.
 */
#include "ui/pages/StatusPageRules.h"

#include "core/status/StatusCodes.h"
#include "core/status/StatusNames.h"
#include "core/vars/VarDescriptor.h"

#include <cstdio>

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
    // Reached only by the state field of an enabled channel; value fields have left with Yellow
    // before their state is looked at.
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

std::string StatusFieldText(const VarDescriptor& var)
{
    if (var.typeLetter != 'f' && var.typeLetter != 'd')
        return var.FormatValue();
    char text[352]; // room for the largest double with two decimals
    // n excludes the terminator, so 352 or more means a cut text; that and a negative error give
    // an empty string.
    const int n = std::snprintf(text, sizeof text, "%.2f", var.GetDouble());
    return n > 0 && static_cast<std::size_t>(n) < sizeof text
               ? std::string(text, static_cast<std::size_t>(n))
               : std::string();
}
