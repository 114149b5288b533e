/*
 * Decides which web requests need credentials, checks a digest answer against the password and
 * keeps the password file in step with the setting. NeedsCredentials judges the cleaned path.
 * DigestAnswerFits takes the header apart with DigestParameter, has DigestUriNamesRequest compare
 * the target and then recomputes the response from the password. PasswordFileLine alone defines
 * the file's content: WritePasswordFile writes it and PasswordFileHolds compares with it. Writing
 * the file and closing it to others share one mutex.
 */
#include "net/web/WebAccess.h"

#include "core/SystemHelpers.h"
#include "core/log/DiagnosticLog.h"
#include "core/text/TextCodec.h"
#include "core/vars/VarFiles.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "net/web/CWebServer.h"
#include "platform/files/DevicePath.h"
#include "platform/files/File.h"

#include <civetweb.h>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <span>
#include <vector>

namespace {

constexpr std::string_view PROTECTED_PREFIX = "/protected";
constexpr std::string_view USER_REGISTER_LIST_URI = "/usrmbl.csv";

// Only text is folded, so prefix must be in lower case; one with a capital letter could never
// match. EqualFolded passes this rule on to its second argument.
bool StartsWithFolded(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

// A local static is built on first use, and the language lets only one thread build it.
std::mutex& PasswordFileMutex()
{
    static std::mutex lock; // one writer of the password file at a time
    return lock;
}

} // namespace

std::string CleanRequestPath(std::string_view path)
{
    // The segments kept so far, as views into path. "/a//b/../c\d" leaves a, c and d, as ".."
    // takes b away again, and gives "/a/c/d".
    std::vector<std::string_view> segments;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t end = path.find_first_of("/\\", pos);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view segment = path.substr(pos, end - pos);
        if (segment == "..") {
            if (!segments.empty())
                segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        pos = end + 1;
    }
    std::string clean;
    for (std::string_view segment : segments) {
        clean += '/';
        clean += segment;
    }
    // A trailing slash stays: "/protected/" names the folder as the library sees it.
    if (clean.empty() || (!path.empty() && (path.back() == '/' || path.back() == '\\')))
        clean += '/';
    return clean;
}

bool NeedsCredentials(std::string_view method, std::string_view path)
{
    // Cleaned before any comparison, so "/x/../Protected/f" is judged as "/Protected/f". The
    // prefix need not end at a slash: "/protected2" matches as well.
    const std::string clean = CleanRequestPath(path);
    if (StartsWithFolded(clean, PROTECTED_PREFIX))
        return true;
    return (method == "PUT" || method == "DELETE") && clean == USER_REGISTER_LIST_URI;
}

namespace {

std::string Md5Hex(std::initializer_list<std::string_view> parts)
{
    std::string joined;
    for (std::string_view part : parts)
        joined += part;
    // Room for 32 hex digits and the terminating NUL. mg_md5 takes a list of C strings that a null
    // pointer ends.
    char digest[33] = {};
    mg_md5(digest, joined.c_str(), nullptr);
    return digest;
}

// The digest of user, realm and the password in Windows-1252, as the password file holds it.
std::string PasswordDigest(std::string_view password)
{
    // The digest covers bytes, so the encoding matters: an umlaut is one byte in Windows-1252 but
    // two in UTF-8, and the digests would differ.
    return Md5Hex({CWebServer::USER, ":", CWebServer::REALM, ":", Utf8ToAnsi(password)});
}

bool IsHeaderSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool EqualFolded(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && StartsWithFolded(a, b);
}

} // namespace

std::string PasswordFileLine(std::string_view password)
{
    return std::string(CWebServer::USER) + ":" + CWebServer::REALM + ":" +
           PasswordDigest(password) + "\n";
}

bool PasswordFileHolds(const std::filesystem::path& file, std::string_view password)
{
    std::vector<std::uint8_t> bytes;
    // A password an older version kept with a character Windows-1252 lacks would be digested
    // with '?' in its place, so that "?" would open it: such a password opens nothing.
    if (password.empty() || !AnsiCanHold(password) || !ReadWholeFile(file, bytes, nullptr, 4096))
        return false;
    // The whole content is compared, so a second line or a missing line end fails too.
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()) ==
           PasswordFileLine(password);
}

bool DigestParameter(std::string_view header, std::string_view name, std::string& value)
{
    constexpr std::size_t SCHEME = 7; // "Digest "
    // The character at index 6 must be the space behind the scheme's name; the size test comes
    // first and keeps that index inside the header.
    if (header.size() <= SCHEME || !StartsWithFolded(header, "digest") ||
        !IsHeaderSpace(header[SCHEME - 1]))
        return false;
    std::size_t at = SCHEME;
    int found = 0;
    auto skipSpace = [&](bool commas) {
        while (at < header.size() && (IsHeaderSpace(header[at]) || (commas && header[at] == ',')))
            ++at;
    };
    // Reads on to the end even after a match, so that a second parameter of the same name or a
    // malformed remainder is noticed. This also means that value may have been overwritten when
    // the result is false.
    while (true) {
        skipSpace(true);
        if (at >= header.size())
            break;
        const std::size_t nameStart = at;
        while (at < header.size() && header[at] != '=' && header[at] != ',' &&
               !IsHeaderSpace(header[at]))
            ++at;
        const std::string_view key = header.substr(nameStart, at - nameStart);
        skipSpace(false);
        // A name without an equals sign makes the whole header unreadable, whichever parameter was
        // asked for.
        if (at >= header.size() || header[at] != '=')
            return false;
        ++at;
        skipSpace(false);
        std::string text;
        if (at < header.size() && header[at] == '"') {
            ++at;
            while (at < header.size() && header[at] != '"') {
                // A backslash makes the next character plain text, so an escaped quote does not
                // end the value.
                if (header[at] == '\\' && at + 1 < header.size())
                    ++at;
                text += header[at++];
            }
            if (at >= header.size())
                return false; // no closing quote
            ++at;
        } else {
            while (at < header.size() && header[at] != ',' && !IsHeaderSpace(header[at]))
                text += header[at++];
        }
        if (EqualFolded(key, name)) {
            ++found;
            value = text;
        }
    }
    return found == 1;
}

bool DigestUriNamesRequest(std::string_view header, std::string_view decodedPath, const char* query)
{
    std::string uri;
    if (!DigestParameter(header, "uri", uri))
        return false;
    const std::size_t mark = uri.find('?');
    const std::string path = uri.substr(0, mark);
    // Either both have a question mark or neither has: a uri of "/a?" does not fit a request for
    // "/a", whose query is nullptr.
    if ((mark == std::string::npos) != (query == nullptr))
        return false;
    if (query && uri.compare(mark + 1, std::string::npos, query) != 0)
        return false;
    // The library decodes the path before it is seen here; the answer's path is decoded alike.
    std::string decoded(path.size() + 1, '\0');
    // Decoding never lengthens the text, and the extra byte of the buffer takes the terminating
    // NUL. "/a%20b" becomes "/a b"; the 0 at the end keeps a plus sign as it is instead of making
    // it a space.
    const int length = mg_url_decode(path.c_str(), static_cast<int>(path.size()), decoded.data(),
                                     static_cast<int>(decoded.size()), 0);
    return length >= 0 &&
           std::string_view(decoded.data(), static_cast<std::size_t>(length)) == decodedPath;
}

bool DigestAnswerFits(std::string_view header, std::string_view method, std::string_view password,
                      std::string_view decodedPath, const char* query)
{
    std::string user, realm, nonce, uri, response, qop, nc, cnonce;
    if (password.empty() || !DigestParameter(header, "username", user) ||
        !DigestParameter(header, "realm", realm) || !DigestParameter(header, "nonce", nonce) ||
        !DigestParameter(header, "uri", uri) || !DigestParameter(header, "response", response) ||
        user != CWebServer::USER || realm != CWebServer::REALM ||
        !DigestUriNamesRequest(header, decodedPath, query))
        return false;
    const std::string ha1 = PasswordDigest(password);
    // The uri goes in as the client wrote it, still encoded, because the client's digest was made
    // over that spelling.
    const std::string ha2 = Md5Hex({method, ":", uri});
    std::string expected;
    // With qop the digest also covers nc, cnonce and qop itself, so nc and cnonce become required;
    // without it the shorter formula applies.
    if (DigestParameter(header, "qop", qop)) {
        if (!DigestParameter(header, "nc", nc) || !DigestParameter(header, "cnonce", cnonce))
            return false;
        expected = Md5Hex({ha1, ":", nonce, ":", nc, ":", cnonce, ":", qop, ":", ha2});
    } else {
        expected = Md5Hex({ha1, ":", nonce, ":", ha2});
    }
    // The order of the arguments matters: only the first is folded, and expected is already in
    // lower case as mg_md5 writes it.
    return EqualFolded(response, expected);
}

bool WritePasswordFile()
{
    bool ok = true;
    {
        // The block around this guard ends before SaveBVars, so the mutex is not held while the
        // settings are saved.
        std::scoped_lock guard(PasswordFileMutex());
        // Never a twin under another spelling: the file itself is replaced or removed.
        std::filesystem::path path;
        const bool mapped = DevicePath::MapKnown(WEB_PASSWORD_FILE, path);
        // Read under the mutex, so that of two overlapping calls the one that writes last has also
        // read last.
        const std::string password = GetText(Var::ArchivePassword);
        std::string error;
        if (!AnsiCanHold(password))
            LogPrintf(LogChannel("Webserver"),
                      "password file: the password holds a character outside Windows-1252; no "
                      "file until it is set again");
        // Without a mapped path there is nothing to write or remove; the call fails and leaves the
        // files as they are.
        if (!mapped) {
            error =
                std::string("\"") + WEB_PASSWORD_FILE + "\": a folder on its way cannot be read";
            ok = false;
        } else if (password.empty() || !AnsiCanHold(password)) {
            // For good: a file that a power cut brought back would hold the old password.
            ok = RemoveFileDurably(path, &error);
        } else {
            (void)CreateDirectoriesForFile(WEB_PASSWORD_FILE);
            // The span below only refers to this string, so it must live until the write has
            // returned.
            const std::string line = PasswordFileLine(password);
            std::span bytes(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
            ok = WriteFileAtomic(path, bytes, &error, FileAccess::OwnerOnly);
        }
        if (!ok)
            LogPrintf(LogChannel("Webserver"), "password file: %s", error.c_str());
    }
    (void)SaveBVars();
    // Tells about the password file only; the result of SaveBVars does not enter it.
    return ok;
}

void ClosePasswordFile()
{
    // The writers' mutex keeps WritePasswordFile from replacing the file while its access rights
    // are being changed.
    std::scoped_lock guard(PasswordFileMutex());
    std::string error;
    if (!CloseToOwner(DevicePath::MapOrEmpty(WEB_PASSWORD_FILE), &error))
        LogPrintf(LogChannel("Webserver"), "password file: %s", error.c_str());
}
