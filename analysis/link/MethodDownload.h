#pragma once

#include <array>
#include <cstdint>

// One register write of the method download: by name in the register map, as an integer or a
// real value.
struct MethodWrite {
    const char* name;
    bool integer;
    double value;
};

// The register value of a column pressure per unit of the published value: the channel groups
// publish register / 100000, so the download writes value x 100000, rounded to a whole register
// unit (a pascal), and a method taken over from the analyser goes back unchanged: the published
// single-precision value alone cannot carry the register's last bit back, but it holds a column
// pressure (below about 30 bar) to well within half a pascal.
inline constexpr double PRESSURE_REGISTER_SCALE = 100000.0;

// Whether the stored method belongs to the connected analyser: MessMethCpSerNo is set (not 0)
// and equals CpSerialNumber. A method of no analyser is never sent, even to an analyser whose
// serial number reads 0 too.
bool StoredMethodFitsAnalyser();

// The nine writes of the stored method, in the order they are sent: SetTCDPowerColumn1..3 with 1,
// SetColumn1..3Temp from MessHSATemp, Mess5CBTemp, MessMSTemp, SetColumn1..3Pressure from
// MessHSAPress, Mess5CBPress, MessMSPress x PRESSURE_REGISTER_SCALE, rounded.
std::array<MethodWrite, 9> StoredMethodWrites();
