#pragma once

#include <cstdint>
#include <string>

// The change and validation callbacks that the write permission itself depends on: "Codewort"
// (entering the operator code word opens class B) and "DeleteParaLog" (clearing the parameter log,
// the one class-E write a full log allows). Registered once at start-up, before other threads run.
void RegisterAccessCallbacks();

// How long every code-word try waits after a wrong one, on the program clock's steady count.
inline constexpr std::int64_t CODE_WORD_PAUSE_MS = 2000;
// The shortest time between two diagnostic-log lines on wrong code words.
inline constexpr std::int64_t CODE_WORD_LOG_INTERVAL_MS = 60000;

// Whether a text opens the code word: it equals CodewortSetValue, which must not be empty.
bool CodeWordMatches(const std::string& text);
// One try of the code word from any interface (the Codewort setting, a DSfG access code): false,
// and the try refused, while the pause after a wrong try runs. A wrong try that is admitted starts
// the pause and is counted on the diagnostic log (channel "Gc", without the text), one line a
// minute at most while wrong tries go on. Any thread.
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
// Codewort: refused with language text 1149 while the pause after a wrong code word runs; an
// empty text (closing what the code word opened) is no try and always taken.
bool OnCodewortValidate(const void* candidate, std::string* errorText);
// Clears a log that a stuck DeleteParaLog = 1 left behind; always accepts.
bool OnDeleteParaLogValidate(const void* candidate, std::string* errorText);
