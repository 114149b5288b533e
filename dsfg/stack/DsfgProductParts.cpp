#include "dsfg/stack/DsfgProductParts.h"

#include "dsfg/archive/C_DSfGKlt.h"
#include "dsfg/cycles/C_ZyclusDay.h"
#include "dsfg/cycles/C_ZyclusInterval.h"
#include "dsfg/means/C_Mittelwert.h"
#include "dsfg/values/C_DSfG_Global.h"

namespace {

// How late a boundary may be seen and still be reported.
constexpr std::int64_t CYCLE_WINDOW = 180;
// Value id of the status word of a stream's latest analysis.
constexpr int STREAM_STATUS_VALUE = 21;

class KltArchive : public DsfgArchiveStream {
public:
    KltArchive(const C_DSfGGroupConfig& config, int stream, int count)
        : m_klt(config)
    {
        (void)m_klt.setup(stream, count);
    }
    void trigger(std::uint32_t kind, int flag) override { m_klt.trigger(kind, flag); }
    void idleTick() override { m_klt.idleTick(); }
    void closeWrittenFiles() override { m_klt.closeWrittenFiles(); }
    void clearAll() override { (void)m_klt.clearAll(); }
    void clearByTrigger(std::uint32_t mask) override { (void)m_klt.clearByTrigger(mask); }
    void clearGroup(int group) override { (void)m_klt.clearGroup(group); }
    void setCrc12Preset(std::uint16_t preset) override { m_klt.setCrcStart(preset); }
    std::int64_t firstOrdinal(int group) override { return m_klt.firstOrdinal(group); }
    std::int64_t lastOrdinal(int group) override { return m_klt.lastOrdinal(group); }
    std::int64_t findOrdinalByTime(std::uint32_t seconds, int group, int direction) override
    {
        return m_klt.findOrdinalByTime(seconds, group, direction, DSFG_READER_CACHE);
    }
    int copyRecord(int group, std::int64_t ordinal, std::uint8_t* buffer) override
    {
        return m_klt.copyRecord(
            group, ordinal, std::span<std::uint8_t, DSFG_RECORD_SIZE>(buffer, DSFG_RECORD_SIZE));
    }
    std::uint32_t groupCapacity(int group) override
    {
        const auto info = m_klt.getGroup(group);
        return info ? info->header.capacity : 0;
    }
    std::uint32_t groupCount(int group) override
    {
        const auto info = m_klt.getGroup(group);
        return info ? info->header.count : 0;
    }
    int isGroupListed(int group) override
    {
        const auto info = m_klt.getGroup(group);
        return info && info->listed ? 1 : 0;
    }

private:
    static constexpr int DSFG_READER_CACHE = 1;
    C_DSfGKlt m_klt;
};

class MeanValues : public DsfgMeanValues {
public:
    void setStreams(int count) override { m_means.setStreams(count); }
    int addAnalysis(int stream) override { return m_means.addAnalysis(stream); }
    void addHourToDayMonth() override { m_means.addHourToDayMonth(); }
    void publishAll(std::uint32_t flag) override { m_means.publishAll(flag); }
    void resetCycle(std::uint32_t flag) override { m_means.resetCycle(flag); }
    void resetAll() override { m_means.resetAll(); }
    void resetStream(int stream) override { m_means.resetStream(stream); }
    void resetStreamCycle(int stream, std::uint32_t flag) override
    {
        m_means.resetStreamCycle(stream, flag);
    }
    int save() override { return m_means.save(); }

private:
    C_Mittelwert m_means;
};

class IntervalCycle : public DsfgPeriodCycle {
public:
    explicit IntervalCycle(std::int64_t period) { m_cycle.setup(period, 0, CYCLE_WINDOW); }
    int Trigger(std::int64_t t) override { return m_cycle.Trigger(t); }

private:
    C_ZyclusInterval m_cycle;
};

// The gas day or gas month.
template <class Cycle> class CalendarCycle : public DsfgPeriodCycle {
public:
    explicit CalendarCycle(std::int64_t dayStart) { m_cycle.setup(dayStart, CYCLE_WINDOW); }
    int Trigger(std::int64_t t) override { return m_cycle.Trigger(t); }

private:
    Cycle m_cycle;
};

std::unique_ptr<DsfgPeriodCycle> MakeCycle(std::uint32_t kind, std::int64_t dayStart)
{
    switch (kind) {
    case DSFG_KIND_QUARTER_HOUR:
        return std::make_unique<IntervalCycle>(900);
    case DSFG_KIND_HOUR:
        return std::make_unique<IntervalCycle>(3600);
    case DSFG_KIND_DAY:
        return std::make_unique<CalendarCycle<C_ZyclusDay>>(dayStart);
    case DSFG_KIND_MONTH:
        return std::make_unique<CalendarCycle<C_ZyclusMonth>>(dayStart);
    default:
        return nullptr;
    }
}

class GlobalValues : public DsfgStreamValues {
public:
    explicit GlobalValues(const C_DSfGGroupConfig& config)
        : m_config(config)
    {
    }
    void setEvent(int stream, std::int64_t time, std::int32_t event) override
    {
        C_DSfG_Global().Set_DSfGEvent(stream, event, time);
    }
    std::uint32_t streamStatus(int stream) override
    {
        return C_DSfG_Global().getULong(STREAM_STATUS_VALUE, stream);
    }
    std::uint32_t groupTriggerMask(int group) override { return m_config.triggerMask(group); }

private:
    C_DSfGGroupConfig m_config;
};

} // namespace

DsfgStackParts DsfgProductParts(const C_DSfGGroupConfig& config)
{
    DsfgStackParts parts;
    parts.makeArchive = [config](int stream, int count) {
        return std::make_unique<KltArchive>(config, stream, count);
    };
    parts.makeMeans = [] { return std::make_unique<MeanValues>(); };
    parts.makeCycle = MakeCycle;
    parts.makeValues = [config] { return std::make_unique<GlobalValues>(config); };
    return parts;
}
