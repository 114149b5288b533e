#pragma once

// Attaches the change callbacks of the DSfG settings: every bus address and the analyser entity
// kind of both buses (duplicates cleared, then sent to the stack), the CRC start values, the
// start of the gas day, the DFÜ interface (stop or restart of the link on the service executor),
// a new signature key and the signing method (the keys loaded again). The validators that
// RegisterSettingValidators registered before are passed along. Once at start-up, before other
// threads run.
void RegisterDsfgCallbacks();
