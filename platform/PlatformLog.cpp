#include "platform/PlatformLog.h"

#include "platform/SystemInfo.h"

#include <atomic>

namespace {

std::atomic<PlatformLogSink> g_sink{nullptr};

} // namespace

void SetPlatformLogSink(PlatformLogSink sink)
{
    g_sink.store(sink);
}

void PlatformLog(const char* channel, const std::string& text)
{
    if (auto sink = g_sink.load()) {
        sink(channel, text);
        return;
    }
    std::string line = std::string("[") + channel + "] " + text;
    WriteStderrLine(line.data(), line.size());
}
