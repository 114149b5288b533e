// Any client on the network sends the web server a request line, headers and a body; the library
// routes it to one of the program's URIs or to a served folder (the document root, /chrom/,
// /protected, /errorlog). Input: a byte whose bit 0 says whether the request carries the digest
// answer of the archive password, then the method, a newline, the target as written in the
// request line, a newline and the body (sent with its length). Whatever the request, the answer
// never holds a file or a listing from outside the served folders, nor the password file; without
// the password it holds nothing of the protected area and leaves the user register list as it was;
// and with it, only a PUT changes the list, to what it sent, and only a DELETE removes it.
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "net/web/CWebServer.h"
#include "net/web/UserRegisterListTransfer.h"
#include "net/web/WebAccess.h"
#include "net/web/WebStaticPages.h"
#include "platform/DeviceProfile.h"
#include "platform/files/DevicePath.h"
#include "tests/net/web/WebClient.h"
#include "tests/support/fuzz/FuzzTempFolder.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace {

// The names show in a listing of their folder, the contents when the file is served. The error
// pages may repeat the request, so a marker the request itself holds proves nothing.
constexpr const char* OUTSIDE_NAME = "outside-name-marker";
constexpr const char* OUTSIDE_CONTENTS = "outside-contents-marker";
constexpr const char* PROTECTED_NAME = "protected-name-marker";
constexpr const char* PROTECTED_CONTENTS = "protected-contents-marker";
constexpr const char* LIST = "100 ; GCMode ; M\n";
// Beside the served folders, above them and in the device folder's other places.
const char* const OUTSIDE_FOLDERS[] = {"\\", "\\SDCARD\\", "\\SDCARD\\htdocs\\",
                                       "\\SDCARD\\config\\", "\\SDCard\\Data\\"};

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

std::optional<std::string> Contents(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether the answer holds marker without the request having sent it.
bool Shows(const std::string& answer, const std::string& request, const std::string& marker)
{
    return answer.find(marker) != std::string::npos && request.find(marker) == std::string::npos;
}

void Put(const char* devicePath, const std::string& contents)
{
    const std::filesystem::path path = DevicePath::MapOrEmpty(devicePath);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

struct Server {
    FuzzTempFolder device{"web-routing", FuzzTempFolder::Place::Memory};
    CWebServer server;
    int port = 0;
    std::string nonce;
    std::string passwordFile;

    Server()
    {
        DevicePath::SetRoot(device.Path());
        ResetAllVarsToDefault();
        std::ofstream(device.Path() / "device.ini") << "[ports]\nweb = 0\n";
        if (!DeviceProfile::Instance().Load(device.Path() / "device.ini") ||
            !InstallWebStaticPages())
            __builtin_trap();
        SetU16(Var::InterfaceWebserver, 1);
        SetText(Var::ArchivePassword, webclient::PASSWORD);
        for (const char* folder : OUTSIDE_FOLDERS)
            Put((std::string(folder) + OUTSIDE_NAME + ".txt").c_str(), OUTSIDE_CONTENTS);
        Put((std::string("\\SDCARD\\htdocs\\protected\\") + PROTECTED_NAME + ".txt").c_str(),
            PROTECTED_CONTENTS);
        Put("\\SDCard\\Data\\Chrom\\20261215\\01_x.dat", "chromatogram");
        server.Start();
        port = server.ListeningPort();
        nonce = webclient::Nonce(port);
        passwordFile = Contents(DevicePath::MapOrEmpty(WEB_PASSWORD_FILE)).value_or("");
        if (port <= 0 || nonce.empty() || passwordFile.empty())
            __builtin_trap();
    }
};

Server& TheServer()
{
    static Server s;
    return s;
}

// The Authorization header a client that knows the password sends for method and target.
std::string Authorization(const std::string& nonce, const std::string& method,
                          const std::string& target)
{
    using webclient::Md5;
    const std::string ha1 =
        Md5(std::string(CWebServer::USER) + ":" + CWebServer::REALM + ":" + webclient::PASSWORD);
    const std::string response =
        Md5(ha1 + ":" + nonce + ":00000001:c0ffee:auth:" + Md5(method + ":" + target));
    return "Authorization: Digest username=\"" + std::string(CWebServer::USER) + "\", realm=\"" +
           CWebServer::REALM + "\", nonce=\"" + nonce + "\", uri=\"" + target +
           "\", qop=auth, nc=00000001, cnonce=\"c0ffee\", response=\"" + response + "\"\r\n";
}

std::string Line(const std::string& text, std::size_t& at)
{
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string line = text.substr(at, end - at);
    at = end < text.size() ? end + 1 : end;
    std::erase(line, '\r');
    std::erase(line, '\0');
    return line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    Server& s = TheServer();
    const bool authorized = (data[0] & 1) != 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::size_t at = 0;
    const std::string method = Line(text, at);
    const std::string target = Line(text, at);
    const std::string body = text.substr(at);

    const std::filesystem::path list = DevicePath::MapOrEmpty(USER_REGISTER_LIST_FILE);
    Put(USER_REGISTER_LIST_FILE, LIST);
    const std::string request =
        method + " " + target + " HTTP/1.1\r\nHost: gc\r\n" +
        (authorized ? Authorization(s.nonce, method, target) : std::string()) +
        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    const std::string answer = RawHttpExchange(s.port, request);

    for (const char* marker : {OUTSIDE_NAME, OUTSIDE_CONTENTS})
        Check(!Shows(answer, request, marker));
    Check(!Shows(answer, request, s.passwordFile));
    const std::optional<std::string> after = Contents(list);
    if (!authorized) {
        for (const char* marker : {PROTECTED_NAME, PROTECTED_CONTENTS})
            Check(!Shows(answer, request, marker));
        Check(after == LIST);
    } else if (after != LIST) {
        Check((method == "PUT" && after == body) || (method == "DELETE" && !after));
    }
    return 0;
}
