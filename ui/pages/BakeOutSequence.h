#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes analyser registers by name; false when the register is unknown or the write failed.
// Called off the GUI thread.
class BakeOutRegisters {
public:
    virtual ~BakeOutRegisters() = default;
    [[nodiscard]] virtual bool WriteReal(const std::string& name, double value) = 0;
    [[nodiscard]] virtual bool WriteInteger(const std::string& name, std::int32_t value) = 0;
};

// The set-points of the three columns (HSA, 5CB, MS).
struct ColumnSetPoints {
    double temperature[3] = {};
    double pressure[3] = {};
};

// The register writes of one phase of a bake-out.
struct BakeOutWrites {
    enum class Kind {
        BakeOut,     // TCD power off, bake-out temperatures and pressures
        CoolDown,    // measurement temperatures
        Equilibrate, // TCD power on, measurement temperatures and pressures
        Restore      // a run left early: measurement temperatures and pressures, TCD power on
    };
    Kind kind;
    ColumnSetPoints points;
};

// Runs the writes of a phase, every register tried; true when the pressure registers (all three)
// were written, which is what the equilibration reports (status 264, else 263). Phases without
// pressure writes return true.
bool RunBakeOutWrites(BakeOutRegisters& registers, const BakeOutWrites& writes);

// The timed sequence of a bake-out run, one Tick() a second: bake-out while more than an hour
// remains, then 30 minutes cool-down and 30 minutes equilibration, then the end. Qt-free; the
// dialog shows its state and starts the writes.
class BakeOutSequence {
public:
    enum class Step { None, BakeOut, CoolDown, Equilibrate, Finish };

    // Starts a run of totalSeconds; false (and nothing changes) while running.
    bool Start(int totalSeconds);
    // A cancel counts only during the bake-out phase; true when it was taken.
    bool RequestCancel();
    // One second: the phase that begins on this tick (None when none begins).
    Step Tick();
    // Ends a run at once (the dialog closed); true when one was running.
    bool Abort();

    bool Running() const { return m_running; }
    bool CancelAllowed() const { return m_running && m_inBakeOut; }
    int Elapsed() const { return m_elapsed; }
    int Total() const { return m_total; }
    // Total minus elapsed as of the last tick (before its step).
    int Remaining() const { return m_remaining; }

    static constexpr int COOL_DOWN_FROM = 3600;
    static constexpr int EQUILIBRATE_FROM = 1800;

private:
    bool m_running = false;
    bool m_cancel = false;
    bool m_inBakeOut = false;
    bool m_bakeOutPending = true;
    bool m_coolDownPending = true;
    bool m_equilibratePending = true;
    int m_elapsed = 0;
    int m_total = 0;
    int m_remaining = 0;
};
