/*
 * Checks which typed texts pass as an IPv4 address and what an address setting then keeps. The
 * first test asks the text check alone. The other two register the validators on the variable
 * records and go through SetText, so a text passes the record's validator first and is then stored
 * in its rewritten form. Registrations sit on records shared by the whole test program, which is
 * why both tests take callbacks off again before they end.
 */
#include "core/vars/IpAddressValidator.h"

#include "core/text/LangText.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarTextForm.h"
#include "core/vars/VarValues.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <string>

TEST(IpAddressValidator, TakesFourNumbersOfOneByteAndNothingAfterThem)
{
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"192.168.20.10", true},
        {" 10.0.0.1", true},
        {"10.0.0.1  ", true},
        {"0.0.0.0", true},
        {"255.255.255.255", true},
        {"10. 0.+0.1", true}, // each number may have blanks and a sign before it
        {"-0.0.0.0", true},
        {"010.0.0.1", true}, // read as decimal 10
        {"192.168.1.300", false},
        {"1.2.3.4 x", false},
        {"1.2.3.4x", false},
        {"1.2.3", false},
        {"1.2.3.4.5", false},
        {"1.2.3.-1", false},
        {"1 .2.3.4", false},
        {"1.2.3.+", false},
        {"99999999999.1.1.1", false},
        {"", false},
        {"localhost", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsValidIPv4Text(c.text), c.ok);
    }
}

TEST(IpAddressValidator, AddressSettingsRefuseABadAddressWithItsText)
{
    TempDevice dev;
    ResetAllVarsToDefault();
    SetU16(Var::Language, 1);
    RegisterIpAddressValidators();
    for (auto id : {Var::CpIPAddress, Var::IPv4Address1, Var::IPv4DNS2, Var::NtpTimeServer}) {
        const VarDescriptor& var = Desc(id);
        SCOPED_TRACE(var.GetName());
        // Taken as a copy before the attempt, so the comparison below shows that a refused text
        // leaves the old address in place.
        std::string before = GetText(id);
        std::string error;
        EXPECT_FALSE(VarDescriptor::SetText(var, "192.168.1.300", true, &error));
        EXPECT_EQ(error, GetLangText(939));
        EXPECT_EQ(GetText(id), before);
        // The validator gets a pointer to the std::string itself, and it must also accept a null
        // error pointer, since callers such as SetText may pass none.
        std::string good = "10.0.0.1";
        EXPECT_TRUE(var.OnValidate()(&good, nullptr));
    }
    for (auto id :
         {Var::CpIPAddress, Var::IPv4Address1, Var::IPv4Subnetmask1, Var::IPv4DefaultGateway1,
          Var::IPv4DNS1, Var::IPv4Address2, Var::IPv4Subnetmask2, Var::IPv4DefaultGateway2,
          Var::IPv4DNS2, Var::NtpTimeServer})
        RegisterVarCallbacks(id, nullptr, nullptr);
}

TEST(IpAddressValidator, AnAcceptedAddressIsStoredAsItsFourDecimalNumbers)
{
    TempDevice dev;
    ResetAllVarsToDefault();
    RegisterIpAddressValidators();
    struct Case {
        const char* typed;
        const char* stored;
    } cases[] = {
        {"127.0.0.010", "127.0.0.10"},          {"192.168.020.010", "192.168.20.10"},
        {" 10. 0.+0.1  ", "10.0.0.1"},          {"-0.000.0.0", "0.0.0.0"},
        {"255.255.255.255", "255.255.255.255"},
    };
    for (auto id : {Var::CpIPAddress, Var::IPv4Address2, Var::NtpTimeServer, Var::DhcpServerDNS}) {
        const VarDescriptor& var = Desc(id);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(var.GetName()) + " <- \"" + c.typed + "\"");
            // An assertion rather than an expectation: after a refusal the variable would still
            // hold the previous case's address, and the comparisons below would judge the wrong
            // text.
            ASSERT_TRUE(VarDescriptor::SetText(var, c.typed, true, nullptr));
            EXPECT_EQ(GetText(id), c.stored);
            // Typed again, it is the value already held.
            EXPECT_TRUE(VarDescriptor::HoldsText(var, c.typed));
        }
        // A text no address setting takes stays as it is for every other text record.
        EXPECT_EQ(StoredVarText(var, "not an address"), "not an address");
        // Taken off only after the last StoredVarText call, because that call needs the record's
        // text form still registered.
        RegisterVarCallbacks(id, nullptr, nullptr);
        RegisterVarTextForm(id, nullptr);
    }
    // The records the loop did not visit got their validators from the same registration call, so
    // they are released here.
    for (auto id : {Var::IPv4Address1, Var::IPv4Subnetmask1, Var::IPv4DefaultGateway1,
                    Var::IPv4DNS1, Var::IPv4Subnetmask2, Var::IPv4DefaultGateway2, Var::IPv4DNS2,
                    Var::DhcpServerAddressStart}) {
        RegisterVarCallbacks(id, nullptr, nullptr);
        RegisterVarTextForm(id, nullptr);
    }
}
