/*
 * Keeps the board values that several threads share as atomics, and hands out the linked indicator
 * driver or one that does nothing.
 */
#include "core/status/IoBoardState.h"

#include "core/links/ServiceLinks.h"

std::atomic<std::uint32_t> g_ioParameter10{0};
std::atomic<std::uint8_t> g_ioParameter11{IO_PARAMETER11_NO_REPLY};

namespace {

class NullIoBoardIndicators : public IoBoardIndicators {
public:
    void CanIoSetIndicator(int, int) override {}
    void CanIoSetAlarmContact(bool, bool) override {}
    void CanIoSetWarningContact(bool, bool) override {}
};

NullIoBoardIndicators g_nullIndicators;

} // namespace

std::int64_t RebootActivationTime(std::int64_t utcNow)
{
    // One load serves test and result, so a write arriving between them cannot make this return 0.
    std::uint32_t stored = g_ioParameter10.load(std::memory_order_relaxed);
    return stored != 0 ? static_cast<std::int64_t>(stored) : utcNow;
}

IoBoardIndicators& TheIoBoardIndicators()
{
    return LinkedOr(Links().ioIndicators, g_nullIndicators);
}
