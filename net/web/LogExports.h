#pragma once

#include "net/web/ExportFrame.h"

struct mg_connection;
struct mg_request_info;

// "/protected/getevtlog" and "/protected/getparlog": the entries of the event log (time, text)
// and of the parameter log (time, variable name, old and new value) between two times; the raw
// log file with "typ=bin" (no time range needed). The entries, or the file, are copied under the
// log's lock and sent after it is released.
ExportAnswer BuildEvtLogExport(const char* query);
ExportAnswer BuildParLogExport(const char* query);
void HandleGetEvtLog(mg_connection* conn, const mg_request_info* info);
void HandleGetParLog(mg_connection* conn, const mg_request_info* info);
