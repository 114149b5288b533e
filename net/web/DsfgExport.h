#pragma once

#include "net/web/ExportFrame.h"

#include <cstdint>
#include <string>

class C_DSfGApi;
struct DsfgRecordChannel;
struct mg_connection;
struct mg_request_info;

// "/protected/getdsfgarchive": the records of DSfG archive group "ag" ("AG1".."AG25") of stream
// "stream" ("S1".."S4") between two times, as HTML or CSV ("dsfgarchive.csv"). The header names
// only the channels that have a variable; every row carries all 22 channels. No row limit.
// The records are read through the API's read operations (each serialised with the stack's
// writes; no lock is held between them) into memory, and formatted and sent afterwards. There is
// no raw form: "typ=bin" answers as "show csv". A null api answers as a group without records.
ExportAnswer BuildDsfgArchiveExport(const char* query, C_DSfGApi* api);
// The export with the application's running stack.
void HandleGetDsfgArchive(mg_connection* conn, const mg_request_info* info);

// The text of a channel's value by its type letter: 'X' eight hexadecimal digits, 'U' unsigned,
// 'L' signed, 'F' the float of its bits by "%g" with the decimal character; else empty. The value
// is always the 32-bit field, whatever the width of long.
std::string DsfgValueText(const DsfgRecordChannel& channel, char decimal);
