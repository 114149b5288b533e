#include "dsfg/bus/C_DSfGBus.h"

#include "dsfg/DsfgTrace.h"
#include "dsfg/values/C_DSfG_Global.h"
#include "dsfg/values/DsfgCalendar.h"
#include "platform/Clock.h"
#include "platform/DeviceProfile.h"

#include <algorithm>
#include <bit>
#include <vector>

namespace {

bool IsBusAddress(char letter)
{
    return letter >= 'A' && letter <= '`';
}

std::uint32_t Bit(char letter)
{
    return 1u << (letter - 'A');
}

std::int64_t SteadyNow()
{
    return GetClock().SteadyMillis();
}

int SecondsLeft(std::int64_t until)
{
    if (until == 0)
        return 0;
    std::int64_t left = until - SteadyNow();
    return left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
}

} // namespace

C_DSfGBus::C_DSfGBus()
    : m_checkSender(DeviceProfile::Instance().GetBool("dsfg", "check_sender", true))
{
}

C_DSfGBus::~C_DSfGBus() = default;

void C_DSfGBus::setValues(C_DSfG_Global* values)
{
    m_values = values;
}

C_DSfG_Global& C_DSfGBus::Values()
{
    if (m_values)
        return *m_values;
    if (!m_ownValues)
        m_ownValues = std::make_unique<C_DSfG_Global>();
    return *m_ownValues;
}

int C_DSfGBus::addInstance(const DsfgEntityRow& row)
{
    if (row.letter == 'G' || row.letter == 'Q')
        m_analyserLetter = row.letter;
    if (!IsBusAddress(row.address) || (m_ownMask & Bit(row.address)))
        return 0;
    m_ownMask |= Bit(row.address);
    m_rows[row.address - 'A'] = row;
    return 1;
}

int C_DSfGBus::removeInstance(char address)
{
    if (!IsBusAddress(address) || !(m_ownMask & Bit(address)))
        return 0;
    m_ownMask &= ~Bit(address);
    m_rows[address - 'A'] = DsfgEntityRow{};
    return 1;
}

void C_DSfGBus::setArchives(std::span<DsfgBusArchive* const> archives)
{
    m_archives = archives;
    m_input.clear();
    m_canOut.clear();
    m_dfueOut.clear();
    m_separator = DSFG_US;
    m_canGuardUntil = 0;
    m_dfueGuardUntil = 0;
}

void C_DSfGBus::setOwnEntities(std::span<const char, 17> letters)
{
    static constexpr char KINDS[] = {'Q', 'G', 'W', 'R'};
    auto replace = [this](char kind, int stream, char address) {
        bool session = false;
        // Only the rows of the addresses taken can be replaced: those of the bits of m_ownMask.
        for (std::uint32_t rest = m_ownMask; rest != 0; rest &= rest - 1) {
            const DsfgEntityRow& row = m_rows[static_cast<std::size_t>(std::countr_zero(rest))];
            bool same = kind == 'D' ? (row.letter == 'D' || row.letter == 'd')
                                    : (row.letter == kind && row.stream == stream);
            if (same) {
                session = row.letter == 'd';
                removeInstance(row.address);
                break;
            }
        }
        if (!address)
            return;
        DsfgEntityRow row;
        row.address = address;
        row.letter = kind == 'D' && session ? 'd' : kind;
        row.stream = stream;
        row.kindText = kind == 'D' ? std::string("D") : std::string{kind, char('1' + stream)};
        addInstance(row);
    };
    int streams = static_cast<int>(std::min<std::size_t>(m_archives.size(), 4));
    for (int stream = 0; stream < streams; ++stream)
        for (int k = 0; k < 4; ++k)
            replace(KINDS[k], stream, letters[k * 4 + stream]);
    replace('D', -1, letters[16]);
}

const DsfgEntityRow* C_DSfGBus::findOwnEntity(char letter, int stream) const
{
    bool byStream = letter == 'G' || letter == 'Q' || letter == 'R' || letter == 'W';
    // The rows with an address are those of the bits of m_ownMask; lowest bit first is the order
    // of the rows (a range query asks for each channel row).
    for (std::uint32_t rest = m_ownMask; rest != 0; rest &= rest - 1) {
        const DsfgEntityRow& row = m_rows[static_cast<std::size_t>(std::countr_zero(rest))];
        if (row.letter == letter && (!byStream || row.stream == stream))
            return &row;
    }
    return nullptr;
}

char C_DSfGBus::getOwnAddress(char letter, int stream) const
{
    const DsfgEntityRow* row = findOwnEntity(letter, stream);
    return row ? row->address : 0;
}

const DsfgEntityRow* C_DSfGBus::firstOwnEntity() const
{
    for (char letter : {'D', 'd', 'W', 'R', 'Q', 'G'})
        for (const DsfgEntityRow& row : m_rows)
            if (row.address && row.letter == letter)
                return &row;
    return nullptr;
}

const DsfgEntityRow* C_DSfGBus::entityAt(char address) const
{
    return isOwnAddress(address) ? &m_rows[address - 'A'] : nullptr;
}

bool C_DSfGBus::isOwnAddress(char letter) const
{
    return IsBusAddress(letter) && (m_ownMask & Bit(letter));
}

bool C_DSfGBus::isParticipant(char letter) const
{
    return IsBusAddress(letter) && (m_participants & Bit(letter));
}

bool C_DSfGBus::isDfueAddress(char letter) const
{
    return IsBusAddress(letter) && m_dfueAddresses.find(letter) != std::string::npos;
}

std::string C_DSfGBus::getStreamEntityLetters(int stream) const
{
    std::string letters;
    for (const DsfgEntityRow& row : m_rows)
        if (row.address && row.stream == stream)
            letters += row.letter;
    return letters;
}

void C_DSfGBus::loadDfueAddresses()
{
    char buffer[34] = {};
    m_dfueAddresses = Values().getExtAddresses(m_busIndex, buffer, sizeof buffer) ? buffer : "";
    if (m_dfueAddresses.size() > DSFG_ENTITIES)
        m_dfueAddresses.resize(DSFG_ENTITIES);
}

std::string C_DSfGBus::getPassword()
{
    char buffer[41] = {};
    m_password = Values().getBusPassword(m_busIndex, buffer, sizeof buffer) ? buffer : "";
    return m_password;
}

bool C_DSfGBus::matchPassword(std::string_view text)
{
    std::string password = getPassword();
    return text.size() == 16 && password.size() == 16 && text == password;
}

bool C_DSfGBus::setPassword(std::string_view text)
{
    if (text.size() != 16 || !Values().setBusPassword(m_busIndex, std::string(text).c_str()))
        return false;
    m_password = text;
    return true;
}

void C_DSfGBus::setDfueSession(bool on)
{
    for (DsfgEntityRow& row : m_rows)
        if (row.address && (row.letter == 'D' || row.letter == 'd'))
            row.letter = on ? 'd' : 'D';
    if (!on)
        m_dfueOut.clear();
    Values().setZentState(m_busIndex, on);
}

int C_DSfGBus::canGuard() const
{
    return SecondsLeft(m_canGuardUntil);
}

int C_DSfGBus::dfueGuard() const
{
    return SecondsLeft(m_dfueGuardUntil);
}

void C_DSfGBus::StartCanGuard()
{
    m_canGuardUntil = SteadyNow() + DSFG_CAN_GUARD_MS;
}

void C_DSfGBus::trySend()
{
    if (canGuard() == 0 && !m_canOut.empty() && m_canOut.front().complete)
        send();
    if (dfueGuard() == 0 && !m_dfueOut.empty() && m_dfueOut.front().complete)
        sendDfue();
}

DsfgHeaderContext C_DSfGBus::HeaderContext(const DsfgTelegramNode& node) const
{
    DsfgHeaderContext context;
    context.sender = entityAt(node.dno);
    context.now = DsfgNow();
    context.nowZone = DsfgZoneLetter();
    context.signature = m_signature;
    return context;
}

std::vector<std::string_view> C_DSfGBus::TelegramTexts(const DsfgNodeList& list)
{
    // The signature of a telegram covers the data of all its blocks.
    std::vector<std::string_view> texts;
    if (list.empty() || list.front().blockNumber != 1)
        return texts;
    const DsfgTelegramNode& head = list.front();
    for (const DsfgTelegramNode& n : list)
        if (n.dno == head.dno && n.receiver == head.receiver && n.number == head.number &&
            n.blockCount == head.blockCount)
            texts.push_back(n.text);
    return texts;
}

void C_DSfGBus::sendDfue()
{
    if (!m_writeDfue || m_dfueOut.empty() || !m_dfueOut.front().complete)
        return;
    const DsfgTelegramNode& head = m_dfueOut.front();
    const DsfgEntityRow* station = nullptr;
    for (const DsfgEntityRow& row : m_rows)
        if (row.address && (row.letter == 'D' || row.letter == 'd')) {
            station = &row;
            break;
        }
    if (!station || station->letter != 'd') {
        char receiver = head.receiver;
        std::erase_if(m_dfueOut,
                      [receiver](const DsfgTelegramNode& n) { return n.receiver == receiver; });
        return;
    }
    const std::vector<std::string_view> texts = TelegramTexts(m_dfueOut);
    DsfgHeaderContext context = HeaderContext(head);
    context.signedTexts = texts;
    // Frame and check go in one write, and the running check only advances when the write did:
    // a block that waits for room is framed again from the same state.
    DsfgDfueFramer attempt = m_dfueFramer;
    std::string bytes = attempt.Frame(head, context);
    if (!m_writeDfue(bytes))
        return;
    m_dfueFramer = attempt;
    m_dfueOut.pop_front();
    m_dfueGuardUntil = SteadyNow() + DSFG_DFUE_GUARD_MS;
}

void C_DSfGBus::DropExpired(DsfgNodeList& list)
{
    std::erase_if(list, [](const DsfgTelegramNode& n) { return n.lifetime <= 0; });
}

void C_DSfGBus::secondTick()
{
    for (DsfgNodeList* list : {&m_input, &m_canOut, &m_dfueOut}) {
        bool expired = false;
        for (DsfgTelegramNode& node : *list)
            expired = --node.lifetime <= 0 || expired;
        // Most seconds end no node's life: the list is walked once.
        if (expired)
            DropExpired(*list);
    }
    if (m_canGuardUntil && canGuard() == 0)
        m_canGuardUntil = 0;
    if (m_dfueGuardUntil && dfueGuard() == 0)
        m_dfueGuardUntil = 0;
    trySend();
}

void C_DSfGBus::Resort()
{
    // Blocks to different receivers take turns; the blocks of one telegram keep their order.
    bool swapped = true;
    while (swapped) {
        swapped = false;
        for (std::size_t i = 0; i + 1 < m_canOut.size(); ++i) {
            DsfgTelegramNode& a = m_canOut[i];
            DsfgTelegramNode& b = m_canOut[i + 1];
            bool sameTelegram = a.receiver == b.receiver && a.dno == b.dno;
            if (a.blockNumber > b.blockNumber && !sameTelegram) {
                std::swap(a, b);
                swapped = true;
            }
        }
    }
}

void C_DSfGBus::ackOk()
{
    m_canGuardUntil = 0;
    if (m_canOut.empty())
        return;
    m_canOut.pop_front();
    Resort();
    trySend();
}

void C_DSfGBus::outCleanAdr()
{
    DsfgTraceLine(__LINE__, "C_DSfGBus::outCleanAdr", "Empfaenger tot");
    m_canGuardUntil = 0;
    if (!m_canOut.empty()) {
        char receiver = m_canOut.front().receiver;
        std::erase_if(m_canOut,
                      [receiver](const DsfgTelegramNode& n) { return n.receiver == receiver; });
    }
    trySend();
}

void C_DSfGBus::outBusySort(char receiver)
{
    DsfgTraceLine(__LINE__, "C_DSfGBus::outBusySort", "Empfaenger busy");
    m_canGuardUntil = 0;
    const auto others = [receiver](const DsfgTelegramNode& n) { return n.receiver != receiver; };
    // Often the receiver's blocks are last already (or all there is): then nothing moves, and
    // the partition's buffer of the whole list is not made.
    if (!std::is_partitioned(m_canOut.begin(), m_canOut.end(), others))
        std::stable_partition(m_canOut.begin(), m_canOut.end(), others);
    trySend();
}

void C_DSfGBus::dfueSendComplete()
{
    m_dfueGuardUntil = 0;
    trySend();
}

void C_DSfGBus::creatNode(DsfgNodeList& list, const DsfgTelegramNode& node, std::string_view text)
{
    DsfgTelegramNode copy = node;
    copy.lifetime = DSFG_NODE_LIFETIME;
    copy.text = text;
    list.push_back(std::move(copy));
}
