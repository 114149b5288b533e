#include "net/dhcp/DhcpServerCallbacks.h"

#include "core/links/NetLink.h"
#include "core/vars/VarDescriptor.h"
#include "net/dhcp/DhcpSettings.h"

#include <cstddef>
#include <utility>

namespace {

template <std::size_t S> void OnDhcpServerSettingChange()
{
    TheNetServices().UpdateDhcpSetting(Desc(DHCP_SERVER_SETTINGS[S]).GetNumber());
}

template <std::size_t... S> void RegisterSettings(std::index_sequence<S...>)
{
    (RegisterVarCallbacks(DHCP_SERVER_SETTINGS[S], &OnDhcpServerSettingChange<S>,
                          Desc(DHCP_SERVER_SETTINGS[S]).OnValidate()),
     ...);
}

} // namespace

void RegisterDhcpServerCallbacks()
{
    RegisterSettings(std::make_index_sequence<std::size(DHCP_SERVER_SETTINGS)>());
}
