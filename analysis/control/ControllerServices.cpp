#include "analysis/control/ControllerServices.h"

#include "analysis/control/ProcessMonitoring.h"
#include "analysis/runs/RunFiles.h"
#include "analysis/runs/RunProcessing.h"
#include "core/log/DiagnosticLog.h"
#include "results/print/CDataPrinter.h"

#include <memory>

namespace {

// What the hooks share across runs; used on the controller's worker thread only (the printer is
// made before that thread starts and joined after its last cycle).
struct RunServices {
    std::unique_ptr<CDataPrinter> printer;
    int columnMode = 0; // the column peak map in use, carried from run to run
};

} // namespace

ControllerHooks
MakeControllerHooks(CAnalysisController& controller,
                    std::function<void(int, const std::string&)> postNewChromatogram)
{
    auto services = std::make_shared<RunServices>();
    ControllerHooks hooks;
    hooks.postNewChromatogram = postNewChromatogram;
    hooks.runMonitors = [] { RunProcessMonitors(); };
    hooks.createPrinter = [services] { services->printer = std::make_unique<CDataPrinter>(); };
    hooks.joinPrinter = [services] {
        // A job at a low baud rate may take minutes; the controller's stop does not wait for it.
        if (services->printer)
            services->printer->Stop();
        services->printer.reset();
    };
    hooks.writePeakFile = [&controller](const RunPeakTables& peaks, const std::string& path) {
        return WriteRunPeakFile(path, peaks, controller.WorkingResult(), LogChannel("Gc"));
    };
    hooks.processChromatogram = [&controller, services, postNewChromatogram](
                                    const RunPeakTables& peaks, std::uint32_t runKind,
                                    CCalculationJob& job, AnalysisResult& result,
                                    std::string& dayFolder, int logChannel) {
        RunInput in(peaks, runKind, job, result, controller.RunImage(), dayFolder, logChannel,
                    controller.StopEvent());
        in.columnMode = services->columnMode;
        in.newChromatogram = postNewChromatogram;
        in.startPrint = [services](const AnalysisResult& record, const CalExtRecord& calibration,
                                   std::uint32_t archiveStream) {
            if (services->printer)
                (void)services->printer->StartPrint(record, calibration,
                                                    static_cast<int>(archiveStream));
        };
        ProcessChromatogram(in);
        services->columnMode = in.columnMode;
    };
    return hooks;
}
