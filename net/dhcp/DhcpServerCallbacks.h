#pragma once

// Attaches the change callbacks of the DHCP server's own settings (DhcpServerLeaseTime,
// DhcpServerAddressCount, DhcpServerAddressStart, DhcpServerDNS, DhcpServerDomain): each hands its
// new value to the server through the network services of the links, without a restart. The
// address settings keep their address validator. Once at start-up, after the address validators
// and before other threads run.
void RegisterDhcpServerCallbacks();
