#pragma once

// Runs the platform's touch-screen calibration (it returns when the operator has finished), then
// writes the registry file so that the calibration survives a restart. A failed write is logged
// and raises the warning "error saving display calibration"; the calibration is not repeated.
// GUI thread.
void CalibrateTouchScreen();
