/*
 * Turns telegram nodes into the text sent on the bus or to a central station, and reads header
 * text back into nodes. One table of field rules in mask-bit order drives both directions, so
 * reader and writer agree on which field comes next. The reader applies the fields to a copy and
 * hands it over once the whole header holds. The writer settles the signature first, because that
 * decides the mask; the two framings add control characters and an exclusive-or check.
 */
#include "dsfg/bus/DsfgTelegram.h"

#include "dsfg/DsfgTrace.h"
#include "dsfg/values/DsfgCalendar.h"

#include <cstdio>
#include <cstring>

namespace {

enum class FieldKind { Number, Letter, Text, Date, Time };

struct FieldRule {
    std::uint32_t bit;
    FieldKind kind;
    std::size_t limit; // digits of a number, characters of a text
};

// In mask-bit order.
constexpr FieldRule FIELD_RULES[] = {
    {DsfgField::NUMBER, FieldKind::Number, 4},
    {DsfgField::BLOCK_COUNT, FieldKind::Number, 2},
    {DsfgField::BLOCK_NUMBER, FieldKind::Number, 2},
    {DsfgField::DNO, FieldKind::Letter, 1},
    {DsfgField::NTY, FieldKind::Letter, 1},
    {DsfgField::DFO, FieldKind::Letter, 1},
    {DsfgField::DEB, FieldKind::Letter, 1},
    {DsfgField::ELEMENT_COUNT, FieldKind::Number, 4},
    {DsfgField::PAS, FieldKind::Text, 15},
    {DsfgField::KIND, FieldKind::Text, 2},
    {DsfgField::ABS, FieldKind::Text, 35},
    {DsfgField::EMF, FieldKind::Text, 35},
    {DsfgField::DATE, FieldKind::Date, 10},
    {DsfgField::TIME, FieldKind::Time, 10},
    {DsfgField::PTB, FieldKind::Text, 35},
};

bool AllDigits(std::string_view text)
{
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return !text.empty();
}

// Expects digits alone, checked before. Callers pass at most six, so the result cannot overflow an
// int.
int Number(std::string_view digits)
{
    int value = 0;
    for (char c : digits)
        value = value * 10 + (c - '0');
    return value;
}

int TwoDigits(std::string_view text, std::size_t at)
{
    return Number(text.substr(at, 2));
}

// A value is refused before anything is stored from it. Date and time share one second count, so
// each takes the count apart, replaces its own part and joins it again; a time without a date
// keeps the node's date.
bool ApplyField(const FieldRule& rule, std::string_view value, DsfgTelegramNode& node)
{
    if (value.empty() || value.size() > rule.limit)
        return false;
    switch (rule.kind) {
    case FieldKind::Number: {
        if (!AllDigits(value))
            return false;
        int n = Number(value);
        switch (rule.bit) {
        case DsfgField::NUMBER:
            node.number = n;
            break;
        case DsfgField::BLOCK_COUNT:
            if (n < 1)
                return false;
            node.blockCount = n;
            break;
        case DsfgField::BLOCK_NUMBER:
            node.blockNumber = n;
            break;
        default:
            node.elementCount = n;
            break;
        }
        return true;
    }
    case FieldKind::Letter:
        switch (rule.bit) {
        case DsfgField::DNO:
            node.dno = value[0];
            break;
        case DsfgField::NTY:
            node.nty = value[0];
            break;
        case DsfgField::DFO:
            node.dfo = value[0];
            break;
        default:
            node.deb = value[0];
            break;
        }
        return true;
    case FieldKind::Text:
        return true; // transported, never evaluated
    case FieldKind::Date: {
        // Six digits are needed; up to four more characters are accepted and ignored.
        if (value.size() < 6 || !AllDigits(value.substr(0, 6)))
            return false;
        DsfgCalendar calendar = DsfgSecondsToCalendar(node.telegramTime);
        int year = TwoDigits(value, 0);
        // Two digits below 70 belong to the following century: "240315" gives year 124, month 3
        // and day 15, while a year of 85 stays 85.
        calendar.year = year < 70 ? 100 + year : year;
        calendar.month = TwoDigits(value, 2);
        calendar.day = TwoDigits(value, 4);
        // A date no calendar has is no time stamp: the header is invalid.
        if (!DsfgCalendarIsValid(calendar))
            return false;
        node.telegramTime = DsfgCalendarToSeconds(calendar);
        return true;
    }
    case FieldKind::Time: {
        if (value.size() < 6 || !AllDigits(value.substr(0, 6)))
            return false;
        DsfgCalendar calendar = DsfgSecondsToCalendar(node.telegramTime);
        calendar.hour = TwoDigits(value, 0);
        calendar.minute = TwoDigits(value, 2);
        calendar.second = TwoDigits(value, 4);
        if (!DsfgCalendarIsValid(calendar))
            return false;
        node.telegramTime = DsfgCalendarToSeconds(calendar);
        // Cleared first, so a time without a listed zone character does not keep the node's former
        // zone. "123045M" gives 12:30:45 with zone M.
        node.zone = ' ';
        if (value.size() > 6) {
            char zone = value[6];
            if (zone == 'M' || zone == 'S' || zone == 'm' || zone == 's')
                node.zone = zone;
        }
        return true;
    }
    }
    return false;
}

// The header must agree with what the caller knows of the block's end: block 2 of 3 is refused
// with Last, block 3 of 3 with NotLast, block 4 of 3 in every case. Unknown lets the first two
// pass.
bool BlockRuleHolds(const DsfgTelegramNode& node, DsfgBlockEnd end)
{
    if (node.blockNumber > node.blockCount)
        return false;
    if (node.blockNumber == node.blockCount)
        return end != DsfgBlockEnd::NotLast;
    return end != DsfgBlockEnd::Last;
}

std::string Printf(const char* format, int a, int b, int c)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, format, a, b, c);
    return buffer;
}

// The time a header carries: the telegram time of a test, of a time telegram of a central
// station's entity, else now for a time telegram and the creation time for the rest.
std::uint32_t HeaderTime(const DsfgTelegramNode& node, const DsfgHeaderContext& context, char& zone)
{
    zone = node.zone;
    if (node.nty == 'T')
        return node.telegramTime;
    if (node.nty == 'Z') {
        if (node.entityLetter == 'd')
            return node.telegramTime;
        zone = context.nowZone;
        return context.now;
    }
    return node.created;
}

} // namespace

// Exclusive-or does not depend on order or grouping, so the machine's byte order does not matter
// and a text may be checked in pieces, as DsfgDfueFramer does. Ten bytes make one word and two
// single bytes; an empty text gives 0.
std::uint8_t DsfgXor(std::string_view bytes)
{
    // Eight bytes at a time (every block sent passes here): each byte of the word holds the XOR
    // of its lane, and the lanes are folded at the end.
    std::uint64_t lanes = 0;
    std::size_t at = 0;
    for (; bytes.size() - at >= sizeof lanes; at += sizeof lanes) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + at, sizeof word);
        lanes ^= word;
    }
    std::uint8_t check = 0;
    for (std::size_t lane = 0; lane < sizeof lanes; ++lane)
        check ^= static_cast<std::uint8_t>(lanes >> (8 * lane));
    for (; at < bytes.size(); ++at)
        check ^= static_cast<std::uint8_t>(bytes[at]);
    return check;
}

// pos moves from separator to separator. For a new node, US 3 US 12 US 1 US holds mask 3, number
// 12 and block count 1, and the data starts at offset 8.
bool ReadDsfgHeader(std::string_view text, DsfgBlockEnd end, DsfgTelegramNode& node,
                    std::size_t& dataStart, char& separator)
{
    if (text.empty())
        return false;
    const char first = text[0];
    auto isSeparator = [first](char c) {
        return c == first || c == DSFG_US || c == DSFG_FS || c == DSFG_GS;
    };
    std::size_t pos = 1;
    // One field up to the separator that must follow it; pos is left on that separator.
    auto field = [&](std::string_view& out) {
        std::size_t start = pos;
        while (pos < text.size() && !isSeparator(text[pos]))
            ++pos;
        if (pos >= text.size())
            return false;
        out = text.substr(start, pos - start);
        return true;
    };
    std::string_view value;
    // Six digits at most keep Number in range before the limit is tested; leading zeros pass.
    if (!field(value) || value.size() > 6 || !AllDigits(value))
        return false;
    std::uint32_t mask = static_cast<std::uint32_t>(Number(value));
    if (mask > DsfgField::LIMIT)
        return false;
    // A header refused at a late field leaves node as it was. Fields outside the mask keep the
    // node's values and still count in the block rule.
    DsfgTelegramNode read = node;
    read.mask = mask;
    for (const FieldRule& rule : FIELD_RULES) {
        if (!(mask & rule.bit))
            continue;
        ++pos; // the separator before the field
        if (!field(value) || !ApplyField(rule, value, read))
            return false;
    }
    if (!BlockRuleHolds(read, end))
        return false;
    node = read;
    // pos still rests on the separator behind the last field. After FS there is no data; after
    // another separator the data begins one character on, which may also be the end of the text.
    dataStart = text[pos] == DSFG_FS ? text.size() : pos + 1;
    separator = first;
    return true;
}

// Appends a separator and a value for each mask bit, in the order the reader expects. Without a
// sender row, fixed texts fill the fields taken from it.
std::string WriteDsfgHeader(const DsfgTelegramNode& node, const DsfgHeaderContext& context)
{
    const DsfgEntityRow* sender = context.sender;
    std::uint32_t mask = node.mask;
    constexpr std::uint32_t SIGNATURE_BITS = DsfgField::ABS | DsfgField::PTB;
    bool signing = context.signature && context.signature->IsOn();
    // A header that carries the signature fields always gets a signature made for it: an older
    // one would belong to other data.
    bool signedHeader = signing && (context.signRequest || (mask & SIGNATURE_BITS) != 0);
    // Must run before the mask is written, because a failure takes both bits out again. A mask of
    // 15359 becomes 32767 with ABS (1024) and PTB (16384), and falls back to 15359 when signing
    // fails. Identity and Field later return the result of this Sign.
    if (signedHeader) {
        mask |= SIGNATURE_BITS;
        if (!context.signature->Sign(context.signedTexts)) {
            mask &= ~SIGNATURE_BITS;
            signedHeader = false;
            DsfgTraceLine(__LINE__, "WriteDsfgHeader", "Signatur misslungen, Telegramm %d ohne",
                          node.number);
        }
    }
    std::string out(1, DSFG_US);
    out += std::to_string(mask);
    char zone = ' ';
    std::uint32_t time = HeaderTime(node, context, zone);
    DsfgCalendar calendar = DsfgSecondsToCalendar(time);
    for (const FieldRule& rule : FIELD_RULES) {
        if (!(mask & rule.bit))
            continue;
        out += DSFG_US;
        switch (rule.bit) {
        case DsfgField::NUMBER:
            out += std::to_string(node.number);
            break;
        case DsfgField::BLOCK_COUNT:
            out += std::to_string(node.blockCount);
            break;
        case DsfgField::BLOCK_NUMBER:
            out += std::to_string(node.blockNumber);
            break;
        case DsfgField::DNO:
            out += node.dno;
            break;
        case DsfgField::NTY:
            out += node.nty;
            break;
        case DsfgField::DFO:
            out += node.dfo;
            break;
        case DsfgField::DEB:
            out += node.deb;
            break;
        case DsfgField::ELEMENT_COUNT:
            out += std::to_string(node.elementCount);
            break;
        case DsfgField::PAS:
            out += sender ? sender->pas : "PAS";
            break;
        case DsfgField::KIND:
            out += sender ? sender->kindText : "X";
            break;
        case DsfgField::ABS: {
            // An empty field would make a station refuse the whole header: without an
            // identification of its own the device sends the entity's ABS text.
            std::string identity = signedHeader ? context.signature->Identity() : std::string();
            out += !identity.empty() ? identity : sender ? sender->abs : "ABS";
            break;
        }
        case DsfgField::EMF:
            out += sender ? sender->emf : "EMF";
            break;
        case DsfgField::DATE:
            // Matches the reader's two-digit year: 124 is written as 24 and read back as 124.
            out += Printf("%02d%02d%02d", calendar.year % 100, calendar.month, calendar.day);
            break;
        case DsfgField::TIME:
            out += Printf("%02d%02d%02d", calendar.hour, calendar.minute, calendar.second);
            out += zone;
            break;
        case DsfgField::PTB:
            out += signedHeader ? context.signature->Field() : sender ? sender->ptb : "PTB";
            break;
        }
    }
    return out;
}

std::string FrameDsfgCanBlock(const DsfgTelegramNode& node, const DsfgHeaderContext& context)
{
    // Copied so that the caller's request stays as it was. Only the request is dropped here;
    // signature bits in the mask still count in WriteDsfgHeader.
    DsfgHeaderContext unsigned_ = context;
    unsigned_.signRequest = false;
    const std::string header = WriteDsfgHeader(node, unsigned_);
    // Each block the bus sends passes here: the frame is one text that grows once.
    std::string out;
    // Four more bytes: STX, the US or FS, the end character and the check.
    out.reserve(header.size() + node.text.size() + 4);
    out += DSFG_STX;
    out += header;
    if (node.text.empty()) {
        out += DSFG_FS;
    } else {
        out += DSFG_US;
        out += node.text;
    }
    out += node.blockNumber == node.blockCount ? DSFG_ETX : DSFG_ETB;
    // The check covers what follows STX.
    out += static_cast<char>(DsfgXor(std::string_view(out).substr(1)));
    return out;
}

// Needs the blocks of a telegram in order from block 1, which resets m_check; each call folds its
// bytes in until the last block writes the result. Telegrams must not be interleaved in one
// framer, since there is one running check.
std::string DsfgDfueFramer::Frame(const DsfgTelegramNode& node, DsfgHeaderContext context)
{
    std::string out;
    std::string body;
    if (node.blockNumber == 1) {
        out += DSFG_STX;
        m_check = 0;
        context.signRequest = true;
        body += node.receiver;
        body += WriteDsfgHeader(node, context);
        body += node.text.empty() ? DSFG_FS : DSFG_US;
    }
    body += node.text;
    bool last = node.blockNumber == node.blockCount;
    if (last)
        body += DSFG_ETX;
    // STX stands in out, not in body, and so stays outside the check; ETX is inside it.
    m_check ^= DsfgXor(body);
    out += body;
    if (last) {
        // A check of 0xA7 goes out as 0x2A and 0x27. Both characters lie within 0x20 to 0x2F, so
        // they cannot be taken for control characters.
        out += static_cast<char>(0x20 + (m_check >> 4));
        out += static_cast<char>(0x20 + (m_check & 0x0F));
    }
    return out;
}
