/*
 * Checks that writing the language and user-level variables reaches the screen through the
 * UiBridge installed in ServiceLinks. Each case writes one variable by its descriptor and then
 * compares how often the counting bridge was asked to set the language or refresh the detail page.
 */
#include "app/UiCallbacks.h"

#include "core/links/ServiceLinks.h"
#include "core/links/UiBridge.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"

#include <gtest/gtest.h>

namespace {

struct CountingBridge : UiBridge {
    int languages = 0;
    int details = 0;
    void PostMessage(unsigned, std::uintptr_t, std::intptr_t) override {}
    void SetLanguage() override { ++languages; }
    void RefreshDetailPage() override { ++details; }
};

} // namespace

TEST(UiCallbacks, LanguageAndUserLevelChangesPostToTheScreen)
{
    RegisterUiCallbacks();
    CountingBridge bridge;
    ScopedLinks links([&](ServiceLinks& l) { l.ui = &bridge; });
    SetU16(Var::Language, 0);
    SetU16(Var::Language_1, 1);
    struct Case {
        const char* name;
        VarU16Id var;
        std::uint16_t value;
        int languages, details;
        std::uint16_t languageAfter;
        bool toggle;
    } cases[] = {
        {"Language", Var::Language, 1, 1, 0, 1, false},
        {"LanguageToggle copies Language_1", Var::LanguageToggle, 1, 1, 0, 1, true},
        {"UserLevel", Var::UserLevel, 1, 0, 1, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bridge.languages = bridge.details = 0;
        // The first case leaves Language at 1, so without this reset the toggle case would find
        // the expected 1 even if nothing were copied. The counters are already zero here, so the
        // expected count of 1 leaves no room for a post from this write.
        if (c.toggle)
            SetU16(Var::Language, 0);
        std::string error;
        ASSERT_TRUE(VarDescriptor::SetU16(Desc(c.var), c.value, true, &error)) << error;
        EXPECT_EQ(bridge.languages, c.languages);
        EXPECT_EQ(bridge.details, c.details);
        EXPECT_EQ(GetU16(Var::Language), c.languageAfter);
    }
    // The variables outlive the test, so they go back to 0.
    SetU16(Var::Language, 0);
    SetU16(Var::LanguageToggle, 0);
    SetU16(Var::UserLevel, 0);
}
