#pragma once

// The change callbacks of the user archive channels UserArchivModReg_0 .. UserArchivModReg_19: a
// number that names a variable whose value is no number (types 'S', 'C' and 'H') becomes 0 and the
// E block is saved; a number that names no variable is kept (its channel stores 0 until such a
// variable exists). Registered once at start-up, before other threads run.
void RegisterUserArchiveCallbacks();
