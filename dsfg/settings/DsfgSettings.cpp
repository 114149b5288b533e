/*
 * Carries the DSfG settings and the clock from the variables into the running stack. Each sender
 * reads its variables, holds the stack for the length of the call and posts through the interface
 * that Posts finds. The second tick also compares daylight saving, calibration lock and code word
 * with the values kept from the tick before and sends note events on a change. The signature
 * members pass straight on to the free functions of the signature module.
 */
#include "dsfg/settings/DsfgSettings.h"

#include "core/links/ServiceLinks.h"
#include "core/status/StatusCodes.h"
#include "core/text/LangText.h"
#include "core/time/TimeConversion.h"
#include "core/vars/VarFiles.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "dsfg/signature/DsfgSignature.h"
#include "dsfg/stack/C_DSfGApi.h"
#include "dsfg/values/DsfgAdapters.h"

namespace {

constexpr std::uint32_t TEXT_DUPLICATE_ADDRESS = 884;
constexpr int SLOTS = 13; // G0..G3, R0..R3, W0..W3, D
constexpr int ALL_STREAMS = 4;

// Both rows follow the slot order G, R, W, D, which Slot and the offsets in BusLetters count on. A
// row in another order would send addresses under the wrong entity.
constexpr VarU16Id ADDRESS_VARS[2][SLOTS] = {
    {Var::DSfG1AdrG_0, Var::DSfG1AdrG_1, Var::DSfG1AdrG_2, Var::DSfG1AdrG_3, Var::DSfG1AdrR_0,
     Var::DSfG1AdrR_1, Var::DSfG1AdrR_2, Var::DSfG1AdrR_3, Var::DSfG1AdrW_0, Var::DSfG1AdrW_1,
     Var::DSfG1AdrW_2, Var::DSfG1AdrW_3, Var::DSfG1AdrD},
    {Var::DSfG2AdrG_0, Var::DSfG2AdrG_1, Var::DSfG2AdrG_2, Var::DSfG2AdrG_3, Var::DSfG2AdrR_0,
     Var::DSfG2AdrR_1, Var::DSfG2AdrR_2, Var::DSfG2AdrR_3, Var::DSfG2AdrW_0, Var::DSfG2AdrW_1,
     Var::DSfG2AdrW_2, Var::DSfG2AdrW_3, Var::DSfG2AdrD},
};
constexpr VarU16Id INSTANCE_VARS[2] = {Var::DSfG1GCInstanz, Var::DSfG2GCInstanz};
constexpr VarI32Id CRC_VARS[4] = {Var::DSfGPresetCrc12_0, Var::DSfGPresetCrc12_1,
                                  Var::DSfGPresetCrc12_2, Var::DSfGPresetCrc12_3};

// The slot of kind and index, or -1.
int Slot(char kind, int index)
{
    // For example 'R' with index 2 gives 4 + 2 = 6 and 'W' with index 3 gives 11. 'D' has a single
    // slot, so its index is not looked at.
    switch (kind) {
    case 'G':
        return index >= 0 && index < 4 ? index : -1;
    case 'R':
        return index >= 0 && index < 4 ? 4 + index : -1;
    case 'W':
        return index >= 0 && index < 4 ? 8 + index : -1;
    case 'D':
        return 12;
    default:
        return -1;
    }
}

// Whether another slot of the same instance has this address. Zero means no address, so several
// slots may hold it without being duplicates.
bool HeldElsewhere(int instance, int slot, std::uint16_t address)
{
    if (address == 0)
        return false;
    for (int other = 0; other < SLOTS; ++other)
        if (other != slot && GetU16(ADDRESS_VARS[instance][other]) == address)
            return true;
    return false;
}

// Address 1 becomes 'A' (64 + 1 = 65) and 26 becomes 'Z'; 0 stays the zero byte for no entity.
char Letter(std::uint16_t address)
{
    return address == 0 ? 0 : static_cast<char>(64 + address);
}

// The posts of the stack's API.
class ApiPosts : public DsfgSettingsStack {
public:
    int setBusAddresses(int bus, const char* letters) override
    {
        return api->setBusAddresses(bus, letters);
    }
    int setCrc12Presets(const std::uint16_t* presets) override
    {
        return api->setCrc12Presets(presets);
    }
    int setDayStart(const std::uint64_t* seconds) override { return api->setDayStart(seconds); }
    int sendTime(std::uint64_t time) override
    {
        return api->sendTime(static_cast<std::int64_t>(time));
    }
    int sendTimeSync() override { return api->sendTimeSync(); }

    C_DSfGApi* api = nullptr;
};

// Prefers a stack that implements the posts itself, else wraps its C_DSfGApi, and gives null when
// it offers neither.
DsfgSettingsStack* OwnPosts(DsfgStack* running)
{
    if (auto* posts = dynamic_cast<DsfgSettingsStack*>(running))
        return posts;
    auto* api = dynamic_cast<C_DSfGApi*>(running);
    if (!api)
        return nullptr;
    // One adapter per thread, pointed at the given API on each call, so no caller has to free it.
    // The result may be used only while the caller holds the stack, and it changes its target when
    // this thread calls again with another stack.
    thread_local ApiPosts posts;
    posts.api = api;
    return &posts;
}

} // namespace

DsfgSettingsServices::DsfgSettingsServices(DsfgSettingsPosts posts)
    : m_posts(posts ? posts : &OwnPosts)
{
}

// The posts function is not called without a running stack, so callers have one null test for both
// cases.
DsfgSettingsStack* DsfgSettingsServices::Posts(DsfgStack* running) const
{
    return running ? m_posts(running) : nullptr;
}

std::array<char, 17> DsfgSettingsServices::BusLetters(int instance)
{
    std::array<char, 17> letters{};
    // The instance's kind decides whether the analyser addresses go out as Q (kind 1) or as G
    // (kind 0). The other group stays zero, and with any other kind both do.
    const std::uint16_t kind = GetU16(INSTANCE_VARS[instance]);
    for (int stream = 0; stream < 4; ++stream) {
        char analyser = Letter(GetU16(ADDRESS_VARS[instance][stream]));
        letters[stream] = kind == 1 ? analyser : 0;     // Q
        letters[4 + stream] = kind == 0 ? analyser : 0; // G
        // The letters run Q, G, W, R but the slots G, R, W, so the last two groups change places:
        // for stream 1, letter 9 comes from slot 9 and letter 13 from slot 5.
        letters[8 + stream] = Letter(GetU16(ADDRESS_VARS[instance][8 + stream]));
        letters[12 + stream] = Letter(GetU16(ADDRESS_VARS[instance][4 + stream]));
    }
    letters[16] = Letter(GetU16(ADDRESS_VARS[instance][12]));
    return letters;
}

bool DsfgSettingsServices::CheckDsfgAddresses(bool apply, int instance, char kind, int index,
                                              std::uint16_t candidate, std::string* errorText)
{
    const int slot = Slot(kind, index);
    // This also holds with apply: a bad kind, index or instance returns false before anything is
    // cleared or sent, and without an error text.
    if (slot < 0 || (instance != 0 && instance != 1))
        return false;
    if (!apply) {
        if (!HeldElsewhere(instance, slot, candidate))
            return true;
        if (errorText)
            *errorText = GetLangText(TEXT_DUPLICATE_ADDRESS);
        return false;
    }
    // Of two slots with one address the later one gives way. The setters refuse a duplicate, so a
    // pair comes from a file written by other means; start-up, which checks every slot, finds it.
    bool cleared = false;
    // With address 7 in slots 2, 5 and 9, slot 5 is cleared against slot 2 and then slot 9 too,
    // while slot 2 keeps the address. Slots with address 0 are passed over.
    for (int later = 1; later < SLOTS; ++later) {
        std::uint16_t address = GetU16(ADDRESS_VARS[instance][later]);
        for (int earlier = 0; address != 0 && earlier < later; ++earlier)
            if (GetU16(ADDRESS_VARS[instance][earlier]) == address) {
                SetU16(ADDRESS_VARS[instance][later], 0);
                cleared = true;
                break;
            }
    }
    // Saved at once: the duplicate must not come back from the file at the next start.
    if (cleared)
        (void)SaveBVars();
    // Built after the loop, so the stack does not get an address that was just cleared. The
    // letters go out even when nothing was cleared.
    std::array<char, 17> letters = BusLetters(instance);
    HeldDsfgStack stack;
    if (DsfgSettingsStack* posts = Posts(stack.Get()))
        posts->setBusAddresses(instance, letters.data());
    return true;
}

void DsfgSettingsServices::SendDsfgPresetCrcs()
{
    std::uint16_t presets[4];
    // Only the low 16 bits of the 32-bit variable are sent: 0x12345 goes out as 0x2345.
    for (int i = 0; i < 4; ++i)
        presets[i] = static_cast<std::uint16_t>(GetI32(CRC_VARS[i]) & 0xFFFF);
    HeldDsfgStack stack;
    if (DsfgSettingsStack* posts = Posts(stack.Get()))
        posts->setCrc12Presets(presets);
}

void DsfgSettingsServices::SendDsfgStartOfDay()
{
    // The variable counts hours and the stack takes seconds: 6 goes out as 21600.
    const std::uint64_t seconds = static_cast<std::uint64_t>(GetU16(Var::StartOfDay)) * 3600u;
    HeldDsfgStack stack;
    if (DsfgSettingsStack* posts = Posts(stack.Get()))
        posts->setDayStart(&seconds);
}

void DsfgSettingsServices::ClearDsfgSecondTickStarted()
{
    // The next tick then only stores the daylight flag and sends no time-change events. The lock
    // and code-word states depend on m_ticked and stay valid.
    m_started = false;
}

void DsfgSettingsServices::SendDsfgSecondTick()
{
    const std::int64_t t = GetTime(Var::CurrentLocalTime);
    HeldDsfgStack stack;
    DsfgStack* running = stack.Get();
    // Daylight saving as in force at the present instant, so the events mark the real change.
    bool daylight = false;
    (void)UtcOffsetAt(GetTime(Var::CurrentSystemTime), &daylight);
    // The first tick has no earlier flag to compare with. On a change the old time is noted one
    // second before the present one and the new time at it, in this order.
    if (m_started && daylight != m_daylight && running) {
        running->sendNoteEvent(t - 1, ALL_STREAMS, 1, GetStatusEventNumber(Status::OldTime));
        running->sendNoteEvent(t, ALL_STREAMS, 1, GetStatusEventNumber(Status::NewTime));
    }
    // Kept even without a running stack, so a change that happens meanwhile is not reported late
    // when a stack appears. The same goes for the two states below.
    m_daylight = daylight;
    m_started = true;

    const std::uint16_t frontkey = GetU16(Var::FrontkeyStatus);
    const std::uint16_t codeword = GetU16(Var::CodewortStatus);
    if (m_ticked && running) {
        if (frontkey != m_frontkey)
            running->sendNoteEvent(t, ALL_STREAMS, frontkey == 1 ? 1 : 0,
                                   GetStatusEventNumber(Status::CalibrationLock));
        if (codeword != m_codeword)
            running->sendNoteEvent(t, ALL_STREAMS, codeword == 1 ? 1 : 0,
                                   GetStatusEventNumber(Status::CodeWord));
    }
    m_frontkey = frontkey;
    m_codeword = codeword;
    m_ticked = true;

    if (DsfgSettingsStack* posts = Posts(running)) {
        posts->sendTime(static_cast<std::uint64_t>(t));
        // True once a minute, at second 30: t = 90 gives 120 % 60 = 0. The sync follows the time
        // posted just before it.
        if ((t + 30) % 60 == 0)
            posts->sendTimeSync();
    }
    // Without a running stack the request stays at 1 and waits. It is reset here so that one
    // request clears the statuses once.
    if (running && GetI32(Var::DSfGClearErrors) == 1) {
        SetI32(Var::DSfGClearErrors, 0);
        ClearAllStatuses();
    }
    // A DSfG write access whose 10 s have run out shows as closed.
    ExpireDsfgAccess();
}

int DsfgSettingsServices::SignatureInit()
{
    // The leading :: picks the module's free function; without it the member would call itself.
    return ::SignatureInit();
}

void DsfgSettingsServices::CheckSignatureKeys()
{
    ::CheckSignatureKeys();
}

bool DsfgSettingsServices::GenerateSignatureKeys()
{
    return ::GenerateSignatureKeys() != 0;
}

void DsfgSettingsServices::UpdateSignatureState()
{
    ::UpdateSignatureState();
}

void DsfgSettingsServices::ClearRandomStatistics()
{
    ::ClearRandomStatistics();
}

void DsfgSettingsServices::SampleRandomStatistics()
{
    ::SampleRandomStatistics();
}

void DsfgSettingsServices::SignatureExit()
{
    ::SignatureExit();
}
