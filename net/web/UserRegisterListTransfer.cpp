#include "net/web/UserRegisterListTransfer.h"

#include "fieldio/modbus/ModbusUserRegisterList.h"
#include "net/web/WebHelpers.h"
#include "platform/files/DevicePath.h"

#include <civetweb.h>
#include <filesystem>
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
        // A file that is already gone is no error.
        std::error_code ec;
        std::filesystem::remove(DevicePath::MapOrEmpty(USER_REGISTER_LIST_FILE), ec);
        (void)SendStatusPage(conn, nullptr, 200);
        (void)LoadUserRegisterList();
    } else {
        (void)SendBadRequest(conn);
    }
}
