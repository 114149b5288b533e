// The password file lies on the SD card, where anyone with the card may put anything. Input: a
// byte choosing the file (the line of the password, of another password, that line with bytes
// after it or cut short, or the bytes as given), the password up to a NUL, then the other
// password or the bytes. The file opens the protected area exactly when the password is set and
// the file holds its one line and nothing else, and the password is one Windows-1252 can hold;
// lines of passwords that differ differ.
#include "core/text/TextCodec.h"
#include "net/web/CWebServer.h"
#include "net/web/WebAccess.h"
#include "platform/files/File.h"
#include "platform/files/FileStore.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

namespace {

const std::filesystem::path FILE_PATH = "/gc-fuzz/pwprotected";

bool SetUp()
{
    UseMemoryFiles();
    std::error_code ec;
    if (!CreateFolders(FILE_PATH.parent_path(), ec))
        __builtin_trap();
    return true;
}

void Write(const std::string& bytes)
{
    File file;
    if (!file.Open(FILE_PATH, File::Mode::ReadWriteCreate) || !file.SetSize(0) ||
        !file.WriteAt(0,
                      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())))
        __builtin_trap();
}

bool IsLine(const std::string& line)
{
    const std::string head = std::string(CWebServer::USER) + ":" + CWebServer::REALM + ":";
    constexpr std::size_t DIGEST = 32;
    if (line.size() != head.size() + DIGEST + 1 || line.compare(0, head.size(), head) != 0 ||
        line.back() != '\n')
        return false;
    for (std::size_t i = head.size(); i < head.size() + DIGEST; ++i)
        if (!((line[i] >= '0' && line[i] <= '9') || (line[i] >= 'a' && line[i] <= 'f')))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool ready = SetUp();
    (void)ready;
    if (size < 1)
        return 0;
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t nul = input.find('\0');
    const std::string password = input.substr(0, nul);
    const std::string rest = nul == std::string::npos ? std::string() : input.substr(nul + 1);
    // A password is text: it ends at a NUL.
    const std::string otherPassword = rest.substr(0, rest.find('\0'));

    const std::string line = PasswordFileLine(password);
    const std::string other = PasswordFileLine(otherPassword);
    if (!IsLine(line) || !IsLine(other))
        __builtin_trap();
    if ((line == other) != (Utf8ToAnsi(password) == Utf8ToAnsi(otherPassword)))
        __builtin_trap();

    std::string file;
    switch (data[0] % 5) {
    case 0:
        file = line;
        break;
    case 1:
        file = other;
        break;
    case 2:
        file = line + rest;
        break;
    case 3:
        file = line.substr(0, line.size() - std::min(line.size(), rest.size() % 4 + 1));
        break;
    default:
        file = rest;
        break;
    }
    Write(file);
    // A password with a character Windows-1252 lacks would be digested with '?' in its place.
    const bool usable = !password.empty() && AnsiCanHold(password);
    if (PasswordFileHolds(FILE_PATH, password) != (usable && file == line))
        __builtin_trap();
    return 0;
}
