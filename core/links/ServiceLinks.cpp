#include "core/links/ServiceLinks.h"

#include "core/links/DsfgLink.h"
#include "core/links/NetLink.h"

#include <array>
#include <atomic>
#include <bit>
#include <cassert>
#include <condition_variable>
#include <mutex>

namespace {

// Every link is one pointer, so the set is kept as words that are swapped one by one atomically.
constexpr std::size_t LINK_COUNT = sizeof(ServiceLinks) / sizeof(std::uintptr_t);
static_assert(sizeof(ServiceLinks) == LINK_COUNT * sizeof(std::uintptr_t));
using LinkWords = std::array<std::uintptr_t, LINK_COUNT>;

std::array<std::atomic<std::uintptr_t>, LINK_COUNT> g_links{};

// Guards g_holds and makes installs one at a time.
std::mutex g_holdLock;
std::condition_variable g_holdReleased;
int g_holds = 0;
// The holds of this thread: a thread that installs while it holds a link would wait for itself.
thread_local int t_holds = 0;

NullDsfgServices g_nullDsfg;
NullNetServices g_nullNet;

void StoreLinks(const ServiceLinks& links)
{
    const auto words = std::bit_cast<LinkWords>(links);
    for (std::size_t i = 0; i < LINK_COUNT; ++i)
        g_links[i].store(words[i], std::memory_order_release);
}

} // namespace

ServiceLinks Links()
{
    LinkWords words;
    for (std::size_t i = 0; i < LINK_COUNT; ++i)
        words[i] = g_links[i].load(std::memory_order_acquire);
    return std::bit_cast<ServiceLinks>(words);
}

void InstallLinks(const ServiceLinks& links)
{
    assert(t_holds == 0 && "a thread that holds a link installs links");
    std::unique_lock lock(g_holdLock);
    const ServiceLinks old = Links();
    StoreLinks(links);
    if (old.dsfgStack != links.dsfgStack || old.ui != links.ui)
        g_holdReleased.wait(lock, [] { return g_holds == 0; });
}

ScopedLinks::ScopedLinks(const ServiceLinks& links)
    : m_previous(Links())
{
    InstallLinks(links);
}

ScopedLinks::~ScopedLinks()
{
    InstallLinks(m_previous);
}

LinkHold::LinkHold()
{
    std::scoped_lock lock(g_holdLock);
    ++g_holds;
    ++t_holds;
}

LinkHold::~LinkHold()
{
    {
        std::scoped_lock lock(g_holdLock);
        --g_holds;
        --t_holds;
    }
    g_holdReleased.notify_all();
}

DsfgServices& TheDsfgServices()
{
    return LinkedOr(Links().dsfg, g_nullDsfg);
}

int DsfgIsDfueRunning()
{
    HeldDsfgStack stack;
    return stack ? stack->isDfueRunning() : 0;
}

NetServices& TheNetServices()
{
    return LinkedOr(Links().net, g_nullNet);
}
