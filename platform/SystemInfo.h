#pragma once

#include <cstdint>
#include <filesystem>

// Available physical memory in bytes (MemAvailable of the kernel), 0 when unknown.
std::uint64_t AvailablePhysicalMemory();

// The path of the running program's executable file; empty when unknown.
std::filesystem::path OwnExecutablePath();

// Raises the soft limit of open descriptors (RLIMIT_NOFILE) to wanted where it is lower, within
// the hard limit; never lowers it. The soft limit afterwards.
std::uint64_t RaiseDescriptorLimit(std::uint64_t wanted);

// Writes one line to standard error in a single write, so lines of several threads never mix.
void WriteStderrLine(const char* text, std::size_t length);

// The registry key of the platform's versions, read by the analysis controller at start.
inline constexpr const char* PLATFORM_REGISTRY_KEY = "Platform";

// Fills the registry's platform key from the running kernel: "KernelVersion" its release,
// "KernelVersionDate" the date of its build as the version text gives it in parentheses (the
// whole version text without one), "BootVerMajor" and "BootVerMinor" 0 (the boot loader has no
// version here). The registry is not flushed. At start-up, after the registry is open.
void FillPlatformRegistryKey();
// The version date of a kernel version text: the text inside its last parentheses, else the
// whole text.
std::string KernelVersionDateOf(const std::string& version);
