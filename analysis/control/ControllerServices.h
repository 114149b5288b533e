#pragma once

#include "analysis/control/CAnalysisController.h"

#include <functional>
#include <string>

// The program's services behind the controller's hooks: the run processing with its files and
// printout, the peak file of a flushing run, the process monitors and the data printer, which
// lives from before the worker thread starts until the worker has joined its job.
// postNewChromatogram tells the operator interface of a stored chromatogram.
ControllerHooks
MakeControllerHooks(CAnalysisController& controller,
                    std::function<void(int, const std::string&)> postNewChromatogram);
