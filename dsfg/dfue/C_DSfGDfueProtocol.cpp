#include "dsfg/dfue/C_DSfGDfueProtocol.h"

#include "core/GuessLimiter.h"
#include "dsfg/DsfgTrace.h"
#include "dsfg/bus/C_DSfGBus.h"
#include "dsfg/stack/C_Queue.h"
#include "dsfg/stack/DsfgApiMsg.h"
#include "dsfg/values/C_DSfG_Global.h"
#include "dsfg/values/DsfgCalendar.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

constexpr std::size_t LOGIN_NAME = 12;
constexpr std::size_t PASSWORD = 16;

std::int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string Padded(std::string_view text, std::size_t width)
{
    std::string out(text);
    if (out.size() < width)
        out.append(width - out.size(), ' ');
    return out;
}

// The tries of the buses' passwords, by the calling station's address.
GuessLimiter& PasswordTries()
{
    static GuessLimiter tries("password");
    return tries;
}

bool IsCheckCharacter(std::uint8_t byte)
{
    return byte >= 0x20 && byte <= 0x2F;
}

} // namespace

C_DSfGDfueProtocol::C_DSfGDfueProtocol(C_Queue* readDfue, C_Queue* writeDfue, Clock clock)
    : m_read(readDfue)
    , m_write(writeDfue)
    , m_clock(clock ? std::move(clock) : Clock(SteadyMs))
{
}

void C_DSfGDfueProtocol::setQueues(C_Queue* readDfue, C_Queue* writeDfue)
{
    m_read = readDfue;
    m_write = writeDfue;
}

void C_DSfGDfueProtocol::setBuses(std::span<DsfgBus* const> buses)
{
    m_buses.clear();
    for (DsfgBus* bus : buses)
        if (auto* dsfgBus = dynamic_cast<C_DSfGBus*>(bus))
            m_buses.push_back(dsfgBus);
    // A session whose bus is gone ends here; the bus object no longer exists, so it is not told.
    if (m_bus && std::find(m_buses.begin(), m_buses.end(), m_bus) == m_buses.end()) {
        m_bus = nullptr;
        onLinkClosed();
    }
}

C_DSfG_Global& C_DSfGDfueProtocol::Values()
{
    static C_DSfG_Global own;
    return m_values ? *m_values : own;
}

void C_DSfGDfueProtocol::WriteBytes(std::string_view bytes)
{
    if (!m_write || bytes.empty() || m_closing)
        return;
    if (!m_write->TryWrite(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                           static_cast<std::uint32_t>(bytes.size()))) {
        m_closing = true;
        DsfgTraceLine(__LINE__, "C_DSfGDfueProtocol::WriteBytes",
                      "WriteDfue voll, Zentrale liest nicht: Verbindung wird getrennt");
        return;
    }
    m_write->Signal();
}

void C_DSfGDfueProtocol::sendAnswer(std::string_view text)
{
    if (text.empty())
        return;
    std::string frame;
    frame.reserve(text.size() + 2);
    frame += DSFG_STX;
    frame += text;
    frame += DSFG_ETX;
    WriteBytes(frame);
}

void C_DSfGDfueProtocol::ResetReceivers()
{
    m_errors = 0;
    m_receivedCheck = m_computedCheck = 0;
    m_address = 0;
    m_text.clear();
    m_telegramState = 0;
    m_commandState = 0;
}

void C_DSfGDfueProtocol::onLinkClosed()
{
    ResetReceivers();
    m_session = 0;
    m_dAddress = 0;
    m_dropRest = false;
    m_closing = false;
    m_refusalDue = -1;
    m_firstDataAt = -1;
    if (m_bus)
        m_bus->setDfueSession(false);
    m_bus = nullptr;
    // What waited for the closed connection must not reach the next one.
    if (m_write)
        m_write->Flush();
}

void C_DSfGDfueProtocol::onSendComplete()
{
    if (m_bus)
        m_bus->dfueSendComplete();
}

int C_DSfGDfueProtocol::secondTick()
{
    if (m_refusalDue >= 0 && m_clock() >= m_refusalDue) {
        m_refusalDue = -1;
        sendAnswer("?");
    }
    const bool loggedIn = m_session == 2 || m_session == 3;
    if (!loggedIn && m_firstDataAt >= 0 && m_clock() - m_firstDataAt >= LOGIN_TIME_MS)
        m_closing = true;
    return m_closing ? 0 : 1;
}

int C_DSfGDfueProtocol::onReceive(std::span<const std::uint8_t> bytes)
{
    if (m_firstDataAt < 0)
        m_firstDataAt = m_clock();
    // What a station sends after its session was given up is not answered.
    if (m_closing)
        return 0;
    if (m_session == 4) {
        // A refused login keeps the connection until its answer has gone out.
        if (m_refusalDue >= 0)
            return 1;
        onLinkClosed();
        return 0;
    }
    m_dropRest = false;
    for (std::uint8_t byte : bytes) {
        if (m_dropRest)
            break;
        if (m_session == 3)
            TelegramByte(byte);
        else
            CommandByte(byte);
        if (m_session == 4 || m_closing)
            break;
    }
    m_dropRest = false;
    return m_closing ? 0 : 1;
}

void C_DSfGDfueProtocol::CommandByte(std::uint8_t byte)
{
    if (byte == DSFG_STX) {
        m_text.clear();
        m_errors = 0;
        m_commandState = 1;
        return;
    }
    if (m_commandState == 0)
        return;
    if (byte == DSFG_ETX) {
        m_commandState = 0;
        if (m_errors == 0)
            HandleCommand(m_text);
        else
            sendAnswer("!");
        m_text.clear();
        return;
    }
    if (m_text.size() < TEXT_LIMIT)
        m_text += static_cast<char>(byte);
    else
        ++m_errors;
}

void C_DSfGDfueProtocol::Refuse()
{
    m_session = 4;
    m_refusalDue = m_clock() + REFUSAL_DELAY_MS;
}

char C_DSfGDfueProtocol::FindDAddress(C_DSfGBus& bus) const
{
    char found = 0;
    for (char a = 'A'; a <= '`'; ++a)
        if (const DsfgEntityRow* row = bus.entityAt(a)) {
            if (row->letter == 'd')
                return a;
            if (row->letter == 'D' && !found)
                found = a;
        }
    return found;
}

void C_DSfGDfueProtocol::Login(std::string_view password)
{
    C_DSfGBus* bus = nullptr;
    for (C_DSfGBus* candidate : m_buses)
        if (candidate->matchPassword(password)) {
            bus = candidate;
            break;
        }
    // A login is a try of the password by the calling station's address: while that address
    // waits after a wrong one, its logins are refused whatever they hold.
    const TrySource caller{"DsfgDfue", m_caller ? m_caller() : std::string()};
    const char d = bus ? FindDAddress(*bus) : 0;
    if (!PasswordTries().Admit(caller, bus != nullptr) || !d) {
        Refuse();
        return;
    }
    m_bus = bus;
    m_dAddress = d;
    m_session = 2;
    bus->loadDfueAddresses();
    char answer[8];
    std::snprintf(answer, sizeof answer, "I%cW1", d);
    sendAnswer(answer);
}

void C_DSfGDfueProtocol::ResetPasswordTries()
{
    PasswordTries().Reset();
}

void C_DSfGDfueProtocol::HandleCommand(std::string_view text)
{
    if (text.empty()) {
        sendAnswer("?");
        return;
    }
    const char command = text[0];
    const std::string_view rest = text.substr(1);
    const bool loggedIn = m_session == 2 && m_bus;
    char buffer[128];
    switch (command) {
    case 'K': {
        char name[LOGIN_NAME + 8] = {};
        if (!Values().getLoginName(name, sizeof name)) {
            sendAnswer("?");
            return;
        }
        const std::string old = Padded(name, LOGIN_NAME);
        if (rest.empty()) {
            if (m_session == 0) {
                m_session = 1;
                sendAnswer("K" + old + "0");
            } else {
                sendAnswer("K" + old);
            }
            return;
        }
        if (m_session != 2) {
            sendAnswer("?");
            return;
        }
        if (rest.size() == LOGIN_NAME)
            (void)Values().setLoginName(std::string(rest).c_str());
        char now[LOGIN_NAME + 8] = {};
        (void)Values().getLoginName(now, sizeof now);
        sendAnswer("K" + old + DSFG_US + std::string(now));
        return;
    }
    case 'I':
        if (!rest.empty()) {
            if (m_session == 1)
                Login(rest);
            else if (m_session == 2 && m_bus) {
                const std::string old = Padded(m_bus->getPassword(), PASSWORD);
                (void)m_bus->setPassword(rest);
                sendAnswer("I" + old + DSFG_US + Padded(m_bus->getPassword(), PASSWORD));
            } else {
                Refuse();
            }
            return;
        }
        if (loggedIn)
            sendAnswer("I" + Padded(m_bus->getPassword(), PASSWORD));
        else
            sendAnswer("?");
        return;
    case 'T':
        if (m_session != 2 || !m_bus) {
            m_session = 4;
            sendAnswer("?");
            return;
        }
        sendAnswer("T");
        m_bus->setDfueSession(true);
        m_session = 3;
        ResetReceivers();
        DropWaitingReceives();
        return;
    default:
        break;
    }
    if (!loggedIn) {
        sendAnswer("?");
        return;
    }
    const std::string us(1, DSFG_US);
    switch (command) {
    case '?':
        sendAnswer("?DEIKTUVY");
        return;
    case 'A':
        sendAnswer(rest.empty() ? "A/" : "A/" + us + "/");
        return;
    case 'D':
        sendAnswer("D0" + us + "0" + us + "0" + us + "0" + us + "0");
        return;
    case 'E':
        if (rest.empty())
            sendAnswer(m_dAddress ? std::string("E") + m_dAddress : "E?");
        else if (rest.size() == 1 && m_dAddress)
            sendAnswer(std::string("E") + m_dAddress + us + m_dAddress);
        else
            sendAnswer("?");
        return;
    case 'U': {
        const DsfgCalendar t = DsfgNowCalendar();
        std::snprintf(buffer, sizeof buffer, "U%02d%02d%02d%c%02d%02d%02d%c",
                      static_cast<int>(t.year % 100), static_cast<int>(t.month),
                      static_cast<int>(t.day), DSFG_US, static_cast<int>(t.hour),
                      static_cast<int>(t.minute), static_cast<int>(t.second), DsfgZoneLetter());
        sendAnswer(buffer);
        return;
    }
    case 'V': {
        char maker[81] = {}, type[81] = {}, version[81] = {};
        (void)Values().getManufacturer(maker, sizeof maker);
        (void)Values().getDeviceType(type, sizeof type);
        (void)Values().getSoftwareVersion(version, sizeof version);
        sendAnswer("V" + std::string(maker) + us + type + us + "V" + version + us + "091028" + us +
                   "100700M");
        return;
    }
    case 'Y':
        if (rest.size() >= 2 && rest[0] == 'W' && rest[1] == 'T') {
            std::string answer = "T";
            for (char a = 'A'; a <= '`'; ++a)
                if (m_bus->isOwnAddress(a) || (m_bus->isParticipant(a) && m_bus->isDfueAddress(a)))
                    answer += a;
            sendAnswer(answer);
            return;
        }
        break;
    default:
        break;
    }
    sendAnswer("?");
}

void C_DSfGDfueProtocol::DropWaitingReceives()
{
    // The rest of this receive and every receive already queued belong to the command mode that
    // just ended; the link's notices among them still count.
    m_dropRest = true;
    if (!m_read)
        return;
    std::uint32_t left = m_read->GetUsed();
    std::vector<std::uint8_t> bytes;
    while (left >= 4) {
        std::uint8_t idBytes[4];
        if (!m_read->PeekId(idBytes))
            return;
        const std::uint32_t id = static_cast<std::uint32_t>(idBytes[0]) |
                                 static_cast<std::uint32_t>(idBytes[1]) << 8 |
                                 static_cast<std::uint32_t>(idBytes[2]) << 16 |
                                 static_cast<std::uint32_t>(idBytes[3]) << 24;
        // The notice of a closed link stays for the manager, which ends the session and lets
        // the link take the next caller; what follows it belongs to that caller.
        if (id == DSFG_MSG_DFUE_CLOSED || !m_read->Read(idBytes, sizeof idBytes))
            return;
        if (id == DSFG_MSG_DFUE_BYTES) {
            if (!ReadDsfgDfueBytes(*m_read, bytes))
                return;
            left -= std::min<std::uint32_t>(left, 8 + static_cast<std::uint32_t>(bytes.size()));
            continue;
        }
        left -= 4;
        if (id == DSFG_MSG_DFUE_SENT)
            onSendComplete();
    }
}

void C_DSfGDfueProtocol::TelegramByte(std::uint8_t byte)
{
    if (byte == DSFG_STX) {
        m_telegramState = 1;
        return;
    }
    switch (m_telegramState) {
    case 0:
        return;
    case 1:
        m_address = static_cast<char>(byte);
        m_computedCheck = byte;
        m_text.clear();
        m_errors = 0;
        m_telegramState = 2;
        return;
    case 2:
        m_computedCheck ^= byte;
        if (byte == DSFG_ETX) {
            m_telegramState = 3;
            return;
        }
        if (m_text.size() < TEXT_LIMIT)
            m_text += static_cast<char>(byte);
        else
            ++m_errors;
        return;
    case 3:
        if (IsCheckCharacter(byte))
            m_receivedCheck = static_cast<std::uint8_t>((byte & 0x0F) << 4);
        else
            ++m_errors;
        m_telegramState = 4;
        return;
    default: {
        if (IsCheckCharacter(byte))
            m_receivedCheck |= byte & 0x0F;
        if (!IsCheckCharacter(byte) || m_receivedCheck != m_computedCheck)
            ++m_errors;
        m_telegramState = 0;
        if (m_errors) {
            WriteBytes(std::string(1, static_cast<char>(ENQ)));
            return;
        }
        const bool acceptable = Acceptable(m_address);
        WriteBytes(std::string(1, static_cast<char>(acceptable ? ACK : CAN)));
        // A telegram whose ACK could not go out is not delivered: the station sends it again.
        if (acceptable && !m_closing)
            Deliver();
        return;
    }
    }
}

bool C_DSfGDfueProtocol::Acceptable(char eadr) const
{
    if (!m_bus)
        return false;
    return eadr == '@' || m_bus->isOwnAddress(eadr) ||
           (m_bus->isParticipant(eadr) && m_bus->isDfueAddress(eadr));
}

void C_DSfGDfueProtocol::Deliver()
{
    const std::string text = m_text;
    if (m_address == '@') {
        (void)m_bus->receiveBlock(true, text, '@', true);
        if (m_dAddress)
            (void)m_bus->BusPut(text, '@', m_dAddress);
    } else if (m_bus->isOwnAddress(m_address)) {
        (void)m_bus->receiveBlock(true, text, m_address, true);
    } else if (m_dAddress) {
        (void)m_bus->BusPut(text, m_address, m_dAddress);
    }
}
