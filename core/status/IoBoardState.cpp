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

IoBoardIndicators& TheIoBoardIndicators()
{
    return LinkedOr(Links().ioIndicators, g_nullIndicators);
}
