#include "core/links/UiBridge.h"

#include "core/links/ServiceLinks.h"

// Each post holds the link, so the bridge is not unlinked and deleted while a post uses it.

void PostToGcDlg(unsigned message, std::uintptr_t wParam, std::intptr_t lParam)
{
    if (HeldUiBridge bridge; bridge)
        bridge->PostMessage(message, wParam, lParam);
}

void PostSetLanguage()
{
    if (HeldUiBridge bridge; bridge)
        bridge->SetLanguage();
}

void PostRefreshDetailPage()
{
    if (HeldUiBridge bridge; bridge)
        bridge->RefreshDetailPage();
}
