#pragma once

#include <string>
#include <string_view>

// Whether text is a MAC address as the settings take it: six pairs of hex digits joined by "-"
// ("00-0A-95-9D-68-16"; either letter case), then nothing but white space.
bool IsValidMacText(std::string_view text);

// The validate callback of MacAddress2: refuses a text that is no MAC address with language text
// 941 ("invalid Mac Address"). The candidate is a std::string.
bool ValidateMacAddressSetting(const void* candidate, std::string* errorText);
