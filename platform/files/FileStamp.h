#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// What tells that a file was replaced or changed without reading it: modification and
// status-change times, size and inode. Reading a file leaves all of them as they are (unlike the
// access time), and a file replaced by rename gets another inode even within one clock tick.
struct FileStamp {
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedSeconds = 0;
    std::int64_t changedNanoseconds = 0;
    std::uint64_t size = 0;
    std::uint64_t inode = 0;
    std::uint64_t device = 0;

    bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at path (links followed). False when it cannot be taken (missing file,
// no permission); error then names the operation, the file and the cause.
[[nodiscard]] bool GetFileStamp(const std::filesystem::path& path, FileStamp& stamp,
                                std::string* error = nullptr);
