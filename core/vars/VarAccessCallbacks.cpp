#include "core/vars/VarAccessCallbacks.h"

#include "core/CDataLock.h"
#include "core/links/VarLinks.h"
#include "core/log/DiagnosticLog.h"
#include "core/text/LangText.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarFiles.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/Clock.h"

#include <atomic>
#include <mutex>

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

// The pause after a wrong code word and the wrong tries not yet on the log.
struct CodeWordTries {
    std::mutex lock;
    std::int64_t pauseUntilMs = 0;
    bool pausing = false;
    bool logged = false;
    std::int64_t lastLineMs = 0;
    unsigned unlogged = 0;
};

CodeWordTries& Tries()
{
    static CodeWordTries tries;
    return tries;
}

void CountWrongTry(CodeWordTries& tries, std::int64_t nowMs)
{
    ++tries.unlogged;
    if (tries.logged && nowMs - tries.lastLineMs < CODE_WORD_LOG_INTERVAL_MS)
        return;
    LogPrintf(LogChannel("Gc"), "wrong code word (%u tries)", tries.unlogged);
    tries.logged = true;
    tries.lastLineMs = nowMs;
    tries.unlogged = 0;
}

} // namespace

bool CodeWordMatches(const std::string& text)
{
    const std::string expected = GetText(Var::CodewortSetValue);
    return !expected.empty() && text == expected;
}

bool AdmitCodeWordTry(bool right)
{
    CodeWordTries& tries = Tries();
    const std::int64_t nowMs = GetClock().SteadyMillis();
    std::scoped_lock lock(tries.lock);
    if (tries.pausing && nowMs < tries.pauseUntilMs)
        return false;
    tries.pausing = !right;
    if (!right) {
        tries.pauseUntilMs = nowMs + CODE_WORD_PAUSE_MS;
        CountWrongTry(tries, nowMs);
    }
    return true;
}

void ResetCodeWordTries()
{
    CodeWordTries& tries = Tries();
    std::scoped_lock lock(tries.lock);
    tries.pausing = false;
    tries.logged = false;
    tries.unlogged = 0;
}

void RegisterAccessCallbacks()
{
    RegisterVarCallbacks(Var::Codewort, &OnCodewortChange, &OnCodewortValidate);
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
