/*
 * Collects small helpers for threads, socket error texts, strings, addresses, searching and
 * folders. An errno is first translated to its WinSock number and then looked up as text, each by
 * a linear search with a fallback for unknown codes. The folder functions take device paths, which
 * DevicePath::Map turns into real ones before the file system is touched; a path it rejects counts
 * as missing or failed. Two ways of creating folders exist: CreateDirectoryPath stops at the first
 * failing level, while CreateDirectories carries on and judges only the end result.
 */
#include "core/SystemHelpers.h"

#include "platform/files/DevicePath.h"
#include "platform/files/FileStore.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

struct ErrorText {
    int code;
    const char* text;
};

// The array size must equal the number of rows. A spare row would hold code 0 and a null text, and
// looking up code 0 would then build a string from a null pointer.
constexpr std::array<ErrorText, 51> WINSOCK_ERRORS = {{
    {10004, "Interrupted system call"},
    {10009, "Bad file descriptor"},
    {10013, "Permission denied"},
    {10014, "Bad address"},
    {10022, "Invalid argument"},
    {10024, "Too many open files"},
    {10035, "Another winsock call while a blocking function was in progress"},
    {10036, "Operation now in progress"},
    {10037, "Operation already in progress"},
    {10038, "Socket operation on non-socket"},
    {10039, "Destination address required"},
    {10040, "Message too long"},
    {10041, "Protocol wrong type for socket"},
    {10042, "Protocol not available"},
    {10043, "Protocol not supported"},
    {10044, "Socket type not supported"},
    {10045, "Operation not supported"},
    {10046, "Protocol family not supported"},
    {10047, "Address family not supported"},
    {10048, "Address already in use"},
    {10049, "Can't assign requested address"},
    {10050, "Network is down"},
    {10051, "Network is unreachable"},
    {10052, "Network dropped connection on reset"},
    {10053, "Software caused connection abort"},
    {10054, "Connection reset by peer"},
    {10055, "No buffer space available"},
    {10056, "Socket is already connected"},
    {10057, "Socket is not connected"},
    {10058, "Can't send after socket shutdown"},
    {10059, "Too many references: can't splice"},
    {10060, "Operation timed out"},
    {10061, "Connection refused"},
    {10062, "Too many levels of symbolic links"},
    {10063, "File name too long"},
    {10064, "Host is down"},
    {10065, "No route to host"},
    {10066, "Directory not empty"},
    {10067, "Too many processes"},
    {10068, "Too many users"},
    {10069, "Disc quota exceeded"},
    {10070, "Stale NFS file handle"},
    {10071, "Too many levels of remote in path"},
    {10091, "Network subsystem is unvailable"},
    {10092, "WinSock version is not supported"},
    {10093, "Successful WSAStartup() not yet performed"},
    {10101, "Graceful shutdown in progress"},
    {11001, "No such host is known"},
    {11002, "Host not found, or server failed"},
    {11003, "Unexpected server error encountered"},
    {11004, "Valid name without requested data"},
}};

struct ErrnoMap {
    int err;
    int code;
};

constexpr ErrnoMap ERRNO_TO_WINSOCK[] = {
    {EINTR, 10004},        {EBADF, 10009},        {EACCES, 10013},          {EFAULT, 10014},
    {EINVAL, 10022},       {EMFILE, 10024},       {EWOULDBLOCK, 10035},     {EINPROGRESS, 10036},
    {EALREADY, 10037},     {ENOTSOCK, 10038},     {EDESTADDRREQ, 10039},    {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},   {ENOPROTOOPT, 10042},  {EPROTONOSUPPORT, 10043}, {EOPNOTSUPP, 10045},
    {EAFNOSUPPORT, 10047}, {EADDRINUSE, 10048},   {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},
    {ENETUNREACH, 10051},  {ENETRESET, 10052},    {ECONNABORTED, 10053},    {ECONNRESET, 10054},
    {ENOBUFS, 10055},      {EISCONN, 10056},      {ENOTCONN, 10057},        {ESHUTDOWN, 10058},
    {ETIMEDOUT, 10060},    {ECONNREFUSED, 10061}, {ELOOP, 10062},           {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},    {EHOSTUNREACH, 10065}, {ENOTEMPTY, 10066},       {EDQUOT, 10069},
    {ESTALE, 10070},
};

std::string Trim(const std::string& s)
{
    std::size_t b = 0, e = s.size();
    // The cast matters for bytes above 127: isspace is undefined for negative values, which a
    // signed char would give.
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

bool IsDirectory(const std::string& devicePath)
{
    std::filesystem::path p;
    if (!DevicePath::Map(devicePath, p))
        return false;
    std::error_code ec;
    return IsFolder(p, ec);
}

// True when the folder is there now, made or found (a link to one counts).
bool MakeDirectory(const std::string& devicePath)
{
    std::filesystem::path p;
    if (!DevicePath::Map(devicePath, p))
        return false;
    std::error_code ec;
    (void)CreateFolders(p, ec);
    // Success is judged by ec alone; the return value of CreateFolders is dropped on purpose.
    return !ec;
}

} // namespace

std::unique_ptr<WorkerThread> StartWorkerThread(std::function<void()> body, int priority)
{
    auto thread = std::make_unique<WorkerThread>();
    // A lower number means more urgent: 2 and below run above normal, 3 and up run at normal
    // priority.
    auto prio = priority <= THREAD_PRIORITY_ABOVE_NORMAL ? WorkerThread::Priority::AboveNormal
                                                         : WorkerThread::Priority::Normal;
    if (!thread->Start(std::move(body), prio))
        return nullptr;
    return thread;
}

std::string WinsockErrorText(int code)
{
    for (const auto& e : WINSOCK_ERRORS)
        if (e.code == code)
            return e.text;
    return "Error " + std::to_string(code);
}

int WinsockErrorFromErrno(int err)
{
    for (const auto& m : ERRNO_TO_WINSOCK)
        if (m.err == err)
            return m.code;
    // An unmapped errno passes through unchanged, so its text becomes the "Error <code>" form, for
    // example "Error 2" for 2.
    return err;
}

std::string WinsockErrorText()
{
    // Call this right after the failing call, since a later library call may overwrite errno.
    return WinsockErrorText(WinsockErrorFromErrno(errno));
}

int IndexOfString(std::string_view s, const char* const* table)
{
    // A null table is treated as empty and gives -1.
    for (int i = 0; table && table[i]; ++i)
        if (s == table[i])
            return i;
    return -1;
}

int SplitString(const std::string& s, char separator, std::vector<std::string>& out)
{
    out.clear();
    std::size_t start = 0;
    // Empty parts are kept: ";;" split at ';' gives two empty strings. "a ; b" gives "a" and " b",
    // because only parts that end at a separator are trimmed.
    for (std::size_t p; (p = s.find(separator, start)) != std::string::npos; start = p + 1)
        out.push_back(Trim(s.substr(start, p - start)));
    // A string ending in a separator adds no last part. A rest of just a line feed does add one,
    // which is empty. The test also guarantees that back() has a character to read.
    if (start < s.size()) {
        std::string rest = s.substr(start);
        if (rest.back() == '\n')
            rest.pop_back();
        out.push_back(rest);
    }
    return static_cast<int>(out.size());
}

std::string FormatIPv4(const std::uint8_t bytes[4])
{
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
           std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
}

std::string FormatIPv4(std::uint32_t networkOrder)
{
    std::uint8_t bytes[4];
    // Copying the bytes in memory order keeps the first address byte first on any processor, so no
    // byte swap may be added here.
    std::memcpy(bytes, &networkOrder, 4);
    return FormatIPv4(bytes);
}

const void* BinarySearch(const void* key, const void* base, std::size_t count, std::size_t width,
                         BinarySearchCompare compare)
{
    // The match, if there is one, lies in the half-open range lo to hi. The elements must be
    // sorted in the order compare uses. With 5 elements of width 8, the first probe is index 2 at
    // offset 16; a negative result leaves 0 to 1, a positive one 3 to 4. Among equal elements,
    // whichever is probed first is returned.
    std::size_t lo = 0, hi = count;
    const auto* bytes = static_cast<const std::uint8_t*>(base);
    while (lo < hi) {
        std::size_t mid = lo + (hi - lo) / 2;
        int r = compare(key, bytes + mid * width, mid * width);
        if (r < 0)
            hi = mid;
        else if (r > 0)
            lo = mid + 1;
        else
            return bytes + mid * width;
    }
    return nullptr;
}

bool IsExistingDirectory(const std::string& devicePath)
{
    return IsDirectory(devicePath);
}

bool DirectoryExists(const std::string& devicePath)
{
    return IsDirectory(devicePath);
}

bool CreateDirectoryPath(const std::string& path)
{
    if (path.size() < 3)
        return false;
    bool result = false;
    // Handles the path up to end as one folder. MakeDirectory is tried only when the folder is
    // missing, and a false result ends the whole function.
    auto level = [&](std::size_t end) {
        std::string prefix = path.substr(0, end);
        if (!DirectoryExists(prefix) && !MakeDirectory(prefix))
            return false;
        result = true;
        return true;
    };
    for (std::size_t p = 1; p < path.size(); ++p) {
        // A backslash at index 1 or 2 does not end a level, so the "C:\" of "C:\a\b" is not
        // created by itself; the levels are "C:\a" and then the full path. For "\SDCARD\gclogs"
        // they are "\SDCARD" and the full path.
        if (path[p] != '\\' || p <= 2)
            continue;
        if (!level(p))
            return false;
    }
    if (!level(path.size()))
        return false;
    return result;
}

bool CreateDirectories(const std::string& devicePath)
{
    std::string path = devicePath;
    for (auto& c : path)
        if (c == '/')
            c = '\\';
    // Starts at 1 so that a leading backslash does not yield an empty first level. Parents come
    // before children, and failures are ignored because the final directory check decides the
    // result.
    for (std::size_t p = 1; p < path.size(); ++p)
        if (path[p] == '\\')
            (void)MakeDirectory(path.substr(0, p));
    (void)MakeDirectory(path);
    return IsExistingDirectory(path);
}

bool CreateDirectoriesForFile(const std::string& devicePath)
{
    std::size_t last = devicePath.rfind('\\');
    // A file directly under the root, such as "\a.txt", needs no folder and succeeds at once.
    // Without a backslash there is no folder part, and the result is false. "\SDCARD\gclogs\a.txt"
    // creates "\SDCARD\gclogs".
    if (last == 0)
        return true;
    if (last == std::string::npos)
        return false;
    return CreateDirectories(devicePath.substr(0, last));
}
