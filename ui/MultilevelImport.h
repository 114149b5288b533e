#pragma once

#include <string>

// The multilevel calibration file: coefficients A to D of the 20 components and the four viscosity
// parameters, as rows "name;A;B;C;D" after the header lines "# Multilevel-RU6100" and a line whose
// ninth character is the decimal separator (',' or '.').
inline constexpr const char* MULTILEVEL_FILE = "\\SDCard\\config\\RU6100.RML";

// Reads the whole file and checks it first: the header, every row's component name (compared
// exactly), every value as a number within its variable's limits. Only a file that passes is
// written, value by value through the access layer (write permission, parameter log, save), and the
// class-E block's checksum is then handed on once. Raises status code 240 when every value was
// written, 241 otherwise: a missing or unreadable file, a wrong header, a bad row, or a refusal of
// the access layer part-way (the values written before it stay). Returns the code raised; when
// error is given it names the cause of a 241. GUI thread (it blocks while saving).
int LoadMultilevelFile(const std::string& devicePath = MULTILEVEL_FILE,
                       std::string* error = nullptr);
