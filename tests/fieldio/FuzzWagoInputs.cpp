// The coupler's configuration and input words become the input variables, as the port's cycle
// takes them. Input: the four configuration words (8 bytes, most significant first: analog output
// bits, analog input bits, digital outputs, digital inputs), the analog inputs' modes (2 bytes, bit
// i on: input i measures), then the coupler's reply to the read of the inputs. Whatever they hold,
// the cycle asks for the input words the configuration gives (a word per 16 analog bits, then a
// word per 16 digital inputs begun, at most 120 words), reads no word beyond them, and every input
// variable follows from the reply: a word of a measuring input gives its raw value, 4..20 mA over
// 0..32767 and an error status when one of its two low bits is set; an input the coupler lacks,
// or every input after a refused reply, is not available; digital words follow the analog ones.
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "fieldio/CWagoPort.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace {

constexpr int ANALOG_INPUTS = 16;
constexpr int DIGITAL_WORDS = 4;
constexpr std::uint8_t COUPLER_ADDRESS = 1;

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

std::uint16_t WordAt(const std::uint8_t* at)
{
    return static_cast<std::uint16_t>(at[0] << 8 | at[1]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 10)
        return 0;
    static const bool prepared = [] {
        ResetAllVarsToDefault();
        return true;
    }();
    (void)prepared;
    // What the cycle makes of the configuration read.
    SetU16(Var::WagoNumberAO, WordAt(data) / 16);
    SetU16(Var::WagoNumberAI, WordAt(data + 2) / 16);
    SetU16(Var::WagoNumberDO, WordAt(data + 4));
    SetU16(Var::WagoNumberDI, WordAt(data + 6));
    const std::uint16_t modes = WordAt(data + 8);
    for (int i = 0; i < ANALOG_INPUTS; ++i)
        SetU16(VarFamily::WagoAIMode[i], (modes >> i) & 1);

    // The words the coupler's image holds: the analog inputs, then 16 digital inputs a word, the
    // last word part full; 121 analog inputs or more stand for a full image of analog words.
    const CWagoPort::InputCount count = CWagoPort::ReadInputCount();
    const int maxWords = static_cast<int>(WAGO_MAX_WORDS);
    const int analog = WordAt(data + 2) / 16;
    const int analogWords = analog > maxWords ? maxWords : analog;
    const int digitalWords = analog > maxWords ? 0 : (WordAt(data + 6) + 15) / 16;
    Check(count.analog == analogWords && count.digital == digitalWords &&
          count.total == std::min(analogWords + digitalWords, maxWords));
    // Exactly the words asked for: a read beyond them is caught.
    std::vector<std::uint16_t> words(static_cast<std::size_t>(count.total));
    const std::span<const std::uint8_t> reply(data + 10, size - 10);
    const bool ok =
        count.total > 0 &&
        WagoCheckReadReply(reply, COUPLER_ADDRESS, static_cast<std::uint16_t>(count.total), words);
    CWagoPort::ApplyInputs(count, words, ok);

    // The reply's words as they lie in it: address, 3, byte count, then the words.
    auto replyWord = [&](int k) { return WordAt(reply.data() + 3 + 2 * k); };
    for (int i = 0; i < ANALOG_INPUTS; ++i) {
        const std::uint16_t raw = GetU16(VarFamily::WagoAI[i]);
        const float current = GetF32(VarFamily::WagoAIvalue[i]);
        const std::uint16_t status = GetU16(VarFamily::WagoAIStatus[i]);
        if (!ok || i >= count.analog) {
            Check(raw == 0 && current == 0.0f && status == 2);
        } else if (((modes >> i) & 1) == 0) {
            Check(raw == 0 && current == 0.0f && status == 0);
        } else {
            const std::uint16_t word = replyWord(i);
            Check(raw == word && status == ((word & 3) != 0 ? 1 : 0));
            Check(std::fabs(current - (4.0 + 16.0 * word / 32767.0)) < 1e-3);
        }
    }
    for (int j = 0; j < DIGITAL_WORDS; ++j) {
        const bool present = ok && j < count.digital && count.analog + j < count.total;
        Check(GetU16(VarFamily::WagoDI[j]) == (present ? replyWord(count.analog + j) : 0));
    }
    return 0;
}
