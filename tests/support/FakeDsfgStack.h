#pragma once

#include "core/links/DsfgLink.h"

#include <cstdint>
#include <mutex>
#include <ostream>
#include <vector>

// A DSfG stack that sends nothing and accepts every post (1, "queued"); a test's fake overrides
// the calls it records. Its DFÜ link runs from restartDfue to stopDfue.
class FakeDsfgStack : public DsfgStack {
public:
    int Init() override { return 1; }
    int setArchiveStreams(int) override { return 1; }
    int setCanBuses(int) override { return 1; }
    void setCanSendCallback(DsfgCanSendCallback) override {}
    int closeArchiveFiles() override { return 1; }
    void Exit() override {}
    void restartDfue() override { dfueRunning = 1; }
    void stopDfue() override { dfueRunning = 0; }
    int isDfueRunning() override { return dfueRunning; }
    int sendCanFrame(const CanMessage&) override { return 1; }
    int sendAlarmEvent(std::int64_t, int, int, std::uint32_t) override { return 1; }
    int sendWarningEvent(std::int64_t, int, int, std::uint32_t) override { return 1; }
    int sendNoteEvent(std::int64_t, int, int, std::uint32_t) override { return 1; }
    int sendTrigger(std::int64_t, int, int, std::uint32_t) override { return 1; }
    int sendStreamAnalysis(std::int64_t, int) override { return 1; }
    int sendReferenceAnalysis(std::int64_t, int) override { return 1; }
    int sendCalibration(std::int64_t, int) override { return 1; }

    int dfueRunning = 0;
};

// One event the stack was given.
struct DsfgEvent {
    char kind; // 'A' alarm, 'W' warning, 'N' note
    std::int64_t time;
    int stream;
    int flag;
    std::uint32_t event;
    bool operator==(const DsfgEvent&) const = default;
    friend void PrintTo(const DsfgEvent& e, std::ostream* out)
    {
        *out << e.kind << " " << e.time << " stream " << e.stream << " flag " << e.flag << " event "
             << e.event;
    }
};

// A stack that records the alarm, warning and note events it is given, in their order, from any
// thread.
class DsfgEventRecorder : public FakeDsfgStack {
public:
    int sendAlarmEvent(std::int64_t t, int s, int f, std::uint32_t e) override
    {
        return Record({'A', t, s, f, e});
    }
    int sendWarningEvent(std::int64_t t, int s, int f, std::uint32_t e) override
    {
        return Record({'W', t, s, f, e});
    }
    int sendNoteEvent(std::int64_t t, int s, int f, std::uint32_t e) override
    {
        return Record({'N', t, s, f, e});
    }
    std::vector<DsfgEvent> Events() const
    {
        std::scoped_lock lock(m_lock);
        return m_events;
    }
    void Clear()
    {
        std::scoped_lock lock(m_lock);
        m_events.clear();
    }

private:
    int Record(const DsfgEvent& e)
    {
        std::scoped_lock lock(m_lock);
        m_events.push_back(e);
        return 1;
    }

    mutable std::mutex m_lock;
    std::vector<DsfgEvent> m_events;
};
