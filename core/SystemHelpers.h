#pragma once

#include "platform/Thread.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Thread priorities as the device numbers them.
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 2;
constexpr int THREAD_PRIORITY_NORMAL = 3;

// Starts a worker thread. The caller owns the result: it stops the thread (run flag, stop event
// or closed socket) and destroys it, which waits for the thread. nullptr when the thread could not
// be created; nothing runs then.
std::unique_ptr<WorkerThread> StartWorkerThread(std::function<void()> body,
                                                int priority = THREAD_PRIORITY_NORMAL);

// The text of a socket error code (the device's WinSock numbering, e.g. 10060 "Operation timed
// out"); "Error <code>" for a code without text.
std::string WinsockErrorText(int code);
// The text for the calling thread's last error (errno, translated to that numbering).
std::string WinsockErrorText();
// The WinSock number of an errno value (the errno itself when there is none).
int WinsockErrorFromErrno(int err);

// The index of the first entry equal to s (exact), or -1. The table ends at a null pointer.
int IndexOfString(std::string_view s, const char* const* table);

// Empties out and appends the parts of s between separators: every part before a separator is
// trimmed of white space; the rest after the last one, if not empty, is taken untrimmed without
// one trailing line feed. Returns the number of parts.
int SplitString(const std::string& s, char separator, std::vector<std::string>& out);

// "a.b.c.d" of four address bytes in the order they are stored.
std::string FormatIPv4(const std::uint8_t bytes[4]);
// The same for an address kept as a u32 in network byte order (as inet_addr gives it).
std::string FormatIPv4(std::uint32_t networkOrder);

// Binary search over count elements of width bytes. The comparison gets the key, the element
// and the element's byte offset from base, and returns negative, zero or positive. nullptr when
// nothing matches (the comparison is not called for count 0).
using BinarySearchCompare = int (*)(const void* key, const void* element, std::size_t offset);
const void* BinarySearch(const void* key, const void* base, std::size_t count, std::size_t width,
                         BinarySearchCompare compare);

// Device-path directory helpers (paths such as "\SDCARD\gclogs", mapped into the device folder).
bool IsExistingDirectory(const std::string& devicePath);
bool DirectoryExists(const std::string& devicePath);
// Creates every missing level; true when at least one level was checked and none failed.
bool CreateDirectoryPath(const std::string& devicePath);
// Creates every level, ignoring failures; true when the path then is a directory.
bool CreateDirectories(const std::string& devicePath);
// Creates the folders of the part before the last backslash.
bool CreateDirectoriesForFile(const std::string& devicePath);
