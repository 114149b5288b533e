// The current value of one data element for a bus answer, and the setting of one.

#include "dsfg/DsfgTrace.h"
#include "dsfg/bus/C_DSfGBus.h"
#include "dsfg/tables/C_DSfGDirectory.h"
#include "dsfg/tables/C_DSfGFix.h"
#include "dsfg/values/C_DSfG_Global.h"
#include "dsfg/values/DsfgCalendar.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

namespace {

std::string Format(const char* format, long long value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

constexpr const char* NINES = "999999999";

// The DSfG seconds a clock element's value gives: 1 to 8 hexadecimal digits and nothing else (no
// blank, sign, prefix or NUL); none for anything other.
std::optional<std::uint32_t> DsfgClockSeconds(std::string_view text)
{
    if (text.empty() || text.size() > 8)
        return std::nullopt;
    std::uint32_t seconds = 0;
    for (const char c : text) {
        int digit = 0;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return std::nullopt;
        seconds = seconds << 4 | static_cast<std::uint32_t>(digit);
    }
    return seconds;
}

// The oldest or newest ordinal of a group as text; false without an archive or group.
bool Ordinal(DsfgBusArchive* archive, int group, bool oldest, std::string& text)
{
    if (!archive || group < 0)
        return false;
    text = Format("%lld", oldest ? archive->firstOrdinal(group) : archive->lastOrdinal(group));
    return true;
}

// The room an answer needs for a text of its kind: ordinals and the nines 11, the time 9, an
// unsigned number 7, a count 6, one character 2, and a copied text its length and 2.
bool Deliver(const std::string& text, std::size_t room, char* out, std::size_t size)
{
    if (size < room || size < text.size() + 1)
        return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

int Representation(const DsfgElementRow& row)
{
    return static_cast<int>(row.representation);
}

} // namespace

bool C_DSfGBus::ReadKind5(const DsfgElementRow& row, const DsfgEntityRow& entity, std::string& text)
{
    DsfgBusArchive* archive = ArchiveOf(entity.stream);
    switch (row.valueId) {
    case 7: {
        char name[80] = {};
        if (!Values().read(171 + row.group, 1, entity.stream, name, sizeof name))
            return false;
        text = name;
        return true;
    }
    case 8: {
        char restriction = m_groups.entityRestriction(row.group);
        bool ours = restriction == 0 || restriction == m_analyserLetter;
        text = ours ? Format("%lld", m_groups.channelCountOf(row.group, m_analyserLetter)) : "0";
        return true;
    }
    case 9:
    case 10:
        return Ordinal(archive, row.group, row.valueId == 9, text);
    case 11:
        text = NINES;
        return true;
    default:
        return false;
    }
}

bool C_DSfGBus::ReadKind6(const DsfgElementRow& row, const DsfgEntityRow& entity, std::string& text)
{
    // Only the name, value and unit need the channel's value id; a range query asks every row.
    const auto valueId = [&] { return m_groups.valueIdOf(row.group, row.channel, 0); };
    char buffer[80] = {};
    switch (row.valueId) {
    case 12:
        if (!Values().getPlaintext(valueId(), entity.stream, buffer, sizeof buffer))
            return false;
        text = buffer;
        return true;
    case 13: {
        char letter = m_groups.letterOf(row.group, row.channel, "GQW");
        char address = getOwnAddress(letter, entity.stream);
        if (!address)
            return false;
        text = std::string(1, address);
        return true;
    }
    case 14:
        text = m_groups.addressOf(row.group, row.channel);
        return !text.empty();
    case 15:
        if (!Values().read(valueId(), Representation(row), entity.stream, buffer, sizeof buffer))
            return false;
        text = buffer;
        return true;
    case 16: {
        DsfgBusArchive* archive = ArchiveOf(entity.stream);
        text = Format("%llu", archive ? archive->crcStart() : 0);
        return true;
    }
    case 17:
        if (!Values().getUnit(valueId(), entity.stream, buffer, sizeof buffer))
            return false;
        text = buffer;
        return true;
    default:
        return false;
    }
}

bool C_DSfGBus::ReadKind7(const DsfgElementRow& row, std::string_view address,
                          const DsfgEntityRow& entity, std::string& text)
{
    DsfgBusArchive* archive = ArchiveOf(entity.stream);
    switch (row.valueId) {
    case 0:
        text = entity.kindText;
        return true;
    case 1:
        text = std::string(1, entity.address);
        return true;
    case 16:
        text = Format("%llu", archive ? archive->crcStart() : 0);
        return true;
    case 18:
    case 19:
        return Ordinal(archive, row.group, row.valueId == 18, text);
    case 50:
        text = Format("%08llX", DsfgNow());
        return true;
    case 51:
        text = std::string(1, DsfgZoneLetter());
        return true;
    case 52: {
        if (address.size() != 5)
            return false;
        int input = address[3] - 'b';
        if (input < 0 || input > 9)
            return false;
        text = Values().Get_WagoKontaktEingang(entity.stream, input) ? "1" : "0";
        return true;
    }
    default:
        return false;
    }
}

bool C_DSfGBus::ReadKind8(const DsfgElementRow& row, const DsfgEntityRow& entity, std::string& text)
{
    const char letter = static_cast<char>('A' + 10 * row.group + row.channel);
    if (letter != getOwnAddress('G', entity.stream) && letter != getOwnAddress('Q', entity.stream))
        return false;
    DsfgBusArchive* archive = ArchiveOf(entity.stream);
    const int group = m_groups.eventGroup();
    switch (row.valueId) {
    case 2:
    case 3:
        return Ordinal(archive, group, row.valueId == 2, text);
    case 4:
        text = NINES;
        return true;
    case 5: {
        char buffer[80] = {};
        if (!Values().read(170, Representation(row), entity.stream, buffer, sizeof buffer))
            return false;
        text = buffer;
        return true;
    }
    case 6:
        text = Format("%llu", archive ? archive->crcStart() : 0);
        return true;
    default:
        return false;
    }
}

bool C_DSfGBus::dsfgReadLiveData(const DsfgTelegramNode& answer, std::string_view address,
                                 char* out, std::size_t size)
{
    const DsfgEntityRow* entity = Answering(answer);
    if (!entity || !out || size == 0)
        return false;
    const DsfgElementRow* row = C_DSfGDirectory::find(address, entity->letter);
    if (!row || row->valueId < 0)
        return false;
    return ReadRow(*entity, *row, address, out, size);
}

bool C_DSfGBus::ReadRow(const DsfgEntityRow& answering, const DsfgElementRow& found,
                        std::string_view address, char* out, std::size_t size)
{
    const DsfgEntityRow* entity = &answering;
    const DsfgElementRow* row = &found;
    std::string text;
    std::size_t room = 0;
    switch (row->sourceKind) {
    case DsfgSourceKind::Value:
    case DsfgSourceKind::OtherValue:
    case DsfgSourceKind::ArchivedValue:
        return Values().read(row->valueId, Representation(*row), entity->stream, out, size);
    case DsfgSourceKind::ListName:
    case DsfgSourceKind::GroupName:
        DsfgTraceLine(__LINE__, "C_DSfGBus::dsfgReadLiveData", "Standardanfrage nicht aufgeloest");
        return false;
    case DsfgSourceKind::GroupInfo:
        if (!ReadKind5(*row, *entity, text))
            return false;
        room = row->valueId == 8 ? 6 : row->valueId == 7 ? text.size() + 2 : 11;
        break;
    case DsfgSourceKind::GroupChannel:
        if (!ReadKind6(*row, *entity, text))
            return false;
        room = row->valueId == 16 ? 7 : row->valueId == 13 ? 2 : text.size() + 2;
        break;
    case DsfgSourceKind::Entity:
        if (!ReadKind7(*row, address, *entity, text))
            return false;
        room = row->valueId == 50   ? 9
               : row->valueId == 16 ? 7
               : row->valueId == 18 || row->valueId == 19
                   ? 11
                   : (row->valueId == 0 ? text.size() + 2 : 2);
        break;
    case DsfgSourceKind::Participant:
        if (!ReadKind8(*row, *entity, text))
            return false;
        room = row->valueId == 6 ? 7 : row->valueId == 5 ? text.size() + 1 : 11;
        break;
    case DsfgSourceKind::FixedText:
        return C_DSfGFix::Get_Text(row->valueId, entity->stream, out, size);
    default:
        return false;
    }
    return Deliver(text, room, out, size);
}

void C_DSfGBus::dsfgWriteLiveData(const DsfgTelegramNode& answer, std::string_view address,
                                  std::string_view value)
{
    const DsfgEntityRow* entity = Answering(answer);
    if (!entity)
        return;
    const DsfgElementRow* row = C_DSfGDirectory::find(address, entity->letter);
    if (!row || row->valueId < 0)
        return;
    const std::string text(value);
    switch (row->sourceKind) {
    case DsfgSourceKind::Value:
    case DsfgSourceKind::OtherValue:
        // The value is taken whole or not at all: a NUL would end it early as a C text.
        if (value.find('\0') != std::string_view::npos) {
            DsfgTraceLine(__LINE__, "C_DSfGBus::dsfgWriteLiveData", "NUL im Wert");
            return;
        }
        Values().write(m_code1.c_str(), m_code2.c_str(), row->valueId, Representation(*row),
                       entity->stream, text.c_str());
        return;
    case DsfgSourceKind::Entity:
        if (row->valueId == 50) {
            // The writer is the source, as the sender of a time telegram is: the clock moves
            // only for the entity that the settings name as the time source. The answer reads
            // the clock back, so a refused write shows the time as it stays.
            if (const std::optional<std::uint32_t> seconds = DsfgClockSeconds(value))
                SyncClock(std::int64_t{*seconds} - static_cast<std::int64_t>(answer.created),
                          answer.receiver);
            return;
        }
        if (row->valueId == 51) {
            DsfgTraceLine(__LINE__, "C_DSfGBus::dsfgWriteLiveData",
                          "Zeitzone umparametrieren ignoriert");
            return;
        }
        break;
    default:
        break;
    }
    DsfgTraceLine(__LINE__, "C_DSfGBus::dsfgWriteLiveData", "unbekannt valueTyp=%d",
                  static_cast<int>(row->sourceKind));
}
