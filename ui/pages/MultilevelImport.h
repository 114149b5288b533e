#pragma once

#include <string>

// The multilevel calibration file: coefficients A to D of the 20 components and the four viscosity
// parameters, as rows "name;A;B;C;D" after the header lines "# Multilevel-RU6100" and a line whose
// ninth character is the decimal separator (',' or '.').
inline constexpr const char* MULTILEVEL_FILE = "\\SDCard\\config\\RU6100.RML";

// The result of an import that ended without raising a status code.
inline constexpr int MULTILEVEL_NO_STATUS = -1;

// Applies the file row by row as it is read: each value through the access layer (write
// permission, limits, parameter log) and the class-E block saved after each one. A wrong header
// is noted and the rows are applied all the same. The first row that fails (unknown component
// name, a value that is no number or that the access layer refuses, a failed save) ends the
// reading; what was written before it stays. Then status code 240 is raised when nothing was
// noted, 241 otherwise (also for a missing file or a read fault); neither is cleared here.
// A second line shorter than eight characters, or none, ends the import before any row without a
// status code. Returns the code raised or MULTILEVEL_NO_STATUS; when error is given it names the
// first cause of a 241 or of an import without status. GUI thread (it blocks while saving).
int LoadMultilevelFile(const std::string& devicePath = MULTILEVEL_FILE,
                       std::string* error = nullptr);
