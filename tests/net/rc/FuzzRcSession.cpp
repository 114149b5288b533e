// A remote-display client may send anything. Input: a byte choosing the mode (RemoteControlMode
// 0..2, low bits) and the client (bits 2-4: the right response, the response made with the
// client's password, the bytes as given, a response cut short, the right response without the
// answer to the sync byte, the right response with one bit changed), the device's password up to
// a NUL, the client's password up to a NUL, then the client's bytes: its response where the
// client gives one as is, then its input messages.
// The opening counts only when the device has a password that Windows-1252 holds and the response
// was made with it (a password whose first eight Windows-1252 bytes are the device's but for the
// top bit of each, which the cipher's key leaves out), and the client answered the sync byte, which
// is the response's third byte; every challenge is another. After an opening the input is injected
// as the mode allows: keys only in mode 2, as sent and in order; the pointer in modes 1 and 2 on
// the screen, at the pixel sent (the last one beyond the screen), with only the three buttons, and
// again only when it moved on the absolute scale or its buttons changed: a position beyond the
// screen that lands on the pixel of the one before is injected again, a position sent twice is not.
#include "core/text/TextCodec.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "net/rc/CRCServer.h"
#include "net/rc/RcProtocol.h"
#include "tests/net/rc/FakeScreenAccess.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace {

constexpr int WIDTH = 640;
constexpr int HEIGHT = 240;

enum class Client { Right, OwnPassword, Given, Short, NoSyncAnswer, BitChanged };

// The client as the server's channel sees it: what the server sent, and the client's answers.
class ScriptedClient : public RcChannel {
public:
    ScriptedClient(Client kind, std::string password, std::span<const std::uint8_t> given)
        : m_kind(kind)
        , m_password(std::move(password))
        , m_given(given)
    {
    }

    RcIoResult Send(std::span<const std::uint8_t> bytes) override
    {
        sent.insert(sent.end(), bytes.begin(), bytes.end());
        if (sent.size() == RC_CHALLENGE_SIZE)
            Answer();
        else if (sent.size() == RC_CHALLENGE_SIZE + 1 && m_kind != Client::NoSyncAnswer)
            m_queue.push_back(0);
        return RcIoResult::Ok;
    }
    RcIoResult Receive(std::span<std::uint8_t> out, std::size_t& received) override
    {
        received = std::min(out.size(), m_queue.size() - m_taken);
        if (received > 0)
            std::memcpy(out.data(), m_queue.data() + m_taken, received);
        m_taken += received;
        return received == out.size() ? RcIoResult::Ok : RcIoResult::Closed;
    }

    // The bytes of the input not taken as the response.
    std::span<const std::uint8_t> Rest() const { return m_given.subspan(m_givenUsed); }
    std::array<std::uint8_t, RC_CHALLENGE_SIZE> Challenge() const
    {
        std::array<std::uint8_t, RC_CHALLENGE_SIZE> challenge{};
        std::copy_n(sent.begin(), RC_CHALLENGE_SIZE, challenge.begin());
        return challenge;
    }

    std::vector<std::uint8_t> sent;

private:
    void Answer()
    {
        const auto challenge = Challenge();
        std::array<std::uint8_t, RC_CHALLENGE_SIZE> response =
            RcEncryptChallenge(challenge, m_password);
        switch (m_kind) {
        case Client::Given:
            m_givenUsed = std::min(m_given.size(), RC_CHALLENGE_SIZE);
            m_queue.assign(m_given.begin(), m_given.begin() + static_cast<long>(m_givenUsed));
            return;
        case Client::Short:
            m_queue.assign(response.begin(), response.begin() + (m_given.empty() ? 0 : 7));
            return;
        case Client::BitChanged:
            if (!m_given.empty()) {
                response[m_given[0] % RC_CHALLENGE_SIZE] ^=
                    static_cast<std::uint8_t>(1u << (m_given[0] / RC_CHALLENGE_SIZE % 8));
                m_givenUsed = 1;
            }
            break;
        default:
            break;
        }
        m_queue.assign(response.begin(), response.end());
    }

    Client m_kind;
    std::string m_password; // Windows-1252
    std::span<const std::uint8_t> m_given;
    std::size_t m_givenUsed = 0;
    std::vector<std::uint8_t> m_queue;
    std::size_t m_taken = 0;
};

CRCServer& Server(FakeScreenAccess& screen)
{
    static CRCServer server(screen, 0);
    return server;
}

// What keys the response: the first eight bytes, zero after the end, without their top bits.
std::array<std::uint8_t, 8> Key(const std::string& ansi)
{
    std::array<std::uint8_t, 8> key{};
    for (std::size_t i = 0; i < key.size() && i < ansi.size(); ++i)
        key[i] = static_cast<std::uint8_t>(ansi[i]) & 0x7F;
    return key;
}

std::string TakeText(std::span<const std::uint8_t>& bytes)
{
    const auto nul = std::find(bytes.begin(), bytes.end(), 0);
    std::string text(bytes.begin(), nul);
    bytes = bytes.subspan(std::min(bytes.size(), text.size() + 1));
    return text;
}

struct Pointer {
    int x, y;
    std::uint8_t buttons;
    bool operator==(const Pointer&) const = default;
};

void CheckInput(CRCServer& server, FakeScreenAccess& screen, int mode,
                std::span<const std::uint8_t> stream)
{
    // Each input's session starts on a screen that nothing was injected into.
    screen.ForgetInjected();
    CRCServer::Mouse mouse;
    RcInputReader reader;
    std::vector<RcInput> inputs;
    reader.Feed(stream, [&](const RcInput& input) {
        inputs.push_back(input);
        server.Inject(input, mouse);
    });
    const auto keys = screen.Keys();
    const auto pointers = screen.Pointers();

    std::size_t key = 0, pointer = 0;
    // The session's pointer as the server keeps it: the last position on the absolute scale (no
    // position before the first) and the three buttons.
    struct Absolute {
        long long x = -1, y = -1;
        std::uint8_t buttons = 0;
        bool operator==(const Absolute&) const = default;
    } last;
    for (const RcInput& input : inputs) {
        if (input.kind == RcInput::Kind::Key) {
            if (mode != 2)
                continue;
            if (key >= keys.size() || keys[key].vk != input.virtualKey ||
                keys[key].down != input.keyDown)
                __builtin_trap();
            ++key;
            continue;
        }
        if (mode == 0)
            continue;
        // Positions beyond the screen stay apart on the absolute scale though they land on the
        // same edge pixel.
        const Absolute now{static_cast<long long>(input.x) * RC_ABSOLUTE_MAX / WIDTH,
                           static_cast<long long>(input.y) * RC_ABSOLUTE_MAX / HEIGHT,
                           static_cast<std::uint8_t>(input.buttons & 0x07)};
        if (now == last)
            continue;
        last = now;
        const Pointer expected{std::min<int>(input.x, WIDTH - 1),
                               std::min<int>(input.y, HEIGHT - 1), now.buttons};
        if (pointer >= pointers.size() || Pointer{pointers[pointer].x, pointers[pointer].y,
                                                  pointers[pointer].buttons} != expected)
            __builtin_trap();
        ++pointer;
    }
    if (key != keys.size() || pointer != pointers.size())
        __builtin_trap();
}

bool SetUp()
{
    ResetAllVarsToDefault();
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool ready = SetUp();
    (void)ready;
    static FakeScreenAccess screen(WIDTH, HEIGHT);
    static std::array<std::uint8_t, RC_CHALLENGE_SIZE> previous{};
    CRCServer& server = Server(screen);
    if (size < 1)
        return 0;
    const int mode = data[0] % 4 % 3;
    const auto kind = static_cast<Client>(data[0] / 4 % 6);
    std::span<const std::uint8_t> rest(data + 1, size - 1);
    SetText(Var::RemoteControlPassword, TakeText(rest));
    const std::string clientPassword = TakeText(rest);
    SetU16(Var::RemoteControlMode, static_cast<std::uint16_t>(mode));
    const std::string stored = GetText(Var::RemoteControlPassword);
    const std::string device = Utf8ToAnsi(stored);
    const std::string client = kind == Client::OwnPassword ? Utf8ToAnsi(clientPassword) : device;

    ScriptedClient channel(kind, client, rest);
    const bool opened = server.Authenticate(channel);
    // A password with a character Windows-1252 lacks (or text that is no UTF-8) would key with
    // '?' in its place: it opens nothing, and no challenge is sent.
    if (device.empty() || !AnsiCanHold(stored)) {
        if (opened || !channel.sent.empty())
            __builtin_trap();
        return 0;
    }
    if (channel.sent.size() < RC_CHALLENGE_SIZE)
        __builtin_trap();
    const auto challenge = channel.Challenge();
    if (challenge == previous)
        __builtin_trap();
    previous = challenge;
    bool right = false;
    switch (kind) {
    case Client::Right:
    case Client::NoSyncAnswer:
        right = true;
        break;
    case Client::OwnPassword:
        right = Key(client) == Key(device);
        break;
    case Client::BitChanged:
        right = rest.empty();
        break;
    default:
        break; // bytes as given, or a response cut short
    }
    if (opened != (right && kind != Client::NoSyncAnswer))
        __builtin_trap();
    if ((channel.sent.size() == RC_CHALLENGE_SIZE + 1) != right)
        __builtin_trap();
    if (channel.sent.size() == RC_CHALLENGE_SIZE + 1 &&
        channel.sent.back() != RcEncryptChallenge(challenge, device)[2])
        __builtin_trap();
    if (opened)
        CheckInput(server, screen, mode, channel.Rest());
    return 0;
}
