// The user register list comes as the body of a PUT from any client. Input: a byte choosing the
// announced length (none, the body's own, one less, one more, above the limit), whether the body
// is sent as often as it takes to reach the limit (and once more) and whether the client goes
// away after it; a byte giving the size of the pieces the body arrives in (0: as large as the
// reader takes; only such a body is sent to the limit); then the body. The upload is stored
// exactly when it is whole, within the limit and as long as announced, and then as sent;
// otherwise the list there before stays as it was.
#include "net/web/UserRegisterListTransfer.h"
#include "net/web/WebHelpers.h"
#include "platform/files/DevicePath.h"
#include "tests/support/fuzz/FuzzTempFolder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace {

const std::vector<std::uint8_t> OLD_LIST = {'o', 'l', 'd', '\n'};

std::filesystem::path ListPath()
{
    static const FuzzTempFolder device("upload", FuzzTempFolder::Place::Memory);
    static const bool rooted = (DevicePath::SetRoot(device.Path()), true);
    (void)rooted;
    return DevicePath::MapOrEmpty(USER_REGISTER_LIST_FILE);
}

std::vector<std::uint8_t> Contents(const std::filesystem::path& path)
{
    std::error_code ec;
    std::vector<std::uint8_t> bytes(std::filesystem::file_size(path, ec));
    std::ifstream(path, std::ios::binary)
        .read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::filesystem::path path = ListPath();
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(OLD_LIST.data()),
               static_cast<std::streamsize>(OLD_LIST.size()));

    const std::uint8_t choice = data[0];
    const std::size_t piece = data[1] == 0 ? WEB_MAX_UPLOAD : data[1];
    std::vector<std::uint8_t> sent(data + 2, data + size);
    // Only in whole pieces: in small ones a body this long would take seconds.
    if ((choice & 0x08) && data[1] == 0 && !sent.empty()) {
        const std::size_t copies = WEB_MAX_UPLOAD / sent.size() + ((choice & 0x10) ? 1 : 0);
        const std::size_t once = sent.size();
        sent.resize(copies * once);
        for (std::size_t done = once; done < sent.size(); done *= 2)
            std::memcpy(sent.data() + done, sent.data(), std::min(done, sent.size() - done));
    }
    const bool goneAfter = (choice & 0x20) != 0;
    const auto length = static_cast<long long>(sent.size());
    long long announced = -1;
    switch (choice % 8) {
    case 1:
    case 5:
        announced = length;
        break;
    case 2:
        announced = length - 1;
        break;
    case 3:
        announced = length + 1;
        break;
    case 4:
        announced = static_cast<long long>(WEB_MAX_UPLOAD) + 1;
        break;
    default:
        break;
    }

    std::size_t at = 0;
    const WebBodyReader read = [&](std::uint8_t* buffer, std::size_t room) {
        const std::size_t n = std::min({piece, room, sent.size() - at});
        if (n == 0)
            return goneAfter ? -1 : 0;
        std::memcpy(buffer, sent.data() + at, n);
        at += n;
        return static_cast<int>(n);
    };
    const bool stored = ReceiveFileUpload(read, announced, USER_REGISTER_LIST_FILE);

    const bool whole =
        !goneAfter && sent.size() <= WEB_MAX_UPLOAD && (announced < 0 || announced == length);
    if (stored != whole)
        __builtin_trap();
    if (Contents(path) != (whole ? sent : OLD_LIST))
        __builtin_trap();
    return 0;
}
