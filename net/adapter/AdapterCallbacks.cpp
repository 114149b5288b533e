/*
 * Connects changes of the adapter variables with the network services. Each row of ROWS ties one
 * variable to its adapter, registry value and validator, and OnAdapterSettingChange is
 * instantiated once per row, so that a callback without arguments still knows its row.
 * RegisterAdapterCallbacks attaches them all, and a later change then writes the adapter setting
 * first and informs the DHCP server second.
 */
#include "net/adapter/AdapterCallbacks.h"

#include "core/links/NetLink.h"
#include "core/vars/IpAddressValidator.h"
#include "core/vars/MacAddressValidator.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/net/AdapterBackend.h"

#include <cstddef>
#include <utility>

namespace {

struct AdapterSettingRow {
    VarId var;
    int adapter;
    const char* subkey;
    const char* valueName;
    VarValidateCallback validate;
    bool reconfiguresDhcpServer; // the address the DHCP server takes when it serves the adapter
};

const AdapterSettingRow ROWS[] = {
    {Var::IPv4Address1, 1, ADAPTER_TCPIP_SUBKEY, "IpAddress", &ValidateIPv4Setting, true},
    {Var::IPv4Address2, 2, ADAPTER_TCPIP_SUBKEY, "IpAddress", &ValidateIPv4Setting, true},
    {Var::IPv4Subnetmask1, 1, ADAPTER_TCPIP_SUBKEY, "Subnetmask", &ValidateIPv4Setting, false},
    {Var::IPv4Subnetmask2, 2, ADAPTER_TCPIP_SUBKEY, "Subnetmask", &ValidateIPv4Setting, false},
    {Var::IPv4DefaultGateway1, 1, ADAPTER_TCPIP_SUBKEY, "DefaultGateway", &ValidateIPv4Setting,
     false},
    {Var::IPv4DefaultGateway2, 2, ADAPTER_TCPIP_SUBKEY, "DefaultGateway", &ValidateIPv4Setting,
     false},
    {Var::IPv4DNS1, 1, ADAPTER_TCPIP_SUBKEY, "DNS", &ValidateIPv4Setting, false},
    {Var::IPv4DNS2, 2, ADAPTER_TCPIP_SUBKEY, "DNS", &ValidateIPv4Setting, false},
    {Var::IPv4EnableDHCP1, 1, ADAPTER_TCPIP_SUBKEY, "EnableDHCP", nullptr, false},
    {Var::IPv4EnableDHCP2, 2, ADAPTER_TCPIP_SUBKEY, "EnableDHCP", nullptr, false},
    {Var::MacAddress2, 2, ADAPTER_PARMS_SUBKEY, "NetworkAddress", &ValidateMacAddressSetting,
     false},
};

// The row index is a template argument, which gives every row a function address of its own.
template <std::size_t R> void OnAdapterSettingChange()
{
    const AdapterSettingRow& row = ROWS[R];
    NetServices& net = TheNetServices();
    net.WriteAdapterSetting(row.adapter, row.subkey, row.valueName, Desc(row.var).GetNumber());
    // With InterfaceDhcpServer at 2, a new IPv4Address2 reconfigures and restarts the DHCP server,
    // while a new IPv4Address1 or IPv4Subnetmask2 only goes to UpdateDhcpSetting.
    if (row.reconfiguresDhcpServer && GetU16(Var::InterfaceDhcpServer) == row.adapter)
        net.ConfigureDhcpServer();
    else
        net.UpdateDhcpSetting(Desc(row.var).GetNumber()); // the served adapter's mask, gateway
}

void OnInterfaceDhcpServerChange()
{
    TheNetServices().ConfigureDhcpServer();
}

template <std::size_t... R> void RegisterRows(std::index_sequence<R...>)
{
    (RegisterVarCallbacks(ROWS[R].var, &OnAdapterSettingChange<R>, ROWS[R].validate), ...);
}

} // namespace

void RegisterAdapterCallbacks()
{
    // The count comes from the table, so a row added to ROWS is registered without a change here.
    RegisterRows(std::make_index_sequence<std::size(ROWS)>());
    RegisterVarCallbacks(Var::InterfaceDhcpServer, &OnInterfaceDhcpServerChange, nullptr);
}
