/*
 * Turns the stored method's variables into named register writes and tells whether that method
 * belongs to the connected analyser.
 */
#include "analysis/link/MethodDownload.h"

#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"

#include <cmath>

bool StoredMethodFitsAnalyser()
{
    std::int32_t method = GetI32(Var::MessMethCpSerNo);
    return method != 0 && method == GetI32(Var::CpSerialNumber);
}

std::array<MethodWrite, 9> StoredMethodWrites()
{
    // Widened to double before scaling, so that the product is not rounded to single precision
    // first. A stored 2.1 is really 2.0999999, gives 209999.99 and is rounded to 210000.
    auto pressure = [](VarF32Id id) {
        return std::round(static_cast<double>(GetF32(id)) * PRESSURE_REGISTER_SCALE);
    };
    return {{
        {"SetTCDPowerColumn1", true, 1},
        {"SetTCDPowerColumn2", true, 1},
        {"SetTCDPowerColumn3", true, 1},
        {"SetColumn1Temp", false, GetF32(Var::MessHSATemp)},
        {"SetColumn2Temp", false, GetF32(Var::Mess5CBTemp)},
        {"SetColumn3Temp", false, GetF32(Var::MessMSTemp)},
        {"SetColumn1Pressure", false, pressure(Var::MessHSAPress)},
        {"SetColumn2Pressure", false, pressure(Var::Mess5CBPress)},
        {"SetColumn3Pressure", false, pressure(Var::MessMSPress)},
    }};
}
