// The analysis controller's one-second cycle.
#include "analysis/control/CAnalysisController.h"
#include "analysis/link/AnalyserImage.h"
#include "analysis/link/DefaultRegisterMap.h"
#include "analysis/runs/RunPeakTables.h"
#include "core/status/StatusCodes.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/DeviceProfile.h"
#include "tests/fieldio/modbus/ModbusTestPeers.h"
#include "tests/support/TempDevice.h"

#include <benchmark/benchmark.h>
#include <fstream>

namespace {

// Budget: the takeover of a run whose three channels each report 30 peaks, alternately named
// and unnamed, onto name tables with a gap in every fourth slot: under 50 us.
void BM_TakeOverThreeFullPeakTables(benchmark::State& state)
{
    AnalyserImage image;
    for (int c = 0; c < AnalyserImage::CHANNELS; ++c) {
        image.numberPeak[c] = 30;
        image.numberNamedPeak[c] = 15;
        for (int n = 0; n < 30; ++n) {
            image.namedPeak[c][n] = n % 2;
            image.peakArea[c][n] = 1000.0f + static_cast<float>(n);
            image.peakRt[c][n] = 0.1f * static_cast<float>(n + 1);
            image.peakStart[c][n] = n < 20 && n % 4 != 3 ? 1.0f : 0.0f;
        }
    }
    RunPeakTables peaks;
    for (auto _ : state) {
        TakeOverPeakTables(image, peaks);
        benchmark::DoNotOptimize(peaks);
    }
}
BENCHMARK(BM_TakeOverThreeFullPeakTables)->Unit(benchmark::kMicrosecond);

// Budget: one idle cycle (the analyser READY, a start blocked) against the analyser simulator
// on loopback: the status and the three channel polls, under 400 ms.
void BM_IdleCycleAgainstSimulator(benchmark::State& state)
{
    TempDevice device;
    if (!InstallDefaultRegisterMap()) {
        state.SkipWithError("install the register map");
        return;
    }
    const std::string map = (SourceDir() / "data" / "Varian.csv").string();
    mbtest::AnalyserSim sim({"--map", map, "--ftp-port", "0"});
    if (!sim.Ready()) {
        state.SkipWithError("start the analyser simulator");
        return;
    }
    std::ofstream(device.Root() / "device.ini")
        << "[ports]\nanalyser_modbus = " << sim.Port() << "\n";
    (void)DeviceProfile::Instance().Load(device.Root() / "device.ini");
    SetText(Var::CpIPAddress, "127.0.0.1");
    for (VarU16Id id : {Var::ColumnEnable_0, Var::ColumnEnable_1, Var::ColumnEnable_2})
        SetU16(id, 1);
    SetStatus(131, true, -1); // no start: the cycle stays idle
    CAnalysisController controller({}, CAnalysisController::Cycling::ByCaller);
    if (!controller.Start()) {
        state.SkipWithError("start the controller");
        return;
    }
    // Up to the analyser's READY, past the first cycle's start-up steps.
    for (int i = 0; i < 50 && GetU16(Var::ConnectStatus) != 1; ++i)
        controller.ControllerCycle();
    for (auto _ : state)
        controller.ControllerCycle();
    controller.Stop();
    DeviceProfile::Instance().Clear();
    ResetStatusTables();
}
BENCHMARK(BM_IdleCycleAgainstSimulator)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
