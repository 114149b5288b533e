// Outgoing telegrams of a bus: the block builder, attention telegrams, and a central station's
// telegrams put on the bus.

#include "dsfg/DsfgTrace.h"
#include "dsfg/bus/C_DSfGBus.h"
#include "dsfg/values/C_DSfG_Global.h"
#include "dsfg/values/DsfgCalendar.h"

#include <algorithm>

namespace {

int Digits(std::uint64_t n)
{
    return static_cast<int>(std::to_string(n).size());
}

// The kind of attention telegram for one kind bit, and whether only the analyser entities send
// it (else the entities of the letter asked for).
struct AttentionKind {
    std::uint32_t bit;
    char nty;
    bool analysersOnly;
};

constexpr AttentionKind ATTENTION_KINDS[] = {
    {1, 'L', false}, {2, 'W', false}, {4, 'H', false},  {16, 'M', true},
    {32, 'I', true}, {64, 'I', true}, {256, 'I', true}, {8192, 'P', false},
};

} // namespace

int C_DSfGBus::headerLength(const DsfgTelegramNode& node) const
{
    const std::uint32_t mask = node.mask;
    int length = Digits(mask) + 1;
    if (mask & DsfgField::NUMBER)
        length += Digits(static_cast<std::uint64_t>(std::max(node.number, 0))) + 1;
    for (std::uint32_t bit : {DsfgField::BLOCK_COUNT, DsfgField::BLOCK_NUMBER})
        if (mask & bit)
            length += 3;
    for (std::uint32_t bit : {DsfgField::DNO, DsfgField::NTY, DsfgField::DFO, DsfgField::DEB})
        if (mask & bit)
            length += 2;
    if (mask & DsfgField::ELEMENT_COUNT)
        length += 5;
    if (mask & DsfgField::DATE)
        length += 7;
    if (mask & DsfgField::TIME)
        length += 8;
    if (const DsfgEntityRow* row = entityAt(node.dno)) {
        if (mask & DsfgField::PAS)
            length += static_cast<int>(row->pas.size()) + 1;
        if (mask & DsfgField::ABS)
            length += static_cast<int>(row->abs.size()) + 1;
        if (mask & DsfgField::EMF)
            length += static_cast<int>(row->emf.size()) + 1;
        if (mask & DsfgField::PTB)
            length += static_cast<int>(row->ptb.size()) + 1;
        if (mask & DsfgField::KIND)
            length += static_cast<int>(row->kindText.size()) + 1;
    }
    return length;
}

DsfgNodeList& C_DSfGBus::ListFor(char receiver)
{
    const DsfgEntityRow* row = entityAt(receiver);
    if (row && (row->letter == 'D' || row->letter == 'd'))
        return m_dfueOut;
    return m_canOut;
}

void C_DSfGBus::beginBlock(DsfgTelegramNode& node)
{
    m_block.clear();
    m_room = DSFG_BLOCK_ROOM - headerLength(node);
    if (m_room < 1)
        node.nty = 'U';
}

void C_DSfGBus::putChar(DsfgTelegramNode& node, char c)
{
    if (node.nty == 'U')
        return;
    m_block += c;
    if (static_cast<int>(m_block.size()) >= m_room)
        EndBlock(node);
}

void C_DSfGBus::putString(DsfgTelegramNode& node, std::string_view text)
{
    // In pieces that end each block where putting one character at a time would: when it holds
    // its room, or after one more character when it already holds that much. The text goes on in
    // the next block until the telegram passes 32 blocks and is cut.
    const char* next = text.data();
    std::size_t left = text.size();
    while (left > 0 && node.nty != 'U') {
        const std::size_t held = m_block.size();
        const std::size_t room =
            m_room > 0 && held < static_cast<std::size_t>(m_room) ? m_room - held : 1;
        const std::size_t taken = left < room ? left : room;
        m_block.append(next, taken);
        if (taken < room)
            return;
        next += taken;
        left -= taken;
        EndBlock(node);
    }
}

void C_DSfGBus::EndBlock(DsfgTelegramNode& node)
{
    creatNode(ListFor(node.receiver), node, m_block);
    ++node.blockNumber;
    ++node.blockCount;
    node.mask =
        DsfgField::NUMBER | DsfgField::BLOCK_COUNT | DsfgField::BLOCK_NUMBER | DsfgField::DNO;
    if (node.blockCount > DSFG_MAX_BLOCKS)
        node.nty = 'U';
    beginBlock(node);
}

void C_DSfGBus::AppendPending(DsfgNodeList& list, DsfgTelegramNode& node)
{
    creatNode(list, node, m_block);
    ++node.blockCount;
    m_block.clear();
}

void C_DSfGBus::validateNode(DsfgNodeList& list, int number, int elementCount, int blockCount,
                             char deb, char nty)
{
    const bool cut = nty == 'U';
    std::vector<std::size_t> beyond; // blocks of a cut telegram past the last one
    for (std::size_t i = 0; i < list.size(); ++i) {
        DsfgTelegramNode& node = list[i];
        if (node.complete || node.number != number)
            continue;
        if (elementCount != -1)
            node.elementCount = elementCount;
        node.blockCount = cut ? DSFG_MAX_BLOCKS : blockCount;
        if (deb)
            node.deb = deb;
        if (nty)
            node.nty = nty;
        node.complete = true;
        if (!cut)
            continue;
        if (node.blockNumber > DSFG_MAX_BLOCKS) {
            beyond.push_back(i);
        } else if (node.blockNumber == DSFG_MAX_BLOCKS) {
            std::size_t gs = node.text.rfind(DSFG_GS);
            if (gs != std::string::npos) {
                node.text.resize(gs);
            } else {
                DsfgTraceLine(__LINE__, "C_DSfGBus::validateNode",
                              "Im unvollstaendigem Telegramm kein GS im letzten Block gefunden");
                // The telegram still ends with FS, at the cost of its last element's end.
                if (!node.text.empty())
                    node.text.pop_back();
            }
            node.text += DSFG_FS;
        }
    }
    for (auto it = beyond.rbegin(); it != beyond.rend(); ++it)
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(*it));
}

void C_DSfGBus::AttentionFrom(const DsfgEntityRow& row, char nty)
{
    DsfgEntityRow& own = m_rows[row.address - 'A'];
    own.counter = own.counter >= 9999 ? 1 : own.counter + 1;
    DsfgTelegramNode node;
    node.complete = true;
    node.receiver = '@';
    node.mask = 12543;
    node.number = static_cast<int>(own.counter);
    node.dno = own.address;
    node.nty = nty;
    node.dfo = 'N';
    node.deb = 'M';
    node.created = node.telegramTime = DsfgNow();
    node.zone = DsfgZoneLetter();
    node.entityLetter = own.letter;
    node.stream = own.stream;
    creatNode(m_canOut, node, {});
}

void C_DSfGBus::sendAttention(std::uint32_t kinds, char letter, int stream)
{
    if (!m_online)
        return;
    const int streams = static_cast<int>(m_archives.size());
    bool made = false;
    for (const AttentionKind& kind : ATTENTION_KINDS) {
        if (!(kinds & kind.bit))
            continue;
        std::string letters;
        if (kind.analysersOnly || letter == 'G' || letter == 'Q')
            letters = "GQ";
        else if (letter == 'W')
            letters = "W";
        for (char entity : letters) {
            int first = stream >= 0 && stream < streams ? stream : 0;
            int end = stream >= 0 && stream < streams ? stream + 1 : streams;
            for (int s = first; s < end; ++s)
                if (const DsfgEntityRow* row = findOwnEntity(entity, s)) {
                    AttentionFrom(*row, kind.nty);
                    made = true;
                }
        }
    }
    if (made)
        trySend();
}

void C_DSfGBus::sendFreeze()
{
    const DsfgEntityRow* row = firstOwnEntity();
    if (row && m_online && Values().isFreezeAllowed(m_busIndex))
        AttentionFrom(*row, 'F');
    trySend();
}

void C_DSfGBus::sendTimeSync()
{
    const DsfgEntityRow* row = firstOwnEntity();
    if (row && m_online && Values().isTimeSyncSource(m_busIndex))
        AttentionFrom(*row, 'Z');
    trySend();
}

int C_DSfGBus::BusPut(std::string_view text, char receiver, char sender)
{
    const DsfgEntityRow* station = entityAt(sender);
    if (!station || station->letter != 'd') {
        DsfgTraceLine(__LINE__, "C_DSfGBus::BusPut",
                      "Absender dno=%c ist keine Zentrale oder nicht online", sender);
        return 0;
    }
    DsfgTelegramNode node;
    node.receiver = receiver;
    node.created = node.telegramTime = DsfgNow();
    node.zone = DsfgZoneLetter();
    std::size_t dataStart = 0;
    char separator = DSFG_US;
    if (!ReadDsfgHeader(text, DsfgBlockEnd::Unknown, node, dataStart, separator)) {
        DsfgTraceLine(__LINE__, "C_DSfGBus::BusPut", "Header nicht plausibel");
        return 0;
    }
    node.stream = station->stream;
    node.blockCount = 0;
    node.blockNumber = 1;
    node.mask &= ~(DsfgField::PAS | DsfgField::ABS | DsfgField::EMF | DsfgField::PTB);
    node.entityLetter = 'd';
    node.dno = sender;
    node.complete = false;
    beginBlock(node);
    putString(node, text.substr(dataStart));
    if (!m_block.empty() || node.blockCount == 0)
        AppendPending(m_canOut, node);
    if (node.blockCount == 0) {
        DsfgTraceLine(__LINE__, "C_DSfGBus::BusPut", "nix gescheites entstanden");
        return 0;
    }
    int blocks = std::min(node.blockCount, DSFG_MAX_BLOCKS);
    validateNode(m_canOut, node.number, -1, blocks, 0, node.nty == 'U' ? 'U' : 0);
    trySend();
    return 1;
}
