#pragma once

#include <cstdint>
#include <filesystem>

// Available physical memory in bytes (MemAvailable of the kernel), 0 when unknown.
std::uint64_t AvailablePhysicalMemory();

// The path of the running program's executable file; empty when unknown.
std::filesystem::path OwnExecutablePath();

// Writes one line to standard error in a single write, so lines of several threads never mix.
void WriteStderrLine(const char* text, std::size_t length);
