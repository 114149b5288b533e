#pragma once

#include <cstddef>
#include <cstdint>

// The lengths in characters that the DSfG validators take: a bus password, the login name.
inline constexpr std::size_t DSFG_PASSWORD_LENGTH = 16;
inline constexpr std::size_t DSFG_LOGIN_NAME_LENGTH = 12;

// The validate callbacks of the settings that the DSfG interface and the network services check,
// registered by the program and by the offline settings (gc-vars) alike: the bus addresses of
// both DSfG instances (an address another slot of the instance holds is refused, by the DSfG
// services of the links), the bus passwords (exactly 16 characters, never the other bus's), the
// login name (exactly 12 characters), a new signature key (only the value 1), the IPv4 addresses
// (RegisterIpAddressValidators), MacAddress2 and the remote-display port (refused without a
// message while RemoteControl is 0 or when it is the present port). Registered before the change
// callbacks, which pass them along. Once at start-up, before other threads run.
void RegisterSettingValidators();

// The port that the remote-display port taken last on this thread replaced: the change callback,
// which runs after the validation on the writer's thread, moves its firewall rule.
std::uint16_t ReplacedRemoteControlPort();
