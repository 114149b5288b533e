#include "results/Logs.h"

#include "core/log/DiagnosticLog.h"
#include "platform/files/DevicePath.h"
#include "platform/files/FileStore.h"
#include "results/CEventLog.h"
#include "results/CParamLog.h"

#include <filesystem>
#include <system_error>

void OpenLogs()
{
    std::filesystem::path folder;
    std::error_code ec;
    // Through the file layer, which also serves the files from memory (fuzz targets).
    if (DevicePath::Map(LOG_FOLDER, folder) && !CreateFolders(folder, ec) && ec)
        LogPrintf(LogsLogChannel(), "cannot create the log folder %s: %s", folder.string().c_str(),
                  ec.message().c_str());
    // Each Open logs why its file is not usable.
    (void)TheEventLog().Open();
    (void)TheParamLog().Open();
}

void CloseLogs()
{
    TheParamLog().Close();
    TheEventLog().Close();
}
