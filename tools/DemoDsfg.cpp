/*
 * Fills the DSfG archives with made-up records by running the real archive writer on a false clock
 * and a false source of values. For each stream a writer is set up, and WriteGroup then moves the
 * record index and the clock forward together before each record. The value source computes
 * everything from value id, stream and record index, so every run with the same end gives the same
 * values. The first failure ends the run.
 */
#include "tools/DemoDsfg.h"

#include "core/time/TimeConversion.h"
#include "dsfg/archive/C_DSfGKlt.h"
#include "dsfg/stack/DsfgApiMsg.h"
#include "dsfg/tables/C_DSfGGroupConfig.h"
#include "dsfg/values/C_DSfG_Global.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace {

constexpr int STREAMS = 4;
// Group indexes count from 0, so 22 is AG23.
constexpr int SMALL_GROUPS[] = {0, 2, 6, 22};
constexpr int SMALL_RECORDS = 48;
constexpr int LARGE_GROUP = 14;
constexpr int LARGE_RECORDS = 5000;
constexpr std::int64_t HOUR = 3600;
constexpr std::int64_t QUARTER_HOUR = 900;
// Event numbers in turn: none, a known one, the same going, and one without a status code.
constexpr std::int32_t EVENTS[] = {0, 7035, -7035, 4711};

// Values that change with the record: the channels of one record have different type letters
// and statuses, and each channel runs through all of them from record to record. Channels of a
// hexadecimal data element get their 'X' from the writer.
class DemoValues : public C_DSfG_Global {
public:
    explicit DemoValues(int eventValueId)
        : m_eventValueId(eventValueId)
    {
    }
    void SetRecord(int index) { m_index = index; }

    char getValueType(int valueId, int) override
    {
        // The event channel is kept out of the rotation, because its numbers are delivered by
        // getLong.
        if (valueId == m_eventValueId)
            return 'L';
        static constexpr char TYPES[] = {'F', 'F', 'L', 'U', 'f'};
        return TYPES[(valueId + m_index) % 5];
    }
    float getFloat(int valueId, int stream) override
    {
        return 10.0f + static_cast<float>(valueId) * 0.5f + static_cast<float>(stream) +
               static_cast<float>(m_index % 100) * 0.01f;
    }
    std::int32_t getLong(int valueId, int) override
    {
        if (valueId == m_eventValueId)
            return EVENTS[m_index % 4];
        // Falls below zero for larger ids and indexes, so signed values occur: id 10 in record 60
        // gives -20.
        return 50 - valueId - m_index % 100;
    }
    std::uint32_t getULong(int valueId, int) override
    {
        return static_cast<std::uint32_t>(valueId) * 1000u + static_cast<std::uint32_t>(m_index);
    }
    std::uint8_t getStatus(int valueId, int stream, std::uint32_t) override
    {
        return static_cast<std::uint8_t>((valueId + stream + m_index) % 6);
    }

private:
    int m_eventValueId;
    int m_index = 0;
};

// Writes one group's records; written counts every record of the run.
bool WriteGroup(C_DSfGKlt& writer, DemoValues& values, FakeClock& clock, int group, int count,
                std::int64_t end, std::int64_t step, int& written,
                const std::function<void(int, int)>& progress)
{
    for (int i = 0; i < count; ++i) {
        values.SetRecord(i);
        // The writer is given no time, so the clock has to stand at the record's time before the
        // call. Records run from oldest to newest: of 48 hourly ones the first lies 47 hours
        // before end and the last on it. The clock counts in milliseconds.
        clock.Set(UtcFromLocalSeconds(end - (count - 1 - i) * step) * 1000);
        if (writer.writeRecord(group, DSFG_KIND_ANALYSIS, 0) != 1) {
            std::fprintf(stderr, "gc-demo: DSfG archive group %d not written\n", group + 1);
            return false;
        }
        // Counts across all groups and streams, and only after a successful write.
        progress(++written, DemoDsfgRecords());
    }
    return true;
}

} // namespace

bool WriteDemoDsfgArchives(std::int64_t end, const std::function<void(int, int)>& progress)
{
    int written = 0;
    const C_DSfGGroupConfig config;
    const int eventGroup = config.eventGroup();
    // Without an event group the id is -1, which equals no id from 0 up, so no such channel is
    // treated as the event channel.
    DemoValues values(eventGroup >= 0 ? config.valueIdOf(eventGroup, config.eventChannel(),
                                                         config.entityRestriction(eventGroup))
                                      : -1);
    FakeClock clock;
    // Declared after the clock it refers to, and therefore destroyed before it.
    const ScopedClock useClock(clock);
    for (int s = 0; s < STREAMS; ++s) {
        C_DSfGKlt writer(config, &values);
        if (writer.setup(s, STREAMS) != 1) {
            std::fprintf(stderr, "gc-demo: DSfG archives of stream %d not set up\n", s + 1);
            return false;
        }
        for (int group : SMALL_GROUPS) {
            if (!WriteGroup(writer, values, clock, group, SMALL_RECORDS, end, HOUR, written,
                            progress))
                return false;
        }
        // The large group is written for the first stream only; for the others the condition stops
        // at s.
        if (s == 0 && !WriteGroup(writer, values, clock, LARGE_GROUP, LARGE_RECORDS, end,
                                  QUARTER_HOUR, written, progress))
            return false;
        writer.closeWrittenFiles();
    }
    return true;
}

int DemoDsfgRecords()
{
    // 4 streams of 4 groups with 48 records make 768, and with the 5000 of the large group 5768.
    return STREAMS * static_cast<int>(std::size(SMALL_GROUPS)) * SMALL_RECORDS + LARGE_RECORDS;
}

std::int64_t DemoDsfgReach()
{
    // The oldest record lies one step less than the count back: 47 hours against 4999 quarter
    // hours, so the large group decides with 4499100 seconds.
    return std::max((SMALL_RECORDS - 1) * HOUR, (LARGE_RECORDS - 1) * QUARTER_HOUR);
}
