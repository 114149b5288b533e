/*
 * Gives a test its own device folder by pointing the process-wide path root and registry at a new
 * temporary directory. The destructor turns both away before it removes the folder. Since they are
 * shared, the lifetimes of two such objects should not overlap: the end of either sets the root
 * back to the working directory.
 */
#include "tests/support/TempDevice.h"

#include "core/vars/VarDescriptor.h"
#include "core/vars/VarFiles.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/files/DevicePath.h"
#include "platform/files/Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

TempDevice::TempDevice()
{
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (int i = 0; i < 100; ++i) {
        auto candidate = base / ("gc-test-" + std::to_string(rd()));
        std::error_code ec;
        // False for a name that is already taken, so another random name is tried.
        if (std::filesystem::create_directory(candidate, ec)) {
            m_root = candidate;
            break;
        }
    }
    if (m_root.empty())
        ADD_FAILURE() << "cannot create a temporary device folder";
    DevicePath::SetRoot(m_root);
    Registry::Instance().Reset();
    (void)Registry::Instance().Open(m_root / "registry.json");
}

TempDevice::~TempDevice()
{
    Registry::Instance().Reset();
    DevicePath::SetRoot(".");
    std::error_code ec;
    if (!m_root.empty())
        std::filesystem::remove_all(m_root, ec);
}

std::filesystem::path TempDevice::Map(const std::string& devicePath) const
{
    return DevicePath::MapOrEmpty(devicePath);
}

bool TempDevice::PointAnalyserAtLoopback() const
{
    // Loading comes first, as it would overwrite the address set next.
    LoadAllVariables();
    SetText(Var::CpIPAddress, "127.0.0.1");
    return VarDescriptor::Save(Desc(Var::CpIPAddress));
}

std::filesystem::path SourceDir()
{
    // A variable that is set but empty still overrides the default.
    const char* s = std::getenv("GC_SOURCE_DIR");
    return s ? s : GC_SOURCE_DIR_DEFAULT;
}

std::filesystem::path BinaryDir()
{
    const char* s = std::getenv("GC_BINARY_DIR");
    return s ? s : GC_BINARY_DIR_DEFAULT;
}
