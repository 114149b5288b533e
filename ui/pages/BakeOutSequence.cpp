/*
 * Holds the register writes of each bake-out phase and the clock that decides when a phase begins.
 * Start arms one pending flag per phase, Tick reports a phase at most once per run, and the caller
 * then passes that phase's set-points to RunBakeOutWrites. The two halves share no state.
 */
#include "ui/pages/BakeOutSequence.h"

namespace {

bool WriteColumns(BakeOutRegisters& registers, const char* stem, const char* suffix,
                  const double values[3])
{
    bool ok = true;
    for (int i = 0; i < 3; ++i) {
        const std::string name = std::string(stem) + std::to_string(i + 1) + suffix;
        // The write stands before the &&, so a failed register does not keep the later ones from
        // being tried.
        ok = registers.WriteReal(name, values[i]) && ok;
    }
    return ok;
}

bool WriteTcdPower(BakeOutRegisters& registers, bool on)
{
    bool ok = true;
    for (int i = 0; i < 3; ++i)
        ok =
            registers.WriteInteger("SetTCDPowerColumn" + std::to_string(i + 1), on ? 255 : 0) && ok;
    return ok;
}

} // namespace

bool RunBakeOutWrites(BakeOutRegisters& registers, const BakeOutWrites& writes)
{
    using Kind = BakeOutWrites::Kind;
    switch (writes.kind) {
    case Kind::BakeOut:
        (void)WriteTcdPower(registers, false);
        (void)WriteColumns(registers, "SetColumn", "Temp", writes.points.temperature);
        (void)WriteColumns(registers, "SetColumn", "Pressure", writes.points.pressure);
        return true;
    case Kind::CoolDown:
        (void)WriteColumns(registers, "SetColumn", "Temp", writes.points.temperature);
        return true;
    case Kind::Equilibrate: {
        (void)WriteTcdPower(registers, true);
        (void)WriteColumns(registers, "SetColumn", "Temp", writes.points.temperature);
        return WriteColumns(registers, "SetColumn", "Pressure", writes.points.pressure);
    }
    case Kind::Restore: {
        (void)WriteColumns(registers, "SetColumn", "Temp", writes.points.temperature);
        // Kept aside because TCD power still has to go on after the pressures.
        const bool ok = WriteColumns(registers, "SetColumn", "Pressure", writes.points.pressure);
        (void)WriteTcdPower(registers, true);
        return ok;
    }
    }
    return false;
}

bool BakeOutSequence::Start(int totalSeconds)
{
    if (m_running)
        return false;
    m_running = true;
    m_cancel = false;
    m_inBakeOut = false;
    m_elapsed = 0;
    // A total of 0 makes the first tick return Finish; one of 3600 or less never enters the
    // bake-out phase.
    m_total = totalSeconds < 0 ? 0 : totalSeconds;
    m_remaining = m_total;
    m_bakeOutPending = m_coolDownPending = m_equilibratePending = true;
    return true;
}

bool BakeOutSequence::RequestCancel()
{
    if (!CancelAllowed())
        return false;
    m_cancel = true;
    return true;
}

BakeOutSequence::Step BakeOutSequence::Tick()
{
    // Taken before elapsed grows: a run of 7200 reports BakeOut on tick 1 with 7200 left, CoolDown
    // on tick 3601 with 3600, Equilibrate on tick 5401 with 1800 and Finish on tick 7201.
    m_remaining = m_total - m_elapsed;
    if (!m_running)
        return Step::None;
    Step step = Step::None;
    // A cancel shortens the run to its last hour; this tick still sees the old remaining time.
    if (m_cancel) {
        // With a total of 7200, elapsed becomes 3600 and grows to 3601 below, so the next tick
        // sees 3599 left and begins the cool-down if this one has not.
        m_elapsed = m_total - COOL_DOWN_FROM;
        m_cancel = false;
    }
    if (m_remaining > COOL_DOWN_FROM && m_bakeOutPending) {
        m_bakeOutPending = false;
        m_inBakeOut = true;
        step = Step::BakeOut;
    } else if (m_remaining > EQUILIBRATE_FROM && m_remaining <= COOL_DOWN_FROM &&
               m_coolDownPending) {
        m_cancel = false;
        m_coolDownPending = false;
        m_inBakeOut = false;
        step = Step::CoolDown;
    } else if (m_remaining >= 1 && m_remaining <= EQUILIBRATE_FROM && m_equilibratePending) {
        m_equilibratePending = false;
        m_inBakeOut = false;
        step = Step::Equilibrate;
    } else if (m_remaining <= 0) {
        m_running = false;
        m_cancel = false;
        m_inBakeOut = false;
        // Returns before the increment, so Elapsed stays at the total.
        return Step::Finish;
    }
    ++m_elapsed;
    return step;
}

bool BakeOutSequence::Abort()
{
    const bool was = m_running;
    m_running = false;
    m_cancel = false;
    m_inBakeOut = false;
    return was;
}
