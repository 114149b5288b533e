/*
 * Holds the board's time stamp and the pointer to the installed indicators; while that pointer is
 * null, calls go to an object whose methods do nothing, so callers need no null check.
 */
#include "core/IoBoardState.h"

std::atomic<std::uint32_t> g_ioParameter10{0};

namespace {

class NullIoBoardIndicators : public IoBoardIndicators {
public:
    void CanIoSetIndicator(int, int) override {}
    void CanIoSetAlarmContact(bool, bool) override {}
    void CanIoSetWarningContact(bool, bool) override {}
};

NullIoBoardIndicators g_nullIndicators;
std::atomic<IoBoardIndicators*> g_indicators{nullptr};

} // namespace

IoBoardIndicators& TheIoBoardIndicators()
{
    IoBoardIndicators* installed = g_indicators.load(std::memory_order_acquire);
    return installed ? *installed : g_nullIndicators;
}

void InstallIoBoardIndicators(IoBoardIndicators* indicators)
{
    g_indicators.store(indicators, std::memory_order_release);
}
