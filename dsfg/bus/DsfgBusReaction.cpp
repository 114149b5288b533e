// What a bus does with the telegrams addressed to the device: collecting blocks, answering
// queries, applying settings, echoing tests and taking the time.

#include "core/GuessLimiter.h"
#include "dsfg/DsfgTrace.h"
#include "dsfg/bus/C_DSfGBus.h"
#include "dsfg/tables/C_DSfGDirectory.h"
#include "dsfg/tables/C_DSfGFix.h"
#include "dsfg/values/C_DSfG_Global.h"
#include "dsfg/values/DsfgCalendar.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool IsAddressLetter(char c)
{
    return c >= 'a' && c <= 'z';
}

// Characters that would break the structure of an answer become '?': each character's
// replacement, looked up rather than compared, since every value of a range query passes.
constexpr auto CLEANED = [] {
    std::array<char, 256> cleaned{};
    for (int u = 0; u < 256; ++u)
        cleaned[static_cast<std::size_t>(u)] = u < 28 || u > 127 ? '?' : static_cast<char>(u);
    return cleaned;
}();

char Cleaned(char c)
{
    return CLEANED[static_cast<unsigned char>(c)];
}

std::string Clean(std::string_view value)
{
    std::string out(value);
    for (char& c : out)
        c = Cleaned(c);
    return out;
}

// Clean for a text of the caller's: changed where it stands, without a copy.
std::string_view CleanInPlace(char* text, std::size_t size)
{
    const std::size_t length = strnlen(text, size);
    for (std::size_t i = 0; i < length; ++i)
        text[i] = Cleaned(text[i]);
    return {text, length};
}

// The lower-case letters at pos (moved past them).
std::string_view Letters(std::string_view text, std::size_t& pos)
{
    std::size_t start = pos;
    while (pos < text.size() && IsAddressLetter(text[pos]))
        ++pos;
    return text.substr(start, pos - start);
}

bool IsAnswerType(char nty)
{
    return std::string_view("BDFHILMPWY").find(nty) != std::string_view::npos;
}

} // namespace

const DsfgEntityRow* C_DSfGBus::Answering(const DsfgTelegramNode& node) const
{
    return entityAt(node.dno);
}

DsfgBusArchive* C_DSfGBus::ArchiveOf(int stream) const
{
    if (stream < 0 || static_cast<std::size_t>(stream) >= m_archives.size())
        return nullptr;
    return m_archives[static_cast<std::size_t>(stream)];
}

int C_DSfGBus::receiveBlock(bool last, std::string_view text, char receiver, bool fromDfue,
                            char sender)
{
    DsfgTelegramNode node;
    node.receiver = receiver;
    node.created = node.telegramTime = DsfgNow();
    node.zone = DsfgZoneLetter();
    DsfgBlockEnd end =
        fromDfue ? DsfgBlockEnd::Unknown : (last ? DsfgBlockEnd::Last : DsfgBlockEnd::NotLast);
    std::size_t dataStart = 0;
    char separator = DSFG_US;
    if (!ReadDsfgHeader(text, end, node, dataStart, separator))
        return 0;
    m_separator = separator;
    // The sender decides clock settings and what counts as the central station's: a block whose
    // header names another sender than the bus controller saw is not taken.
    if (!fromDfue && m_checkSender && sender && (node.mask & DsfgField::DNO) &&
        node.dno != sender) {
        DsfgTraceLine(__LINE__, "C_DSfGBus::receiveBlock", "DNO %c passt nicht zum Absender %c",
                      node.dno, sender);
        return 0;
    }
    std::string_view data = text.substr(dataStart);
    bool completed = false;
    if (node.blockNumber != 1) {
        // The telegram's node remembers in blockNumber the last block it took: only the next
        // one is appended, so blocks out of order never mix the text.
        auto first = std::find_if(m_input.begin(), m_input.end(), [&](const DsfgTelegramNode& n) {
            return !n.complete && n.dno == node.dno && n.receiver == node.receiver &&
                   n.number == node.number && n.blockCount == node.blockCount &&
                   n.blockNumber + 1 == node.blockNumber;
        });
        if (first == m_input.end())
            return 0;
        if (first->text.size() + data.size() > DSFG_INPUT_TEXT) {
            DsfgTraceLine(__LINE__, "C_DSfGBus::receiveBlock", "Telegramm zu lang");
            m_input.erase(first);
            return 0;
        }
        first->text += data;
        first->blockNumber = node.blockNumber;
        if (node.blockNumber == node.blockCount)
            first->complete = completed = true;
    } else {
        node.complete = completed = node.blockCount == 1;
        if (m_input.size() >= DSFG_INPUT_NODES) {
            DsfgTraceLine(__LINE__, "C_DSfGBus::receiveBlock", "Eingangsliste voll");
            return 0;
        }
        creatNode(m_input, node, data);
    }
    if (completed) {
        std::stable_partition(m_input.begin(), m_input.end(),
                              [](const DsfgTelegramNode& n) { return n.complete; });
        Reaktor();
        trySend();
    }
    return 1;
}

void C_DSfGBus::Reaktor()
{
    // The first complete telegram is handled; telegrams still waiting for blocks stay until
    // their lifetime ends.
    auto it = std::find_if(m_input.begin(), m_input.end(),
                           [](const DsfgTelegramNode& n) { return n.complete; });
    if (it == m_input.end())
        return;
    DsfgTelegramNode request = std::move(*it);
    m_input.erase(it);
    if (request.blockCount > 1)
        request.blockNumber = 1;
    ReactTo(request);
}

void C_DSfGBus::CopyToDfue(const DsfgTelegramNode& request)
{
    std::string text = request.text;
    char nty = request.nty;
    // A telegram may arrive in up to 99 blocks of up to 1024 characters, but a header counts at
    // most 32 blocks. What does not fit in 32 blocks for the central station is cut after the
    // last whole element and sent as an incomplete telegram, as the device's own over-long
    // answers are.
    constexpr std::size_t limit = std::size_t(DSFG_MAX_BLOCKS) * DSFG_DFUE_BLOCK_DATA;
    if (text.size() > limit) {
        DsfgTraceLine(__LINE__, "C_DSfGBus::CopyToDfue",
                      "Telegramm %d von %c fuer die Zentrale zu lang, gekuerzt", request.number,
                      request.dno);
        text.resize(limit);
        std::size_t gs = text.rfind(DSFG_GS);
        text.resize(gs != std::string::npos ? gs : limit - 1);
        text += DSFG_FS;
        nty = 'U';
    }
    int elements = static_cast<int>(std::count_if(
        text.begin(), text.end(), [](char c) { return c == DSFG_GS || c == DSFG_FS; }));
    int blocks = std::max<int>(
        1, static_cast<int>((text.size() + DSFG_DFUE_BLOCK_DATA - 1) / DSFG_DFUE_BLOCK_DATA));
    for (int b = 0; b < blocks; ++b) {
        DsfgTelegramNode block = request;
        block.nty = nty;
        block.complete = true;
        block.blockCount = blocks;
        block.blockNumber = b + 1;
        block.elementCount = elements;
        block.mask = b == 0 ? 255 : 15;
        std::size_t from = static_cast<std::size_t>(b) * DSFG_DFUE_BLOCK_DATA;
        creatNode(m_dfueOut, block,
                  from < text.size() ? std::string_view(text).substr(from, DSFG_DFUE_BLOCK_DATA)
                                     : std::string_view());
    }
}

void C_DSfGBus::ErrorAnswer(DsfgNodeList& list, DsfgTelegramNode answer, std::string_view message)
{
    answer.complete = true;
    answer.nty = 'D';
    answer.deb = 'A';
    answer.blockCount = 1;
    answer.blockNumber = 1;
    creatNode(list, answer, message);
}

void C_DSfGBus::FinishAnswer(DsfgNodeList& list, DsfgTelegramNode& answer, bool ok)
{
    auto cut = [&] {
        int count = 0;
        for (const DsfgTelegramNode& n : list)
            if (!n.complete && n.number == answer.number && n.blockNumber <= DSFG_MAX_BLOCKS)
                count += static_cast<int>(std::count(n.text.begin(), n.text.end(), DSFG_GS));
        validateNode(list, answer.number, count, DSFG_MAX_BLOCKS, 0, 'U');
    };
    if (answer.nty == 'U') {
        cut();
        return;
    }
    if (!m_block.empty() || answer.blockCount == 0)
        AppendPending(list, answer);
    if (answer.blockCount > DSFG_MAX_BLOCKS) {
        cut();
        return;
    }
    if (ok)
        validateNode(list, answer.number, answer.elementCount, answer.blockCount, 0, 0);
    else
        validateNode(list, answer.number, 1, answer.blockCount, 'A', 0);
}

void C_DSfGBus::ReactTo(const DsfgTelegramNode& request)
{
    const DsfgEntityRow* own = nullptr;
    if (request.receiver != '@') {
        own = entityAt(request.receiver);
        if (!own)
            return;
        if (own->letter == 'd' && request.dno != request.receiver) {
            CopyToDfue(request);
            return;
        }
    }
    const DsfgEntityRow* from = entityAt(request.dno);
    DsfgNodeList& list =
        from && (from->letter == 'D' || from->letter == 'd') ? m_dfueOut : m_canOut;
    const bool due = request.dfo == 'J' && own != nullptr;
    DsfgTelegramNode answer;
    if (due) {
        answer.receiver = request.dno;
        answer.mask = 255;
        answer.number = request.number;
        answer.dno = request.receiver;
        answer.nty = request.nty;
        answer.dfo = 'N';
        answer.deb = request.deb;
        answer.created = answer.telegramTime = DsfgNow();
        answer.zone = DsfgZoneLetter();
        answer.entityLetter = own->letter;
        answer.stream = own->stream;
    }
    auto start = [&] {
        answer.nty = 'R';
        answer.blockCount = 0;
        beginBlock(answer);
    };
    switch (request.nty) {
    case 'A': {
        if (!due)
            return;
        start();
        bool ok = false;
        switch (request.deb) {
        case 'M':
            ok = StandardQuery(request, answer);
            break;
        case 'O':
            ok = ArchiveQuery(request, answer, false);
            break;
        case 'V':
            answer.deb = 'M';
            ok = RangeQuery(request, answer);
            break;
        case 'Z':
            answer.deb = 'O';
            ok = ArchiveQuery(request, answer, true);
            break;
        default:
            DsfgTraceLine(__LINE__, "C_DSfGBus::Reaktor", "Bereichsanfrage mit DEB = %c unbekannt",
                          request.deb);
            break;
        }
        FinishAnswer(list, answer, ok);
        return;
    }
    case 'E':
        if (!due)
            return;
        if (own->letter == 'G' || own->letter == 'Q' || own->letter == 'W') {
            start();
            bool ok = Setting(request, answer);
            FinishAnswer(list, answer, ok);
        } else {
            ErrorAnswer(list, answer, "Einstelltelegramm nicht vorgesehen");
            DsfgTraceLine(__LINE__, "C_DSfGBus::Reaktor",
                          "Einstelltelegramm nicht vorgesehen fuer Typ = %c", own->letter);
        }
        return;
    case 'T':
        if (!due)
            return;
        answer.mask = request.mask;
        answer.created = request.created;
        answer.telegramTime = request.telegramTime;
        answer.zone = request.zone;
        answer.complete = true;
        answer.nty = 'T';
        answer.deb = request.deb;
        creatNode(list, answer, request.text);
        return;
    case 'Z':
        TimeSync(request);
        return;
    case 'R':
        if (due) {
            ErrorAnswer(list, answer, "Antwort auf Antworttelegramm mit DFO=J");
            DsfgTraceLine(__LINE__, "C_DSfGBus::Reaktor", "Anworttelegramm fordert Antwort");
        }
        return;
    case 'U':
        if (due) {
            ErrorAnswer(list, answer, "Antwort auf unvollstaendiges Telegramm mit DFO=J");
            DsfgTraceLine(__LINE__, "C_DSfGBus::Reaktor",
                          "unvollstaendiges Telegramm fordert Antwort");
        }
        return;
    default:
        if (IsAnswerType(request.nty))
            return;
        DsfgTraceLine(__LINE__, "C_DSfGBus::Reaktor", "neuer Nachrichtentyp nty = %c", request.nty);
        if (due)
            ErrorAnswer(list, answer, "Antwort auf unbekanntes Telegramm mit DFO=J");
        return;
    }
}

void C_DSfGBus::TimeSync(const DsfgTelegramNode& request)
{
    if (!(request.mask & (DsfgField::DATE | DsfgField::TIME)))
        return;
    std::int64_t d = static_cast<std::int64_t>(request.telegramTime) -
                     static_cast<std::int64_t>(request.created);
    // A time without its date is taken on the day that makes the smallest step, so a telegram
    // sent just before midnight and read just after it does not move the clock by a day.
    if (!(request.mask & DsfgField::DATE)) {
        while (d > 43200)
            d -= 86400;
        while (d < -43200)
            d += 86400;
    }
    SyncClock(d, request.dno);
}

void C_DSfGBus::SyncClock(std::int64_t difference, char sender)
{
    // A bus that is the time source itself takes the time from no partner, whether it comes as a
    // time telegram or as a write of the clock element.
    if (Values().isTimeSyncSource(m_busIndex)) {
        DsfgTraceLine(__LINE__, "C_DSfGBus::Reaktor",
                      "ignoriere Zeitsync, weil bin selbst Zeitsync-quelle %c", sender);
        return;
    }
    if (m_clockSync)
        m_clockSync(m_busIndex, difference, sender);
    else
        SyncClockFromDsfg(m_busIndex, difference, sender);
}

bool C_DSfGBus::PutValueElement(DsfgTelegramNode& answer, std::string_view address)
{
    char value[80] = {};
    if (!dsfgReadLiveData(answer, address, value, sizeof value))
        return false;
    putString(answer, address);
    if (value[0]) {
        putChar(answer, DSFG_US);
        putString(answer, Clean(value));
    }
    return true;
}

void C_DSfGBus::PutGroupList(DsfgTelegramNode& answer, const DsfgGroupRow& row, int& elements)
{
    const DsfgEntityRow* entity = Answering(answer);
    DsfgBusArchive* archive = entity ? ArchiveOf(entity->stream) : nullptr;
    for (const DsfgGroupChannel* c = row.channels; c && c->letter; ++c) {
        if (!c->listed)
            continue;
        std::string_view address(c->address, strnlen(c->address, sizeof c->address));
        std::string element;
        if (row.group < 0) {
            element = address;
            char value[80] = {};
            if (dsfgReadLiveData(answer, address, value, sizeof value) && value[0])
                element += DSFG_US + Clean(value);
        } else if (!archive ||
                   !archive->answerElement(
                       0, element, address, -1, 0,
                       std::string_view(row.address, strnlen(row.address, sizeof row.address)))) {
            continue;
        }
        PutSeparator(answer, elements);
        putString(answer, Clean(element));
        ++elements;
    }
}

void C_DSfGBus::PutSeparator(DsfgTelegramNode& answer, int elements)
{
    if (elements > 0)
        putChar(answer, DSFG_GS);
}

bool C_DSfGBus::StandardQuery(const DsfgTelegramNode& request, DsfgTelegramNode& answer)
{
    const std::string& text = request.text;
    const DsfgEntityRow* entity = Answering(answer);
    int elements = 0;
    std::size_t pos = 0;
    for (;;) {
        std::string_view address = Letters(text, pos);
        if (address.empty() || address.size() > 9 || pos >= text.size() ||
            (text[pos] != DSFG_GS && text[pos] != DSFG_FS))
            break;
        const char separator = text[pos++];
        // The request's separators go out between the elements put: a group without records
        // puts none, and leaves no empty element behind.
        if (const DsfgGroupRow* row = m_groups.rowOf(address)) {
            PutGroupList(answer, *row, elements);
        } else {
            PutSeparator(answer, elements);
            if (!PutValueElement(answer, address)) {
                std::string element;
                DsfgBusArchive* archive = entity ? ArchiveOf(entity->stream) : nullptr;
                if (archive && archive->answerElement(0, element, address, -1, 0, {}))
                    putString(answer, Clean(element));
                else
                    putString(answer, address);
            }
            ++elements;
        }
        answer.elementCount = elements;
        if (separator == DSFG_FS) {
            putChar(answer, DSFG_FS);
            return true;
        }
    }
    PutSeparator(answer, elements);
    putChar(answer, '?');
    putChar(answer, DSFG_FS);
    answer.elementCount = elements;
    return false;
}

bool C_DSfGBus::RangeQuery(const DsfgTelegramNode& request, DsfgTelegramNode& answer)
{
    const std::string& text = request.text;
    const DsfgEntityRow* entity = Answering(answer);
    std::size_t pos = 0;
    std::string_view from = Letters(text, pos);
    while (pos < text.size() && !IsAddressLetter(text[pos]))
        ++pos;
    std::string_view to = Letters(text, pos);
    const DsfgElementRow* first =
        entity && !from.empty() ? C_DSfGDirectory::rangeFirst(from, entity->letter) : nullptr;
    const DsfgElementRow* last =
        entity && !to.empty() ? C_DSfGDirectory::rangeLast(to, entity->letter) : nullptr;
    if (!first || !last) {
        putChar(answer, '?');
        putChar(answer, DSFG_FS);
        return false;
    }
    int elements = 0;
    for (const DsfgElementRow* row = first; row && row <= last && answer.nty != 'U';
         row = C_DSfGDirectory::next(row)) {
        if (row->valueId < 0)
            continue;
        std::string_view address(row->address, strnlen(row->address, sizeof row->address));
        // A group without records puts nothing, so the separator goes with each element put.
        if (const DsfgGroupRow* group = m_groups.rowOf(address)) {
            PutGroupList(answer, *group, elements);
            continue;
        }
        // The row is at hand: no search of the table again for its value.
        char value[80] = {};
        if (!ReadRow(*entity, *row, address, value, sizeof value))
            continue;
        // The element goes out in one piece: GS after an earlier element, the address, US and
        // the cleaned value.
        const std::string_view cleaned = CleanInPlace(value, sizeof value);
        char element[1 + sizeof row->address + 1 + sizeof value];
        std::size_t length = 0;
        if (elements > 0)
            element[length++] = DSFG_GS;
        std::memcpy(element + length, address.data(), address.size());
        length += address.size();
        element[length++] = DSFG_US;
        std::memcpy(element + length, cleaned.data(), cleaned.size());
        length += cleaned.size();
        putString(answer, std::string_view(element, length));
        ++elements;
    }
    putChar(answer, DSFG_FS);
    answer.elementCount = elements;
    return true;
}

void C_DSfGBus::PutRecord(DsfgTelegramNode& answer, DsfgBusArchive& archive,
                          std::string_view address, std::int64_t ordinal, char separator)
{
    std::string text;
    if (const DsfgGroupRow* row = m_groups.rowOf(address)) {
        std::vector<std::string_view> channels;
        for (const DsfgGroupChannel* c = row->channels; c && c->letter; ++c)
            if (c->listed)
                channels.emplace_back(c->address, strnlen(c->address, sizeof c->address));
        for (std::size_t i = 0; i < channels.size(); ++i)
            if (archive.answerElement(1, text, channels[i], ordinal,
                                      i + 1 == channels.size() ? separator : DSFG_GS, address))
                ++answer.elementCount;
    } else if (archive.answerElement(1, text, address, ordinal, separator, {})) {
        ++answer.elementCount;
    }
    putString(answer, Clean(text));
}

bool C_DSfGBus::ArchiveQuery(const DsfgTelegramNode& request, DsfgTelegramNode& answer, bool byTime)
{
    const std::string& text = request.text;
    const DsfgEntityRow* entity = Answering(answer);
    DsfgBusArchive* archive = entity ? ArchiveOf(entity->stream) : nullptr;
    std::size_t pos = 0;
    auto number = [&](std::int64_t& out) {
        while (pos < text.size() && text[pos] == DSFG_US)
            ++pos;
        std::size_t start = pos;
        while (pos < text.size() && (byTime ? std::isxdigit(static_cast<unsigned char>(text[pos]))
                                            : std::isdigit(static_cast<unsigned char>(text[pos]))))
            ++pos;
        std::size_t digits = pos - start;
        if (digits == 0 || digits > (byTime ? 8u : 9u))
            return false;
        out = std::strtoll(text.substr(start, digits).c_str(), nullptr, byTime ? 16 : 10);
        return true;
    };
    std::string_view address = Letters(text, pos);
    std::int64_t low = 0, high = 0;
    bool ok = archive && !address.empty() && address.size() <= 9 && number(low) &&
              pos < text.size() && text[pos++] == DSFG_GS && Letters(text, pos) == address &&
              number(high);
    int group = -1;
    if (ok) {
        const DsfgGroupRow* row = m_groups.rowOf(address);
        group = row ? row->group : archive->findChannel({}, address).group;
        ok = group >= 0;
    }
    if (!ok) {
        putChar(answer, '?');
        putChar(answer, DSFG_FS);
        return false;
    }
    std::int64_t first = 0, last = -1;
    if (byTime) {
        first = archive->findOrdinalByTime(static_cast<std::uint32_t>(low), group, 0);
        last = archive->findOrdinalByTime(static_cast<std::uint32_t>(high), group, 1);
        if (first < 0 || last < 0)
            last = first - 1;
    } else {
        first = std::max(low, archive->firstOrdinal(group));
        last = std::min(high, archive->lastOrdinal(group));
    }
    if (first > last) {
        putChar(answer, DSFG_FS);
        return true;
    }
    for (std::int64_t ordinal = first; ordinal <= last && answer.nty != 'U'; ++ordinal)
        PutRecord(answer, *archive, address, ordinal, ordinal == last ? DSFG_FS : DSFG_GS);
    return true;
}

bool C_DSfGBus::Setting(const DsfgTelegramNode& request, DsfgTelegramNode& answer)
{
    // The access codes are tries of the code word by the sending partner: a wrong one pauses that
    // partner's tries only, and the bus has its own count.
    const std::string bus = "bus " + std::to_string(m_busIndex + 1);
    const ScopedTrySource source(
        TrySource{"DSfG", bus + " address " + std::string(1, request.dno), false, "DSfG " + bus});
    const std::string& text = request.text;
    std::size_t pos = 0;
    bool ok = false;
    for (;;) {
        std::size_t us = text.find(DSFG_US, pos);
        if (us == std::string::npos || us == pos || us - pos > 10)
            break;
        std::string address = text.substr(pos, us - pos);
        std::size_t end = text.find_first_of(std::string{DSFG_GS, DSFG_FS}, us + 1);
        if (end == std::string::npos || end == us + 1 || end - us - 1 > 40)
            break;
        std::string value = text.substr(us + 1, end - us - 1);
        const char separator = text[end];
        pos = end + 1;
        if (address == "add")
            m_code1 = value;
        else if (address == "ade")
            m_code2 = value;
        else
            dsfgWriteLiveData(answer, address, value);
        putString(answer, address);
        char now[41] = {};
        if (dsfgReadLiveData(answer, address, now, sizeof now)) {
            putChar(answer, DSFG_US);
            putString(answer, Clean(now));
        }
        putChar(answer, separator);
        ++answer.elementCount;
        if (separator == DSFG_FS) {
            ok = true;
            break;
        }
    }
    m_code1.clear();
    m_code2.clear();
    return ok;
}
