// The analyser's FTP server decides what a fetch of one of its files brings: its replies, the
// size it announces and the bytes it sends; the host is the analyser address setting's text.
// Input: one byte of the server's ways (bit 0 it refuses the login, bit 1 it refuses the file,
// bits 2-3 the size it announces: the file's, none, one more, the file's; bit 4 it ends the
// transfer with an error; bit 5 it sends only the first half of the file, announcing the whole),
// one byte choosing the host text and password from a table, then the file. A fetch stores
// exactly the bytes the server sent, and only when the host text is an address and a password is
// set, the server sent them all, within the limit and as many as it announced, and reported the
// transfer done; such a fetch is always stored. Otherwise the file there before stays as it was,
// and no other file is left beside it. A host text that is no address is never dialled. Every host
// of the table is this host.
#include "analysis/link/ChromatogramFetch.h"
#include "platform/files/DevicePath.h"
#include "tests/support/fuzz/FuzzTempFolder.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint64_t MAX_BYTES = 64;
constexpr const char* TARGET = "\\SDCard\\Data\\CP4900\\Fetched.dat";
const std::string BEFORE = "the file there before";

struct Host {
    const char* text;
    const char* password;
    bool address; // the text reads as an address and a password is set
};
const Host HOSTS[] = {
    {"127.0.0.1", "pw", true}, {"127.000.000.001", "pw", true}, {" 127.0.0.1 ", "pw", true},
    {"127.0.0.1", "", false},  {"127.1", "pw", false},          {"localhost", "pw", false},
    {"", "pw", false},         {"0x7f.0.0.1", "pw", false},
};

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

int Listener(std::uint16_t& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd, 4) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        __builtin_trap();
    port = ntohs(a.sin_port);
    return fd;
}

// A connection taken, its replies sent at once (each is a whole line).
int Accept(int listener)
{
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    const int on = 1;
    if (fd >= 0)
        (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

bool Send(int fd, const std::string& bytes)
{
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
}

// One session of an FTP server on loopback that answers as the input's byte says. The listeners
// and connections are shut down from outside once the fetch returned, which ends any wait here.
class Server {
public:
    Server(std::uint8_t ways, std::string file)
        : m_ways(ways)
        , m_file(std::move(file))
    {
        m_control = Listener(m_controlPort);
        m_data = Listener(m_dataPort);
        m_thread = std::thread([this] { Serve(); });
    }
    ~Server() { Stop(); }

    // Ends the session and waits for its thread.
    void Stop()
    {
        if (!m_thread.joinable())
            return;
        for (int fd : {m_control, m_data, m_session.load(), m_transfer.load()})
            if (fd >= 0)
                ::shutdown(fd, SHUT_RDWR);
        m_thread.join();
        for (int fd : {m_control, m_data, m_session.load(), m_transfer.load()})
            if (fd >= 0)
                ::close(fd);
    }

    std::uint16_t Port() const { return m_controlPort; }
    bool Dialled() const { return m_dialled; }
    // Whether the server sent all it meant to send and reported the transfer done; what it sent.
    bool Done() const { return m_done; }
    const std::string& Sent() const { return m_sent; }

private:
    void Serve()
    {
        const int session = Accept(m_control);
        if (session < 0)
            return;
        m_session = session;
        m_dialled = true;
        if (!Send(session, "220 analyser\r\n"))
            return;
        std::string line;
        char c = 0;
        while (::recv(session, &c, 1, 0) == 1) {
            if (c != '\n') {
                line += c;
                continue;
            }
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const std::string verb = line.substr(0, line.find(' '));
            line.clear();
            if (!Answer(session, verb))
                return;
        }
    }

    bool Answer(int session, const std::string& verb)
    {
        if (verb == "USER")
            return Send(session, "331 password please\r\n");
        if (verb == "PASS")
            return Send(session, (m_ways & 0x01) ? "530 not logged in\r\n" : "230 logged in\r\n");
        if (verb == "PWD")
            return Send(session, "257 \"/\"\r\n");
        if (verb == "TYPE")
            return Send(session, "200 ok\r\n");
        if (verb == "PASV")
            return Send(session, "227 Entering Passive Mode (127,0,0,1," +
                                     std::to_string(m_dataPort >> 8) + "," +
                                     std::to_string(m_dataPort & 0xFF) + ")\r\n");
        if (verb == "SIZE") {
            const std::size_t size = m_file.size();
            switch ((m_ways >> 2) & 0x03) {
            case 0:
                return Send(session, "213 " + std::to_string(size) + "\r\n");
            case 1:
                return Send(session, "550 no size\r\n");
            case 2:
                return Send(session, "213 " + std::to_string(size + 1) + "\r\n");
            default:
                return Send(session, "213 " + std::to_string(size) + "\r\n");
            }
        }
        if (verb == "RETR")
            return Retrieve(session);
        if (verb == "QUIT") {
            (void)Send(session, "221 bye\r\n");
            return false;
        }
        return Send(session, "502 not here\r\n");
    }

    bool Retrieve(int session)
    {
        if (m_ways & 0x02)
            return Send(session, "550 no such file\r\n");
        if (!Send(session, "150 sending\r\n"))
            return false;
        const int transfer = Accept(m_data);
        if (transfer < 0)
            return false;
        m_transfer = transfer;
        const bool half = (m_ways & 0x20) != 0;
        m_sent = half ? m_file.substr(0, m_file.size() / 2) : m_file;
        const bool whole = Send(transfer, m_sent);
        ::shutdown(transfer, SHUT_RDWR);
        const bool failed = (m_ways & 0x10) != 0;
        if (!Send(session, failed ? "426 transfer aborted\r\n" : "226 done\r\n"))
            return false;
        m_done = whole && !failed;
        return true;
    }

    std::uint8_t m_ways;
    std::string m_file;
    int m_control = -1;
    int m_data = -1;
    std::uint16_t m_controlPort = 0;
    std::uint16_t m_dataPort = 0;
    std::atomic<int> m_session{-1};
    std::atomic<int> m_transfer{-1};
    std::atomic<bool> m_dialled{false};
    std::atomic<bool> m_done{false};
    std::string m_sent; // read once the thread ended
    std::thread m_thread;
};

std::optional<std::string> Contents(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const FuzzTempFolder device("analyser-fetch", FuzzTempFolder::Place::Memory);
    static const bool rooted = (DevicePath::SetRoot(device.Path()), true);
    (void)rooted;
    if (size < 2)
        return 0;
    const std::uint8_t ways = data[0];
    const Host& host = HOSTS[data[1] % std::size(HOSTS)];
    const std::string file(reinterpret_cast<const char*>(data + 2), size - 2);

    const std::filesystem::path target = DevicePath::MapOrEmpty(TARGET);
    std::filesystem::remove_all(target.parent_path());
    std::filesystem::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary) << BEFORE;

    FetchResult result = FetchResult::Failed;
    bool dialled = false;
    bool done = false;
    std::string sent;
    {
        Server server(ways, file);
        FtpDownload download;
        download.host = host.text;
        download.port = server.Port();
        download.user = ANALYSER_FTP_USER;
        download.password = host.password;
        download.remoteFile = CHROMATOGRAM_REMOTE_FILE;
        download.maxBytes = MAX_BYTES;
        const Event stop;
        result = FetchAnalyserFile(download, TARGET, stop);
        server.Stop();
        dialled = server.Dialled();
        done = server.Done();
        sent = server.Sent();
    }

    Check(result != FetchResult::Stopped);
    if (!host.address)
        Check(!dialled);
    const bool fetched = result == FetchResult::Fetched;
    const int announced = (ways >> 2) & 0x03;
    const bool asAnnounced = announced == 1 || (announced != 2 && sent.size() == file.size());
    const bool whole = host.address && done && asAnnounced && sent.size() <= MAX_BYTES;
    Check(fetched == whole);
    Check(Contents(target) == (fetched ? sent : BEFORE));
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(target.parent_path())) {
        (void)entry;
        ++files;
    }
    Check(files == 1);
    return 0;
}
