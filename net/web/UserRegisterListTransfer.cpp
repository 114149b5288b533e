#include "net/web/UserRegisterListTransfer.h"

#include "core/log/DiagnosticLog.h"
#include "fieldio/modbus/ModbusUserRegisterList.h"
#include "net/web/WebHelpers.h"
#include "platform/files/DevicePath.h"
#include "platform/files/File.h"

#include <civetweb.h>
#include <string>
#include <string_view>

void HandleUsrMblCsv(mg_connection* conn, const mg_request_info* info)
{
    const std::string_view method = info && info->request_method ? info->request_method : "";
    if (method == "GET") {
        (void)SendFileDownload(conn, USER_REGISTER_LIST_FILE);
    } else if (method == "PUT") {
        (void)ReceiveFileUpload(conn, info, USER_REGISTER_LIST_FILE);
        (void)LoadUserRegisterList();
    } else if (method == "DELETE") {
        // A file that is already gone is no error; one that stays, or that a power cut could
        // bring back, is not taken for removed.
        std::string error;
        const bool removed =
            RemoveFileDurably(DevicePath::MapOrEmpty(USER_REGISTER_LIST_FILE), &error);
        if (!removed)
            LogPrintf(LogChannel("Webserver"), "delete usrmbl.csv: %s", error.c_str());
        (void)SendStatusPage(conn, nullptr, removed ? 200 : 500);
        (void)LoadUserRegisterList();
    } else {
        (void)SendBadRequest(conn);
    }
}
