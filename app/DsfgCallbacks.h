#pragma once

// Attaches the callbacks of the DSfG settings: every bus address and the analyser entity kind of
// both buses (checked for duplicates, then sent to the stack), the CRC start values and the start
// of the gas day. Once at start-up, before other threads run.
void RegisterDsfgCallbacks();
