#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct VarDescriptor;

// A setting as an operator types it, written through the access layer. Any thread, as the
// setters; never while holding CDataLock.

// The index of the choice of an 'M' record whose text, in any column of the language table,
// equals `text` (surrounding blanks ignored, ASCII letters in either case). None for another
// type, for no match, and when the text names two different choices.
std::optional<std::uint16_t> FindChoiceByText(const VarDescriptor& var, std::string_view text);

// A choice ('M') by its text (FindChoiceByText) or, when no text matches, by its index in
// decimal digits, through VarDescriptor::SetU16Checked; every other type through
// VarDescriptor::SetFromText. A choice text that matches nothing and is no number gives language
// text 942; an index beyond the list 960. Result and errorText otherwise as the setter's.
bool SetFromInput(const VarDescriptor& var, std::string_view text, std::string* errorText);

// Whether SetFromInput with this text would store the value the record holds: a choice compared
// by its index, every other type as VarDescriptor::HoldsText compares it. False for text that
// SetFromInput refuses before the setter's checks. Neither the write permission nor the
// validation is asked.
bool InputHoldsValue(const VarDescriptor& var, std::string_view text);
