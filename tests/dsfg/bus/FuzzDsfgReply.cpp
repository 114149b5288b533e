// Bus partners ask the device's entities for values, group lists, archive records and entity
// data, set values, and send the time. Whatever one telegram of one block holds, the bus must not
// crash, and what it does is one of its own:
// - every block it puts out is an answer to the asker (addressed to the telegram's sender, from
//   the entity asked, under the telegram's number), or, on the central station's list, the
//   telegram handed on to it; an answer only when the telegram asked for one;
// - an answer's blocks are numbered 1..n in order, each counting n blocks, at most 32, each
//   within the room of a block; the answer to a query ends with its only FS and counts its elements
//   (none for FS alone, else one more than its GS; a query that failed counts one and ends with
//   '?', or is empty when the device does not know its kind);
// - the clock is set only on a bus that is not the time source itself, by the sender the
//   telegram names, from a time telegram with a date or time (by the telegram's time less the
//   time it arrived, or, for a time without a date, that to the nearest day) or from a setting
//   telegram that asks for an answer and writes the clock element (by the element's value, 1 to 8
//   hexadecimal digits of DSfG seconds, less the time it arrived); a time telegram to everybody
//   with a date or time always sets it, and so does a setting telegram to an entity of the kinds
//   G, Q or W whose only element writes the clock.
// Input: a byte choosing the receiver (the byte % 8 of "ACDEFH@G": A is the Q entity of stream 1,
// C its R entity, D the central station's entity, E a W entity, F the G entity of stream 2 and H
// its R entity (stream 2 has no archive), G no entity of the device) and whether the bus is the
// time source (the byte / 8 % 2), a byte for the sender the bus controller reports (0 for none),
// then the block's text.
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "dsfg/bus/C_CANInterface.h"
#include "dsfg/values/DsfgCalendar.h"
#include "platform/Clock.h"
#include "platform/files/DevicePath.h"
#include "tests/dsfg/bus/FakeBusArchive.h"
#include "tests/dsfg/bus/FixedDsfgValues.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool Initialise()
{
    DevicePath::SetRoot("/dev/null/gc-fuzz");
    ResetAllVarsToDefault();
    return true;
}

struct Sync {
    std::int64_t difference;
    char sender;
};

// The DSfG seconds of a clock element's value: 1 to 8 hexadecimal digits; none for any other.
std::optional<std::int64_t> ClockValue(std::string_view value)
{
    if (value.empty() || value.size() > 8 ||
        value.find_first_not_of("0123456789ABCDEFabcdef") != std::string_view::npos)
        return std::nullopt;
    return std::stoll(std::string(value), nullptr, 16);
}

// The clock settings the data of a setting telegram may make: for each element that writes the
// clock element with a time, its DSfG seconds. The elements are the pieces between GS or FS,
// each an address and a value after US; an element the bus does not get to adds one too many,
// never one too few.
std::vector<std::int64_t> ClockWrites(std::string_view data)
{
    std::vector<std::int64_t> writes;
    const std::string element = std::string("aca") + DSFG_US;
    const std::string separators = {DSFG_GS, DSFG_FS};
    std::size_t at = 0;
    while (at < data.size()) {
        const std::size_t end = std::min(data.find_first_of(separators, at), data.size());
        const std::string_view piece = data.substr(at, end - at);
        if (piece.starts_with(element))
            if (const auto seconds = ClockValue(piece.substr(element.size())))
                writes.push_back(*seconds);
        at = end + 1;
    }
    return writes;
}

// Whether every clock setting made is one the data allows, each at most once, by the sender
// named.
bool SettingsAllowed(std::vector<Sync> syncs, std::vector<std::int64_t> allowed, char sender)
{
    for (const Sync& sync : syncs) {
        const auto found = std::find(allowed.begin(), allowed.end(), sync.difference);
        if (sync.sender != sender || found == allowed.end())
            return false;
        allowed.erase(found);
    }
    return true;
}

// Whether the blocks of one answer, in list order, are well formed; query: the answer to a query
// (NTY A).
bool WellFormedAnswer(const C_DSfGBus& bus, const std::vector<const DsfgTelegramNode*>& blocks,
                      bool query)
{
    const int count = static_cast<int>(blocks.size());
    if (count > DSFG_MAX_BLOCKS)
        return false;
    std::string text;
    for (int i = 0; i < count; ++i) {
        const DsfgTelegramNode& block = *blocks[static_cast<std::size_t>(i)];
        if (!block.complete || block.blockNumber != i + 1 || block.blockCount != count)
            return false;
        text += block.text;
    }
    const DsfgTelegramNode& first = *blocks.front();
    // An echo, an error text, or a setting's answer (which repeats the addresses as they came).
    if (!query || (first.nty != 'R' && first.nty != 'U'))
        return true;
    for (const DsfgTelegramNode* block : blocks)
        if (bus.headerLength(*block) + static_cast<int>(block->text.size()) > DSFG_BLOCK_ROOM)
            return false;
    // A query that failed says so (DEB A) and counts one element; its text is empty for a kind of
    // query the device does not know, else ends with '?' and FS.
    if (first.deb == 'A' && (first.elementCount != 1 ||
                             (!text.empty() && (text.size() < 2 || text[text.size() - 2] != '?'))))
        return false;
    if (first.deb == 'A' && text.empty())
        return true;
    if (text.empty() || text.find(DSFG_FS) != text.size() - 1)
        return false;
    if (first.deb == 'A')
        return true;
    const int elements =
        text.size() == 1 ? 0 : static_cast<int>(std::count(text.begin(), text.end(), DSFG_GS)) + 1;
    return first.elementCount == elements;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool initialised = Initialise();
    (void)initialised;
    if (size < 2)
        return 0;
    static constexpr char RECEIVERS[] = "ACDEFH@G";
    const char receiver = RECEIVERS[data[0] % 8];
    const bool timeSource = data[0] / 8 % 2 != 0;
    const char sender = static_cast<char>(data[1]);
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);

    SetU16(Var::DSfG1ZSyncAllow, timeSource ? 1 : 0);
    // 29.02.2024 23:59:50: a time of the next day without a date is seconds ahead, not a day.
    FakeClock clock(1709251190000);
    ScopedClock scoped(clock);
    FixedDsfgValues values;
    C_CANInterface bus;
    bus.setValues(&values);
    std::vector<Sync> syncs;
    bus.setClockSync([&syncs](int, std::int64_t d, char from) { syncs.push_back({d, from}); });
    bus.setSendFunction([](const CanMessage&) { return true; });
    bus.setCanIds(607, 605);
    FakeBusArchive archive;
    DsfgBusArchive* archives[4] = {&archive};
    bus.C_DSfGBus::setArchives(archives);
    const DsfgAddressLetters letters = {'A', 0, 0, 0,   0,   'F', 0, 0,  'E',
                                        0,   0, 0, 'C', 'H', 0,   0, 'D'};
    bus.setOwnEntities(letters);
    bus.setOnline(true);

    // The telegram as the bus reads it.
    DsfgTelegramNode request;
    request.receiver = receiver;
    request.created = request.telegramTime = DsfgNow();
    std::size_t dataStart = 0;
    char separator = 0;
    const bool complete = ReadDsfgHeader(text, DsfgBlockEnd::Last, request, dataStart, separator) &&
                          request.blockCount == 1;
    const bool fromItsSender =
        sender == 0 || !(request.mask & DsfgField::DNO) || sender == request.dno;

    bus.receiveBlock(true, text, receiver, false, sender);

    // The clock.
    const bool timeTelegram = complete && fromItsSender && request.nty == 'Z' &&
                              (request.mask & (DsfgField::DATE | DsfgField::TIME)) != 0;
    const bool settingTelegram =
        complete && fromItsSender && request.nty == 'E' && request.dfo == 'J';
    if (!syncs.empty() && (timeSource || (!timeTelegram && !settingTelegram)))
        __builtin_trap();
    if (receiver == '@' && timeTelegram && !timeSource && syncs.size() != 1)
        __builtin_trap();
    const std::int64_t late = std::int64_t{request.telegramTime} - request.created;
    for (const Sync& sync : syncs) {
        if (!timeTelegram)
            continue;
        if (sync.sender != request.dno)
            __builtin_trap();
        const bool dated = (request.mask & DsfgField::DATE) != 0;
        if (dated ? sync.difference != late
                  : sync.difference < -43200 || sync.difference > 43200 ||
                        (sync.difference - late) % 86400 != 0)
            __builtin_trap();
    }
    if (settingTelegram) {
        const std::string_view data = std::string_view(text).substr(dataStart);
        std::vector<std::int64_t> allowed = ClockWrites(data);
        for (std::int64_t& seconds : allowed)
            seconds -= request.created;
        if (!SettingsAllowed(syncs, allowed, request.dno))
            __builtin_trap();
        // One element, the clock's, and the end.
        const bool writesTheClockOnly = allowed.size() == 1 && data.starts_with("aca") &&
                                        data.find(DSFG_GS) == std::string_view::npos &&
                                        data.find(DSFG_FS) == data.size() - 1;
        if (writesTheClockOnly && std::strchr("AEF", receiver) != nullptr && !timeSource &&
            syncs.size() != 1)
            __builtin_trap();
    }

    // The blocks put out.
    std::vector<const DsfgTelegramNode*> answer;
    for (const DsfgNodeList* list : {&bus.canOutput(), &bus.dfueOutput()}) {
        for (const DsfgTelegramNode& node : *list) {
            if (node.receiver == request.dno && node.dno == receiver &&
                node.number == request.number)
                answer.push_back(&node);
            else if (list != &bus.dfueOutput() || node.receiver != receiver ||
                     node.dno != request.dno)
                __builtin_trap();
        }
    }
    if (!answer.empty() && (!complete || !fromItsSender || request.dfo != 'J' ||
                            !WellFormedAnswer(bus, answer, request.nty == 'A')))
        __builtin_trap();
    return 0;
}
