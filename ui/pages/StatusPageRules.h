#pragma once

#include <cstdint>
#include <string>

struct VarDescriptor;

// The display rules of the analyser status page, without Qt.

// The picture beside a gas pressure.
enum class GasPicture {
    Off,     // supervision off: blue cross
    Error,   // red cross
    Warning, // yellow warning sign
    Ok,      // green tick
};

// The sample gas: supervision mode 0 is off whatever the codes say; an active error wins over an
// active warning.
GasPicture SampleGasPicture(std::uint16_t mode, bool errorActive, bool warningActive);
// A carrier gas has no warning.
GasPicture CarrierGasPicture(std::uint16_t mode, bool errorActive);

// The colours of a field of one channel (its set, actual and state fields).
enum class FieldColour {
    Disabled, // grey text on the page
    Green,    // column state OK or off
    Yellow,   // column state wait, and every value field of an enabled channel
    Page,     // a column state of another value
};
FieldColour ChannelFieldColour(bool channelEnabled, bool stateField, std::uint16_t state);

// The analyser does not answer (its timeout error 50 or warning 201 is active): the page shows
// "OFFLINE" and zero actual values.
bool AnalyserOffline();

// The text of a field: numbers with two decimals whatever their own format, so that a value and
// the offline "0.00" take the same width; choices as their variable formats them.
std::string StatusFieldText(const VarDescriptor& var);
