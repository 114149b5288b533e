/*
 * Fills a FileStamp from a single stat call, so its fields all come from one look at the file;
 * when that call fails, the caller's stamp keeps its old values.
 */
#include "platform/files/FileStamp.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

bool GetFileStamp(const std::filesystem::path& path, FileStamp& stamp, std::string* error)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (error != nullptr)
            *error = "stat \"" + path.string() + "\": " + std::strerror(errno);
        return false;
    }
    // Seconds and nanoseconds stay apart, so two changes within one second can still differ.
    stamp.modifiedSeconds = st.st_mtim.tv_sec;
    stamp.modifiedNanoseconds = st.st_mtim.tv_nsec;
    stamp.changedSeconds = st.st_ctim.tv_sec;
    stamp.changedNanoseconds = st.st_ctim.tv_nsec;
    stamp.size = static_cast<std::uint64_t>(st.st_size);
    stamp.inode = static_cast<std::uint64_t>(st.st_ino);
    stamp.device = static_cast<std::uint64_t>(st.st_dev);
    return true;
}
