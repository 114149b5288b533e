#pragma once

#include <cstdint>
#include <string>

// The text of a signed DSfG event code as the archive page and the archive export show it: the
// sign ('+' for a code of 0 or more, else '-'), then the text of the status code whose DSfG event
// number is the code's magnitude in the current language; "Fehler N (unbekannt)" for a status
// code without a definition; "Dsfg-Fehler CODE" (the code with its own sign, so a negative one
// shows two minus signs) when no status code has that event number.
std::string FormatDSfGError(std::int32_t code);
