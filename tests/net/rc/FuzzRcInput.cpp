// The remote display's input reader takes any bytes in any pieces: the messages it completes do
// not depend on how the stream was split, and each carries exactly the bytes of its message.
// Input: one byte choosing the piece size, then the stream.
#include "net/rc/RcProtocol.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace {

struct Seen {
    RcInput::Kind kind;
    bool keyDown;
    std::uint8_t virtualKey, buttons;
    std::uint16_t x, y;
    bool operator==(const Seen&) const = default;
};

std::vector<Seen> Read(std::span<const std::uint8_t> stream, std::size_t piece, bool& inMessage)
{
    RcInputReader reader;
    std::vector<Seen> seen;
    for (std::size_t at = 0; at < stream.size(); at += piece)
        reader.Feed(
            stream.subspan(at, std::min(piece, stream.size() - at)), [&](const RcInput& in) {
                seen.push_back({in.kind, in.keyDown, in.virtualKey, in.buttons, in.x, in.y});
            });
    inMessage = reader.InMessage();
    return seen;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::size_t piece = data[0] % 7 + 1;
    std::span<const std::uint8_t> stream(data + 1, size - 1);
    bool wholeOpen = false, piecesOpen = false;
    const auto whole = Read(stream, stream.size() + 1, wholeOpen);
    const auto pieces = Read(stream, piece, piecesOpen);
    if (whole != pieces || wholeOpen != piecesOpen)
        __builtin_trap();
    // Walks the stream the simple way: each message's bytes give its fields.
    std::size_t at = 0, next = 0;
    while (at < stream.size()) {
        const std::uint8_t type = stream[at];
        const std::size_t length = type == 4 ? 4 : type == 5 ? 6 : 1;
        if (length == 1) {
            ++at;
            continue;
        }
        if (at + length > stream.size())
            break;
        if (next >= whole.size())
            __builtin_trap();
        const Seen& s = whole[next++];
        const std::uint8_t* m = stream.data() + at;
        if (type == 4 &&
            (s.kind != RcInput::Kind::Key || s.keyDown != (m[1] == 0) || s.virtualKey != m[2]))
            __builtin_trap();
        if (type == 5 && (s.kind != RcInput::Kind::Pointer || s.buttons != m[1] ||
                          s.x != (m[2] << 8 | m[3]) || s.y != (m[4] << 8 | m[5])))
            __builtin_trap();
        at += length;
    }
    if (next != whole.size() || wholeOpen != (at < stream.size()))
        __builtin_trap();
    return 0;
}
