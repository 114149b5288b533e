/*
 * Keeps one atomic pointer per service, stored with release and loaded with acquire, so a thread
 * that sees a new pointer also sees what was written to the object before it was installed.
 */
#include "core/DsfgLink.h"
#include "core/NetLink.h"

#include <atomic>

namespace {

NullDsfgServices g_nullDsfg;
NullNetServices g_nullNet;
std::atomic<DsfgServices*> g_dsfg{nullptr};
std::atomic<DsfgStack*> g_dsfgStack{nullptr};
std::atomic<NetServices*> g_net{nullptr};

} // namespace

DsfgServices& TheDsfgServices()
{
    DsfgServices* s = g_dsfg.load(std::memory_order_acquire);
    return s ? *s : g_nullDsfg;
}

void InstallDsfgServices(DsfgServices* services)
{
    g_dsfg.store(services, std::memory_order_release);
}

// Has no null object to fall back on, unlike the two service getters: callers must handle nullptr.
DsfgStack* TheDsfgStack()
{
    return g_dsfgStack.load(std::memory_order_acquire);
}

void InstallDsfgStack(DsfgStack* stack)
{
    g_dsfgStack.store(stack, std::memory_order_release);
}

NetServices& TheNetServices()
{
    NetServices* s = g_net.load(std::memory_order_acquire);
    return s ? *s : g_nullNet;
}

void InstallNetServices(NetServices* services)
{
    g_net.store(services, std::memory_order_release);
}
