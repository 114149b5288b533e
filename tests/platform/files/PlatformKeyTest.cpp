// The registry's platform key, filled from the running kernel at start.
#include "platform/SystemInfo.h"
#include "platform/files/Registry.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>

TEST(PlatformKey, VersionDateIsTheLastParenthesisedText)
{
    // The last pair of parentheses counts: "(x) Tue Mar 4 (2025-03-04)" gives 2025-03-04. With no
    // pair, or an empty one, the whole string comes back.
    const struct {
        const char* version;
        const char* date;
    } cases[] = {
        {"#1 SMP PREEMPT_DYNAMIC Debian 6.1.119-1 (2024-11-22)", "2024-11-22"},
        {"#1 SMP (x) Tue Mar 4 (2025-03-04)", "2025-03-04"},
        {"#1 SMP PREEMPT_DYNAMIC @0", "#1 SMP PREEMPT_DYNAMIC @0"},
        {"#2 ()", "#2 ()"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KernelVersionDateOf(c.version), c.date) << c.version;
}

TEST(PlatformKey, FilledFromUname)
{
    Registry& registry = Registry::Instance();
    // The instance is shared by the process, so values left from before must not pass for the ones
    // filled in here.
    registry.Reset();
    FillPlatformRegistryKey();
    struct utsname names {};
    ASSERT_EQ(::uname(&names), 0);
    EXPECT_EQ(registry.GetString("Platform", "KernelVersion"), std::string(names.release));
    EXPECT_EQ(registry.GetString("Platform", "KernelVersionDate"),
              KernelVersionDateOf(names.version));
    // A missing value is an empty optional and not equal to 0, so these lines also prove that both
    // were written.
    EXPECT_EQ(registry.GetDword("Platform", "BootVerMajor"), 0u);
    EXPECT_EQ(registry.GetDword("Platform", "BootVerMinor"), 0u);
    registry.Reset();
}
