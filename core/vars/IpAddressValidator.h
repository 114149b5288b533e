#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Whether text is a dotted IPv4 address as the settings take it: optional white space, four
// decimal numbers 0..255 separated by dots (each may have white space and a sign before it, as a
// "%d" conversion reads), then nothing but white space.
bool IsValidIPv4Text(std::string_view text);
// The four address bytes of such a text, in the order written; empty for any other text. A
// number with leading zeros is decimal ("010" is 10), never octal.
std::optional<std::array<std::uint8_t, 4>> ParseIPv4Text(std::string_view text);
// The form an accepted address is stored and dialled in: the four numbers in decimal without
// blanks, signs or leading zeros ("127.0.0.010 " gives "127.0.0.10"). Any other text unchanged.
std::string CanonicalIPv4Text(std::string_view text);

// The validate callback of the address settings: refuses a text that is no IPv4 address with
// language text 939 ("invalid IP Address"). The candidate is a std::string.
bool ValidateIPv4Setting(const void* candidate, std::string* errorText);

// Attaches ValidateIPv4Setting to CpIPAddress, IPv4Address1/2, IPv4Subnetmask1/2,
// IPv4DefaultGateway1/2, IPv4DNS1/2, NtpTimeServer, DhcpServerAddressStart and DhcpServerDNS,
// with no change callback: a change callback registered later for one of them must pass the
// validator along. Each of them stores an accepted text in the form of CanonicalIPv4Text, so that
// what is stored is what every user of the setting reads as the address. Once at start-up,
// before other threads run.
void RegisterIpAddressValidators();
