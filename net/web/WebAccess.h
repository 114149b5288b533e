#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The protected area of the web server: which requests need the credentials of "gcuser", and the
// password file the library checks them against.

// The device path of the password file.
inline constexpr const char* WEB_PASSWORD_FILE = "\\SDCARD\\pwprotected";

// The path with '\' taken as '/', runs of '/' taken as one and "." and ".." segments resolved
// (".." above the top stays at the top), always starting with '/'. The library serves a path it
// has cleaned the same way; the check cleans again, so no spelling of a path reaches a file the
// check did not see.
std::string CleanRequestPath(std::string_view path);

// True for a request that only an authenticated client may make: any path that begins with
// "/protected" in any letter case, and PUT or DELETE of "/usrmbl.csv". path is the decoded path
// without the query string; it is cleaned here.
bool NeedsCredentials(std::string_view method, std::string_view path);

// The one line of the password file for a password given as UTF-8: user, realm and the MD5 of
// "user:realm:password" over the password in Windows-1252, joined by colons, with a line end.
std::string PasswordFileLine(std::string_view password);

// True when the file holds exactly the one line of password: a file left from an earlier
// password (its rewrite failed) opens nothing, nor does a password with a character Windows-1252
// cannot hold (an older version kept it).
bool PasswordFileHolds(const std::filesystem::path& file, std::string_view password);

// The value of the parameter name (compared without regard to letter case) of a digest
// Authorization header, quotes and escapes removed; false when the header is not a digest answer,
// cannot be read, or names the parameter not once.
bool DigestParameter(std::string_view header, std::string_view name, std::string& value);

// True when the digest answer's "uri" names the request's target: path as the library decoded it
// (without the query) and the query string as sent (nullptr without '?'). The digest covers only
// the uri it names, so an answer for one target must not open another.
bool DigestUriNamesRequest(std::string_view header, std::string_view decodedPath,
                           const char* query);

// True when the digest answer in header is right for this request as it came: made by "gcuser"
// in the realm with password, for the method and for the target the answer names, which must be
// the request's (DigestUriNamesRequest). Checked here in full, so that no difference between this
// reading of the header and the library's can let an answer for another target through; the
// library still checks the nonce.
bool DigestAnswerFits(std::string_view header, std::string_view method, std::string_view password,
                      std::string_view decodedPath, const char* query);

// Writes the password file anew from ArchivePassword (readable by the program's user only, never
// half written): the one line of "gcuser", or no file while the password is empty or holds a
// character Windows-1252 cannot hold (an older version kept it; logged). Then saves the
// settings of class B. False when the file could not be written or removed; the protected area
// then stays closed, as an older file left behind no longer holds the password's line. Any
// thread; the writes are serialised.
bool WritePasswordFile();

// At start-up: closes the password file to everyone but the program's user, whether or not the
// web server starts and writes it again (an older version left it open). A failure is logged.
void ClosePasswordFile();
