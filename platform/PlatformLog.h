#pragma once

#include <string>

// The platform layer reports through this sink; the core connects it to the diagnostic log at
// start-up (before that, lines go to standard error).
using PlatformLogSink = void (*)(const char* channel, const std::string& text);
void SetPlatformLogSink(PlatformLogSink sink);
void PlatformLog(const char* channel, const std::string& text);
