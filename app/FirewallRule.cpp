/*
 * Keeps one registry key per port for an inbound TCP rule. Adding and deleting build the key's
 * path with the same function, so a rule can be found again from its port alone.
 */
#include "app/FirewallRule.h"

#include "platform/files/Registry.h"

std::string FirewallRuleKey(int port)
{
    return "Comm\\Firewall\\Rules\\AllowInboundPort" + std::to_string(port);
}

bool AddFirewallRule(int port)
{
    auto& reg = Registry::Instance();
    std::string key = FirewallRuleKey(port);
    // The chain ends at the first write that fails, and the flush below is then not reached.
    bool ok = reg.CreateKey(key) && reg.SetDword(key, "Mask", 36) &&
              reg.SetDword(key, "Flags", 10) &&
              reg.SetDword(key, "Port", static_cast<std::uint32_t>(port)) &&
              reg.SetDword(key, "Protocol", 6) && reg.SetBinary(key, "PrivateHost", {2}) &&
              reg.SetString(key, "Description",
                            "Allow inbound TCP traffic on port " + std::to_string(port));
    if (!ok)
        return false;
    return reg.Flush();
}

bool DeleteFirewallRule(int port)
{
    auto& reg = Registry::Instance();
    std::string key = FirewallRuleKey(port);
    if (!reg.DeleteKey(key)) {
        // False only for what is not there, which is as good as deleted.
        for (const char* name : {"Mask", "Flags", "Port", "Protocol", "PrivateHost", "Description"})
            (void)reg.DeleteValue(key, name);
        (void)reg.DeleteKey(key);
    }
    // The results of the deletions are dropped; the caller learns only whether the registry was
    // written.
    return reg.Flush();
}
