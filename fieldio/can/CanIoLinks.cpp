#include "fieldio/can/CanIoLinks.h"

#include "fieldio/can/CanIoBoard.h"

void CanIoLinks::CanIoRequestParameter(std::uint8_t number)
{
    (void)::CanIoRequestParameter(number);
}

void CanIoLinks::CanIoWriteParameter(std::uint8_t number, std::uint32_t value)
{
    (void)::CanIoWriteParameter(number, value);
}

void CanIoLinks::CanIoSetIndicator(int indicator, int mode)
{
    (void)::CanIoSetIndicator(indicator, mode);
}

void CanIoLinks::CanIoSetAlarmContact(bool on, bool forced)
{
    (void)::CanIoSetAlarmContact(on, forced);
}

void CanIoLinks::CanIoSetWarningContact(bool on, bool forced)
{
    (void)::CanIoSetWarningContact(on, forced);
}
