#pragma once

#include <cstdint>

// What the core uses of the top-level dialog, reached through the links (core/ServiceLinks.h). The
// dialog lives on the GUI thread; everything here may be called from any thread and only queues
// work for the GUI thread. While the dialog has no window (before start-up has shown it, after it
// has closed) or is not linked, every call is dropped.

constexpr unsigned WM_APP = 0x8000;
constexpr unsigned WM_GC_NEWCHROM = WM_APP + 1; // both parameters 0
constexpr unsigned WM_GC_PARLOG = WM_APP + 2;   // both parameters 0
constexpr unsigned WM_GC_EVTLOG = WM_APP + 3;   // both parameters 0
constexpr unsigned WM_GC_DSFG = WM_APP + 4;     // wParam stream, lParam archive group
constexpr unsigned WM_GC_RESETUI = WM_APP + 5;  // both parameters 0

class UiBridge {
public:
    virtual ~UiBridge() = default;
    // Queues one of the five application messages for the dialog.
    virtual void PostMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) = 0;
    // Queues the language switch (locale, navigation texts, every page's texts).
    virtual void SetLanguage() = 0;
    // Queues the refill of the detail page (it depends on the user level).
    virtual void RefreshDetailPage() = 0;
};

// Posts to the top-level dialog; dropped while it has no window.
void PostToGcDlg(unsigned message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);
void PostSetLanguage();
void PostRefreshDetailPage();
