#pragma once

#include "net/web/ExportFrame.h"

struct mg_connection;
struct mg_request_info;

// "/protected/getgcarchive": the records of one analysis or average archive between two times.
// Keys "archivetyp" (jede, std, tag, monat), "stream" (alle, s1..s4, ref, cal, skip; the averages
// only for s1..s4), "dec" (refused only when empty), "von", "bis" and the output options; at
// most NumRowsWebArchive records, the raw archive file with "typ=bin".
ExportAnswer BuildGcArchiveExport(const char* query);
void HandleGetGcArchive(mg_connection* conn, const mg_request_info* info);

// "/protected/getcalarchive": the calibration records between two times, 172 columns, at most
// NumRowsWebArchive records; the raw calibration archive with "typ=bin".
ExportAnswer BuildCalArchiveExport(const char* query);
void HandleGetCalArchive(mg_connection* conn, const mg_request_info* info);
