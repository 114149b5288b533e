// The analyser's register values come over the network: the controller's cycle polls them through
// its Modbus master from an analyser on loopback that answers with whatever the input says.
// Input: entries of four bytes, each a register word (its index among the words of the register
// map, modulo their number, most significant first) and its value; an index of 0xFFFF runs a cycle
// instead (at most four per input; one more ends the input). Every input starts from an analyser
// whose words are all 0 and a fresh controller. Whatever the words, after each cycle the link is
// up, the published analyser state is the one read, every column state is OK, WAIT or OFF (OFF with
// zero values for a column not enabled), the state codes follow a known state, a finished run is
// taken over at most once per cycle with the peak-count code raised exactly when the analyser
// announced more peaks than its tables hold, and the peak tables stay inside their bounds.
#include "analysis/control/CAnalysisController.h"
#include "analysis/link/DefaultRegisterMap.h"
#include "core/status/StatusCodes.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/DeviceProfile.h"
#include "platform/Thread.h"
#include "platform/UniqueFd.h"
#include "platform/WakeFd.h"
#include "platform/files/DevicePath.h"
#include "platform/net/TcpServer.h"
#include "tests/support/fuzz/FuzzTempFolder.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace {

constexpr int MOST_CYCLES = 4;
constexpr int CODE_PEAK_COUNT = 203;
constexpr int CODE_INITIALIZING = 242;
constexpr int CODE_FLUSHING = 243;
constexpr int STATE_READY = 4;
constexpr int STATE_LAST = 10;

void Check(bool ok, int line = __builtin_LINE())
{
    if (!ok) {
        std::fprintf(stderr, "check failed at line %d\n", line);
        __builtin_trap();
    }
}

// A Modbus TCP server on loopback with 65536 registers: reads (functions 3 and 4) answer from
// them, writes are acknowledged and dropped.
class FakeAnalyser {
public:
    FakeAnalyser()
    {
        std::string error;
        m_listener = TcpListen("127.0.0.1", 0, 4, error);
        if (!m_listener || !m_stop.Valid())
            std::abort();
        m_port = TcpLocalPort(m_listener.Get());
        if (!m_thread.Start([this] { Serve(); }, "FakeAnalyser"))
            std::abort();
    }
    ~FakeAnalyser()
    {
        m_stop.Set();
        m_thread.Join();
    }
    FakeAnalyser(const FakeAnalyser&) = delete;
    FakeAnalyser& operator=(const FakeAnalyser&) = delete;
    int Port() const { return m_port; }
    void Clear()
    {
        std::scoped_lock lock(m_lock);
        m_words.fill(0);
    }
    void Set(std::uint16_t address, std::uint16_t value)
    {
        std::scoped_lock lock(m_lock);
        m_words[address] = value;
    }

private:
    struct Client {
        UniqueFd fd;
        std::vector<std::uint8_t> pending;
    };

    void Serve()
    {
        std::vector<PollSocket> sockets;
        for (;;) {
            sockets.assign(1, PollSocket{m_listener.Get()});
            for (const Client& c : m_clients)
                sockets.push_back(PollSocket{c.fd.Get()});
            if (PollSockets(sockets, m_stop, -1) != PollSetResult::Ready)
                return;
            for (std::size_t i = m_clients.size(); i-- > 0;)
                if (sockets[i + 1].readable && !Read(m_clients[i]))
                    m_clients.erase(m_clients.begin() + static_cast<std::ptrdiff_t>(i));
            if (sockets[0].readable)
                while (UniqueFd fd = TcpAccept(m_listener.Get()))
                    m_clients.push_back(Client{std::move(fd), {}});
        }
    }
    bool Read(Client& c)
    {
        std::array<std::uint8_t, 4096> chunk;
        const long n = TcpReceive(c.fd.Get(), chunk);
        if (n == -2)
            return true;
        if (n <= 0)
            return false;
        c.pending.insert(c.pending.end(), chunk.begin(), chunk.begin() + n);
        while (c.pending.size() >= 8) {
            const std::size_t length = c.pending[4] << 8 | c.pending[5];
            if (c.pending.size() < 6 + length)
                break;
            const std::vector<std::uint8_t> reply = Answer(std::span(c.pending).first(6 + length));
            c.pending.erase(c.pending.begin(),
                            c.pending.begin() + static_cast<std::ptrdiff_t>(6 + length));
            if (TcpSend(c.fd.Get(), reply) != static_cast<long>(reply.size()))
                return false;
        }
        return true;
    }
    std::vector<std::uint8_t> Answer(std::span<const std::uint8_t> request)
    {
        std::vector<std::uint8_t> reply(request.begin(), request.begin() + 8);
        const std::uint8_t function = request[7];
        const auto word = [&](std::size_t at) {
            return static_cast<std::uint16_t>(
                at + 1 < request.size() ? request[at] << 8 | request[at + 1] : 0);
        };
        if (function == 3 || function == 4) {
            const std::uint16_t start = word(8);
            const std::uint16_t count = std::min<std::uint16_t>(word(10), 125);
            reply.push_back(static_cast<std::uint8_t>(2 * count));
            std::scoped_lock lock(m_lock);
            for (std::uint16_t k = 0; k < count; ++k) {
                const std::uint16_t value = m_words[static_cast<std::uint16_t>(start + k)];
                reply.push_back(static_cast<std::uint8_t>(value >> 8));
                reply.push_back(static_cast<std::uint8_t>(value));
            }
        } else {
            // A write's echo: its address and its value or count.
            reply.insert(reply.end(), request.begin() + 8,
                         request.begin() + std::min<std::size_t>(12, request.size()));
        }
        reply[4] = static_cast<std::uint8_t>((reply.size() - 6) >> 8);
        reply[5] = static_cast<std::uint8_t>(reply.size() - 6);
        return reply;
    }

    UniqueFd m_listener;
    int m_port = 0;
    WakeFd m_stop;
    WorkerThread m_thread;
    std::vector<Client> m_clients;
    std::mutex m_lock;
    std::array<std::uint16_t, 65536> m_words{};
};

struct World {
    FuzzTempFolder folder{"analyser-cycle", FuzzTempFolder::Place::Memory};
    std::unique_ptr<FakeAnalyser> analyser;
    std::vector<std::uint16_t> mapWords; // every register word of the map, in address order
};

World& Prepare()
{
    static World world;
    static const bool prepared = [] {
        std::filesystem::create_directories(world.folder.Path() / "SDCARD" / "config");
        DevicePath::SetRoot(world.folder.Path());
        ResetAllVarsToDefault();
        if (!InstallDefaultRegisterMap())
            std::abort();
        world.analyser = std::make_unique<FakeAnalyser>();
        const auto ini = world.folder.Path() / "device.ini";
        std::ofstream(ini) << "[ports]\nanalyser_modbus = " << world.analyser->Port() << "\n";
        if (!DeviceProfile::Instance().Load(ini))
            std::abort();
        CModbusRegisterMap map;
        if (!map.Load(ANALYSER_MAP_FILE))
            std::abort();
        std::set<std::uint16_t> words;
        for (const auto& reg : map.Registers())
            for (int k = 0; k < reg->Count(); ++k)
                words.insert(static_cast<std::uint16_t>(reg->Address() + k));
        world.mapWords.assign(words.begin(), words.end());
        return true;
    }();
    (void)prepared;
    return world;
}

bool Active(int code)
{
    return GetStatusState(code) == static_cast<int>(STATUS_ACTIVE);
}

// handled: the analyser was seen ready without data in an earlier cycle, so this one acts on its
// state.
void CheckAfterCycle(const CAnalysisController& controller, bool handled,
                     std::int32_t counterBefore, const bool stateCodesBefore[2])
{
    const AnalyserImage& im = controller.Image();
    Check(GetU16(Var::ConnectStatus) == 1);
    Check(GetU16(Var::InstrumentState) == static_cast<std::uint16_t>(im.instrumentState));
    static const VarU16Id enable[3] = {Var::ColumnEnable_0, Var::ColumnEnable_1,
                                       Var::ColumnEnable_2};
    static const VarU16Id state[3] = {Var::ColumnState_0, Var::ColumnState_1, Var::ColumnState_2};
    static const VarF32Id temp[3] = {Var::ColumnTemp_0, Var::ColumnTemp_1, Var::ColumnTemp_2};
    for (int c = 0; c < 3; ++c) {
        Check(GetU16(state[c]) <= 2);
        if (GetU16(enable[c]) != 1)
            Check(GetU16(state[c]) == 2 && GetF32(temp[c]) == 0.0f);
    }
    // A known state sets its codes; an unknown one leaves them as they were, and so does every
    // cycle before the analyser was seen ready.
    const int s = im.instrumentState;
    if (handled && s >= 0 && s <= STATE_LAST) {
        Check(Active(CODE_INITIALIZING) == (s == 0) && Active(CODE_FLUSHING) == (s == 1));
    } else {
        Check(Active(CODE_INITIALIZING) == stateCodesBefore[0] &&
              Active(CODE_FLUSHING) == stateCodesBefore[1]);
    }
    const std::int32_t counter = GetI32(Var::AnalysisCounter);
    Check(counter == counterBefore || counter == counterBefore + 1);
    if (counter != counterBefore) {
        const bool tooMany = std::any_of(im.numberPeak.begin(), im.numberPeak.end(),
                                         [](std::int32_t n) { return n > RunPeakTables::SLOTS; });
        Check(Active(CODE_PEAK_COUNT) == tooMany);
    }
    const RunPeakTables& peaks = controller.Peaks();
    auto within = [](int value) { return value >= 0 && value <= RunPeakTables::SLOTS; };
    for (int c = 0; c < RunPeakTables::CHANNELS; ++c)
        Check(within(peaks.namedCount[c]) && within(peaks.unnamedCount[c]) &&
              within(peaks.gapCount[c]));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    World& world = Prepare();
    world.analyser->Clear();
    ResetAllVarsToDefault();
    ResetStatusTables();
    SetText(Var::CpIPAddress, "127.0.0.1");
    for (VarU16Id id : {Var::ColumnEnable_0, Var::ColumnEnable_1})
        SetU16(id, 1);
    SetU16(Var::FtpFlushChromFileMode, 0);

    CAnalysisController controller(ModbusMasterTimings{10, 1, 10, 1000, 2000},
                                   CAnalysisController::Cycling::ByCaller);
    if (!controller.Start())
        std::abort();
    int cycles = 0;
    bool readySeen = false;
    auto cycle = [&] {
        const std::int32_t counter = GetI32(Var::AnalysisCounter);
        const bool codes[2] = {Active(CODE_INITIALIZING), Active(CODE_FLUSHING)};
        controller.ControllerCycle();
        ++cycles;
        CheckAfterCycle(controller, readySeen, counter, codes);
        const AnalyserImage& im = controller.Image();
        readySeen = readySeen || (im.instrumentState == STATE_READY && im.dataAvailable == 0);
    };
    for (std::size_t at = 0; at + 4 <= size && cycles < MOST_CYCLES; at += 4) {
        const std::uint16_t index = static_cast<std::uint16_t>(data[at] << 8 | data[at + 1]);
        if (index == 0xFFFF) {
            cycle();
            continue;
        }
        world.analyser->Set(world.mapWords[index % world.mapWords.size()],
                            static_cast<std::uint16_t>(data[at + 2] << 8 | data[at + 3]));
    }
    cycle();
    controller.Stop();
    return 0;
}
