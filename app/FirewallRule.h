#pragma once

#include <string>

// The inbound rule for the remote-display port in the registry under
// "Comm\Firewall\Rules\AllowInboundPort<port>". Linux does not act on it; it records what the
// device's firewall would be told.

// Writes the rule's values in order; true when all were written (the caller then sets
// RemoteControl to 1). False, with Registry::LastError(), when the registry file was not written.
[[nodiscard]] bool AddFirewallRule(int port);
// Deletes the rule (its values first when the key cannot be deleted); the caller then sets
// RemoteControl to 0. A missing rule is no fault; false, with Registry::LastError(), when the
// registry file was not written.
[[nodiscard]] bool DeleteFirewallRule(int port);
std::string FirewallRuleKey(int port);
