#include "net/dhcp/DhcpSettings.h"

#include "core/text/TextCodec.h"
#include "core/vars/IpAddressValidator.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "net/dhcp/CDhcpServer.h"

#include <cstring>

namespace {

struct AdapterVars {
    VarTextId address, mask, gateway;
};

const AdapterVars ADAPTERS[2] = {
    {Var::IPv4Address1, Var::IPv4Subnetmask1, Var::IPv4DefaultGateway1},
    {Var::IPv4Address2, Var::IPv4Subnetmask2, Var::IPv4DefaultGateway2},
};

std::uint32_t AddressOf(VarTextId id)
{
    return DhcpAddressSetting(GetText(id));
}

bool Is(int variableNumber, VarId id)
{
    return Desc(id).GetNumber() == variableNumber;
}

} // namespace

const VarId DHCP_SERVER_SETTINGS[5] = {Var::DhcpServerLeaseTime, Var::DhcpServerDomain,
                                       Var::DhcpServerDNS, Var::DhcpServerAddressCount,
                                       Var::DhcpServerAddressStart};

std::uint32_t DhcpAddressSetting(std::string_view text)
{
    const auto bytes = ParseIPv4Text(text);
    if (!bytes)
        return DHCP_ADDRESS_NONE;
    std::uint32_t address;
    std::memcpy(&address, bytes->data(), 4);
    return address;
}

void ApplyDhcpSettings(CDhcpServer& server)
{
    const int adapter = GetU16(Var::InterfaceDhcpServer);
    if (adapter == 1 || adapter == 2) {
        const AdapterVars& a = ADAPTERS[adapter - 1];
        server.SetOwnAddress(AddressOf(a.address));
        server.SetSubnetMask(AddressOf(a.mask));
        server.SetGateway(AddressOf(a.gateway));
    } else {
        server.SetOwnAddress(DHCP_ADDRESS_NONE);
    }
    for (VarId id : DHCP_SERVER_SETTINGS)
        ApplyDhcpSetting(server, Desc(id).GetNumber());
}

void ApplyDhcpSetting(CDhcpServer& server, int changed)
{
    const int adapter = GetU16(Var::InterfaceDhcpServer);
    for (int n = 1; n <= 2; ++n) {
        if (adapter != n)
            continue;
        if (Is(changed, ADAPTERS[n - 1].mask))
            server.SetSubnetMask(AddressOf(ADAPTERS[n - 1].mask));
        if (Is(changed, ADAPTERS[n - 1].gateway))
            server.SetGateway(AddressOf(ADAPTERS[n - 1].gateway));
    }
    if (Is(changed, Var::DhcpServerLeaseTime))
        server.SetLeaseMinutes(GetU16(Var::DhcpServerLeaseTime));
    else if (Is(changed, Var::DhcpServerDomain))
        server.SetDomain(Utf8ToAnsi(GetText(Var::DhcpServerDomain)));
    else if (Is(changed, Var::DhcpServerDNS))
        server.SetDnsServer(AddressOf(Var::DhcpServerDNS));
    else if (Is(changed, Var::DhcpServerAddressCount))
        server.SetPoolSize(GetU16(Var::DhcpServerAddressCount));
    else if (Is(changed, Var::DhcpServerAddressStart))
        server.SetPoolStart(AddressOf(Var::DhcpServerAddressStart));
}
