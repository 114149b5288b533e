/*
 * Turns the serial port's modem lines into PRINTER_*_ON bits and hands timed, stoppable writes on
 * to that port.
 */
#include "results/print/PrinterPort.h"

bool SerialPrinterPort::ReadModemStatus(std::uint32_t& status)
{
    SerialModemLines lines;
    if (!m_port.ReadModemLines(lines))
        return false;
    status = (lines.cts ? PRINTER_CTS_ON : 0) | (lines.dsr ? PRINTER_DSR_ON : 0) |
             (lines.ring ? PRINTER_RING_ON : 0) | (lines.carrier ? PRINTER_CARRIER_ON : 0);
    return true;
}

std::size_t SerialPrinterPort::Write(std::span<const std::uint8_t> bytes, int timeoutMs,
                                     const WakeFd& stop)
{
    // The port's own result is dropped: the count alone tells how far a write got.
    std::size_t written = 0;
    (void)m_port.Write(bytes, timeoutMs, written, &stop);
    return written;
}
