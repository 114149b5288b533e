#pragma once

#include <string>

// The change and validation callbacks that the write permission itself depends on: "Codewort"
// (entering the operator code word opens class B) and "DeleteParaLog" (clearing the parameter log,
// the one class-E write a full log allows). Registered once at start-up, before other threads run.
void RegisterAccessCallbacks();

// Codewort: CodewortStatus becomes 1 when the entered code word equals CodewortSetValue, which
// must not be empty (an empty code word opens nothing), else 0; a match sets bit 0x4000 of
// RU6100Status and CodewortTime = CurrentLocalTime, a mismatch clears the bit.
void OnCodewortChange();
// DeleteParaLog = 1: the parameter log is cleared, the variable set back to 0 and the E block
// saved (SaveEVars).
void OnDeleteParaLogChange();
// Clears a log that a stuck DeleteParaLog = 1 left behind; always accepts.
bool OnDeleteParaLogValidate(const void* candidate, std::string* errorText);
