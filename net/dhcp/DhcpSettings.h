#pragma once

#include "core/vars/VarId.h"

#include <cstdint>
#include <string_view>

class CDhcpServer;

// The settings of the server itself, each replaced alone when it changes.
extern const VarId DHCP_SERVER_SETTINGS[5];

// An address setting as the server keeps it: the dotted text's address in network byte order;
// DHCP_ADDRESS_NONE for an empty or invalid text.
std::uint32_t DhcpAddressSetting(std::string_view text);

// Hands the server every setting: by InterfaceDhcpServer 0 its own address becomes
// DHCP_ADDRESS_NONE (off; mask and gateway are kept), 1 or 2 address, mask and gateway of LAN-1
// or LAN-2; lease time, domain (Windows-1252, at most 20 characters), DNS server, pool size and
// pool start from the DhcpServer settings. Any thread.
void ApplyDhcpSettings(CDhcpServer& server);

// After one setting changed (the variable named by its number): the one server setting it stands
// for is replaced (the adapter's mask and gateway only while InterfaceDhcpServer selects that
// adapter); any other variable changes nothing. The server takes it with its next request,
// without a restart. Any thread.
void ApplyDhcpSetting(CDhcpServer& server, int variableNumber);
