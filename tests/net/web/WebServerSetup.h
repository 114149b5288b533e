#pragma once

#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "net/web/CWebServer.h"
#include "net/web/WebStaticPages.h"
#include "platform/DeviceProfile.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <fstream>

// The device folder of a web server test: the server on a port of the system's choice at LAN-1's
// host address, the program's static pages, the archive password (empty: the area closed) and no
// pause after an earlier test's wrong password.
inline void PrepareWebServer(const TempDevice& device, const char* password)
{
    std::ofstream(device.Root() / "device.ini") << "[ports]\nweb = 0\n";
    ASSERT_TRUE(DeviceProfile::Instance().Load(device.Root() / "device.ini"));
    ASSERT_TRUE(InstallWebStaticPages());
    SetU16(Var::InterfaceWebserver, 1);
    SetText(Var::ArchivePassword, password);
    CWebServer::ResetPasswordTries();
}
