#pragma once

#include "core/links/DsfgLink.h"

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
