/*
 * Reads the port from the device profile; values outside 1..65535, such as 70000, give 502.
 */
#include "analysis/link/AnalyserModbusPort.h"

#include "platform/DeviceProfile.h"

std::uint32_t AnalyserModbusPort()
{
    long port = DeviceProfile::Instance().GetInt("ports", "analyser_modbus", ANALYSER_MODBUS_PORT);
    return port > 0 && port <= 65535 ? static_cast<std::uint32_t>(port) : ANALYSER_MODBUS_PORT;
}
