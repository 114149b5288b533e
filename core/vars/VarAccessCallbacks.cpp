#include "core/vars/VarAccessCallbacks.h"

#include "core/CDataLock.h"
#include "core/GuessLimiter.h"
#include "core/links/VarLinks.h"
#include "core/text/LangText.h"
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

constexpr std::uint32_t TEXT_ACCESS_DENIED = 1149;

GuessLimiter& CodeWordTries()
{
    static GuessLimiter tries("code word");
    return tries;
}

} // namespace

bool CodeWordMatches(const std::string& text)
{
    const std::string expected = GetText(Var::CodewortSetValue);
    return !expected.empty() && text == expected;
}

bool AdmitCodeWordTry(bool right)
{
    return CodeWordTries().Admit(CurrentTrySource(), right);
}

void ResetCodeWordTries()
{
    CodeWordTries().Reset();
}

void RegisterAccessCallbacks()
{
    // The code word entered once more opens again (after the lock closed by itself).
    RegisterVarCommand(Var::Codewort, &OnCodewortChange, &OnCodewortValidate);
    RegisterVarCallbacks(Var::DeleteParaLog, &OnDeleteParaLogChange, &OnDeleteParaLogValidate);
}

void OnCodewortChange()
{
    CDataLock lock;
    const bool match = CodeWordMatches(GetText(Var::Codewort));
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

bool OnCodewortValidate(const void* candidate, std::string* errorText)
{
    const std::string& text = *static_cast<const std::string*>(candidate);
    if (text.empty() || AdmitCodeWordTry(CodeWordMatches(text)))
        return true;
    if (errorText != nullptr)
        *errorText = GetLangText(TEXT_ACCESS_DENIED);
    return false;
}

bool OnDeleteParaLogValidate(const void*, std::string*)
{
    if (GetU16(Var::DeleteParaLog) == 1)
        (void)TheParamLogLink().Clear();
    return true;
}
