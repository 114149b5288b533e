/*
 * Checks what the rest of the program learns about its network adapters: first the plain
 * conversions of MAC addresses and link states, then the simulated and the Linux backend. The
 * loaded device profile decides which backend answers and what it reports, so the tests load a
 * profile first and then ask TheAdapterBackend() for the backend.
 */
#include "platform/net/AdapterBackend.h"

#include "platform/DeviceProfile.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

namespace {

// Loads a device profile for one test and forgets it afterwards.
struct Profile {
    Profile(const TempDevice& device, const std::string& text)
    {
        auto file = device.Root() / "device.ini";
        std::ofstream(file) << text;
        EXPECT_TRUE(DeviceProfile::Instance().Load(file));
    }
    // The profile is one shared instance, so without this the settings would reach into the next
    // test.
    ~Profile() { DeviceProfile::Instance().Clear(); }
};

} // namespace

TEST(AdapterBackend, MacAddressesTakeTheUpperCaseDashForm)
{
    struct Case {
        const char* text;
        std::optional<std::string> form;
    } cases[] = {
        {"02:aa:0b:cc:0d:ee", "02-AA-0B-CC-0D-EE"}, {"02-AA-0B-CC-0D-EE", "02-AA-0B-CC-0D-EE"},
        {"02:aa:0b:cc:0d", std::nullopt},           {"02:aa:0b:cc:0d:eg", std::nullopt},
        {"02_aa_0b_cc_0d_ee", std::nullopt},        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(NormalizeMacAddress(c.text), c.form);
    }
}

TEST(AdapterBackend, OperationalStatesMapToTheStatusChoices)
{
    // In these cases the carrier decides only for "unknown": 5 with it, 2 without. "down" gives 2
    // either way, and "notpresent" and "testing" give 0.
    struct Case {
        const char* operstate;
        bool carrier;
        int status;
    } cases[] = {
        {"up", true, 5},      {"dormant", true, 3},         {"down", false, 2},
        {"down", true, 2},    {"lowerlayerdown", false, 2}, {"notpresent", false, 0},
        {"unknown", true, 5}, {"unknown", false, 2},        {"testing", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.operstate) + (c.carrier ? " carrier" : " no carrier"));
        EXPECT_EQ(EthStatusOfOperState(c.operstate, c.carrier), c.status);
    }
}

TEST(AdapterBackend, TheSimulatedAdaptersFollowTheProfile)
{
    TempDevice device;
    {
        // An empty profile shows the defaults. The inner block ends before the second profile is
        // loaded; otherwise this destructor would run later and clear that one.
        Profile profile(device, "");
        AdapterBackend& backend = TheAdapterBackend();
        EXPECT_EQ(backend.HostAddress(1), "127.0.0.1");
        EXPECT_EQ(backend.HostAddress(2), "127.0.0.2");
        // There are two adapters, so number 3 has an empty address and cannot be applied.
        EXPECT_EQ(backend.HostAddress(3), "");
        EXPECT_EQ(DeviceProfile::Instance().AdapterHostAddress(2), "127.0.0.2");
        EXPECT_EQ(backend.OperationalState(1), 5);
        EXPECT_EQ(backend.MacAddress(1), std::nullopt);
        EXPECT_EQ(backend.PresentAddress(2), "127.0.0.2");
        EXPECT_TRUE(backend.Apply(2));
        EXPECT_FALSE(backend.Apply(3));
    }
    Profile profile(device, "[net]\nlan2_address = 127.0.0.9\nlan1_link = down\n"
                            "lan2_link = absent\nlan1_mac = 02:00:5e:10:00:01\n");
    AdapterBackend& backend = TheAdapterBackend();
    EXPECT_EQ(DeviceProfile::Instance().AdapterHostAddress(2), "127.0.0.9");
    EXPECT_EQ(backend.OperationalState(1), 2);
    // An absent link has no state at all, unlike one that is down, which has state 2.
    EXPECT_EQ(backend.OperationalState(2), std::nullopt);
    EXPECT_EQ(backend.MacAddress(1), "02-00-5E-10-00-01");
}

TEST(AdapterBackend, TheLinuxBackendIsChosenByTheProfileAndNeedsItsInterfaces)
{
    TempDevice device;
    // Only the first adapter gets an interface, the loopback; the second names none, so it has no
    // state and applying it fails.
    Profile profile(device, "[net]\nbackend = linux\nlan1_interface = lo\n");
    AdapterBackend& backend = TheAdapterBackend();
    // Loopback has no Ethernet address; its state is "unknown" with a carrier.
    EXPECT_EQ(backend.OperationalState(1), 5);
    EXPECT_EQ(backend.OperationalState(2), std::nullopt);
    EXPECT_EQ(backend.PresentAddress(1), "127.0.0.1");
    EXPECT_FALSE(backend.Apply(2));
    EXPECT_NE(backend.LastError().find("no interface"), std::string::npos) << backend.LastError();
}
