#include "app/TickThread.h"

#include "core/SystemHelpers.h"
#include "core/links/DsfgLink.h"
#include "core/links/NetLink.h"
#include "core/links/UiBridge.h"
#include "core/log/CountedLog.h"
#include "core/log/DiagnosticLog.h"
#include "core/text/TextCodec.h"
#include "core/time/ClockSync.h"
#include "core/time/TickState.h"
#include "core/time/TimeConversion.h"
#include "core/time/TimeVariables.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "net/sntp/SntpQuery.h"
#include "platform/SystemInfo.h"

#include <algorithm>
#include <limits>

namespace {

constexpr int WAKE_INTERVAL_MS = 100;
constexpr std::int64_t CODE_WORD_RELEASE_SECONDS = 1800;
constexpr int TEXT_NTP_ERROR = 997;
constexpr int TIME_SERVER = 3;

} // namespace

void SampleFreeMemory()
{
    std::uint64_t bytes = AvailablePhysicalMemory();
    auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    SetI32(Var::FreeMemAvail, static_cast<std::int32_t>(std::min(bytes, limit)));
}

TickThread::TickThread(TickLinks links)
    : m_links(std::move(links))
{
}

TickThread::~TickThread()
{
    Stop();
}

bool TickThread::Start()
{
    m_bTickThreadStop = false;
    m_stop.ResetEvent();
    m_thread = StartWorkerThread(
        [this] {
            while (!m_stop.Wait(WAKE_INTERVAL_MS) && !m_bTickThreadStop.load())
                Wake();
        },
        THREAD_PRIORITY_ABOVE_NORMAL);
    return m_thread != nullptr;
}

void TickThread::Stop()
{
    m_bTickThreadStop = true;
    m_stop.Set();
    m_thread.reset();
    JoinTimeServerQuery();
}

void TickThread::JoinTimeServerQuery()
{
    m_pTimeServerThread.reset();
}

void TickThread::Wake()
{
    std::int64_t second = GetUtcSeconds();
    if (second != m_lastTickSecond) {
        m_lastTickSecond = second;
        OnSecondTick();
    }
}

void TickThread::OnSecondTick()
{
    const std::uint32_t count = m_tickCount.load();

    // 1. Pause counter of the analyser.
    if (GetU16(Var::AnalysisFinished) == 1)
        ++g_analyserPauseSeconds;

    // 2, 3. Clock upkeep and time variables.
    m_clock.Run();
    const std::int64_t localTime = GetTime(Var::CurrentLocalTime);

    // 4, 5. Free memory, random statistics and signature state.
    SampleFreeMemory();
    TheDsfgServices().SampleRandomStatistics();
    TheDsfgServices().UpdateSignatureState();

    // 6. Run counter of the analyser.
    if (g_analyserRunTimerOn.load())
        ++g_analyserRunSeconds;

    // 7. The analysis-finished flag goes back FlagResetTime seconds after the run ended.
    std::uint16_t flagResetTime = GetU16(Var::FlagResetTime);
    if (flagResetTime != 0 && GetTime(Var::LastFinishTime) + flagResetTime - localTime <= 0 &&
        GetU16(Var::AnalysisFinished) == 1) {
        SetU16(Var::AnalysisFinished, 0);
        if (m_links.saveBVars)
            m_links.saveBVars();
    }

    // 8. Time stamp on the I/O board: the low 32 bits of the UTC seconds.
    if (m_links.writeIoTimeStamp)
        m_links.writeIoTimeStamp(static_cast<std::uint32_t>(GetTime(Var::CurrentSystemTime)));

    // 9. A code-word release ends after 1800 s, or at once when its time lies in the future.
    if (GetU16(Var::CodewortStatus) == 1) {
        std::int64_t age = localTime - GetTime(Var::CodewortTime);
        if (age > CODE_WORD_RELEASE_SECONDS || age < 0) {
            SetU16(Var::CodewortStatus, 0);
            SetTime(Var::CodewortTime, 0);
        }
    }

    // 10..12. Remote-display cursor, period averages, DSfG second messages.
    TheNetServices().UpdateRemoteCursor();
    if (m_links.checkPeriodChanges)
        m_links.checkPeriodChanges();
    TheDsfgServices().SendDsfgSecondTick();

    // The counts of lines that peers can cause, whose minute is over, also when nothing follows.
    FlushCountedLogs();

    // 13. I/O-board keep-alive every second run.
    if (count % 2 == 0 && m_links.ioKeepAlive)
        m_links.ioKeepAlive();

    // 14. Every fifth run: adapter links and the language toggle; every thirtieth the addresses.
    if (count % 5 == 0) {
        TheNetServices().WatchAdapterLinks();
        if (GetU16(Var::LanguageToggle) == 1) {
            std::uint16_t first = GetU16(Var::Language_1);
            SetU16(Var::Language, GetU16(Var::Language) == first ? GetU16(Var::Language_2) : first);
            PostSetLanguage();
        }
        if (count % 30 == 0)
            TheNetServices().ReadAdapterAddresses();
    }

    // 15. Time-server query: the finished one is joined; a new one starts when due.
    JoinTimeServerQuery();
    const std::int64_t utcTime = GetTime(Var::CurrentSystemTime);
    // A clock set back before the last query starts the interval anew from its new time, so a
    // mistaken set-back is corrected one interval later at the most; a forward move only brings
    // the next query sooner.
    if (utcTime < m_lastTimeServerQuery.load())
        m_lastTimeServerQuery = utcTime;
    if (GetU16(Var::TimeSyncMode) == TIME_SERVER && !m_bTickThreadStop.load()) {
        // The last query is kept in UTC seconds and compared with UTC seconds: measured against
        // the wall time, a zone east of UTC would bring the query early and one west of it late.
        // Zone offsets are whole quarter hours, so the 100-second grid is the same in either.
        std::int64_t interval = std::int64_t{GetU16(Var::NtpTimeCheckInterval)} * 3600;
        bool due =
            (utcTime > m_lastTimeServerQuery.load() + interval && (utcTime + 22) % 100 == 0) ||
            TimeServerQueryWanted.load();
        if (due)
            m_pTimeServerThread =
                StartWorkerThread([this] { TimeServerQueryThread(); }, THREAD_PRIORITY_NORMAL);
    }

    // 16.
    m_tickCount = count + 1;
}

void TickThread::TimeServerQueryThread()
{
    TimeServerQueryWanted = false;
    std::string server = Utf8ToAnsi(GetText(Var::NtpTimeServer));
    double offset = 0;
    int result = TheNetServices().SntpQuery(server, offset);
    SetU16(Var::NtpStatus, static_cast<std::uint16_t>(result));
    if (result == SNTP_OK) {
        SyncClock(TIME_SERVER, offset, '*');
        m_lastTimeServerQuery = GetUtcSeconds();
    } else if (result == SNTP_OFFSET_UNCERTAIN) {
        // An offset within its own uncertainty: the clock agrees with the server. The query is
        // done; only its code tells the peers that read NtpStatus.
        m_lastTimeServerQuery = GetUtcSeconds();
    } else {
        LogTimeText(TEXT_NTP_ERROR);
    }
}
