#pragma once

#include <string>
#include <vector>

// The device folders into which the program replaces whole files through a temporary file
// (WriteFileAtomic), each ending in a backslash (one folder may come twice, spelled in another
// letter case): the analyser's download, its error logs, the
// flushing chromatograms, the register maps, the web pages and password file, and the DSfG
// means. The day folders of the stored runs come on top (RemoveInterruptedWrites). The variable
// files, the registry and the signature keys clean their own folders' temporaries.
std::vector<std::string> WholeFileFolders();

// Removes the temporary files that a kill during a whole-file write left in WholeFileFolders()
// and in every day folder of the stored runs (a kill can cut off the store of a run of any day
// the clock gave, and a leftover keeps its folder from being removed when it gets old). Logs each
// one on "Gc", removed or not. At start-up, before any thread that writes such files runs.
void RemoveInterruptedWrites();
