#pragma once

// Removes the temporary files that a kill during a whole-file write (WriteFileAtomic) left in
// the folders into which the program replaces whole files: the analyser's download, its error
// logs, the flushing chromatograms, every day folder of the stored runs (a kill can cut off the
// store of a run of any day the clock gave, and a leftover keeps its folder from being removed
// when it gets old), the register maps, the web pages and password file, and the DSfG means.
// The variable files, the registry and the signature keys clean their own folders. Logs each
// temporary on "Gc", removed or not. At start-up, before any thread that writes such files runs.
void RemoveInterruptedWrites();
