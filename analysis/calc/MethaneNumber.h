#pragma once

class StatusSink;
struct CalculationSettings;

// The methane number as a fitted polynomial of the superior calorific value h (MJ/m3), the
// standard density rho (kg/m3) and the carbon-dioxide mole fraction x, all at the ISO reference
// conditions; 0 while MzMode is 0. Inputs outside the fitted range raise hint 220 once the first
// calibration was error-free, but the polynomial's value is returned either way.
float CalculateMethaneNumber(StatusSink& status, const CalculationSettings& settings, float h,
                             float rho, float x, int stream);
