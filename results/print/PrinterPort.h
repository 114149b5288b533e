#pragma once

#include "platform/WakeFd.h"
#include "platform/serial/SerialPort.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

// Modem status bits as the printer checks them: ready means exactly CTS and DSR on.
inline constexpr std::uint32_t PRINTER_CTS_ON = 0x10;
inline constexpr std::uint32_t PRINTER_DSR_ON = 0x20;
inline constexpr std::uint32_t PRINTER_RING_ON = 0x40;
inline constexpr std::uint32_t PRINTER_CARRIER_ON = 0x80;

// The modem control lines of the printer's port: both off.
inline constexpr SerialModemControl PRINTER_MODEM_CONTROL{.rts = false, .dtr = false};

// The serial line of the data printer, opened for one print job. No retries, no logging: after a
// failure LastError() names the operation, the port and the cause. One thread at a time.
class PrinterPort {
public:
    virtual ~PrinterPort() = default;
    // Opens the printer's port, not shared: false when it is missing or held by another user.
    [[nodiscard]] virtual bool Open() = 0;
    [[nodiscard]] virtual bool ReadSettings(SerialLineSettings& out) = 0;
    // False when the port refuses the settings.
    [[nodiscard]] virtual bool ApplySettings(const SerialLineSettings& settings) = 0;
    // PRINTER_*_ON bits.
    [[nodiscard]] virtual bool ReadModemStatus(std::uint32_t& status) = 0;
    // Sends as much of bytes as the line takes within timeoutMs, ending early when stop is set;
    // the number of bytes sent, also after a failure or the stop.
    virtual std::size_t Write(std::span<const std::uint8_t> bytes, int timeoutMs,
                              const WakeFd& stop) = 0;
    virtual void Close() = 0;
    virtual const std::string& LastError() const = 0;
};

// The printer on one of the controller's serial ports ("COM2:").
class SerialPrinterPort : public PrinterPort {
public:
    explicit SerialPrinterPort(std::string portName)
        : m_portName(std::move(portName))
    {
    }

    // RTS and DTR stay off: the printer's own lines CTS and DSR pace the sending.
    bool Open() override { return m_port.Open(m_portName, PRINTER_MODEM_CONTROL); }
    bool ReadSettings(SerialLineSettings& out) override { return m_port.ReadSettings(out); }
    bool ApplySettings(const SerialLineSettings& settings) override
    {
        return m_port.Configure(settings);
    }
    bool ReadModemStatus(std::uint32_t& status) override;
    std::size_t Write(std::span<const std::uint8_t> bytes, int timeoutMs,
                      const WakeFd& stop) override;
    void Close() override { m_port.Close(); }
    const std::string& LastError() const override { return m_port.LastError(); }
    // The modem control lines the open set, for tests on a pseudo-terminal.
    SerialModemControl ModemControl() const { return m_port.ModemControl(); }

private:
    std::string m_portName;
    SerialPort m_port;
};
