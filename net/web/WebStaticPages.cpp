/*
 * Writes the built-in pages to their device paths where no file exists yet. A failed write is
 * logged and remembered in the result, while the loop goes on with the remaining pages.
 */
#include "net/web/WebStaticPages.h"

#include "core/SystemHelpers.h"
#include "core/log/DiagnosticLog.h"
#include "platform/files/DevicePath.h"
#include "platform/files/File.h"

#include <cstdint>
#include <filesystem>
#include <string>

bool InstallWebStaticPages()
{
    bool ok = true;
    for (const WebStaticPage& page : WebStaticPages()) {
        const std::string devicePath(page.devicePath);
        const std::filesystem::path path = DevicePath::MapOrEmpty(devicePath);
        std::error_code ec;
        // An unmapped path is skipped without counting as a failure. If the existence test itself
        // fails it yields false, and the write is tried.
        if (path.empty() || std::filesystem::exists(path, ec))
            continue;
        (void)CreateDirectoriesForFile(devicePath);
        std::string error;
        std::span bytes(reinterpret_cast<const std::uint8_t*>(page.text.data()), page.text.size());
        if (!WriteFileAtomic(path, bytes, &error)) {
            LogPrintf(LogChannel("Webserver"), "install page: %s", error.c_str());
            ok = false;
        }
    }
    return ok;
}
