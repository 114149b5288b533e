#pragma once

#include <string_view>

// The file name of the analyser's register map in REGISTER_MAP_FOLDER.
inline constexpr const char* REGISTER_MAP_FILE = "Varian.csv";
inline constexpr const char* REGISTER_MAP_FOLDER = "\\SDCard\\config\\";

// The register map that comes with the program, as written in data/Varian.csv.
std::string_view DefaultRegisterMapText();

// Writes the program's register map as "\SDCard\config\Varian.csv" when no file of that name
// exists (in any letter case); an existing map, edited or not, is kept. True when the file is
// there afterwards; a failed write is logged on "Gc". At start-up, before the map is loaded.
[[nodiscard]] bool InstallDefaultRegisterMap();
