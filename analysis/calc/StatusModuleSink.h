#pragma once

#include "analysis/calc/StatusSink.h"

// The calculation's status codes go to the program's status table.
class StatusModuleSink : public StatusSink {
public:
    void SetStatus(int code, bool on, int stream) override;
    bool IsAnyStatusActive(std::uint32_t mask) const override;
};
