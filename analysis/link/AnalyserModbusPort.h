#pragma once

#include <cstdint>

// The analyser's Modbus port unless the device profile's [ports] analyser_modbus moves it.
inline constexpr std::uint32_t ANALYSER_MODBUS_PORT = 502;
inline constexpr std::uint32_t ANALYSER_MODBUS_UNIT = 1;

// The analyser's Modbus port as the device profile gives it.
std::uint32_t AnalyserModbusPort();
