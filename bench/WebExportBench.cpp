// "download csv" of an analysis archive holding 50 000 records (NumRowsWebArchive at its maximum,
// the most one export sends) over loopback HTTP, against CivetWeb serving a static file that holds
// the same 50 000 raw records, both served from a process of their own to a client as fast as
// curl. Budget: the export takes at most 3 times as long as the file; the ratio of the medians is
// printed at the end, with curl's own times beside it.
#include "bench/ServerProcess.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarFiles.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "net/web/ArchiveExports.h"
#include "net/web/CWebServer.h"
#include "net/web/WebStaticPages.h"
#include "platform/DeviceProfile.h"
#include "platform/files/File.h"
#include "results/ArchiveSet.h"
#include "tests/net/web/WebClient.h"
#include "tests/support/TempDevice.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint32_t RECORDS = 50000;
constexpr std::int64_t FIRST_TIME = 1'700'000'000;

// The device folder with the full analysis archive of stream 1, its records as a static file,
// and the web server; made once for both benchmarks.
class ExportServer {
public:
    ExportServer()
    {
        LoadAllVariables();
        SetU16(Var::NumRowsWebArchive, static_cast<std::uint16_t>(RECORDS));
        std::ofstream(m_device.Root() / "device.ini") << "[ports]\nweb = 0\n";
        if (!DeviceProfile::Instance().Load(m_device.Root() / "device.ini") ||
            !InstallWebStaticPages())
            return;
        ArchiveCapacities capacities;
        capacities.byType = {RECORDS, 16, 8, 8};
        capacities.calibration = 8;
        OpenAllArchives(capacities);
        if (!Fill())
            return;
        SetU16(Var::InterfaceWebserver, 1);
        SetText(Var::ArchivePassword, webclient::PASSWORD);
        m_server.Start();
        m_port = m_server.ListeningPort();
    }
    ~ExportServer()
    {
        m_server.Stop();
        CloseAllArchives();
        DeviceProfile::Instance().Clear();
    }
    int Port() const { return m_port; }
    std::size_t FileSize() const { return m_fileSize; }

private:
    // The records through the archive's own writer, then their bytes as "\SDCARD\WWW\records.dat".
    bool Fill()
    {
        CArchiveLock lock;
        CRingArchive<ArchiveRecord>* archive = GetArchive(ARCHIVE_ALL, STREAM_S1);
        bool openedHere = false;
        if (!archive || !archive->EnsureOpen(openedHere))
            return false;
        ArchiveRecord r;
        r.countges = 1;
        r.countok = 1;
        r.stream = STREAM_S1;
        r.UserReg[0] = Desc(Var::Ho_ALL).GetNumber();
        for (std::uint32_t i = 0; i < RECORDS; ++i) {
            const float x = static_cast<float>(i % 100) / 100.0f;
            r.time = FIRST_TIME + 180 * std::int64_t{i};
            r.Ho = r.User[0] = 40.0f + x;
            r.Wo = 50.0f + x;
            r.Rhon = 0.78f + x / 100;
            r.DV = 0.6f + x / 100;
            r.Hu = 36.0f + x;
            r.Wu = 45.0f + x;
            r.Zn = 0.997f;
            r.Mz = 17.0f + x;
            r.UnNormSum = 99.9f + x / 10;
            for (int k = 0; k < ARCHIVE_COMPONENTS; ++k)
                r.Conc[k] = static_cast<float>(k) + x;
            if (!archive->Append(r))
                return false;
        }
        archive->CloseIfOpened(openedHere);
        std::vector<std::uint8_t> bytes;
        if (!ReadWholeFile(archive->GetPath(), bytes))
            return false;
        bytes.erase(bytes.begin(), bytes.begin() + ArchiveHeader::SIZE);
        m_fileSize = bytes.size();
        return WriteFileAtomic(m_device.Map("\\SDCARD\\WWW\\records.dat"), bytes);
    }

    TempDevice m_device;
    CWebServer m_server;
    int m_port = 0;
    std::size_t m_fileSize = 0;
};

const std::string EXPORT_PATH = "/protected/getgcarchive?archivetyp=jede&stream=s1&dec=p"
                                "&von=1.1.2000+00:00:00&bis=1.1.2100+00:00:00&typ=download+csv";

// The export's body as formatted in memory, checked: the two header rows and one line per record;
// 0 when it is not so. The timed downloads must bring exactly as many bytes.
std::size_t ExportBytes()
{
    ExportAnswer answer =
        BuildGcArchiveExport(EXPORT_PATH.substr(EXPORT_PATH.find('?') + 1).c_str());
    answer.Complete();
    const auto lines = std::count(answer.body.begin(), answer.body.end(), '\n');
    return lines == RECORDS + 2 ? answer.body.size() : 0;
}

// The server the downloads are measured against, in a process of its own (forked by main): its
// port, the size of the static file and of the export.
std::unique_ptr<ServerProcess> g_remote;

void ServeDownloads(int toParent, int fromParent)
{
    ExportServer server;
    ServerFacts facts;
    if (server.Port() > 0)
        facts = ServerFacts{server.Port(), {server.FileSize(), ExportBytes()}};
    ServerProcess::Announce(toParent, facts);
    ServerProcess::WaitForEnd(fromParent);
}

int RemotePort()
{
    return g_remote ? g_remote->Port() : 0;
}

// The same device in this process, for the formatting in memory; made when first needed.
std::unique_ptr<ExportServer> g_local;

ExportServer& LocalServer()
{
    if (!g_local)
        g_local = std::make_unique<ExportServer>();
    return *g_local;
}

// The mean time of one answer in each repetition.
std::vector<double> g_fileSeconds;
std::vector<double> g_exportSeconds;

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// Repeated, in a random interleaving of the two downloads (see main): on a busy machine one run
// of each says little, the medians of several do.
constexpr int REPETITIONS = 7;

// An answer as the fast client saw it: its head and the length of its body, without the chunks'
// framing where it came chunked (bodyBytes stays 0 for a chunked answer whose last chunk did not
// come, so a cut answer never counts as whole).
struct Fetched {
    std::string head;
    std::size_t bodyBytes = 0;
};

// Counts the data of a chunked body piece by piece, as curl decodes it, without keeping it.
class ChunkCounter {
public:
    void Feed(const char* data, std::size_t size)
    {
        for (std::size_t i = 0; i < size && !m_ended;) {
            if (m_left > 0) {
                const std::size_t take = std::min(m_left, size - i);
                m_data += take;
                m_left -= take;
                i += take;
                continue;
            }
            const char c = data[i++];
            if (c != '\n') {
                m_line += c;
                continue;
            }
            // A line: the CRLF after a chunk's data (empty), or the next chunk's size in hex.
            if (!m_line.empty() && m_line != "\r") {
                const std::size_t size = std::strtoul(m_line.c_str(), nullptr, 16);
                m_ended = size == 0;
                m_left = size;
            }
            m_line.clear();
        }
    }
    bool Ended() const { return m_ended; }
    std::size_t Data() const { return m_data; }

private:
    std::string m_line;
    std::size_t m_left = 0;
    std::size_t m_data = 0;
    bool m_ended = false;
};

// One request on a connection of its own, read until the server closes into one buffer used
// again and again, the body counted and dropped, as curl -o /dev/null does: the client costs no
// more than curl's, so the times are the server's.
Fetched Fetch(int port, const std::string& request)
{
    static std::vector<char> buffer(1 << 20);
    Fetched answer;
    const int fd = webclient::Connect(port);
    if (fd < 0)
        return answer;
    if (!webclient::SendAll(fd, request)) {
        close(fd);
        return answer;
    }
    std::size_t total = 0;
    std::size_t headEnd = std::string::npos;
    bool chunked = false;
    ChunkCounter chunks;
    for (;;) {
        const ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
        if (got <= 0)
            break;
        const auto bytes = static_cast<std::size_t>(got);
        const char* body = buffer.data();
        std::size_t bodyBytes = bytes;
        if (headEnd == std::string::npos) {
            // The head is kept until its end is seen; the rest of the piece is body.
            const std::size_t before = answer.head.size();
            answer.head.append(buffer.data(), std::min<std::size_t>(bytes, 65536));
            headEnd = answer.head.find("\r\n\r\n");
            if (headEnd == std::string::npos)
                continue;
            answer.head.resize(headEnd + 4);
            chunked = answer.head.find("Transfer-Encoding: chunked\r\n") != std::string::npos;
            body += headEnd + 4 - before;
            bodyBytes -= headEnd + 4 - before;
        }
        if (chunked)
            chunks.Feed(body, bodyBytes);
        else
            total += bodyBytes;
    }
    close(fd);
    answer.bodyBytes = !chunked ? total : chunks.Ended() ? chunks.Data() : 0;
    return answer;
}

// The protected path with a fresh challenge, as a browser or curl --digest asks it.
Fetched FetchProtected(int port, const std::string& path)
{
    const Fetched challenge = Fetch(port, webclient::PlainRequest("/protected/"));
    const std::size_t at = challenge.head.find("nonce=\"");
    if (at == std::string::npos)
        return {};
    const std::string nonce =
        challenge.head.substr(at + 7, challenge.head.find('"', at + 7) - at - 7);
    return Fetch(port, webclient::AuthorizedRequest(nonce, path));
}

// Runs fetch over and over, each answer 200 with a body of `bytes`; the mean time of one answer
// is added to seconds.
template <typename Request>
void Measure(benchmark::State& state, std::vector<double>& seconds, std::size_t bytes,
             Request fetch)
{
    if (RemotePort() <= 0 || bytes == 0) {
        state.SkipWithError("server not started");
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    std::size_t total = 0;
    for (auto _ : state) {
        const Fetched answer = fetch();
        if (answer.head.find("HTTP/1.1 200 OK") != 0 || answer.bodyBytes != bytes) {
            state.SkipWithError("not answered 200 with the whole body");
            return;
        }
        total += answer.bodyBytes;
    }
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
        static_cast<double>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
}

void BM_StaticFileOfTheRawRecords(benchmark::State& state)
{
    Measure(state, g_fileSeconds, g_remote ? g_remote->Facts().sizes[0] : 0,
            [] { return Fetch(RemotePort(), webclient::PlainRequest("/records.dat")); });
}
BENCHMARK(BM_StaticFileOfTheRawRecords)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(REPETITIONS);

void BM_CsvDownloadOfTheFullArchive(benchmark::State& state)
{
    Measure(state, g_exportSeconds, g_remote ? g_remote->Facts().sizes[1] : 0,
            [] { return FetchProtected(RemotePort(), EXPORT_PATH); });
}
BENCHMARK(BM_CsvDownloadOfTheFullArchive)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(REPETITIONS);

// The same answer formatted in memory, without HTTP: the part of the export above that holds
// CArchiveLock.
void BM_CsvAnswerFormattedInMemory(benchmark::State& state)
{
    if (LocalServer().Port() <= 0) {
        state.SkipWithError("server not started");
        return;
    }
    for (auto _ : state) {
        ExportAnswer answer =
            BuildGcArchiveExport("archivetyp=jede&stream=s1&dec=p&von=1.1.2000+00:00:00"
                                 "&bis=1.1.2100+00:00:00&typ=download+csv");
        answer.Complete();
        benchmark::DoNotOptimize(answer.body.data());
    }
}
BENCHMARK(BM_CsvAnswerFormattedInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

// The median time_total of curl fetching the URL with the options, body to /dev/null; 0 when
// curl is not there or failed.
double CurlSeconds(const std::string& options, const std::string& url)
{
    std::vector<double> times;
    for (int i = 0; i < 9; ++i) {
        const std::string command =
            "curl -s -f -o /dev/null -w '%{time_total}' " + options + " '" + url + "' 2>/dev/null";
        FILE* out = popen(command.c_str(), "r");
        if (!out)
            return 0;
        double seconds = 0;
        const bool read = std::fscanf(out, "%lf", &seconds) == 1;
        if (pclose(out) != 0 || !read)
            return 0;
        times.push_back(seconds);
    }
    std::nth_element(times.begin(), times.begin() + 4, times.end());
    return times[4];
}

// The same two downloads by curl, to show that the client above is no slower.
void CompareWithCurl()
{
    if (RemotePort() <= 0)
        return;
    const std::string base = "http://127.0.0.1:" + std::to_string(RemotePort());
    const double file = CurlSeconds("", base + "/records.dat");
    const double csv =
        CurlSeconds(std::string("--digest -u ") + CWebServer::USER + ":" + webclient::PASSWORD,
                    base + EXPORT_PATH);
    if (file > 0 && csv > 0)
        std::printf("curl -o /dev/null, medians of 9: static file %.1f ms, CSV export %.1f ms, "
                    "ratio %.2f\n",
                    file * 1e3, csv * 1e3, csv / file);
}

} // namespace

int main(int argc, char** argv)
{
    // The two downloads' runs take turns, so that a load coming and going on the machine falls on
    // both alike (a later flag on the command line wins).
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    // The server first, while this process has no other thread.
    g_remote = std::make_unique<ServerProcess>(ServeDownloads);
    // A server that has answered before, as one that runs does: the first answers of a fresh
    // process find its memory still to be mapped.
    for (int i = 0; i < 3 && RemotePort() > 0; ++i) {
        (void)Fetch(RemotePort(), webclient::PlainRequest("/records.dat"));
        (void)FetchProtected(RemotePort(), EXPORT_PATH);
    }
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    const double file = Median(g_fileSeconds);
    const double csv = Median(g_exportSeconds);
    if (file > 0 && csv > 0) {
        std::printf("this client, medians: static file %.1f ms, CSV export %.1f ms\n", file * 1e3,
                    csv * 1e3);
        std::printf(
            "CSV export of %u records / static file of their raw records: %.2f (budget 3)\n",
            RECORDS, csv / file);
        CompareWithCurl();
    }
    g_local.reset();
    g_remote.reset();
    benchmark::Shutdown();
    return 0;
}
