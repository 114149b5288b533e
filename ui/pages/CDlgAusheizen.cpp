/*
 * Runs the bake-out dialog: it checks five conditions, waits until the settings are confirmed,
 * then advances a BakeOutSequence once a second and shows its progress. A phase that begins
 * becomes a job, which Queue hands to a worker thread; the worker writes the registers and posts
 * the outcome back to the GUI thread. Both threads share the job list, the busy count and the stop
 * flag under m_lock. A run left early queues the measurement set-points again, and the destructor
 * lets the worker finish its list before joining it.
 */
#include "ui/pages/CDlgAusheizen.h"

#include "core/status/StatusCodes.h"
#include "core/status/StatusNames.h"
#include "core/text/LangText.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "ui/frame/Artwork.h"
#include "ui/frame/ColorRef.h"
#include "ui/frame/DialogUnits.h"
#include "ui/frame/GcFonts.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGroupBox>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int TEMPLATE_WIDTH = 427;
constexpr int TEMPLATE_HEIGHT = 148;
constexpr int TIMER_MS = 1000;
constexpr int ROW = 12;
// The template's font: 8 points, that is 11 pixels, on the device's screen.
constexpr int TEMPLATE_FONT_HEIGHT = -11;

constexpr const char* BALL_GREEN = "lamp green";
constexpr const char* BALL_RED = "lamp red";
constexpr const char* TICK = "status ok";
constexpr const char* CROSS = "status error";

constexpr COLORREF HIGHLIGHT_TEXT = 0x323232;
// A COLORREF holds red in its lowest byte, so this is a red of 200.
constexpr COLORREF HIGHLIGHT_BACK = 0x0000C8;

QString Text(std::uint32_t n)
{
    return QString::fromUtf8(GetLangText(n));
}

QString Value(VarId id)
{
    return QString::fromStdString(Desc(id).FormatValue());
}

// Finds a control by the object name that DialogTemplate gave it; null when the id or the type
// does not match. SetIndicator and SetValueText use the result unchecked, so their ids must belong
// to labels the constructor has added.
template <class W> W* Control(QWidget* dialog, int id)
{
    return dialog->findChild<W*>(DialogTemplate::ControlName(id));
}

void SetIndicator(QWidget* dialog, int id, const char* picture)
{
    auto* label = Control<QLabel>(dialog, id);
    if (PictureName(label) != QLatin1String(picture))
        SetPicture(label, picture);
}

void SetValueText(QWidget* dialog, int id, const QString& text)
{
    Control<QLabel>(dialog, id)->setText(text);
}

ColumnSetPoints MeasurementSetPoints()
{
    ColumnSetPoints p;
    p.temperature[0] = GetF32(Var::MessHSATemp);
    p.temperature[1] = GetF32(Var::Mess5CBTemp);
    p.temperature[2] = GetF32(Var::MessMSTemp);
    // The measurement pressures are written as they are, unlike the bake-out pressures.
    p.pressure[0] = GetF32(Var::MessHSAPress);
    p.pressure[1] = GetF32(Var::Mess5CBPress);
    p.pressure[2] = GetF32(Var::MessMSPress);
    return p;
}

ColumnSetPoints BakeOutSetPoints()
{
    ColumnSetPoints p;
    p.temperature[0] = GetF32(Var::BakeOutHSATemp);
    p.temperature[1] = GetF32(Var::BakeOut5CBTemp);
    p.temperature[2] = GetF32(Var::BakeOutMSTemp);
    // The analyser takes the bake-out pressures in hundredths.
    p.pressure[0] = GetF32(Var::BakeOutHSAPress) * 100.0;
    p.pressure[1] = GetF32(Var::BakeOut5CBPress) * 100.0;
    p.pressure[2] = GetF32(Var::BakeOutMSPress) * 100.0;
    return p;
}

// Sets the status of the given phase and clears those of the other phases, so two phases are not
// shown at once. Callers pass 0 when the run is over.
void PhaseStatus(int on)
{
    for (int code : {Status::BakeOut, Status::CoolDown, Status::Equilibrating})
        SetStatus(code, code == on, -1);
}

} // namespace

CDlgAusheizen::CDlgAusheizen(QWidget* parent, BakeOutRegisters* registers)
    : QDialog(parent)
    , m_registers(registers)
{
    setObjectName(QStringLiteral("CDlgAusheizen"));
    // The dialog keeps the regular font of its template: the pages' bold font is given only to
    // the pages and to the dialogs that take it over.
    setFont(CreateGcFont(TEMPLATE_FONT_HEIGHT, 400, "MS Shell Dlg"));
    // The rounding makes this 641 x 241 pixels: 427 * 6 / 4 = 640.5 and 148 * 13 / 8 = 240.5, both
    // rounded up.
    setFixedSize(DluToPixelsX(TEMPLATE_WIDTH), DluToPixelsY(TEMPLATE_HEIGHT));
    DialogTemplate t(this);
    m_groupConditions = t.Add<QGroupBox>(1205, 7, 7, 130, 98);
    m_groupSettings = t.Add<QGroupBox>(1206, 144, 7, 131, 98);
    m_groupStatus = t.Add<QGroupBox>(1207, 282, 7, 139, 98);
    // Labels and values above the group boxes, in their rows: a caption reads from the row's
    // left end, its value ends at the row's right end, so each text takes what the other leaves.
    auto row = [&](int caption, int value, int left, int right, int y) {
        // The caption spans the whole row and the value its right half: from 12 to 117 the caption
        // is 105 wide, the value starts at 64 and is 52 wide. A value id of 0 makes a row with a
        // caption only.
        t.Add<QLabel>(caption, left, y, right - left, 10);
        if (value != 0)
            t.Add<QLabel>(value, left + (right - left) / 2, y, (right - left) / 2, 10)
                ->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    };
    for (int i = 0; i < 5; ++i)
        row(1210 + i, i < 4 ? 1229 + i : 0, 12, 117, 17 + ROW * i);
    for (int i = 0; i < 7; ++i) {
        row(1215 + i, 1234 + i, 149, 271, 17 + ROW * i);
        row(1222 + i, 1241 + i, 287, 417, 17 + ROW * i);
    }
    t.Add<QLabel>(1208, 130, 5, 8, 8);
    t.Add<QLabel>(1209, 268, 5, 8, 8);
    // In the order of the conditions in CheckConditions, which lists the same ids again; the two
    // lists must stay in step.
    const int conditionIds[] = {1233, 1248, 1249, 1250, 1251};
    const int conditionY[] = {15, 27, 40, 52, 64};
    for (int i = 0; i < 5; ++i)
        t.Add<QLabel>(conditionIds[i], 119, conditionY[i], 10, 10);
    m_progress = t.Add<QProgressBar>(1200, 16, 111, 397, 14);
    m_progress->setTextVisible(false);
    // Nine dialog units further left than the template has it, so the German text fits; its
    // right end stays where it was.
    m_confirm = t.Add<QCheckBox>(1202, 31, 131, 106, 10);
    m_startCancel = t.Add<QPushButton>(1183, 144, 129, 131, 14);
    m_close = t.Add<QPushButton>(1184, 281, 129, 88, 14);
    m_timer = new QTimer(this);

    connect(m_confirm, &QCheckBox::toggled, this, &CDlgAusheizen::OnConfirmSettings);
    connect(m_startCancel, &QPushButton::clicked, this, &CDlgAusheizen::OnStartCancel);
    connect(m_close, &QPushButton::clicked, this, &CDlgAusheizen::OnCloseWindow);
    connect(m_timer, &QTimer::timeout, this, &CDlgAusheizen::OnTimer);
    // The thread starts idle and sleeps until Queue adds a job.
    m_worker = std::thread([this] { WorkerLoop(); });

    // The initialisation of the dialog.
    for (int id = 1208; id <= 1251; ++id) {
        // The labels are siblings of the group boxes, not their children, so the stacking order
        // decides which is on top.
        if (QWidget* w = findChild<QWidget*>(DialogTemplate::ControlName(id)))
            w->raise();
    }
    SetIndicator(this, 1208, BALL_RED);
    SetIndicator(this, 1209, BALL_RED);
    for (int id : conditionIds)
        SetIndicator(this, id, CROSS);
    // Has to come before the next two calls: it fills the value labels with placeholders, which
    // CheckConditions and ShowSetPoints then replace.
    SetTexts();
    (void)CheckConditions();
    ShowSetPoints();
    m_startCancel->setEnabled(false);
    // The timer also ticks before a run. Tick then returns None, and OnTimer only refreshes the
    // actual values.
    m_timer->start(TIMER_MS);
}

// The order matters: the restore job must be in the list before m_stop is set, because the worker
// leaves as soon as it is stopped and finds the list empty. The join therefore waits until the
// remaining register writes are done.
CDlgAusheizen::~CDlgAusheizen()
{
    RestoreAfterEarlyEnd();
    {
        std::scoped_lock lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    m_worker.join();
}

void CDlgAusheizen::SetTexts()
{
    const std::pair<int, std::uint32_t> captions[] = {
        {1210, 1082}, {1211, 1083}, {1212, 1075}, {1213, 1089}, {1214, 1076},
        {1215, 1081}, {1216, 1074}, {1217, 1087}, {1218, 1079}, {1219, 1072},
        {1220, 1085}, {1221, 1077}, {1222, 1080}, {1223, 1073}, {1224, 1086},
        {1225, 1078}, {1226, 1071}, {1227, 1084}, {1228, 1088}};
    for (auto [id, text] : captions)
        SetValueText(this, id, Text(text));
    m_groupConditions->setTitle(Text(1090));
    m_groupSettings->setTitle(Text(1064));
    m_groupStatus->setTitle(Text(1070));
    m_confirm->setText(Text(856));
    m_startCancel->setText(Text(836));
    m_close->setText(Text(837));
    // The labels from 1241 on keep these texts until the first timer tick shows actual values.
    const std::pair<int, const char*> placeholders[] = {
        {1229, "000000"}, {1230, "PVX 6100"}, {1231, "STOP"},  {1232, "00.00"}, {1234, "000.00"},
        {1235, "000.00"}, {1236, "000.00"},   {1237, "0.00"},  {1238, "0.00"},  {1239, "0.00"},
        {1240, "0"},      {1241, "00.00"},    {1242, "00.00"}, {1243, "00.00"}, {1244, "00.00"},
        {1245, "00.00"},  {1246, "00.00"},    {1247, "0"}};
    for (auto [id, text] : placeholders)
        SetValueText(this, id, QString::fromLatin1(text));
}

// Evaluates the conditions, shows each with its lamp and keeps the overall result in
// m_conditionsMet for the start button. The timer does not repeat this, so OnStartCancel calls it
// again before a run begins.
bool CDlgAusheizen::CheckConditions()
{
    const std::int32_t methodSerial = GetI32(Var::MessMethCpSerNo);
    const std::uint16_t columnMode = GetU16(Var::ColumnMode);
    // A method serial number of 0 fails the first condition even when the other number is 0 too.
    // The last condition holds when either of its two variables is 1.
    const bool conditions[] = {
        methodSerial != 0 && methodSerial == GetI32(Var::CpSerialNumber),
        columnMode >= 2 && columnMode <= 4,
        GetU16(Var::GCWorkingStatus) == 1,
        !IsStatusActive(Status::CarrierGasPressure1),
        GetU16(Var::FrontkeyStatus) == 1 || GetU16(Var::CodewortStatus) == 1,
    };
    SetValueText(this, 1229, Value(Var::MessMethCpSerNo));
    // Leaves out the first three characters of the formatted mode; a shorter text shows as empty.
    SetValueText(this, 1230, Value(Var::ColumnMode).mid(3));
    SetValueText(this, 1231, Value(Var::GCWorkingStatus));
    SetValueText(this, 1232, Value(VarFamily::CarrierGas[0]));
    const int ids[] = {1233, 1248, 1249, 1250, 1251};
    bool all = true;
    for (int i = 0; i < 5; ++i) {
        SetIndicator(this, ids[i], conditions[i] ? TICK : CROSS);
        all = all && conditions[i];
    }
    m_conditionsMet = all;
    m_groupConditions->setTitle(Text(all ? 1091 : 1090));
    SetIndicator(this, 1208, all ? BALL_GREEN : BALL_RED);
    UpdateStartButton();
    return all;
}

// These texts are a snapshot: the register writes read the variables anew when the bake-out phase
// begins.
void CDlgAusheizen::ShowSetPoints()
{
    const std::pair<int, VarId> values[] = {
        {1234, Var::BakeOutHSATemp},  {1237, Var::BakeOutHSAPress}, {1235, Var::BakeOut5CBTemp},
        {1238, Var::BakeOut5CBPress}, {1236, Var::BakeOutMSTemp},   {1239, Var::BakeOutMSPress},
        {1240, Var::BakeOutDuration}};
    for (auto [id, var] : values)
        SetValueText(this, id, Value(var));
}

// During a run the same button cancels, and OnStartCancel and OnTimer decide whether it is
// enabled; changes to the conditions or the check box must not interfere then.
void CDlgAusheizen::UpdateStartButton()
{
    if (!m_sequence.Running())
        m_startCancel->setEnabled(m_conditionsMet && m_confirmed);
}

// Also runs when the end of a run unchecks the box, since setChecked emits toggled on a change.
// That clears m_confirmed, so each new run needs a fresh confirmation.
void CDlgAusheizen::OnConfirmSettings(bool checked)
{
    m_confirmed = checked;
    m_groupSettings->setTitle(Text(checked ? 1065 : 1064));
    SetIndicator(this, 1209, checked ? BALL_GREEN : BALL_RED);
    UpdateStartButton();
}

void CDlgAusheizen::OnStartCancel()
{
    if (m_sequence.Running()) {
        // Refused outside the bake-out phase, for example before the first tick of a run; the
        // button then stays as it is.
        if (!m_sequence.RequestCancel())
            return;
        m_startCancel->setText(Text(835));
        SetHighlight(false);
        m_startCancel->setEnabled(false);
        return;
    }
    // The conditions may have changed since the dialog opened.
    if (CheckConditions() && m_confirmed)
        StartBakeOut();
}

void CDlgAusheizen::StartBakeOut()
{
    // The duration is the variable's, in minutes.
    const int total = static_cast<int>(GetU16(Var::BakeOutDuration)) * 60;
    if (!m_sequence.Start(total))
        return;
    m_progress->setRange(0, total);
    m_progress->setValue(0);
    // Needed because the end of a run stops the timer; if it is still ticking, the restart makes
    // the first tick come a full interval from now.
    m_timer->start(TIMER_MS);
    m_startCancel->setText(Text(834));
    SetHighlight(true);
    m_close->setEnabled(false);
    m_confirm->setEnabled(false);
}

void CDlgAusheizen::OnTimer()
{
    using Step = BakeOutSequence::Step;
    // Read before Tick, which clears the running state on Finish; the progress bar still gets its
    // final value that way.
    const bool wasRunning = m_sequence.Running();
    const Step step = m_sequence.Tick();
    int remaining = m_sequence.Remaining();
    switch (step) {
    case Step::BakeOut:
        // The set-points are read here on the GUI thread and travel inside the job, so the worker
        // does not read the variables.
        Queue({BakeOutWrites::Kind::BakeOut, BakeOutSetPoints()});
        m_groupStatus->setTitle(Text(1067));
        PhaseStatus(Status::BakeOut);
        break;
    case Step::CoolDown:
        SetHighlight(false);
        m_startCancel->setEnabled(false);
        Queue({BakeOutWrites::Kind::CoolDown, MeasurementSetPoints()});
        m_groupStatus->setTitle(Text(1066));
        PhaseStatus(Status::CoolDown);
        break;
    case Step::Equilibrate:
        // Repeated from the cool-down because a run of 1800 seconds or less begins with this
        // phase.
        m_startCancel->setEnabled(false);
        Queue({BakeOutWrites::Kind::Equilibrate, MeasurementSetPoints()});
        m_groupStatus->setTitle(Text(1069));
        PhaseStatus(Status::Equilibrating);
        break;
    case Step::Finish:
        m_groupStatus->setTitle(Text(1068));
        m_startCancel->setText(Text(836));
        SetHighlight(false);
        m_close->setEnabled(true);
        m_confirm->setEnabled(true);
        m_confirm->setChecked(false); // settings no longer confirmed
        PhaseStatus(0);
        // From here on the actual values stand still until StartBakeOut starts the timer again.
        m_timer->stop();
        remaining = 0;
        break;
    case Step::None:
        break;
    }
    // An accepted cancel makes the bar jump: in a run of 7200 seconds it goes straight to 3601.
    if (wasRunning)
        m_progress->setValue(std::min(m_sequence.Elapsed(), m_progress->maximum()));
    ShowActualValues(remaining);
}

void CDlgAusheizen::ShowActualValues(int remaining)
{
    for (int i = 0; i < 3; ++i) {
        SetValueText(this, 1241 + i, Value(VarFamily::ColumnTemp[i]));
        SetValueText(this, 1244 + i, Value(VarFamily::ColumnPressure[i]));
    }
    // Whole minutes, rounded down: 3599 seconds show as 59.
    SetValueText(this, 1247, QString::number(remaining / 60));
}

void CDlgAusheizen::SetHighlight(bool on)
{
    m_highlight = on;
    if (on) {
        QPalette pal = m_startCancel->palette();
        pal.setColor(QPalette::Button, ColorFromRef(HIGHLIGHT_BACK));
        pal.setColor(QPalette::ButtonText, ColorFromRef(HIGHLIGHT_TEXT));
        m_startCancel->setPalette(pal);
        m_startCancel->setAutoFillBackground(true);
    } else {
        // The dialog's own palette replaces the highlight colours, so nothing of the button's
        // earlier palette has to be saved.
        m_startCancel->setPalette(palette());
        m_startCancel->setAutoFillBackground(false);
    }
}

void CDlgAusheizen::OnCloseWindow()
{
    accept();
}

// QDialog's accept and reject both end here, so Escape during a run also restores the set-points
// although the close button is disabled.
void CDlgAusheizen::done(int result)
{
    RestoreAfterEarlyEnd();
    QDialog::done(result);
}

// Called from done and again from the destructor. Abort returns true only while a run is active,
// so the second call queues nothing. It also comes first because unchecking the box updates the
// start button, which is left alone during a run.
void CDlgAusheizen::RestoreAfterEarlyEnd()
{
    if (!m_sequence.Abort())
        return;
    m_timer->stop();
    Queue({BakeOutWrites::Kind::Restore, MeasurementSetPoints()});
    PhaseStatus(0);
    SetHighlight(false);
    m_startCancel->setText(Text(836));
    m_close->setEnabled(true);
    m_confirm->setEnabled(true);
    m_confirm->setChecked(false);
}

void CDlgAusheizen::Queue(const BakeOutWrites& writes)
{
    {
        std::scoped_lock lock(m_lock);
        m_jobs.push_back(writes);
        // Counts a job from here until its completion has been handled, not just until it leaves
        // the list.
        ++m_busy;
    }
    m_wake.notify_all();
}

// Takes the jobs one at a time in the order they were queued. The lock is released during the
// register writes, so the GUI thread can queue more without waiting for them.
void CDlgAusheizen::WorkerLoop()
{
    std::unique_lock lock(m_lock);
    while (true) {
        m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
        if (m_jobs.empty())
            return; // stopped with nothing left to write
        const BakeOutWrites job = m_jobs.front();
        m_jobs.pop_front();
        lock.unlock();
        // Without registers each write fails, so an equilibration is reported as failed.
        class NoRegisters : public BakeOutRegisters {
            bool WriteReal(const std::string&, double) override { return false; }
            bool WriteInteger(const std::string&, std::int32_t) override { return false; }
        } none;
        const bool ok = RunBakeOutWrites(m_registers ? *m_registers : none, job);
        lock.lock();
        // The dialog is being destroyed and will not receive a posted call any more, so the worker
        // lowers the count itself.
        if (m_stop) {
            --m_busy;
            m_idle.notify_all();
            continue;
        }
        // Posted rather than called: OnWritesDone takes m_lock, which is held here, and sets the
        // status on the GUI thread.
        QMetaObject::invokeMethod(
            this, [this, kind = job.kind, ok] { OnWritesDone(kind, ok); }, Qt::QueuedConnection);
    }
}

// Only the equilibration reports its outcome as a status; the other phases just lower the count.
void CDlgAusheizen::OnWritesDone(BakeOutWrites::Kind kind, bool pressuresOk)
{
    if (kind == BakeOutWrites::Kind::Equilibrate)
        SetStatus(pressuresOk ? Status::SetMethodOk : Status::SetMethodFailed, true, -1);
    {
        std::scoped_lock lock(m_lock);
        --m_busy;
    }
    m_idle.notify_all();
}

// Must run on the GUI thread and keep processing events, because the count drops only when the
// posted OnWritesDone runs there; a plain blocking wait would not end. The lock is released before
// the events are processed, since OnWritesDone needs it.
void CDlgAusheizen::WaitForWrites()
{
    while (true) {
        {
            std::scoped_lock lock(m_lock);
            if (m_busy == 0)
                return;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}
