/*
 * Writes DSfG settings through their descriptors, with the validators and callbacks registered,
 * and checks which values are refused and what reaches the linked stack and services. Each test
 * starts from default values on a fresh device. The fakes are local objects that record calls, and
 * the links to them are declared last, so they are removed first.
 */
#include "app/DsfgCallbacks.h"

#include "core/links/ServiceLinks.h"
#include "core/status/StatusCodes.h"
#include "core/text/LangText.h"
#include "core/vars/SettingValidators.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "dsfg/settings/DsfgSettings.h"
#include "tests/support/FakeDsfgStack.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One object plays both the stack and its settings interface, and records the addresses and the
// day start it is given.
class AddressStack : public FakeDsfgStack, public DsfgSettingsStack {
public:
    int setBusAddresses(int bus, const char* letters) override
    {
        // Exactly 17 characters are taken, whatever they are. The bus number stands in front, so
        // letter i is found at position i + 1 of the text.
        sent.push_back(std::to_string(bus) + std::string(letters, 17));
        return 1;
    }
    int setCrc12Presets(const std::uint16_t*) override { return 1; }
    int setDayStart(const std::uint64_t* seconds) override
    {
        dayStart = *seconds;
        return 1;
    }
    int sendTime(std::uint64_t) override { return 1; }
    int sendTimeSync() override { return 1; }

    std::vector<std::string> sent;
    std::uint64_t dayStart = 0;
};

TEST(DsfgCallbacks, AddressesAreCheckedAndSentDayStartToo)
{
    TempDevice device;
    ResetAllVarsToDefault();
    RegisterSettingValidators();
    RegisterDsfgCallbacks();
    AddressStack stack;
    DsfgSettingsServices services;
    ScopedLinks links([&](ServiceLinks& l) {
        l.dsfg = &services;
        l.dsfgStack = &stack;
    });
    std::string error;
    ASSERT_TRUE(VarDescriptor::SetU16(Desc(Var::DSfG1AdrG_0), 1, true, &error)) << error;
    ASSERT_EQ(stack.sent.size(), 1u);
    // Position 5 of the text is letter 4, because the bus digit comes first.
    EXPECT_EQ(stack.sent[0][5], 'A'); // a G entity while the analyser kind is 0
    // The value 1 was just given to another entry of the same bus. It is refused, the variable
    // keeps 0 and nothing is sent; on the second bus the same value is taken.
    EXPECT_FALSE(VarDescriptor::SetU16(Desc(Var::DSfG1AdrR_2), 1, true, &error));
    EXPECT_EQ(error, GetLangText(884));
    EXPECT_EQ(GetU16(Var::DSfG1AdrR_2), 0);
    EXPECT_EQ(stack.sent.size(), 1u);
    ASSERT_TRUE(VarDescriptor::SetU16(Desc(Var::DSfG2AdrR_2), 1, true, &error)) << error;
    // Buses are numbered from 0, so the second one is sent as 1.
    EXPECT_EQ(stack.sent.back()[0], '1');
    ASSERT_TRUE(VarDescriptor::SetU16(Desc(Var::StartOfDay), 7, true, &error)) << error;
    // The setting is in hours and the stack gets seconds: 7 becomes 25200.
    EXPECT_EQ(stack.dayStart, 7u * 3600u);
}

TEST(DsfgCallbacks, PasswordsAndLoginNameAreChecked)
{
    TempDevice device;
    ResetAllVarsToDefault();
    RegisterSettingValidators();
    RegisterDsfgCallbacks();
    SetText(Var::DSfG1Password, "0123456789abcdef");
    struct Case {
        VarTextId var;
        const char* text;
        bool taken;
        // True if the refusal carries text 937, which is the case for a wrong length but not for a
        // password equal to the other bus's.
        bool message;
    };
    // Passwords need 16 characters, so 15 and 17 are refused; a different case in the last letter
    // is enough to differ from the other bus. Login names need 12: the one with the umlaut has 12
    // characters but 13 bytes in UTF-8.
    const Case cases[] = {
        {Var::DSfG2Password, "0123456789abcdef", false, false}, // the other bus's password
        {Var::DSfG2Password, "0123456789abcde", false, true},
        {Var::DSfG2Password, "0123456789abcdeF", true, false},
        {Var::DSfG1Password, "fedcba9876543210x", false, true},
        {Var::DSfGLoginname, "ZENTRALE0001", true, false},
        {Var::DSfGLoginname, "ZENTRALE001", false, true},
        {Var::DSfGLoginname, "ZENTRALE00ä1", true, false}, // characters, not bytes
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(VarDescriptor::SetText(Desc(c.var), c.text, true, &error), c.taken) << c.text;
        EXPECT_EQ(error == GetLangText(937), c.message) << c.text << ": " << error;
    }
}

// Counts the calls and lets the test choose whether making the keys succeeds.
class KeyServices : public DsfgSettingsServices {
public:
    bool GenerateSignatureKeys() override
    {
        ++made;
        return works;
    }
    void CheckSignatureKeys() override { ++checked; }
    bool works = false;
    int made = 0;
    int checked = 0;
};

TEST(DsfgCallbacks, NewKeyMethodAndDfueInterfaceReachTheirServices)
{
    TempDevice device;
    ResetAllVarsToDefault();
    ResetStatusTables();
    RegisterSettingValidators();
    RegisterDsfgCallbacks();
    KeyServices services;
    FakeDsfgStack stack;
    ScopedLinks links([&](ServiceLinks& l) {
        l.dsfg = &services;
        l.dsfgStack = &stack;
    });
    std::string error;
    EXPECT_FALSE(VarDescriptor::SetU16(Desc(Var::SignNeuerSchluessel), 0, true, &error));
    // Making the keys fails here, yet the write itself succeeds: the failure shows as a status
    // code, and the variable goes back to 0.
    ASSERT_TRUE(VarDescriptor::SetU16(Desc(Var::SignNeuerSchluessel), 1, true, &error)) << error;
    EXPECT_EQ(services.made, 1);
    EXPECT_TRUE(IsStatusActive(Status::SignatureKeyLoad));
    EXPECT_EQ(GetU16(Var::SignNeuerSchluessel), 0);
    services.works = true;
    // The variable is 0 again, so the same write starts a second attempt, and its success takes
    // the status code away.
    ASSERT_TRUE(VarDescriptor::SetU16(Desc(Var::SignNeuerSchluessel), 1, true, &error)) << error;
    EXPECT_FALSE(IsStatusActive(Status::SignatureKeyLoad));

    ASSERT_TRUE(VarDescriptor::SetU16(Desc(Var::SignMethodik), 2, true, &error)) << error;
    EXPECT_EQ(services.checked, 1);

    ASSERT_TRUE(VarDescriptor::SetU16(Desc(Var::InterfaceDSfGDfue), 1, true, &error)) << error;
    EXPECT_EQ(stack.isDfueRunning(), 1);
    ASSERT_TRUE(VarDescriptor::SetU16(Desc(Var::InterfaceDSfGDfue), 0, true, &error)) << error;
    EXPECT_EQ(stack.isDfueRunning(), 0);
}

} // namespace
