#include "core/vars/VarAccessCallbacks.h"

#include "core/CDataLock.h"
#include "core/links/VarLinks.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarFiles.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"

#include <atomic>

namespace {

constexpr std::uint16_t RU6100_CODE_WORD_OPEN = 0x4000;

// Other modules write other bits of the word at the same time.
void UpdateRu6100Bit(std::uint16_t bit, bool on)
{
    std::atomic_ref<std::uint16_t> word(
        *static_cast<std::uint16_t*>(Desc(Var::RU6100Status).Value()));
    std::uint16_t old = word.load(std::memory_order_relaxed);
    while (!word.compare_exchange_weak(old, static_cast<std::uint16_t>(on ? old | bit : old & ~bit),
                                       std::memory_order_relaxed)) {
    }
}

} // namespace

void RegisterAccessCallbacks()
{
    RegisterVarCallbacks(Var::Codewort, &OnCodewortChange, nullptr);
    RegisterVarCallbacks(Var::DeleteParaLog, &OnDeleteParaLogChange, &OnDeleteParaLogValidate);
}

void OnCodewortChange()
{
    CDataLock lock;
    const std::string expected = GetText(Var::CodewortSetValue);
    const bool match = !expected.empty() && GetText(Var::Codewort) == expected;
    SetU16(Var::CodewortStatus, match ? 1 : 0);
    UpdateRu6100Bit(RU6100_CODE_WORD_OPEN, match);
    if (match)
        SetTime(Var::CodewortTime, GetTime(Var::CurrentLocalTime));
}

void OnDeleteParaLogChange()
{
    if (GetU16(Var::DeleteParaLog) != 1)
        return;
    (void)TheParamLogLink().Clear();
    SetU16(Var::DeleteParaLog, 0);
    // A failed save raises status code 1 and logs its file.
    (void)SaveEVars();
}

bool OnDeleteParaLogValidate(const void*, std::string*)
{
    if (GetU16(Var::DeleteParaLog) == 1)
        (void)TheParamLogLink().Clear();
    return true;
}
