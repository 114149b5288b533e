/*
 * Stores adapter settings in the registry, has the backend apply them and restarts the services
 * that depend on them. WriteAdapterSetting is the common path: store, flush, apply, and after a
 * new address restart the selected services. WriteAdapterAddresses runs it for the addresses once
 * missing values are seeded. ReadAdapterAddresses and WatchAdapterLinks go the other way, from the
 * backend into display variables, and keep m_macRead and m_linkUp between calls.
 */
#include "net/adapter/AdapterSettings.h"

#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/files/Registry.h"
#include "platform/net/AdapterBackend.h"

#include <vector>

namespace {

constexpr const char* NOT_FOUND = "Not found";
// The one state that counts as link up; every other state counts as down.
constexpr int ETH_OPERATIONAL = 5;
// Only the link watch accepts this selection; an address change looks for the exact adapter
// number.
constexpr std::uint16_t BOTH_ADAPTERS = 3;

struct ServiceSelection {
    AdapterService service;
    VarU16Id selection;
};

// In the order of the restarts after an address change.
constexpr ServiceSelection ADDRESS_RESTART_ORDER[] = {
    {AdapterService::ModbusTcp, Var::InterfaceModbusTcpIp},
    {AdapterService::WebServer, Var::InterfaceWebserver},
    {AdapterService::Dfue, Var::InterfaceDSfGDfue},
};
// In the order of the restarts after a link came up.
constexpr ServiceSelection LINK_RESTART_ORDER[] = {
    {AdapterService::WebServer, Var::InterfaceWebserver},
    {AdapterService::ModbusTcp, Var::InterfaceModbusTcpIp},
    {AdapterService::Dfue, Var::InterfaceDSfGDfue},
};

bool StoreValue(const std::string& key, const std::string& valueName, const VarDescriptor& var)
{
    auto& registry = Registry::Instance();
    if (var.typeLetter == 'M')
        return registry.SetDword(key, valueName, GetU16(var));
    // A false result makes WriteAdapterSetting return before the flush and the application.
    if (var.typeLetter != 'S')
        return false;
    if (valueName == "NetworkAddress")
        return registry.SetString(key, valueName, GetText(var));
    return registry.SetMultiString(key, valueName, {GetText(var)});
}

} // namespace

AdapterSettings::AdapterSettings(AdapterServiceControl& services, AdapterBackend& (*backend)())
    : m_services(services)
    , m_backend(backend)
{
}

void AdapterSettings::WriteAdapterSetting(int adapter, const std::string& subkey,
                                          const std::string& valueName, int variableNumber)
{
    // An adapter without a driver name has no registry key to write to.
    if (AdapterDriverName(adapter).empty())
        return;
    const VarDescriptor* var = FindVarByNumber(static_cast<std::uint16_t>(variableNumber));
    if (!var || !StoreValue(AdapterKey(adapter, subkey), valueName, *var))
        return;
    // The stored value is applied also when the file cannot be written now; a later flush
    // writes it.
    (void)Registry::Instance().Flush();
    // When the adapter did not take the settings, the services are left running as they are.
    if (!m_backend().Apply(adapter))
        return;
    const VarId address = adapter == 1 ? VarId(Var::IPv4Address1) : VarId(Var::IPv4Address2);
    // Only a new address restarts services; a mask, gateway, DNS, DHCP or MAC change ends here.
    if (var->listIndex != address.index)
        return;
    // For adapter 2, a service set to 2 is restarted and one set to 1 or 3 is not.
    for (const ServiceSelection& s : ADDRESS_RESTART_ORDER)
        if (GetU16(s.selection) == adapter && m_services.Exists(s.service))
            m_services.Restart(s.service);
}

void AdapterSettings::WriteAdapterAddresses()
{
    // A new device folder's registry holds no adapter values yet: the settings fill in what is
    // missing before the first application, so that the mask and gateway go with the address.
    struct Seed {
        int adapter;
        const char* valueName;
        VarId var;
    };
    // The IP addresses and the MAC address are missing here because they are written
    // unconditionally below.
    const Seed seeds[] = {
        {1, "Subnetmask", Var::IPv4Subnetmask1},
        {1, "DefaultGateway", Var::IPv4DefaultGateway1},
        {1, "DNS", Var::IPv4DNS1},
        {1, "EnableDHCP", Var::IPv4EnableDHCP1},
        {2, "Subnetmask", Var::IPv4Subnetmask2},
        {2, "DefaultGateway", Var::IPv4DefaultGateway2},
        {2, "DNS", Var::IPv4DNS2},
        {2, "EnableDHCP", Var::IPv4EnableDHCP2},
    };
    for (const Seed& seed : seeds) {
        const std::string key = AdapterKey(seed.adapter, ADAPTER_TCPIP_SUBKEY);
        // A value already in the registry is kept, even when the variable differs from it.
        if (!Registry::Instance().GetType(key, seed.valueName))
            (void)StoreValue(key, seed.valueName, Desc(seed.var));
    }
    // Each of these calls also applies its adapter, which takes up the values seeded above.
    WriteAdapterSetting(1, ADAPTER_TCPIP_SUBKEY, "IpAddress", Desc(Var::IPv4Address1).GetNumber());
    WriteAdapterSetting(2, ADAPTER_TCPIP_SUBKEY, "IpAddress", Desc(Var::IPv4Address2).GetNumber());
    WriteAdapterSetting(2, ADAPTER_PARMS_SUBKEY, "NetworkAddress",
                        Desc(Var::MacAddress2).GetNumber());
}

void AdapterSettings::ReadAdapterAddresses()
{
    AdapterBackend& backend = m_backend();
    if (!m_macRead) {
        // Asked again at every call until it succeeds once; after that the variable is left alone.
        auto mac = backend.MacAddress(1);
        SetText(Var::MacAddress1, mac.value_or(NOT_FOUND));
        m_macRead = mac.has_value();
    }
    const VarU16Id dhcp[2] = {Var::IPv4EnableDHCP1, Var::IPv4EnableDHCP2};
    const VarTextId fromDhcp[2] = {Var::IPv4AddressFromDHCP1, Var::IPv4AddressFromDHCP2};
    // Adapters count from 1, the arrays from 0. With DHCP off, the variable keeps its last text.
    for (int i = 0; i < 2; ++i)
        if (GetU16(dhcp[i]) == 1)
            SetText(fromDhcp[i], backend.PresentAddress(i + 1).value_or(NOT_FOUND));
}

void AdapterSettings::WatchAdapterLinks()
{
    // Read once before the loop, so both adapters are judged by the same selections.
    std::uint16_t selection[3];
    for (std::size_t s = 0; s < 3; ++s)
        selection[s] = GetU16(LINK_RESTART_ORDER[s].selection);
    // Marks are collected over both adapters, so a service set to both is restarted once even when
    // both links come up in the same check.
    bool marked[3] = {};
    const VarU16Id status[2] = {Var::EthStatus1, Var::EthStatus2};
    AdapterBackend& backend = m_backend();
    for (int i = 0; i < 2; ++i) {
        auto state = backend.OperationalState(i + 1);
        if (!state)
            continue; // keeps its status and link flag until the interface is back
        SetU16(status[i], static_cast<std::uint16_t>(*state));
        const bool up = *state == ETH_OPERATIONAL;
        // Only the change from down to up counts. The flags start false, so a link that is already
        // up at the first check counts as having come up.
        if (up && !m_linkUp[i])
            for (std::size_t s = 0; s < 3; ++s) {
                AdapterService service = LINK_RESTART_ORDER[s].service;
                // When link 2 comes up, selections 2 and 3 match, and a service that is already
                // running is left undisturbed.
                if ((selection[s] == i + 1 || selection[s] == BOTH_ADAPTERS) &&
                    m_services.Exists(service) && !m_services.IsRunning(service))
                    marked[s] = true;
            }
        m_linkUp[i] = up;
    }
    for (std::size_t s = 0; s < 3; ++s)
        if (marked[s])
            m_services.Restart(LINK_RESTART_ORDER[s].service);
}
