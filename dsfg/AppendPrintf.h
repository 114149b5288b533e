#pragma once

#include <string>

// Appends the printf text of format to out (any length). Any thread.
void AppendPrintf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
