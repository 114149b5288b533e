#pragma once

#include <string>
#include <string_view>

// Whether text is a MAC address as the settings take it: six pairs of hex digits joined by "-"
// ("00-0A-95-9D-68-16"; either letter case), then nothing but white space.
bool IsValidMacText(std::string_view text);
// The form an accepted text is stored in, the one the adapter's own address is read in: the six
// pairs with their letters in upper case and without the white space after them
// ("00-0a-95-9d-68-16 " gives "00-0A-95-9D-68-16"). Any other text unchanged.
std::string CanonicalMacText(std::string_view text);

// The validate callback of MacAddress2: refuses a text that is no MAC address with language text
// 941 ("invalid Mac Address"). The candidate is a std::string.
bool ValidateMacAddressSetting(const void* candidate, std::string* errorText);

// Attaches ValidateMacAddressSetting to MacAddress2, with no change callback, and stores what it
// accepts in the form of CanonicalMacText: the adapter takes only that form, so a text accepted
// with blanks after it would otherwise never be applied. Once at start-up, before other threads
// run.
void RegisterMacAddressValidator();
