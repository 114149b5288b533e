/*
 * Copies the settings of the gas calculation from the program's variables into one struct, so that
 * the calculation steps read a fixed set of values. Single variables are read one by one, while
 * families of variables go through a helper that fills an array element by element. The reads all
 * happen under one CDataLock. Values are taken as they stand, with no range check here.
 */
#include "analysis/CalculationSettings.h"

#include "core/CDataLock.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"

#include <cstddef>

namespace {

template <std::size_t N, std::size_t M>
void ReadFamily(const VarF32Id (&family)[N], std::array<float, M>& values)
{
    // With fewer array elements than variables the loop would write past the array, with more it
    // would leave a tail unset; either stops the build.
    static_assert(N == M, "a family and its member differ in size");
    // The position carries over unchanged, so a family must list its variables in the order in
    // which the calculation indexes the array, as with COMP_CARBON_DIOXIDE in CalGasSetValue.
    for (std::size_t i = 0; i < N; ++i)
        values[i] = GetF32(family[i]);
}

} // namespace

CalculationSettings ReadCalculationSettings()
{
    // Held until the return value is formed, so a writer that takes the same lock cannot change,
    // say, HoMaxValue after HoMinValue has been read.
    CDataLock lock;
    CalculationSettings s;
    ReadFamily(VarFamily::CalGasSetValue, s.CalGasSetValue);
    s.RFNeopentane = GetU16(Var::RFNeopentane);
    s.CalGasRFDev = GetF32(Var::CalGasRFDev);
    s.CalSumAreaDev = GetF32(Var::CalSumAreaDev);
    s.RTDev = GetF32(Var::RTDev);
    ReadFamily(VarFamily::Concentration_SIM, s.Concentration_SIM);
    ReadFamily(VarFamily::MultiLevel_A, s.MultiLevel_A);
    ReadFamily(VarFamily::MultiLevel_B, s.MultiLevel_B);
    ReadFamily(VarFamily::MultiLevel_C, s.MultiLevel_C);
    ReadFamily(VarFamily::MultiLevel_D, s.MultiLevel_D);
    s.ViscosityMode = GetU16(Var::ViscosityMode);
    ReadFamily(VarFamily::Viscosity, s.Viscosity);
    s.UnNormSumDev = GetF32(Var::UnNormSumDev);
    s.FixedCompMode = GetU16(Var::FixedCompMode);
    s.FixedCompHe = GetF32(Var::FixedCompHe);
    s.FixedCompH2 = GetF32(Var::FixedCompH2);
    s.FixedCompO2 = GetF32(Var::FixedCompO2);
    s.FixedCompAr = GetF32(Var::FixedCompAr);
    ReadFamily(VarFamily::ConcWarnMin, s.ConcWarnMin);
    ReadFamily(VarFamily::ConcWarnMax, s.ConcWarnMax);
    ReadFamily(VarFamily::ConcErrMin, s.ConcErrMin);
    ReadFamily(VarFamily::ConcErrMax, s.ConcErrMax);
    ReadFamily(VarFamily::CompMinValue, s.CompMinValue);
    ReadFamily(VarFamily::CompMaxValue, s.CompMaxValue);
    ReadFamily(VarFamily::CompSetValue, s.CompSetValue);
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
    s.TnK = GetF32(Var::TnK);
    s.PnBAR = GetF32(Var::PnBAR);
    s.PnPSI = GetF32(Var::PnPSI);
    s.MzMode = GetU16(Var::MzMode);
    s.FirstCalibrationEF = GetU16(Var::FirstCalibrationEF);
    // The Ho and Wo limits below are stored without this factor; CheckResultLimits multiplies them
    // by it before comparing.
    s.FactorHs = GetF32(Var::FactorHs);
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
    // A 0 here, or in CalGasRhonSetValue, switches off the matching check in CheckResultLimits.
    s.CalGasHoSetValue = GetF32(Var::CalGasHoSetValue);
    s.CalGasRhonSetValue = GetF32(Var::CalGasRhonSetValue);
    s.CalGasHoDev = GetF32(Var::CalGasHoDev);
    s.CalGasRhonDev = GetF32(Var::CalGasRhonDev);
    s.CalGasCo2Dev = GetF32(Var::CalGasCo2Dev);
    return s;
}
