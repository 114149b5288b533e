#pragma once

struct mg_connection;
struct mg_request_info;

// The device path of the Modbus user register list.
inline constexpr const char* USER_REGISTER_LIST_FILE = "\\SDCARD\\config\\usrmbl.csv";

// "/usrmbl.csv": GET downloads the user register list; PUT replaces it and DELETE removes it, each
// followed by a reload of the list; any other method is answered 400. The credentials that PUT and
// DELETE need are checked before the request gets here (CWebServer::CheckAccess). A worker thread
// of the web server.
void HandleUsrMblCsv(mg_connection* conn, const mg_request_info* info);
