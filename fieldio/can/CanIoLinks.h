#pragma once

#include "core/links/VarLinks.h"
#include "core/status/IoBoardState.h"

// The I/O board as the core reaches it through the links: the variable files' checksum requests
// (parameters 70 and 71) and the indicators and contacts that the status codes drive. Every call
// only queues a frame.
class CanIoLinks : public IoBoardParamLink, public IoBoardIndicators {
public:
    void CanIoRequestParameter(std::uint8_t number) override;
    void CanIoWriteParameter(std::uint8_t number, std::uint32_t value) override;
    void CanIoSetIndicator(int indicator, int mode) override;
    void CanIoSetAlarmContact(bool on, bool forced) override;
    void CanIoSetWarningContact(bool on, bool forced) override;
};
