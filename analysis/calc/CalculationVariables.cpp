/*
 * Copies the calculation's inputs out of the variables and its kept values back into them. Both
 * load functions fill a local struct under CDataLock and return it, so a calculation works on a
 * private copy and holds no data lock while it computes. StoreCalculationValues goes the other way
 * and then saves the block to storage. The settings and the values are loaded under two separate
 * locks, so a variable may change between the two calls.
 */
#include "analysis/calc/CalculationVariables.h"

#include "analysis/calc/DerivedSettings.h"
#include "core/CDataLock.h"
#include "core/vars/VarFiles.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"

#include <array>
#include <cstddef>

namespace {

// N is deduced from both the array and the handle family, so a family whose length differs from
// its member does not compile. Element k of the array belongs to handle k, which makes the order
// of the handles the component index.
template <std::size_t N> void LoadFamily(std::array<float, N>& out, const VarF32Id (&family)[N])
{
    for (std::size_t k = 0; k < N; ++k)
        out[k] = GetF32(family[k]);
}

template <std::size_t N>
void StoreFamily(const std::array<float, N>& values, const VarF32Id (&family)[N])
{
    for (std::size_t k = 0; k < N; ++k)
        SetF32(family[k], values[k]);
}

} // namespace

// A member without a line here would silently keep the default from its declaration, whatever the
// operator has set, so a new setting needs both the member and its load.
CalculationSettings LoadCalculationSettings()
{
    CalculationSettings s;
    // One lock spans the whole copy. Locking per variable would let a change slip in between
    // related settings, such as a lower and an upper limit.
    CDataLock lock;
    LoadFamily(s.CalGasSetValue, VarFamily::CalGasSetValue);
    s.RFNeopentane = GetU16(Var::RFNeopentane);
    s.CalGasRFDev = GetF32(Var::CalGasRFDev);
    s.CalSumAreaDev = GetF32(Var::CalSumAreaDev);
    s.RTDev = GetF32(Var::RTDev);
    LoadFamily(s.Concentration_SIM, VarFamily::Concentration_SIM);
    LoadFamily(s.MultiLevel_A, VarFamily::MultiLevel_A);
    LoadFamily(s.MultiLevel_B, VarFamily::MultiLevel_B);
    LoadFamily(s.MultiLevel_C, VarFamily::MultiLevel_C);
    LoadFamily(s.MultiLevel_D, VarFamily::MultiLevel_D);
    s.ViscosityMode = GetU16(Var::ViscosityMode);
    LoadFamily(s.Viscosity, VarFamily::Viscosity);
    s.UnNormSumDev = GetF32(Var::UnNormSumDev);
    s.FixedCompMode = GetU16(Var::FixedCompMode);
    s.FixedCompHe = GetF32(Var::FixedCompHe);
    s.FixedCompH2 = GetF32(Var::FixedCompH2);
    s.FixedCompO2 = GetF32(Var::FixedCompO2);
    s.FixedCompAr = GetF32(Var::FixedCompAr);
    LoadFamily(s.ConcWarnMin, VarFamily::ConcWarnMin);
    LoadFamily(s.ConcWarnMax, VarFamily::ConcWarnMax);
    LoadFamily(s.ConcErrMin, VarFamily::ConcErrMin);
    LoadFamily(s.ConcErrMax, VarFamily::ConcErrMax);
    LoadFamily(s.CompMinValue, VarFamily::CompMinValue);
    LoadFamily(s.CompMaxValue, VarFamily::CompMaxValue);
    LoadFamily(s.CompSetValue, VarFamily::CompSetValue);
    s.CompLimitErrMode = GetU16(Var::CompLimitErrMode);
    s.CompSetMode = GetU16(Var::CompSetMode);

    s.HoCalcMode = GetU16(Var::HoCalcMode);
    s.TnSelect = GetU16(Var::TnSelect);
    s.TbSelect = GetU16(Var::TbSelect);
    s.PnSelect = GetU16(Var::PnSelect);
    s.GPAHoMode = GetU16(Var::GPAHoMode);
    s.GPAGMode = GetU16(Var::GPAGMode);
    s.GPAWoMode = GetU16(Var::GPAWoMode);
    s.GPAZMode = GetU16(Var::GPAZMode);
    // Derived from the selector just copied, not read from the variable TnK, so the temperature
    // matches s.TnSelect even if the change callback has not yet updated that variable. The base
    // pressures below follow the same rule.
    s.TnK = ReferenceTemperatureFor(s.TnSelect).TnK;
    const BasePressure base = BasePressureFor(s.PnSelect);
    s.PnBAR = base.PnBAR;
    s.PnPSI = base.PnPSI;

    s.MzMode = GetU16(Var::MzMode);
    // Also loaded by LoadCalculationValues. Only the copy in CalculationValues is written back, so
    // a change made to this one would be lost.
    s.FirstCalibrationEF = GetU16(Var::FirstCalibrationEF);

    // The selector itself is not kept in the struct; the calculation sees just the divisor.
    s.FactorHs = FactorHsFor(GetU16(Var::UnitHs));
    s.HoMinValue = GetF32(Var::HoMinValue);
    s.HoMaxValue = GetF32(Var::HoMaxValue);
    s.HoSetValue = GetF32(Var::HoSetValue);
    s.WoMinValue = GetF32(Var::WoMinValue);
    s.WoMaxValue = GetF32(Var::WoMaxValue);
    s.WoSetValue = GetF32(Var::WoSetValue);
    s.RhonMinValue = GetF32(Var::RhonMinValue);
    s.RhonMaxValue = GetF32(Var::RhonMaxValue);
    s.RhonSetValue = GetF32(Var::RhonSetValue);
    s.MzMinValue = GetF32(Var::MzMinValue);
    s.MzMaxValue = GetF32(Var::MzMaxValue);
    s.MzSetValue = GetF32(Var::MzSetValue);
    s.DVMinValue = GetF32(Var::DVMinValue);
    s.DVMaxValue = GetF32(Var::DVMaxValue);
    s.DVSetValue = GetF32(Var::DVSetValue);
    s.CalGasHoSetValue = GetF32(Var::CalGasHoSetValue);
    s.CalGasRhonSetValue = GetF32(Var::CalGasRhonSetValue);
    s.CalGasHoDev = GetF32(Var::CalGasHoDev);
    s.CalGasRhonDev = GetF32(Var::CalGasRhonDev);
    s.CalGasCo2Dev = GetF32(Var::CalGasCo2Dev);
    return s;
}

// Must stay the mirror of StoreCalculationValues. A field loaded but not stored loses its update
// after the run, and a field stored but not loaded overwrites its variable with the struct's
// default.
CalculationValues LoadCalculationValues()
{
    CalculationValues v;
    CDataLock lock;
    LoadFamily(v.RT, VarFamily::RT);
    LoadFamily(v.RTZ, VarFamily::RTZ);
    LoadFamily(v.DELTA_RT, VarFamily::DELTA_RT);
    LoadFamily(v.RF, VarFamily::RF);
    LoadFamily(v.RFZ, VarFamily::RFZ);
    LoadFamily(v.DELTA_RF, VarFamily::DELTA_RF);
    v.BCalSumArea = GetI32(Var::BCalSumArea);
    v.CalSumArea = GetI32(Var::CalSumArea);
    v.CalSumDeviation = GetF32(Var::CalSumDeviation);
    v.CalState = GetU16(Var::CalState);
    v.FirstCalibrationEF = GetU16(Var::FirstCalibrationEF);
    v.CalCycleErrCounter = GetU16(Var::CalCycleErrCounter);
    v.FirstAnalysis = GetU16(Var::FirstAnalysis);
    v.FirstReference = GetU16(Var::FirstReference);
    v.VPuffer = GetF32(Var::VPuffer);
    v.EPuffer = GetF32(Var::EPuffer);
    v.HoCalDelta = GetF32(Var::HoCalDelta);
    v.RhonCalDelta = GetF32(Var::RhonCalDelta);
    v.Co2CalDelta = GetF32(Var::Co2CalDelta);
    return v;
}

bool StoreCalculationValues(const CalculationValues& v)
{
    {
        // The inner block ends the lock before SavePVars is called, so other users of the data
        // lock do not wait for the write.
        CDataLock lock;
        StoreFamily(v.RT, VarFamily::RT);
        StoreFamily(v.RTZ, VarFamily::RTZ);
        StoreFamily(v.DELTA_RT, VarFamily::DELTA_RT);
        StoreFamily(v.RF, VarFamily::RF);
        StoreFamily(v.RFZ, VarFamily::RFZ);
        StoreFamily(v.DELTA_RF, VarFamily::DELTA_RF);
        SetI32(Var::BCalSumArea, v.BCalSumArea);
        SetI32(Var::CalSumArea, v.CalSumArea);
        SetF32(Var::CalSumDeviation, v.CalSumDeviation);
        SetU16(Var::CalState, v.CalState);
        SetU16(Var::FirstCalibrationEF, v.FirstCalibrationEF);
        SetU16(Var::CalCycleErrCounter, v.CalCycleErrCounter);
        SetU16(Var::FirstAnalysis, v.FirstAnalysis);
        SetU16(Var::FirstReference, v.FirstReference);
        SetF32(Var::VPuffer, v.VPuffer);
        SetF32(Var::EPuffer, v.EPuffer);
        SetF32(Var::HoCalDelta, v.HoCalDelta);
        SetF32(Var::RhonCalDelta, v.RhonCalDelta);
        SetF32(Var::Co2CalDelta, v.Co2CalDelta);
    }
    // By now the variables already hold the new values; a false result means that just the saved
    // copy is behind, and nothing is rolled back.
    return SavePVars();
}
