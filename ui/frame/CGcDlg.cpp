#include "ui/frame/CGcDlg.h"

#include "core/links/ServiceLinks.h"
#include "core/links/UiBridge.h"
#include "core/log/DiagnosticLog.h"
#include "core/status/StatusCodes.h"
#include "core/text/LangText.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "ui/frame/CPageTabCtrl.h"
#include "ui/frame/CStubPage.h"
#include "ui/frame/GcFonts.h"
#include "ui/frame/PageCalls.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <QTimerEvent>

#include <cassert>

// Queues every call onto the GUI thread; drops it while the dialog has no window.
class CGcDlg::Bridge : public UiBridge {
public:
    explicit Bridge(CGcDlg* dlg)
        : m_dlg(dlg)
    {
    }
    void PostMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override
    {
        if (!m_dlg->IsWindow())
            return;
        QPointer<CGcDlg> dlg = m_dlg;
        QMetaObject::invokeMethod(
            m_dlg,
            [dlg, message, wParam, lParam] {
                if (dlg)
                    dlg->OnAppMessage(message, wParam, lParam);
            },
            Qt::QueuedConnection);
    }
    void SetLanguage() override
    {
        if (!m_dlg->IsWindow())
            return;
        QPointer<CGcDlg> dlg = m_dlg;
        QMetaObject::invokeMethod(
            m_dlg,
            [dlg] {
                if (dlg)
                    dlg->SetLanguage(GetU16(Var::Language));
            },
            Qt::QueuedConnection);
    }
    void RefreshDetailPage() override
    {
        if (!m_dlg->IsWindow())
            return;
        QPointer<CGcDlg> dlg = m_dlg;
        QMetaObject::invokeMethod(
            m_dlg,
            [dlg] {
                if (dlg)
                    dlg->RefreshDetailPage();
            },
            Qt::QueuedConnection);
    }

private:
    CGcDlg* m_dlg;
};

namespace {

struct PageInfo {
    const char* className;
    int templateId;
};

constexpr std::array<PageInfo, GC_PAGE_COUNT> PAGES{{
    {"CDlgMain", 129},
    {"CDlgDaten", 130},
    {"CDlgGrafik", 131},
    {"CDlgTrends", 167},
    {"CDlgStatus", 132},
    {"CDlgDio", 151},
    {"CDlgService", 133},
    {"CDlgUser", 138},
    {"CDlgDetail", 134},
    {"CDlgArchive", 147},
    {"CDlgLog", 135},
    {"CDlgFehler", 136},
    {"CDlgDSfG1", 149},
    {"CDlgDSfG2", 150},
}};

// Creation order; the DSfG pages come before the fault page here, not in the text order.
constexpr std::array<GcPage, GC_PAGE_COUNT> CREATION_ORDER{
    GcPage::Main, GcPage::Daten,   GcPage::Grafik, GcPage::Trends, GcPage::Status,
    GcPage::Dio,  GcPage::Service, GcPage::User,   GcPage::Detail, GcPage::Archive,
    GcPage::Log,  GcPage::DSfG1,   GcPage::DSfG2,  GcPage::Fehler};

// The order in which a language change reaches the pages.
constexpr std::array<GcPage, GC_PAGE_COUNT> TEXT_ORDER{
    GcPage::Main, GcPage::Daten,   GcPage::Grafik, GcPage::Trends, GcPage::Status,
    GcPage::Dio,  GcPage::Service, GcPage::User,   GcPage::Detail, GcPage::Archive,
    GcPage::Log,  GcPage::Fehler,  GcPage::DSfG1,  GcPage::DSfG2};

struct SubPageRow {
    GcPage page;
    std::uint32_t text;
};

// One tab of the navigation: a plain tab's page, or a group tab's sub-pages.
struct TabRow {
    std::uint32_t text;
    GcPage page;
    std::array<SubPageRow, 2> subPages;
    int subPageCount;
};

constexpr std::array<TabRow, 11> NAVIGATION{{
    {955, GcPage::Main, {}, 0},
    {866, GcPage::Daten, {}, 0},
    {926, GcPage::Grafik, {{{GcPage::Grafik, 927}, {GcPage::Trends, 1108}}}, 2},
    {1092, GcPage::Status, {{{GcPage::Status, 958}, {GcPage::Dio, 877}}}, 2},
    {1055, GcPage::Service, {}, 0},
    {1133, GcPage::User, {}, 0},
    {872, GcPage::Detail, {}, 0},
    {827, GcPage::Archive, {}, 0},
    {953, GcPage::Log, {}, 0},
    {879, GcPage::DSfG1, {{{GcPage::DSfG1, 880}, {GcPage::DSfG2, 881}}}, 2},
    {892, GcPage::Fehler, {}, 0},
}};

constexpr COLORREF TAB_TEXT = 0x000000;
constexpr COLORREF TAB_NORMAL = 0xE5B922;
constexpr COLORREF TAB_SELECTED = 0xFF6600;
constexpr COLORREF FAULT_NONE = 0x00C800;
constexpr COLORREF FAULT_ACTIVE = 0x3232E6;
constexpr COLORREF FAULT_GONE = 0x00FFFF;

QString Lang(std::uint32_t n)
{
    return QString::fromUtf8(GetLangText(n));
}

} // namespace

const char* PageClassName(GcPage page)
{
    return PAGES[static_cast<int>(page)].className;
}

int PageTemplateId(GcPage page)
{
    return PAGES[static_cast<int>(page)].templateId;
}

CGcDlg::CGcDlg(QWidget* parent)
    : QDialog(parent)
    , m_bridge(std::make_unique<Bridge>(this))
{
    setObjectName(QStringLiteral("CGcDlg"));
    setWindowTitle("GC");
    setFixedSize(WIDTH, HEIGHT);
    // On a desktop the window keeps its title bar; elsewhere it is the whole screen.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland")))
        setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                       Qt::WindowCloseButtonHint);
    else
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
}

CGcDlg::~CGcDlg()
{
    // Whoever linked the bridge unlinks it first: a post may be using it.
    assert(Links().ui != m_bridge.get());
}

UiBridge* CGcDlg::UiLink() const
{
    return m_bridge.get();
}

void CGcDlg::CreateBrushes()
{
    m_brBlue = QBrush(ColorFromRef(0xFF6600));
    m_brYellow = QBrush(ColorFromRef(0x00FFFF));
    m_brGreen = QBrush(ColorFromRef(0x00C800));
    m_brRed = QBrush(ColorFromRef(0x3232E6));
    m_brPage = QBrush(ColorFromRef(0xE3E0BB));
    m_brLightYellow = QBrush(ColorFromRef(0x32FFFF));
    m_brLightRed = QBrush(ColorFromRef(0x6464FF));
    m_brGrey = QBrush(ColorFromRef(0xC8D0D4));
    m_brBlack = QBrush(ColorFromRef(0x000000));
}

void CGcDlg::OnInitDialog()
{
    if (m_initialised)
        return;
    m_initialised = true;
    CreateBrushes();
    m_font = CreateGcFont(15, 700, "MS Shell Dlg");
    setFont(m_font);
    m_tabCtrl = new CPageTabCtrl(this);
    m_tabCtrl->setGeometry(0, 0, WIDTH, TAB_ROW_HEIGHT);
    connect(m_tabCtrl, &CPageTabCtrl::Clicked, this, &CGcDlg::OnTabClick);
    for (GcPage page : CREATION_ORDER) {
        const int i = static_cast<int>(page);
        QWidget* w = m_pageFactory ? m_pageFactory(page, this) : nullptr;
        if (!w)
            w = new CStubPage(PAGES[i].templateId, PAGES[i].className, this);
        if (w->objectName().isEmpty())
            w->setObjectName(QString::fromLatin1(PAGES[i].className));
        m_pages[i] = w;
        m_calls[i] = dynamic_cast<PageCalls*>(w);
        if (auto* tabPage = dynamic_cast<CTabDialog*>(w))
            (void)tabPage->OnInitDialog();
        QPalette pal = w->palette();
        pal.setBrush(QPalette::Window, m_brPage);
        w->setPalette(pal);
        w->setAutoFillBackground(true);
    }
    LayoutPages();
    BuildNavigation();
    m_tabCtrl->SetNormalColors(TAB_TEXT, TAB_NORMAL);
    m_tabCtrl->SetSelectedColors(TAB_TEXT, TAB_SELECTED);
    m_tabCtrl->SetNormalColors(TAB_TEXT, FAULT_GONE, FaultTab());
    SetLanguage(GetU16(Var::Language));
    // The navigation placed the pages at its own start position; they fill the client area.
    LayoutPages();
}

void CGcDlg::BuildNavigation()
{
    for (const TabRow& row : NAVIGATION) {
        if (row.subPageCount == 0) {
            (void)m_tabCtrl->AddTab(Page(row.page), QString());
            continue;
        }
        const int tab = m_tabCtrl->AddGroupTab(QString());
        for (int k = 0; k < row.subPageCount; ++k)
            (void)m_tabCtrl->AddSubPage(tab, Page(row.subPages[k].page), QString());
    }
}

int CGcDlg::FaultTab()
{
    return m_tabCtrl ? m_tabCtrl->FindTab(Page(GcPage::Fehler)) : -1;
}

void CGcDlg::LayoutPages()
{
    const int tabHeight = m_tabCtrl ? m_tabCtrl->height() : 0;
    if (!Page(GcPage::Main))
        return;
    for (QWidget* page : m_pages)
        page->setGeometry(0, tabHeight, width(), height() - tabHeight);
}

void CGcDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    LayoutPages();
}

int CGcDlg::DoModal()
{
    if (m_endRequested.load())
        return 0;
    OnInitDialog();
    // The dialog fills the screen from its top-left corner.
    move(0, 0);
    m_windowExists = true;
    m_idleCount = 0;
    m_timerId = startTimer(TIMER_MS);
    // The first turn of the loop: the window and its pages are on the screen.
    QTimer::singleShot(0, this, [] { LogPrintf(LogChannel("Gui"), "top-level dialog shown"); });
    // An end requested between the check above and now is already queued.
    int result = exec();
    killTimer(m_timerId);
    m_timerId = 0;
    m_windowExists = false;
    return result;
}

void CGcDlg::EndModal()
{
    m_endRequested = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (isVisible()) {
                CloseAllPopups();
                done(0);
            }
        },
        Qt::QueuedConnection);
}

void CGcDlg::OnAppMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam)
{
    if (message > WM_APP && message <= WM_GC_RESETUI)
        ++m_messageCounts[message - WM_APP];
    auto calls = [this](GcPage page) { return m_initialised ? Calls(page) : nullptr; };
    switch (message) {
    case WM_GC_NEWCHROM:
        if (m_chromSource) {
            int stream = 6;
            std::string path;
            m_chromSource(stream, path);
            if (auto* c = calls(GcPage::Grafik))
                c->SetChromFile(stream, path);
        }
        break;
    case WM_GC_PARLOG:
        if (auto* c = calls(GcPage::Log))
            c->OnLogChanged(0);
        break;
    case WM_GC_EVTLOG:
        if (auto* c = calls(GcPage::Log))
            c->OnLogChanged(1);
        break;
    case WM_GC_DSFG:
        if (auto* c = calls(GcPage::DSfG1))
            c->OnArchiveChanged(wParam, lParam);
        if (auto* c = calls(GcPage::DSfG2))
            c->OnArchiveChanged(wParam, lParam);
        break;
    case WM_GC_RESETUI:
        CloseAllPopups();
        break;
    default:
        break;
    }
}

int CGcDlg::MessageCount(unsigned message) const
{
    if (message > WM_APP && message <= WM_GC_RESETUI)
        return m_messageCounts[message - WM_APP];
    return 0;
}

void CGcDlg::OnTimer()
{
    if (const int fault = FaultTab(); fault >= 0) {
        const int summary = GetErrorSummary();
        const COLORREF back = summary == 0 ? FAULT_NONE : summary == 1 ? FAULT_ACTIVE : FAULT_GONE;
        m_tabCtrl->SetNormalColors(TAB_TEXT, back, fault);
    }
    if (m_idleCount < 0) {
        m_idleCount = 0;
        return;
    }
    int more = m_onIdle ? m_onIdle(m_idleCount) : 0;
    m_idleCount = (more && m_idleCount < 9) ? m_idleCount + 1 : -1;
}

void CGcDlg::SetLanguage(int language)
{
    if (language == 0) {
        m_lcid = 1031;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    } else if (language == 1) {
        m_lcid = 1033;
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    if (!m_initialised)
        return;
    int tab = 0;
    for (const TabRow& row : NAVIGATION) {
        m_tabCtrl->SetTabText(tab, Lang(row.text));
        for (int k = 0; k < row.subPageCount; ++k)
            m_tabCtrl->SetSubPageText(tab, k, Lang(row.subPages[k].text));
        ++tab;
    }
    for (GcPage page : TEXT_ORDER)
        if (auto* c = Calls(page))
            c->UpdateTexts();
}

void CGcDlg::RefreshDetailPage()
{
    if (auto* c = m_initialised ? Calls(GcPage::Detail) : nullptr)
        c->ShowGroup();
}

void CGcDlg::ShowDataPage(int stream)
{
    if (!m_initialised)
        return;
    if (auto* c = Calls(GcPage::Daten))
        c->SetRequestedStream(stream);
    const int tab = m_tabCtrl->FindTab(Page(GcPage::Daten));
    if (tab >= 0)
        m_tabCtrl->SelectTab(tab);
}

void CGcDlg::ShowGraphPage(int stream)
{
    if (!m_initialised)
        return;
    if (auto* c = Calls(GcPage::Grafik))
        c->SetStream(stream);
    const int tab = m_tabCtrl->FindTab(Page(GcPage::Grafik));
    if (tab >= 0)
        m_tabCtrl->SelectTab(tab);
}

void CGcDlg::ShowStatusPage()
{
    if (!m_initialised)
        return;
    const int tab = m_tabCtrl->FindTab(Page(GcPage::Status));
    if (tab >= 0)
        m_tabCtrl->SelectTab(tab);
}

void CGcDlg::OnTabClick()
{
    if (auto* c = Calls(GcPage::Daten))
        c->SetRequestedStream(-1);
}

void CGcDlg::CloseAllPopups()
{
    // Menus first: a popup holds the input until it closes.
    while (QWidget* popup = QApplication::activePopupWidget()) {
        popup->close();
        if (QApplication::activePopupWidget() == popup)
            break;
    }
    // Every modal loop ends; nested ones return in turn.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(w);
        if (dialog && dialog != this && dialog->isVisible())
            dialog->reject();
    }
    if (m_tabCtrl && m_tabCtrl->GetItemCount() > 0) {
        m_tabCtrl->SelectTab(0);
        m_tabCtrl->update();
    }
}

void CGcDlg::keyPressEvent(QKeyEvent* event)
{
    // Enter and Escape never close the top-level dialog.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return ||
        event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CGcDlg::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_timerId)
        OnTimer();
    else
        QDialog::timerEvent(event);
}

void CGcDlg::reject()
{
    // Reached by the window's close button: that ends the program in order.
    done(0);
}
