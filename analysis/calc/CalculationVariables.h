#pragma once

#include "analysis/calc/CalculationSettings.h"
#include "analysis/calc/CalculationValues.h"

// The calculation's link to the variables. The run processing copies the settings and values in
// before each run and the values back afterwards; the reference temperature, base pressures and
// the unit's divisor always come from the one derivation of their selectors (DerivedSettings.h),
// so they never disagree with the choices the operator made.

// A copy of the settings the calculation reads, taken under CDataLock. Any thread.
CalculationSettings LoadCalculationSettings();
// A copy of the values the calculation keeps, taken under CDataLock. Any thread.
CalculationValues LoadCalculationValues();
// Stores the values into their variables under CDataLock (no setter, no callback) and saves the
// saved-process-value block; false when that block could not be written (status code 1 then
// says so). Controller thread.
[[nodiscard]] bool StoreCalculationValues(const CalculationValues& values);
