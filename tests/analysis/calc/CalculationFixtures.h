#pragma once

#include "analysis/calc/CalculationSettings.h"
#include "analysis/calc/DerivedSettings.h"
#include "results/AnalysisResult.h"

#include <cstdint>

// Settings with the derived values (TnK, PnBAR, PnPSI, FactorHs) set from their choices, as the
// change callbacks leave them.
inline CalculationSettings Derived(CalculationSettings s, std::uint16_t unitHs = 0)
{
    const BasePressure pn = BasePressureFor(s.PnSelect);
    s.PnBAR = pn.PnBAR;
    s.PnPSI = pn.PnPSI;
    s.TnK = ReferenceTemperatureFor(s.TnSelect).TnK;
    s.FactorHs = FactorHsFor(unitHs);
    return s;
}

inline CalculationSettings IsoSettings(std::uint16_t tnSelect = 0, std::uint16_t tbSelect = 4,
                                       std::uint16_t pnSelect = 0)
{
    CalculationSettings s;
    s.HoCalcMode = 0;
    s.TnSelect = tnSelect;
    s.TbSelect = tbSelect;
    s.PnSelect = pnSelect;
    return Derived(s);
}

inline CalculationSettings GpaSettings(std::uint16_t tnSelect = 2, std::uint16_t tbSelect = 2,
                                       std::uint16_t pnSelect = 1)
{
    CalculationSettings s = IsoSettings(tnSelect, tbSelect, pnSelect);
    s.HoCalcMode = 1;
    return s;
}

inline AnalysisResult CompositionRecord(const ComponentFloats& conc, std::uint32_t stream = 0)
{
    AnalysisResult r;
    r.stream = stream;
    r.conc = conc;
    return r;
}

inline AnalysisResult PureMethane(std::uint32_t stream = 0)
{
    ComponentFloats conc{};
    conc[COMP_METHANE] = 100.0f;
    return CompositionRecord(conc, stream);
}
