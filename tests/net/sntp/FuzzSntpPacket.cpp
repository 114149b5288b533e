// Replies come from any host that answers on the time-server port: whatever a datagram holds,
// unpacking must not crash, and a reply that unpacks packs to one that unpacks the same.
#include "net/sntp/SntpPacket.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

namespace {

bool PlausibleTime(double t)
{
    return std::isfinite(t) && t >= 0 && t < 2 * 4294967296.0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    SntpPacket reply;
    if (!reply.Unpack(std::span(data, size), 1.0))
        return 0;
    for (double t : {reply.reference, reply.originate, reply.receive, reply.transmit})
        if (!PlausibleTime(t))
            __builtin_trap();
    auto bytes = reply.Pack();
    SntpPacket again;
    if (!again.Unpack(bytes, 1.0) || again.leap != reply.leap || again.version != reply.version ||
        again.mode != reply.mode || again.stratum != reply.stratum || again.poll != reply.poll ||
        again.precision != reply.precision || again.rootDispersion != reply.rootDispersion)
        __builtin_trap();
    return 0;
}
