#pragma once

#include "dsfg/stack/DsfgStackParts.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class C_DSfGBus;
class C_DSfG_Global;
class C_Queue;

// The central station's protocol on the DFÜ link, in the manager thread. A connection starts in
// command mode (framed STX text ETX): the station identifies itself ('K'), logs in to a bus with
// that bus's password ('I') and asks for a few items; 'T' switches to telegram mode, where each
// frame is STX, the receiver's address, header and data, ETX and two check characters, answered
// at once with ACK, CAN (receiver not reachable) or ENQ (frame faulty), and the telegram goes to
// the bus. Answers go into the WriteDfue queue.
//
// A failed login is answered only after a second; the connection then closes at the next data.
// A station that has not logged in LOGIN_TIME_MS after its first bytes loses the connection,
// however it keeps sending: without the password no station holds the one link longer than the
// link's silence time-out and this.
// Each login is a try of the password by the calling station's address (GuessLimiter): after a
// wrong one, logins from that address are refused unchecked for two seconds, however often it
// calls anew, while other addresses log in as before; wrong logins reach the diagnostic log
// ("DsfgDfue") at most once a minute, never the password tried.
//
// The manager thread never waits for room in the WriteDfue queue. A station works question by
// question, so its answers only pile up there when it has stopped reading (the socket's buffers
// are full by then): an answer that does not fit ends the session, with one trace line. Dropping
// it instead would leave the station pairing later answers with earlier questions, or repeating
// a telegram that was delivered; a closed connection is a state every station recovers from by
// calling again.
class C_DSfGDfueProtocol : public DsfgDfueFraming {
public:
    // Steady milliseconds (the delay of a refused login).
    using Clock = std::function<std::int64_t()>;

    static constexpr std::uint8_t ACK = 0x06;
    static constexpr std::uint8_t CAN = 0x18;
    static constexpr std::uint8_t ENQ = 0x05;
    static constexpr std::size_t TEXT_LIMIT = 1023;
    static constexpr std::int64_t REFUSAL_DELAY_MS = 1000;
    static constexpr std::int64_t LOGIN_TIME_MS = 120000;

    C_DSfGDfueProtocol(C_Queue* readDfue, C_Queue* writeDfue, Clock clock = {});

    void setQueues(C_Queue* readDfue, C_Queue* writeDfue);
    void setBuses(std::span<DsfgBus* const> buses) override;
    // The value access; null for the program's own.
    void setValues(C_DSfG_Global* values) { m_values = values; }
    void setCaller(std::function<std::string()> caller) override { m_caller = std::move(caller); }
    // Forgets the pauses after wrong logins: for tests, which lend the program another clock.
    static void ResetPasswordTries();

    int onReceive(std::span<const std::uint8_t> bytes) override;
    void onLinkClosed() override;
    void onSendComplete() override;
    int secondTick() override;

    // STX, text, ETX into the WriteDfue queue; nothing for an empty text.
    void sendAnswer(std::string_view text);

    int session() const { return m_session; }
    C_DSfGBus* sessionBus() const { return m_bus; }

private:
    void CommandByte(std::uint8_t byte);
    void TelegramByte(std::uint8_t byte);
    void HandleCommand(std::string_view text);
    void Login(std::string_view password);
    void Refuse();
    void Deliver();
    bool Acceptable(char eadr) const;
    char FindDAddress(C_DSfGBus& bus) const;
    void DropWaitingReceives();
    void WriteBytes(std::string_view bytes);
    void ResetReceivers();
    C_DSfG_Global& Values();

    C_Queue* m_read = nullptr;
    C_Queue* m_write = nullptr;
    Clock m_clock;
    std::function<std::string()> m_caller; // the calling station's address
    std::vector<C_DSfGBus*> m_buses;
    C_DSfGBus* m_bus = nullptr;
    C_DSfG_Global* m_values = nullptr;
    int m_session = 0;
    int m_errors = 0;
    std::uint8_t m_receivedCheck = 0;
    std::uint8_t m_computedCheck = 0;
    char m_address = 0;
    std::string m_text;
    int m_telegramState = 0;
    int m_commandState = 0;
    char m_dAddress = 0;
    bool m_dropRest = false;         // 'T' seen: the rest of this receive is discarded
    bool m_closing = false;          // an answer did not fit: the session ends, input is ignored
    std::int64_t m_refusalDue = -1;  // steady ms when the pending "?" goes out; -1 none
    std::int64_t m_firstDataAt = -1; // steady ms of the connection's first bytes; -1 none yet
};
