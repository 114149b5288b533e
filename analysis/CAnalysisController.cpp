/*
 * Brings the Modbus link to the analyser up and down and carries writes from other threads over it
 * without racing the teardown. Start builds the link's objects and then opens a gate; a service
 * that writes enters the gate, uses the master, and leaves again. Stop closes the gate, stops the
 * master, waits until no writer is inside and only then deletes the objects. The gate flag and the
 * writer count share one mutex, which is not held while a write is under way.
 */
#include "analysis/CAnalysisController.h"

#include "analysis/AnalyserClock.h"
#include "analysis/MethodDownload.h"
#include "core/log/DiagnosticLog.h"
#include "core/text/LangText.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/DeviceProfile.h"

#include <functional>

namespace {

constexpr std::uint32_t TEXT_ANALYZER_SYNC = 959;

// Leaves the write gate on every path.
class GatePass {
public:
    GatePass(bool entered, std::function<void()> leave)
        : m_entered(entered)
        , m_leave(std::move(leave))
    {
    }
    ~GatePass()
    {
        // A refused entry was not counted; leaving for it would take an idle count to -1, and Stop
        // would wait for a zero that does not come.
        if (m_entered)
            m_leave();
    }
    GatePass(const GatePass&) = delete;
    GatePass& operator=(const GatePass&) = delete;
    explicit operator bool() const { return m_entered; }

private:
    bool m_entered;
    std::function<void()> m_leave;
};

} // namespace

std::uint32_t AnalyserModbusPort()
{
    long port = DeviceProfile::Instance().GetInt("ports", "analyser_modbus", ANALYSER_MODBUS_PORT);
    // The range is tested before the cast: -1 or 70000 gives the default port, while 65535 is
    // still accepted.
    return port > 0 && port <= 65535 ? static_cast<std::uint32_t>(port) : ANALYSER_MODBUS_PORT;
}

CAnalysisController::CAnalysisController(const ModbusMasterTimings& timings)
    : m_timings(timings)
{
}

CAnalysisController::~CAnalysisController()
{
    Stop();
}

bool CAnalysisController::Start()
{
    m_logChannel = LogChannel("Gc");
    m_pMaster = std::make_unique<CModbusMaster>(m_timings);
    if (!m_pMaster->Start("ModbusMaster(CP)", "Varian")) {
        LogPrintf(m_logChannel,
                  "start the analyser link: the Modbus master's thread did not start");
        m_pMaster.reset();
        return false;
    }
    m_pMaster->SetTcpAddress(GetText(Var::CpIPAddress), AnalyserModbusPort());
    m_pMaster->SetUnitId(ANALYSER_MODBUS_UNIT);
    m_pClient = std::make_unique<CModbusMasterClient>();
    m_pClient->SetMaster(m_pMaster.get());
    m_pRegisterMap = std::make_unique<CModbusRegisterMap>();
    // A faulty map has been logged by the map; the controller runs with what it holds.
    (void)m_pRegisterMap->Load(ANALYSER_MAP_FILE);
    // The event is manual-reset, so the Set of an earlier Stop would otherwise still stand after a
    // restart.
    m_stopEvent.ResetEvent();
    m_bRunning = true;
    // Opened last, because an admitted writer uses the master and the map without a null test.
    std::scoped_lock lock(m_gateLock);
    m_gateOpen = true;
    return true;
}

void CAnalysisController::Stop()
{
    {
        std::scoped_lock lock(m_gateLock);
        m_gateOpen = false;
    }
    m_bRunning = false;
    m_stopEvent.Set();
    if (!m_pMaster)
        return;
    // Completes every queued write with a failure, so the writers inside the gate return.
    m_pMaster->Stop();
    {
        std::unique_lock lock(m_gateLock);
        // Both master and map must outlive the last writer. With two inside, the first to leave
        // makes the count 1, the second makes it 0 and wakes this wait.
        m_gateIdle.wait(lock, [this] { return m_writers == 0; });
    }
    m_pClient->Clear();
    m_pMaster.reset();
    m_pClient.reset();
    m_pRegisterMap.reset();
}

bool CAnalysisController::EnterWrite()
{
    std::scoped_lock lock(m_gateLock);
    if (!m_gateOpen)
        return false;
    ++m_writers;
    return true;
}

void CAnalysisController::LeaveWrite()
{
    std::scoped_lock lock(m_gateLock);
    // Notifying under the mutex keeps Stop from returning, and the condition variable from being
    // destroyed, before the call is done.
    if (--m_writers == 0)
        m_gateIdle.notify_all();
}

void CAnalysisController::SetAnalyzerAddress(const std::string& address, std::uint32_t port)
{
    GatePass pass(EnterWrite(), [this] { LeaveWrite(); });
    if (pass)
        m_pMaster->SetTcpAddress(address, port);
}

void CAnalysisController::SyncAnalyserClock()
{
    if (GetU16(Var::AnalyzerTimeSync) != 1)
        return;
    GatePass pass(EnterWrite(), [this] { LeaveWrite(); });
    // The pass is tested first because the master pointer may be null when entry is refused.
    if (!pass || m_pMaster->CommError() != 0)
        return;
    AnalyserClockFrame words = AnalyserClockWordsNow();
    // A refused write has been logged by the master; the next series sets the clock again.
    (void)WriteRegistersAndWait(*m_pMaster, ANALYSER_CLOCK_REGISTER, words);
    static const int timeChannel = LogChannel("Time");
    LogPrintf(timeChannel, "%s", GetLangText(TEXT_ANALYZER_SYNC));
}

bool CAnalysisController::WriteRegister(std::string_view name, double value, bool integer)
{
    GatePass pass(EnterWrite(), [this] { LeaveWrite(); });
    if (!pass)
        return false;
    const CModbusRegister* reg = m_pRegisterMap->Find(name);
    if (!reg)
        return false;
    // An integer write drops the fraction, 12.9 becoming 12; the value must fit a signed 32-bit
    // integer.
    return integer ? reg->WriteInteger(*m_pMaster, static_cast<std::int32_t>(value))
                   : reg->WriteReal(*m_pMaster, value);
}

bool CAnalysisController::SendCp4900MethodParameters()
{
    if (!StoredMethodFitsAnalyser())
        return false;
    // One pass covers the whole download, so Stop waits for the loop to end, not just for a single
    // write.
    GatePass pass(EnterWrite(), [this] { LeaveWrite(); });
    if (!pass)
        return false;
    bool ok = true;
    for (const MethodWrite& write : StoredMethodWrites()) {
        const CModbusRegister* reg = m_pRegisterMap->Find(write.name);
        if (!reg) {
            ok = false;
            continue;
        }
        bool written = write.integer
                           ? reg->WriteInteger(*m_pMaster, static_cast<std::int32_t>(write.value))
                           : reg->WriteReal(*m_pMaster, write.value);
        ok = written && ok;
    }
    return ok;
}
