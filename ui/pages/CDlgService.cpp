/*
 * Runs the service and user functions chosen in two combo boxes, and stores and applies the
 * display contrast. The item data of a list entry is its function number, which the Execute
 * handlers read before they set the list back to entry 0. Most functions run to their end on the
 * GUI thread; the error-log fetch has a worker thread, tied to the page by m_fetchRunning, the
 * stop event and a queued call to OnFetchDone. The one-second timer keeps the service button in
 * step with the calibration lock and the fetch. StopFetch has to join the worker before the page's
 * members go away.
 */
#include "ui/pages/CDlgService.h"

#include "analysis/link/ChromatogramFetch.h"
#include "core/log/DiagnosticLog.h"
#include "core/status/StatusCodes.h"
#include "core/status/StatusNames.h"
#include "core/text/LangText.h"
#include "core/time/TimeZone.h"
#include "core/time/TimeZoneSelection.h"
#include "core/vars/VarBlockChecksums.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/HostHooks.h"
#include "platform/Thread.h"
#include "platform/files/Registry.h"
#include "ui/frame/CGcDlg.h"
#include "ui/frame/DialogUnits.h"
#include "ui/frame/DrawHelpers.h"
#include "ui/pages/CDlgDiagnoseLog.h"
#include "ui/pages/MultilevelImport.h"
#include "ui/pages/TouchCalibration.h"

#include <QComboBox>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

namespace {

constexpr int TEMPLATE_ID = 133;
constexpr int TIMER_MS = 1000;
// The slider's range. Both ends fit into the 16-bit variable, so the cast in SetDisplayContrast
// loses nothing.
constexpr int CONTRAST_MIN = 1000;
constexpr int CONTRAST_MAX = 4000;
// The zone a commissioned device starts with ("W. Europe Standard Time").
constexpr int COMMISSIONING_TIME_ZONE = 89;

// The position in this table is the CDlgService::ServiceFunction value: entry 0 is NoFunction,
// entry 1 Commissioning, entry 6 BlockCrcs. A new function needs its text at the same place as its
// enumerator.
constexpr std::uint32_t SERVICE_TEXTS[] = {887, 885, 908, 1041, 891, 934, 851};
// Entry 0 does nothing and entry 1 starts the touch calibration, see ExecuteUserFunction.
constexpr std::uint32_t USER_TEXTS[] = {887, 1107};
constexpr std::uint32_t TEXT_WARNING = 929;

// The channel is looked up once, on the first call. Initialising a local static is thread-safe in
// C++, which matters because the fetch worker logs through it too.
int GcChannel()
{
    static const int channel = LogChannel("Gc");
    return channel;
}

QString Text(std::uint32_t n)
{
    return QString::fromUtf8(GetLangText(n));
}

// The registry file back at what a fresh device seeds (the time zones), written at once.
bool ResetRegistryToDefaults()
{
    Registry& registry = Registry::Instance();
    // The call stands left of "&& ok" below, so a failed deletion does not stop the remaining keys
    // or the flush from being tried; one failure still makes the result false.
    bool ok = true;
    for (const std::string& key : registry.SubKeys(""))
        ok = registry.DeleteKey(key) && ok;
    (void)SeedTimeZoneRegistry();
    ok = registry.Flush() && ok;
    if (!ok)
        LogPrintf(GcChannel(), "reset the registry: %s", registry.LastError().c_str());
    return ok;
}

} // namespace

CDlgService::CDlgService(QWidget* parent)
    : CTabDialog(TEMPLATE_ID, "CDlgService", parent)
{
    DialogTemplate t(this);
    m_serviceCaption = t.Add<QLabel>(1132, 7, 15, 125, 11);
    m_serviceList = t.Add<QComboBox>(1101, 137, 15, 179, 12);
    m_serviceExecute = t.Add<QPushButton>(1024, 329, 14, 89, 15);
    m_userCaption = t.Add<QLabel>(1133, 7, 35, 127, 11);
    m_userList = t.Add<QComboBox>(1102, 137, 35, 179, 12);
    m_userExecute = t.Add<QPushButton>(1025, 329, 34, 89, 15);
    m_contrastCaption = t.Add<QLabel>(1177, 5, 68, 129, 12);
    m_contrast = t.Add<QSlider>(1176, 132, 64, 187, 15, Qt::Horizontal);
    m_dark = t.Add<QLabel>(1178, 137, 78, 40, 10);
    m_light = t.Add<QLabel>(1179, 297, 78, 30, 10);
    m_diagnose = t.Add<QPushButton>(1023, 329, 110, 89, 15);
    m_warning = t.Add<QLabel>(1199, 7, 112, 306, 13);
    m_warning->hide();
    m_timer = new QTimer(this);
    // A manual-reset event stays set once signalled, so a stop request lasts until
    // StartErrorLogFetch resets it.
    m_fetchStop = std::make_unique<Event>(Event::Reset::Manual);

    connect(m_serviceExecute, &QPushButton::clicked, this, &CDlgService::ExecuteServiceFunction);
    connect(m_userExecute, &QPushButton::clicked, this, &CDlgService::ExecuteUserFunction);
    connect(m_diagnose, &QPushButton::clicked, this, &CDlgService::OnDiagnose);
    connect(m_serviceList, &QComboBox::currentIndexChanged, this, &CDlgService::OnServiceSelChange);
    // Applied and stored when the position changes, not at every repaint.
    connect(m_contrast, &QSlider::valueChanged, this, &CDlgService::SetDisplayContrast);
    connect(m_timer, &QTimer::timeout, this, &CDlgService::OnTimer);
}

CDlgService::~CDlgService()
{
    // Destroying a std::thread that is still joinable ends the program, and the worker uses this
    // object, so it must be joined before the members are destroyed.
    StopFetch();
}

bool CDlgService::OnInitDialog()
{
    UpdateTexts();
    m_timer->start(TIMER_MS);
    // Sets the button's state at once instead of leaving it open until the first tick a second
    // later.
    OnTimer();
    return true;
}

void CDlgService::UpdateTexts()
{
    {
        // Signals are blocked because loading the stored value would otherwise run
        // SetDisplayContrast, which saves and flushes it again. The range must come before the
        // value, since a slider clamps to its current range: with the default maximum of 99, a
        // stored 2500 would become 99.
        const QSignalBlocker block(m_contrast);
        m_contrast->setRange(CONTRAST_MIN, CONTRAST_MAX);
        m_contrast->setValue(GetU16(Var::DisplayContrast));
    }
    m_contrast->setEnabled(HostHooks::SupportsDisplayContrast());
    {
        const QSignalBlocker block(m_serviceList);
        m_serviceList->clear();
        for (int i = 0; i < static_cast<int>(std::size(SERVICE_TEXTS)); ++i)
            m_serviceList->addItem(Text(SERVICE_TEXTS[i]), i);
        // Adding to an empty combo box selects its first entry, so the selection is cleared again.
        // The blocked signals also keep OnServiceSelChange from running, hence the direct call at
        // the end.
        m_serviceList->setCurrentIndex(-1);
        SetComboDropHeight(m_serviceList, m_serviceList->count());
    }
    {
        const QSignalBlocker block(m_userList);
        m_userList->clear();
        for (int i = 0; i < static_cast<int>(std::size(USER_TEXTS)); ++i)
            m_userList->addItem(Text(USER_TEXTS[i]), i);
        m_userList->setCurrentIndex(-1);
        SetComboDropHeight(m_userList, m_userList->count());
    }
    m_serviceCaption->setText(Text(1056));
    m_serviceExecute->setText(Text(828));
    m_userCaption->setText(Text(833));
    m_userExecute->setText(Text(828));
    m_contrastCaption->setText(Text(948));
    m_dark->setText(Text(949));
    m_light->setText(Text(950));
    m_diagnose->setText(Text(874));
    OnServiceSelChange();
}

void CDlgService::OnTimer()
{
    m_serviceExecute->setEnabled(GetU16(Var::FrontkeyStatus) == 1 && !m_fetchRunning.load());
}

void CDlgService::showEvent(QShowEvent* event)
{
    CTabDialog::showEvent(event);
    OnTimer();
}

void CDlgService::OnServiceSelChange()
{
    // Comparing the index with the enumerator works because UpdateTexts adds the entries in the
    // order of their function numbers.
    if (m_serviceList->currentIndex() == Commissioning) {
        m_warning->setText(Text(TEXT_WARNING));
        m_warning->show();
    } else {
        m_warning->hide();
    }
}

// Runs the chosen function if the lock is open and returns the list to NoFunction in either case,
// so a second click does not repeat the function.
void CDlgService::ExecuteServiceFunction()
{
    const int function =
        m_serviceList->currentIndex() < 0 ? NoFunction : m_serviceList->currentData().toInt();
    // The button's state may be a second old, or the click injected: the lock decides.
    if (GetU16(Var::FrontkeyStatus) != 1) {
        if (function != NoFunction)
            LogPrintf(GcChannel(), "service function %d refused: the calibration lock is closed",
                      function);
    } else {
        switch (function) {
        case Commissioning:
            // The zone is applied to the fresh registry, so that the restart starts with it.
            SetStatus(Status::CalibrationalCommissioning, true, -1);
            // If the reset fails, neither the time zone nor the restart follows. A time zone that
            // cannot be selected is only logged, and the restart goes ahead.
            if (!ResetRegistryToDefaults())
                break;
            if (!SelectTimeZone(COMMISSIONING_TIME_ZONE))
                LogPrintf(GcChannel(), "commissioning: time zone %d not selected",
                          COMMISSIONING_TIME_ZONE);
            (void)HostHooks::Reboot();
            break;
        case LeaveToShell:
            // Ends the main dialog's modal loop if the page sits in a CGcDlg; the shell and the
            // task bar are brought up in either case.
            if (auto* top = qobject_cast<CGcDlg*>(window()))
                top->EndModal();
            (void)HostHooks::StartShell();
            HostHooks::ShowTaskBar();
            break;
        case Restart:
            (void)HostHooks::Reboot();
            break;
        case FetchErrorLog:
            // Returns as soon as the worker has started; the outcome arrives later through
            // OnFetchDone.
            StartErrorLogFetch();
            break;
        case ImportMultilevel:
            (void)LoadMultilevelFile();
            break;
        case BlockCrcs:
            UpdateBlockCrcs();
            break;
        default:
            break;
        }
    }
    m_serviceList->setCurrentIndex(NoFunction);
    m_warning->hide();
}

void CDlgService::ExecuteUserFunction()
{
    if (m_userList->currentIndex() >= 0 && m_userList->currentData().toInt() == 1) {
        CalibrateTouchScreen();
    }
    m_userList->setCurrentIndex(0);
}

void CDlgService::OnDiagnose()
{
    CDlgDiagnoseLog dialog(window());
    dialog.exec();
}

// Runs for each change of the slider's position. The variable is set first, because the save works
// from its descriptor; a device without contrast control still stores the value but does not apply
// it. A failed flush is logged and the new contrast stays in effect.
void CDlgService::SetDisplayContrast(int position)
{
    SetU16(Var::DisplayContrast, static_cast<std::uint16_t>(position));
    (void)VarDescriptor::SaveIfPClass(Desc(Var::DisplayContrast));
    const bool supported = HostHooks::SupportsDisplayContrast();
    m_contrast->setEnabled(supported);
    if (supported)
        (void)HostHooks::ApplyDisplayContrast(static_cast<std::uint16_t>(position));
    if (!Registry::Instance().Flush())
        LogPrintf(GcChannel(), "save the display contrast: %s",
                  Registry::Instance().LastError().c_str());
}

int CDlgService::LoadMultilevelFile()
{
    std::string cause;
    // The leading :: is needed: inside the class the plain name finds this method, which hides the
    // free function.
    const int code = ::LoadMultilevelFile(MULTILEVEL_FILE, &cause);
    if (!cause.empty())
        LogPrintf(GcChannel(), "multilevel import: %s", cause.c_str());
    return code;
}

void CDlgService::StartErrorLogFetch()
{
    if (m_fetchRunning.load())
        return;
    // A finished worker stays joinable until it is joined, and assigning to a joinable std::thread
    // ends the program. This covers a new start that comes before the queued OnFetchDone.
    if (m_fetchThread.joinable())
        m_fetchThread.join();
    // Set before the thread exists; set afterwards, it could overwrite the false of a worker that
    // finished quickly and leave the button disabled.
    m_fetchRunning = true;
    m_serviceExecute->setEnabled(false);
    m_fetchStop->ResetEvent();
    m_fetchThread = std::thread([this] {
        std::string stored;
        if (FetchCp4900ErrorLog(*m_fetchStop, &stored))
            LogPrintf(GcChannel(), "error log of the analyser stored as \"%s\"", stored.c_str());
        // Cleared before the call is queued, so that OnFetchDone finds the fetch finished and
        // joins. The queued connection runs OnFetchDone on the page's own thread, where widgets
        // may be touched.
        m_fetchRunning = false;
        QMetaObject::invokeMethod(this, &CDlgService::OnFetchDone, Qt::QueuedConnection);
    });
}

void CDlgService::OnFetchDone()
{
    // If another fetch has started before this call was delivered, the flag is true again and
    // joining would block the GUI until that fetch ends; its own OnFetchDone joins it.
    if (m_fetchThread.joinable() && !m_fetchRunning.load())
        m_fetchThread.join();
    OnTimer();
}

// Signals before joining, as the join would otherwise wait for the fetch to run its full course. A
// repeated call finds nothing joinable and returns.
void CDlgService::StopFetch()
{
    if (m_fetchStop)
        m_fetchStop->Set();
    if (m_fetchThread.joinable())
        m_fetchThread.join();
}
