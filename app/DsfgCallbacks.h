#pragma once

// Attaches the callbacks of the DSfG settings: every bus address and the analyser entity kind of
// both buses (checked for duplicates, then sent to the stack), the CRC start values, the start
// of the gas day, the DFÜ interface (stop or restart of the link on the service executor), the
// bus passwords and login name (checked), a new signature key and the signing method (the keys
// loaded again). Once at start-up, before other threads run.
void RegisterDsfgCallbacks();
