/*
 * Ties writes of the run-state settings to their side effects. Registration stores the two hooks
 * at file scope and hands the variable layer plain function pointers, which cannot carry captured
 * state of their own. Validators get the raw candidate value and may refuse it or reset counters;
 * change callbacks take no argument and only forward to a hook.
 */
#include "analysis/control/RunStateCallbacks.h"

#include "core/text/LangText.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

constexpr std::uint32_t TEXT_NOT_ALLOWED = 973;
constexpr std::uint16_t MODE_BASIC_CAL = 2;

// Set once at start-up, before the callbacks can run.
RunStateHooks g_hooks;

std::uint16_t CandidateU16(const void* candidate)
{
    // Copying the bytes avoids any alignment or aliasing demand on the untyped pointer; at least
    // two readable bytes must stand behind it.
    std::uint16_t value = 0;
    std::memcpy(&value, candidate, sizeof value);
    return value;
}

// A basic calibration replaces the stored reference areas: only with the calibration lock open.
bool ValidateGcMode(const void* candidate, std::string* errorText)
{
    // Candidate 2 with FrontkeyStatus 0 is refused, while candidate 3 passes whatever the status
    // is.
    if (CandidateU16(candidate) != MODE_BASIC_CAL || GetU16(Var::FrontkeyStatus) == 1)
        return true;
    if (errorText)
        *errorText = GetLangText(TEXT_NOT_ALLOWED);
    return false;
}

bool RestartCalibrationCounts(const void* /*candidate*/, std::string* /*errorText*/)
{
    SetU16(Var::CalCount, 0);
    SetU16(Var::CalAverageCount, 0);
    return true;
}

bool RestartReferenceCount(const void* /*candidate*/, std::string* /*errorText*/)
{
    SetU16(Var::RefCount, 0);
    return true;
}

void OnScheduleSetting()
{
    // Calling an empty std::function throws, so an unset hook is skipped.
    if (g_hooks.computeNextCalibrationTime)
        g_hooks.computeNextCalibrationTime();
}

void OnFixedValve()
{
    if (g_hooks.applyValveOutputs)
        g_hooks.applyValveOutputs();
}

} // namespace

void RegisterRunStateCallbacks(RunStateHooks hooks)
{
    g_hooks = std::move(hooks);
    // The second argument is the change callback, the third the validator; nullptr leaves that
    // role empty.
    RegisterVarCallbacks(Var::GCMode, nullptr, &ValidateGcMode);
    RegisterVarCallbacks(Var::CalMode, &OnScheduleSetting, nullptr);
    RegisterVarCallbacks(Var::CalSpan, &OnScheduleSetting, nullptr);
    RegisterVarCallbacks(Var::CalHour, &OnScheduleSetting, nullptr);
    RegisterVarCallbacks(Var::CalStartCount, nullptr, &RestartCalibrationCounts);
    RegisterVarCallbacks(Var::CalMaxCount, nullptr, &RestartCalibrationCounts);
    RegisterVarCallbacks(Var::RefMaxCount, nullptr, &RestartReferenceCount);
    // Each write applies the valve outputs for the valve selected now.
    RegisterVarCommand(Var::FixedValve, &OnFixedValve, nullptr);
}
