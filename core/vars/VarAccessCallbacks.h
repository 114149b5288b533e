#pragma once

#include "core/GuessLimiter.h"

#include <cstdint>
#include <string>

// The change and validation callbacks that the write permission itself depends on: "Codewort"
// (entering the operator code word opens class B) and "DeleteParaLog" (clearing the parameter log,
// the one class-E write a full log allows). Registered once at start-up, before other threads run.
void RegisterAccessCallbacks();

// How long the next code-word try from the same source waits after a wrong one, on the program
// clock's steady count, and the shortest time between two diagnostic-log lines on wrong code words
// from one interface.
inline constexpr std::int64_t CODE_WORD_PAUSE_MS = GuessLimiter::PAUSE_MS;
inline constexpr std::int64_t CODE_WORD_LOG_INTERVAL_MS = GuessLimiter::LOG_INTERVAL_MS;

// Whether a text opens the code word: it equals CodewortSetValue, which must not be empty.
bool CodeWordMatches(const std::string& text);
// One try of the code word from the thread's try source (CurrentTrySource: the Modbus peer, the
// DSfG bus partner, the local screen when none is named): false, and the try refused, while that
// source's pause after a wrong try runs or its interface's budget of wrong tries is spent
// (GuessLimiter; each interface has its own). A wrong try that is admitted starts the
// source's pause and is counted on the diagnostic log of its interface (channel "Gc" for the local
// screen), without the text, one line a minute at most while wrong tries go on. Any thread.
[[nodiscard]] bool AdmitCodeWordTry(bool right);
// Ends a running pause and forgets the tries not yet on the log: for tests, which lend the program
// another clock.
void ResetCodeWordTries();

// Codewort: CodewortStatus becomes 1 when the entered code word equals CodewortSetValue, which
// must not be empty (an empty code word opens nothing), else 0; a match sets bit 0x4000 of
// RU6100Status and CodewortTime = CurrentLocalTime, a mismatch clears the bit.
void OnCodewortChange();
// DeleteParaLog = 1: the parameter log is cleared, the variable set back to 0 and the E block
// saved (SaveEVars).
void OnDeleteParaLogChange();
// Codewort: refused with language text 1149 while the writer's pause after a wrong code word runs
// (AdmitCodeWordTry); an empty text (closing what the code word opened) is no try and always
// taken.
bool OnCodewortValidate(const void* candidate, std::string* errorText);
// Clears a log that a stuck DeleteParaLog = 1 left behind; always accepts.
bool OnDeleteParaLogValidate(const void* candidate, std::string* errorText);
