// The bus controller's byte stream reaches the bus frame by frame: whatever it carries (garbage,
// cut blocks, blocks out of order, over-long ones, unknown telegrams) and however the
// acknowledgements and seconds fall between, nothing may crash, the telegrams waiting for their
// blocks stay within their limits, and the blocks waiting to be sent stay bounded. Input: a
// control byte, then for a frame (control below 0xF0) its length (control % 8 + 1) in bytes;
// 0xF0..0xF3 acknowledge with that type, 0xF4 is a second, 0xF5 a minute, 0xF6 the bus offline
// and 0xF7 online again.
//
// Each answer puts at most 32 blocks and the error block that may end it. An input ends once the
// bus has answered two telegrams, or put 32 blocks in answers: a range query walks up to the
// whole table of its entity (3 466 rows for the registration entity) and a full answer is 32
// blocks, half a millisecond to a few under the sanitizers, so inputs of a dozen answers held the
// runs to a few hundred inputs a second, while the first answers of an input already reach what
// later ones would; two small answers still meet in the send list. Telegrams left without their
// last block cost no answer and still fill the input list to its limit.
#include "core/vars/VarDescriptor.h"
#include "dsfg/bus/C_CANInterface.h"
#include "platform/Clock.h"
#include "platform/files/DevicePath.h"
#include "tests/dsfg/bus/FixedDsfgValues.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

bool Initialise()
{
    DevicePath::SetRoot("/dev/null/gc-fuzz");
    ResetAllVarsToDefault();
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool initialised = Initialise();
    (void)initialised;
    FakeClock clock(1709208000000);
    ScopedClock scoped(clock);
    FixedDsfgValues values;
    C_CANInterface bus;
    bus.setValues(&values);
    bus.setClockSync([](int, std::int64_t, char) {});
    std::size_t sent = 0;
    bus.setSendFunction([&sent](const CanMessage&) {
        ++sent;
        return true;
    });
    bus.setCanIds(607, 605);
    DsfgBusArchive* archives[4] = {};
    bus.C_DSfGBus::setArchives(archives);
    const DsfgAddressLetters letters = {'A', 0, 0, 0, 0, 0, 0, 0, 'W', 0, 0, 0, 'C', 0, 0, 0, 'D'};
    bus.setOwnEntities(letters);
    bus.setOnline(true);

    constexpr std::size_t ANSWERS = 2;
    std::size_t answers = 0;
    std::size_t put = 0; // blocks the answers put
    std::size_t at = 0;
    while (at < size && answers < ANSWERS && put < DSFG_MAX_BLOCKS) {
        const std::size_t before = bus.canOutput().size();
        const std::uint8_t control = data[at++];
        if (control < 0xF0) {
            const std::size_t length = std::min<std::size_t>(control % 8 + 1, size - at);
            bus.receiveBytes(data + at, static_cast<int>(length));
            at += length;
        } else if (control <= 0xF3) {
            bus.Acknowledge(control - 0xF0, 'B');
        } else if (control == 0xF4 || control == 0xF5) {
            for (int s = 0; s < (control == 0xF4 ? 1 : 60); ++s) {
                clock.Advance(1000);
                bus.secondTick();
            }
        } else if (control == 0xF6 || control == 0xF7) {
            bus.setOnline(control == 0xF7);
        }
        if (bus.inputList().size() > DSFG_INPUT_NODES)
            __builtin_trap();
        for (const DsfgTelegramNode& node : bus.inputList())
            if (node.text.size() > DSFG_INPUT_TEXT || node.lifetime > DSFG_NODE_LIFETIME)
                __builtin_trap();
        // Each telegram is answered in at most 32 blocks, and a block lives three minutes.
        if (bus.canOutput().size() > 64 * (DSFG_MAX_BLOCKS + 1) + 64)
            __builtin_trap();
        if (bus.canOutput().size() > before) {
            // A frame ends at most one block, so one step answers at most one telegram.
            ++answers;
            put += bus.canOutput().size() - before;
            if (bus.canOutput().size() - before > DSFG_MAX_BLOCKS + 1)
                __builtin_trap();
        }
    }
    return 0;
}
