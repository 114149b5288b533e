#include "analysis/link/AnalyserModbusPort.h"

#include "platform/DeviceProfile.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

// The device profile moves the analyser's port to any TCP port, 1 to 65535; a value outside
// them, or none, leaves the default.
TEST(AnalyserModbusPort, TheProfileMovesThePortWithinTheTcpPortsOnly)
{
    TempDevice dev;
    const auto ini = dev.Root() / "device.ini";
    struct Case {
        const char* name;
        const char* section; // the [ports] lines of the profile
        std::uint32_t port;
    } cases[] = {
        {"no key", "", ANALYSER_MODBUS_PORT},
        {"0", "analyser_modbus = 0\n", ANALYSER_MODBUS_PORT},
        {"1", "analyser_modbus = 1\n", 1},
        {"5020", "analyser_modbus = 5020\n", 5020},
        {"65535", "analyser_modbus = 65535\n", 65535},
        {"65536", "analyser_modbus = 65536\n", ANALYSER_MODBUS_PORT},
        {"-1", "analyser_modbus = -1\n", ANALYSER_MODBUS_PORT},
        {"not a number", "analyser_modbus = port\n", ANALYSER_MODBUS_PORT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(ini) << "[ports]\n" << c.section;
        ASSERT_TRUE(DeviceProfile::Instance().Load(ini));
        EXPECT_EQ(AnalyserModbusPort(), c.port);
    }
    DeviceProfile::Instance().Clear();
}
