#include "dsfg/bus/C_CANInterface.h"

#include "dsfg/DsfgTrace.h"
#include "dsfg/stack/C_Queue.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One archive stream of the stack as a bus asks it.
class StreamArchive : public DsfgBusArchive {
public:
    explicit StreamArchive(DsfgArchiveStream& stream)
        : m_stream(stream)
        , m_texts(dynamic_cast<DsfgBusArchive*>(&stream))
    {
    }
    std::int64_t firstOrdinal(int group) override { return m_stream.firstOrdinal(group); }
    std::int64_t lastOrdinal(int group) override { return m_stream.lastOrdinal(group); }
    std::int64_t findOrdinalByTime(std::uint32_t time, int group, int direction) override
    {
        return m_stream.findOrdinalByTime(time, group, direction);
    }
    int answerElement(int mode, std::string& out, std::string_view element, std::int64_t ordinal,
                      char separator, std::string_view rowAddress) override
    {
        return m_texts ? m_texts->answerElement(mode, out, element, ordinal, separator, rowAddress)
                       : 0;
    }
    DsfgGroupPlace findChannel(std::string_view rowAddress, std::string_view element) const override
    {
        return m_texts ? m_texts->findChannel(rowAddress, element) : DsfgGroupPlace{};
    }
    std::uint16_t crcStart() const override { return m_texts ? m_texts->crcStart() : 0; }

private:
    DsfgArchiveStream& m_stream;
    DsfgBusArchive* m_texts;
};

} // namespace

void DsfgBusArchives::Set(std::span<DsfgArchiveStream* const> streams)
{
    m_archives.clear();
    m_pointers.clear();
    for (DsfgArchiveStream* stream : streams) {
        m_archives.push_back(stream ? std::make_unique<StreamArchive>(*stream) : nullptr);
        m_pointers.push_back(m_archives.back().get());
    }
}

void C_CANInterface::setWriteQueue(C_Queue* writeDfue)
{
    if (!writeDfue) {
        setDfueWriter({});
        return;
    }
    setDfueWriter([writeDfue](std::string_view bytes) {
        if (!writeDfue->TryWrite(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                 static_cast<std::uint32_t>(bytes.size())))
            return false;
        writeDfue->Signal();
        return true;
    });
}

void AddDsfgBusParts(DsfgStackParts& parts)
{
    parts.makeCanBus = [](int) { return std::make_unique<C_CANInterface>(); };
    parts.makeCouplerBus = [](int) { return std::make_unique<C_DSfGCoupler>(); };
}

void C_CANInterface::setCanIds(std::uint32_t telegramId, std::uint32_t patternId)
{
    m_telegramId = telegramId;
    m_patternId = patternId;
}

void C_CANInterface::setOnline(bool online)
{
    const bool was = C_DSfGBus::online();
    C_DSfGBus::setOnline(online);
    if (online && !was)
        canPutDSFG_ADRPATT(ownMask());
}

void C_CANInterface::receiveBytes(const std::uint8_t* bytes, int count)
{
    for (int i = 0; bytes && i < count; ++i) {
        const std::uint8_t byte = bytes[i];
        switch (m_state) {
        case 0:
            if (byte == DSFG_STREAM_START) {
                m_received = 0;
                m_state = 1;
            }
            break;
        case 1:
            m_sender = static_cast<char>(byte);
            m_state = 2;
            break;
        case 2:
            m_receiver = static_cast<char>(byte);
            m_state = 3;
            break;
        case 3:
            m_last = byte != 0;
            m_state = 4;
            break;
        default:
            if (byte == DSFG_STREAM_END) {
                m_receive[m_received] = 0;
                m_state = 0;
                receiveBlock(m_last, std::string_view(m_receive.data(), m_received), m_receiver,
                             false, m_sender);
            } else if (m_received < DSFG_CAN_BLOCK) {
                m_receive[m_received++] = static_cast<char>(byte);
            } else {
                m_state = 0; // longer than any block: dropped
            }
            break;
        }
    }
}

void C_CANInterface::Acknowledge(int type, char receiver)
{
    switch (type) {
    case 0:
        ackOk();
        break;
    case 1:
        outCleanAdr();
        break;
    case 2:
        outBusySort(receiver);
        break;
    default:
        DsfgTraceLine(__LINE__, "C_CANInterface::Acknowledge", "unbekannter ackType %d", type);
        break;
    }
}

void C_CANInterface::lowLevelError(int busIndex, std::uint32_t bits)
{
    static constexpr struct {
        std::uint32_t bit;
        const char* text;
    } ERRORS[] = {
        {16, "unerwartete Zeichen auf dem DSfG-Bus %d"},
        {32, "Input-Buffer overflow im Flowcomputerbios Bus %d"},
        {64, "Blockcheckfehler auf Empfang trotz dreimaliger Wiederholanforderung Bus %d"},
        {128, "Blockcheckfehler auf empfangenem Rundruf Bus %d"},
        {256, "Rundruf ignoriert Bus %d"},
        {512, "Falscher Busabschluss Bus %d"},
    };
    for (const auto& error : ERRORS)
        if (bits & error.bit) {
            char text[128];
            std::snprintf(text, sizeof text, error.text, busIndex + 1);
            DsfgTraceLine(__LINE__, "C_CANInterface::lowLevelError", "%s", text);
        }
}

void C_CANInterface::send()
{
    if (!m_send) {
        DropExpired(m_canOut);
        return;
    }
    if (m_canOut.empty() || !m_canOut.front().complete)
        return;
    const DsfgTelegramNode& head = m_canOut.front();
    // A header that carries the signature fields (the echo of a test telegram asking for them)
    // is signed over its own telegram's data; no other header reads the texts.
    const bool signatureFields = (head.mask & (DsfgField::ABS | DsfgField::PTB)) != 0;
    const std::vector<std::string_view> texts =
        signatureFields ? TelegramTexts(m_canOut) : std::vector<std::string_view>();
    DsfgHeaderContext context = HeaderContext(head);
    context.signedTexts = texts;
    std::string frame = FrameDsfgCanBlock(head, context);
    StartCanGuard();
    if (frame.empty())
        return;
    const std::uint8_t start[] = {DSFG_STREAM_START, static_cast<std::uint8_t>(head.dno),
                                  static_cast<std::uint8_t>(head.receiver)};
    const std::uint8_t end[] = {DSFG_STREAM_END};
    // The rest of the stream is not offered once a part failed: the controller would only get
    // a torn block; the guard repeats the whole one.
    if (canPutDSFG_TXD(start) &&
        canPutDSFG_TXD(
            std::span(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size())))
        canPutDSFG_TXD(end);
}

int C_CANInterface::canPutDSFG_TXD(std::span<const std::uint8_t> bytes)
{
    if (m_telegramId != 607 && m_telegramId != 657) {
        DsfgTraceLine(__LINE__, "C_CANInterface::canPutDSFG_TXD", "case CAN_ID %d: vergessen",
                      static_cast<int>(m_telegramId));
        return 0;
    }
    if (!m_send)
        return 0;
    int ok = 1;
    for (std::size_t at = 0; at < bytes.size(); at += 8) {
        CanMessage msg;
        msg.id = m_telegramId;
        msg.length = static_cast<std::uint8_t>(std::min<std::size_t>(8, bytes.size() - at));
        std::memcpy(msg.data.data(), bytes.data() + at, msg.length);
        if (!m_send(msg))
            ok = 0;
    }
    return ok;
}

int C_CANInterface::canPutDSFG_ADRPATT(std::uint32_t mask)
{
    if (m_patternId != 605 && m_patternId != 655) {
        DsfgTraceLine(__LINE__, "C_CANInterface::canPutDSFG_ADRPATT", "case CAN_ID %d: vergessen",
                      static_cast<int>(m_patternId));
        return 0;
    }
    if (!m_send)
        return 0;
    CanMessage msg;
    msg.id = m_patternId;
    msg.length = 4;
    for (std::size_t i = 0; i < 4; ++i)
        msg.data[i] = static_cast<std::uint8_t>(mask >> (8 * i));
    return m_send(msg) ? 1 : 0;
}

int C_CANInterface::addInstance(const DsfgEntityRow& row)
{
    int done = C_DSfGBus::addInstance(row);
    if (done)
        canPutDSFG_ADRPATT(ownMask());
    return done;
}

int C_CANInterface::removeInstance(char address)
{
    int done = C_DSfGBus::removeInstance(address);
    if (done)
        canPutDSFG_ADRPATT(ownMask());
    return done;
}
