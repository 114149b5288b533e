#pragma once

#include "platform/can/CanMessage.h"

#include <cstdint>
#include <string>

// What the core uses of the DSfG stack and of the data-signature module. Both live above the core
// and are reached through the links (core/ServiceLinks.h). Until the application links them (and
// after shut-down) the null implementations answer: posts return 0 ("not set up"), checks accept,
// nothing is sent.
// Times are 64-bit local-time seconds; a stream is 0..3, or 4 for all streams.

using DsfgCanSendCallback = bool (*)(const CanMessage& msg);

// The facade of the stack (C_DSfGApi): every post returns 1 when queued, 0 when the stack is not
// set up or its queue is full. The running stack is read only under a hold (HeldDsfgStack of
// core/ServiceLinks.h): the application unlinks it before deleting it, and the unlinking waits
// until no thread holds it any more.
class DsfgStack {
public:
    virtual ~DsfgStack() = default;
    virtual int Init() = 0;
    virtual int setArchiveStreams(int count) = 0;
    virtual int setCanBuses(int count) = 0;
    virtual void setCanSendCallback(DsfgCanSendCallback callback) = 0;
    virtual int closeArchiveFiles() = 0;
    virtual void Exit() = 0;
    virtual void restartDfue() = 0;
    virtual void stopDfue() = 0;
    // 1 while both threads of the DFÜ link have been started and no stop followed (a thread that
    // ended by itself still counts as started), else 0.
    virtual int isDfueRunning() = 0;
    virtual int sendCanFrame(const CanMessage& msg) = 0;
    virtual int sendAlarmEvent(std::int64_t time, int stream, int flag, std::uint32_t event) = 0;
    virtual int sendWarningEvent(std::int64_t time, int stream, int flag, std::uint32_t event) = 0;
    virtual int sendNoteEvent(std::int64_t time, int stream, int flag, std::uint32_t event) = 0;
    virtual int sendTrigger(std::int64_t time, int stream, int flag, std::uint32_t kindMask) = 0;
    virtual int sendStreamAnalysis(std::int64_t time, int stream) = 0;
    virtual int sendReferenceAnalysis(std::int64_t time, int stream) = 0;
    virtual int sendCalibration(std::int64_t time, int stream) = 0;
};

// The core-side DSfG services that read variables and call the stack, and the signature module.
class DsfgServices {
public:
    virtual ~DsfgServices() = default;
    // Checks (and with apply, applies) a bus address of instance 0/1, kind 'G','R','W','D'.
    virtual bool CheckDsfgAddresses(bool apply, int instance, char kind, int index,
                                    std::uint16_t candidate, std::string* errorText) = 0;
    virtual void SendDsfgPresetCrcs() = 0;
    virtual void SendDsfgStartOfDay() = 0;
    virtual void SendDsfgSecondTick() = 0;
    virtual void ClearDsfgSecondTickStarted() = 0;
    virtual int SignatureInit() = 0;
    virtual void CheckSignatureKeys() = 0;
    virtual bool GenerateSignatureKeys() = 0;
    virtual void UpdateSignatureState() = 0;
    virtual void ClearRandomStatistics() = 0;
    virtual void SampleRandomStatistics() = 0;
    virtual void SignatureExit() = 0;
};

class NullDsfgServices : public DsfgServices {
public:
    bool CheckDsfgAddresses(bool, int, char kind, int, std::uint16_t, std::string*) override
    {
        return kind == 'G' || kind == 'R' || kind == 'W' || kind == 'D';
    }
    void SendDsfgPresetCrcs() override {}
    void SendDsfgStartOfDay() override {}
    void SendDsfgSecondTick() override {}
    void ClearDsfgSecondTickStarted() override {}
    int SignatureInit() override { return 1; }
    void CheckSignatureKeys() override {}
    bool GenerateSignatureKeys() override { return false; }
    void UpdateSignatureState() override {}
    void ClearRandomStatistics() override {}
    void SampleRandomStatistics() override {}
    void SignatureExit() override {}
};

// The linked services (the null ones while none are linked).
DsfgServices& TheDsfgServices();

// The linked stack's isDfueRunning, read under a hold; 0 while no stack is linked.
int DsfgIsDfueRunning();
