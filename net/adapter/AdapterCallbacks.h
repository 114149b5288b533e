#pragma once

// Attaches the change callbacks of the adapter settings (IPv4Address1/2, IPv4Subnetmask1/2,
// IPv4DefaultGateway1/2, IPv4DNS1/2, IPv4EnableDHCP1/2, MacAddress2) and of InterfaceDhcpServer,
// each with the validator its setting takes (the IPv4 or the MAC address validator). Each change
// stores the setting and applies its adapter through the network services; a new IPv4Address1/2
// then reconfigures the DHCP server when it serves that adapter. Once at start-up, before other
// threads run.
void RegisterAdapterCallbacks();
