#include "analysis/CAnalysisController.h"

void CAnalysisController::UpdateRunState(int /*stage*/)
{
    // The sequence and calibration schedule are not built yet: every run keeps kind 0.
}
