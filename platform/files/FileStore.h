#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

// Where File and the path operations below find their files: on disk, or in memory for a fuzz
// target whose inputs would otherwise spend most of their time in system calls. The memory store
// is switched on once, before any file is opened, and stays on for the whole process. In memory,
// paths are compared as written (no links, no "." or ".." resolved), a folder holds a file only
// once it was made and is never removed or moved, there are no owners or access bits, and a sync
// does nothing. Only File and
// these operations know the memory store; everything else (WriteFileAtomic, folder walks) still
// works on disk. The store is for one thread: it guards its own tables, not a file's content.
void UseMemoryFiles();
bool MemoryFilesInUse();

// The path operations of the record files, each with the meaning of the std::filesystem
// operation of that kind: the status of path without following a link, whether something is
// there, a file's length, removing a file (false when there was none), renaming a file over
// another one, and making a folder and every folder above it.
std::filesystem::file_status PathStatus(const std::filesystem::path& path, std::error_code& ec);
bool PathExists(const std::filesystem::path& path, std::error_code& ec);
std::uintmax_t PathSize(const std::filesystem::path& path, std::error_code& ec);
bool RemovePath(const std::filesystem::path& path, std::error_code& ec);
void RenamePath(const std::filesystem::path& from, const std::filesystem::path& to,
                std::error_code& ec);
bool CreateFolders(const std::filesystem::path& path, std::error_code& ec);
// Makes the entries of folder durable: the files made, renamed into it or removed from it since
// survive a power cut only once this returned true. A file system that cannot sync a folder
// (EINVAL) counts as done.
bool SyncFolder(const std::filesystem::path& folder, std::error_code& ec);

// For File alone: the content of one file in memory. An open File holds it as a descriptor holds
// its file, so a rename or removal does not change what the open File reads.
struct MemoryFileNode {
    std::vector<std::uint8_t> bytes;
};
// The node of path, made empty when create and there is no file yet (its folder must exist);
// nullptr with err set to an errno value when it cannot be opened.
std::shared_ptr<MemoryFileNode> OpenMemoryFile(const std::string& path, bool create, int& err);
