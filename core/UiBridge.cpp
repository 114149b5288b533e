#include "core/UiBridge.h"

#include <mutex>

namespace {

// Guards the bridge pointer, so a post never reaches a bridge that is being removed.
std::mutex g_bridgeLock;
UiBridge* g_bridge = nullptr;

} // namespace

void SetUiBridge(UiBridge* bridge)
{
    std::scoped_lock guard(g_bridgeLock);
    g_bridge = bridge;
}

void PostToGcDlg(unsigned message, std::uintptr_t wParam, std::intptr_t lParam)
{
    std::scoped_lock guard(g_bridgeLock);
    if (g_bridge)
        g_bridge->PostMessage(message, wParam, lParam);
}

void PostSetLanguage()
{
    std::scoped_lock guard(g_bridgeLock);
    if (g_bridge)
        g_bridge->SetLanguage();
}

void PostRefreshDetailPage()
{
    std::scoped_lock guard(g_bridgeLock);
    if (g_bridge)
        g_bridge->RefreshDetailPage();
}
