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
#include <mutex>
#include <span>
#include <vector>

namespace {

constexpr std::string_view PROTECTED_PREFIX = "/protected";
constexpr std::string_view USER_REGISTER_LIST_URI = "/usrmbl.csv";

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

std::mutex& PasswordFileMutex()
{
    static std::mutex lock; // one writer of the password file at a time
    return lock;
}

} // namespace

std::string CleanRequestPath(std::string_view path)
{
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
    const std::string clean = CleanRequestPath(path);
    if (StartsWithFolded(clean, PROTECTED_PREFIX))
        return true;
    return (method == "PUT" || method == "DELETE") && clean == USER_REGISTER_LIST_URI;
}

std::string PasswordFileLine(std::string_view password)
{
    const std::string prefix = std::string(CWebServer::USER) + ":" + CWebServer::REALM + ":";
    const std::string ansi = Utf8ToAnsi(password);
    char digest[33] = {};
    mg_md5(digest, prefix.c_str(), ansi.c_str(), nullptr);
    return prefix + digest + "\n";
}

bool PasswordFileHolds(const std::filesystem::path& file, std::string_view password)
{
    std::vector<std::uint8_t> bytes;
    if (password.empty() || !ReadWholeFile(file, bytes, nullptr, 4096))
        return false;
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()) ==
           PasswordFileLine(password);
}

bool DigestParameter(std::string_view header, std::string_view name, std::string& value)
{
    constexpr std::string_view SCHEME = "Digest ";
    if (!StartsWithFolded(header, "digest ") || header.size() == SCHEME.size())
        return false;
    std::size_t at = SCHEME.size();
    int found = 0;
    auto skip = [&](std::string_view set) {
        while (at < header.size() && set.find(header[at]) != std::string_view::npos)
            ++at;
    };
    while (true) {
        skip(" \t,");
        if (at >= header.size())
            break;
        const std::size_t nameStart = at;
        while (at < header.size() && header[at] != '=' && header[at] != ' ' && header[at] != ',')
            ++at;
        const std::string_view key = header.substr(nameStart, at - nameStart);
        skip(" \t");
        if (at >= header.size() || header[at] != '=')
            return false;
        ++at;
        skip(" \t");
        std::string text;
        if (at < header.size() && header[at] == '"') {
            ++at;
            while (at < header.size() && header[at] != '"') {
                if (header[at] == '\\' && at + 1 < header.size())
                    ++at;
                text += header[at++];
            }
            if (at >= header.size())
                return false; // no closing quote
            ++at;
        } else {
            while (at < header.size() && header[at] != ',' && header[at] != ' ' &&
                   header[at] != '\t')
                text += header[at++];
        }
        if (key.size() == name.size() && StartsWithFolded(key, name)) {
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
    if ((mark == std::string::npos) != (query == nullptr))
        return false;
    if (query && uri.compare(mark + 1, std::string::npos, query) != 0)
        return false;
    // The library decodes the path before it is seen here; the answer's path is decoded alike.
    std::string decoded(path.size() + 1, '\0');
    const int length = mg_url_decode(path.c_str(), static_cast<int>(path.size()), decoded.data(),
                                     static_cast<int>(decoded.size()), 0);
    return length >= 0 &&
           std::string_view(decoded.data(), static_cast<std::size_t>(length)) == decodedPath;
}

bool WritePasswordFile()
{
    bool ok = true;
    {
        std::scoped_lock guard(PasswordFileMutex());
        const std::filesystem::path path = DevicePath::MapOrEmpty(WEB_PASSWORD_FILE);
        const std::string password = GetText(Var::ArchivePassword);
        std::string error;
        if (password.empty()) {
            std::error_code ec;
            std::filesystem::remove(path, ec);
            if (ec) {
                error = "remove \"" + path.string() + "\": " + ec.message();
                ok = false;
            }
        } else {
            (void)CreateDirectoriesForFile(WEB_PASSWORD_FILE);
            const std::string line = PasswordFileLine(password);
            std::span bytes(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
            ok = WriteFileAtomic(path, bytes, &error, FileAccess::OwnerOnly);
        }
        if (!ok)
            LogPrintf(LogChannel("Webserver"), "password file: %s", error.c_str());
    }
    (void)SaveBVars();
    return ok;
}
