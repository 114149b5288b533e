#include "platform/can/CanPort.h"

#include "platform/DeviceProfile.h"
#include "platform/can/SocketCanPort.h"
#include "platform/can/VirtualCanPort.h"
#include "platform/files/DevicePath.h"

std::unique_ptr<CanPort> MakeCanPort(const std::string& deviceName, std::string& error)
{
    // The device has one CAN controller; every device name reaches it.
    (void)deviceName;
    const auto& profile = DeviceProfile::Instance();
    std::string backend = profile.GetString("can", "backend", "virtual");
    if (backend == "virtual")
        return std::make_unique<VirtualCanPort>(DevicePath::Root() / "run" / "canbus");
    if (backend == "socketcan")
        return std::make_unique<SocketCanPort>(profile.GetString("can", "interface", "can0"));
    error = "open CAN port \"" + deviceName + "\": unknown [can] backend \"" + backend + "\"";
    return nullptr;
}
