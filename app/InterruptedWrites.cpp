#include "app/InterruptedWrites.h"

#include "analysis/link/ChromatogramFetch.h"
#include "analysis/link/DefaultRegisterMap.h"
#include "analysis/runs/ResultFolders.h"
#include "core/log/DiagnosticLog.h"
#include "dsfg/means/C_Mittelwert.h"
#include "net/web/UserRegisterListTransfer.h"
#include "net/web/WebAccess.h"
#include "net/web/WebStaticPages.h"
#include "platform/files/DevicePath.h"
#include "platform/files/File.h"
#include "platform/files/FileStore.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

// The folder of a device file path, with its closing backslash.
std::string FolderOf(std::string_view devicePath)
{
    return std::string(devicePath.substr(0, devicePath.rfind('\\') + 1));
}

void RemoveFrom(const std::filesystem::path& folder)
{
    static const int channel = LogChannel("Gc");
    for (const AtomicWriteLeftover& leftover : RemoveAllAtomicWriteLeftovers(folder)) {
        if (leftover.error.empty())
            LogPrintf(channel, "removed \"%s\", left by an interrupted write",
                      leftover.path.string().c_str());
        else
            LogPrintf(channel, "%s", leftover.error.c_str());
    }
}

// The device folders of the whole-file writes, each ending in a backslash; one folder may come
// twice, spelled in another letter case.
std::vector<std::string> WholeFileFolders()
{
    std::vector<std::string> folders = {
        FolderOf(CHROMATOGRAM_FILE),
        ERROR_LOG_FOLDER,
        FLUSH_FOLDER,
        REGISTER_MAP_FOLDER,
        FolderOf(USER_REGISTER_LIST_FILE),
        FolderOf(WEB_PASSWORD_FILE),
        FolderOf(MEANS_FILE),
    };
    for (const WebStaticPage& page : WebStaticPages())
        folders.push_back(FolderOf(page.devicePath));
    return folders;
}

} // namespace

void RemoveInterruptedWrites()
{
    for (const std::string& folder : WholeFileFolders())
        RemoveFrom(DevicePath::MapOrEmpty(folder));
    // The day folders; a link among them is not followed.
    const std::filesystem::path root = DevicePath::MapOrEmpty(RESULT_ROOT);
    std::error_code ec;
    for (const std::string& day : SubfolderNames(root, ec))
        RemoveFrom(root / day);
}
