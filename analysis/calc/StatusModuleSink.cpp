/*
 * Passes status calls on to the global functions; the leading :: prevents self-recursion.
 */
#include "analysis/calc/StatusModuleSink.h"

#include "core/status/StatusCodes.h"

void StatusModuleSink::SetStatus(int code, bool on, int stream)
{
    ::SetStatus(code, on, stream);
}

bool StatusModuleSink::IsAnyStatusActive(std::uint32_t mask) const
{
    return ::IsAnyStatusActive(mask);
}
