#pragma once

#include "ui/frame/ColorRef.h"

#include <QBrush>
#include <QDialog>
#include <QFont>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class CPageTabCtrl;
class PageCalls;
class UiBridge;

// The fourteen pages in the dialog's member order.
enum class GcPage {
    Main,    // CDlgMain
    Daten,   // CDlgDaten
    Grafik,  // CDlgGrafik
    Trends,  // CDlgTrends
    Status,  // CDlgStatus
    Dio,     // CDlgDio
    Service, // CDlgService
    User,    // CDlgUser
    Detail,  // CDlgDetail
    Archive, // CDlgArchive
    Log,     // CDlgLog
    Fehler,  // CDlgFehler
    DSfG1,   // CDlgDSfG1
    DSfG2,   // CDlgDSfG2
};
constexpr int GC_PAGE_COUNT = 14;

// The class name and dialog template of each page, by GcPage.
const char* PageClassName(GcPage page);
int PageTemplateId(GcPage page);

// The top-level dialog: a 640 x 240 window with the navigation row at the top and the page of the
// chosen tab below it; it runs modally on the GUI thread for the whole operating life of the
// program. Other threads reach it only through its bridge (core/UiBridge.h), which the application
// links and which drops every call while the window does not exist.
class CGcDlg : public QDialog {
    Q_OBJECT

public:
    static constexpr int WIDTH = 640;
    static constexpr int HEIGHT = 240;
    static constexpr int TIMER_MS = 1000;
    static constexpr int TAB_ROW_HEIGHT = 24;

    // Makes the page widget of one page (a QWidget that also implements PageCalls), with the
    // dialog as parent. Pages not built yet are stubs named as their class.
    using PageFactory = std::function<QWidget*(GcPage page, QWidget* parent)>;

    explicit CGcDlg(QWidget* parent = nullptr);
    ~CGcDlg() override;

    // Before OnInitDialog; without one every page is a stub.
    void SetPageFactory(PageFactory factory) { m_pageFactory = std::move(factory); }
    // Brushes, font, pages, navigation, colours, texts. Runs once; DoModal calls it.
    void OnInitDialog();

    // Shows the window and runs it until it is closed or EndModal is called. Returns at once when
    // an end was requested before.
    int DoModal();
    // Ends the modal loop; any thread, also before DoModal runs.
    void EndModal();
    // True while the window exists (between DoModal's start and end).
    bool IsWindow() const { return m_windowExists.load(); }
    // The bridge for the links (ServiceLinks::ui); it lives as long as the dialog. Any thread.
    UiBridge* UiLink() const;

    // The application's idle processing, driven by timer 1 with counts 0..9.
    void SetIdleHandler(std::function<int(int)> onIdle) { m_onIdle = std::move(onIdle); }
    // Where the handler of the new-chromatogram message reads stream and path.
    void SetNewChromatogramSource(std::function<void(int&, std::string&)> source)
    {
        m_chromSource = std::move(source);
    }

    // The handlers of the five application messages (GUI thread).
    void OnAppMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);
    // Timer 1: the fault tab's colour, then one step of the idle-count pattern.
    void OnTimer();
    // Applies the language: 0 German (1031), 1 English (1033); other values keep the locale. The
    // texts follow the variable Language.
    void SetLanguage(int language);
    void RefreshDetailPage();
    void ShowDataPage(int stream);
    void ShowGraphPage(int stream);
    void ShowStatusPage();
    // Closes the open popup and every dialog but this one, then shows tab 0.
    void CloseAllPopups();
    // Every page below the tab row over the whole client width.
    void LayoutPages();
    // NM_CLICK of the tab row: the data page follows the latest analysis again.
    void OnTabClick();

    int Lcid() const { return m_lcid; }
    // How many messages of each kind arrived (index message - WM_APP), for the diagnostics.
    int MessageCount(unsigned message) const;

    CPageTabCtrl* TabCtrl() const { return m_tabCtrl; }
    QWidget* Page(GcPage page) const { return m_pages[static_cast<int>(page)]; }
    PageCalls* Calls(GcPage page) const { return m_calls[static_cast<int>(page)]; }
    const QFont& Font() const { return m_font; }

    // The nine brushes, which the pages draw with.
    QBrush m_brBlue;
    QBrush m_brYellow;
    QBrush m_brGreen;
    QBrush m_brRed;
    QBrush m_brPage;
    QBrush m_brLightYellow;
    QBrush m_brLightRed;
    QBrush m_brGrey;
    QBrush m_brBlack;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void reject() override;

private:
    class Bridge;

    void CreateBrushes();
    void BuildNavigation();
    int FaultTab();

    std::function<int(int)> m_onIdle;
    std::function<void(int&, std::string&)> m_chromSource;
    PageFactory m_pageFactory;
    QFont m_font;
    CPageTabCtrl* m_tabCtrl = nullptr;
    std::array<QWidget*, GC_PAGE_COUNT> m_pages{};
    std::array<PageCalls*, GC_PAGE_COUNT> m_calls{};
    bool m_initialised = false;
    int m_idleCount = 0; // -1: the next tick makes no call
    int m_timerId = 0;
    int m_lcid = 1031;
    int m_messageCounts[6] = {};
    std::atomic<bool> m_windowExists{false};
    std::atomic<bool> m_endRequested{false};
    std::unique_ptr<Bridge> m_bridge;
};
