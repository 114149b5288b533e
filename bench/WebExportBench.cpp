// "download csv" of an analysis archive holding 50 000 records (NumRowsWebArchive at its maximum,
// the most one export sends) over loopback HTTP, against CivetWeb serving a static file that holds
// the same 50 000 raw records. Budget: the export takes at most 3 times as long as the file; the
// ratio is printed at the end.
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
#include <fstream>
#include <memory>
#include <string>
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

std::unique_ptr<ExportServer> g_server;

ExportServer& Server()
{
    if (!g_server)
        g_server = std::make_unique<ExportServer>();
    return *g_server;
}

double g_fileSeconds = 0;
double g_exportSeconds = 0;

// Runs request over and over; the mean time of one answer goes to seconds.
template <typename Request> void Measure(benchmark::State& state, double& seconds, Request request)
{
    if (Server().Port() <= 0) {
        state.SkipWithError("server not started");
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string answer = request();
        if (answer.find("HTTP/1.1 200 OK") != 0) {
            state.SkipWithError("not answered 200");
            return;
        }
        bytes += answer.size();
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
              static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_StaticFileOfTheRawRecords(benchmark::State& state)
{
    Measure(state, g_fileSeconds, [] {
        const std::string answer = webclient::GetPlain(Server().Port(), "/records.dat");
        return webclient::Body(answer).size() == Server().FileSize() ? answer : std::string();
    });
}
BENCHMARK(BM_StaticFileOfTheRawRecords)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CsvDownloadOfTheFullArchive(benchmark::State& state)
{
    const std::string path = "/protected/getgcarchive?archivetyp=jede&stream=s1&dec=p"
                             "&von=1.1.2000+00:00:00&bis=1.1.2100+00:00:00&typ=download+csv";
    Measure(state, g_exportSeconds, [&] {
        const std::string answer = webclient::Get(Server().Port(), path);
        // The two header rows and one line per record.
        const std::string body = webclient::Body(answer);
        const auto lines = std::count(body.begin(), body.end(), '\n');
        return lines == RECORDS + 2 ? answer : std::string();
    });
}
BENCHMARK(BM_CsvDownloadOfTheFullArchive)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same answer formatted in memory, without HTTP: the part of the export above that holds
// CArchiveLock.
void BM_CsvAnswerFormattedInMemory(benchmark::State& state)
{
    if (Server().Port() <= 0) {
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

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (g_fileSeconds > 0 && g_exportSeconds > 0)
        std::printf(
            "CSV export of %u records / static file of their raw records: %.2f (budget 3)\n",
            RECORDS, g_exportSeconds / g_fileSeconds);
    g_server.reset();
    benchmark::Shutdown();
    return 0;
}
