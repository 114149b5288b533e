// Start-up to the top-level dialog shown: the real program is started offscreen and timed until it
// logs that the top-level dialog is shown; then it is stopped with SIGTERM.
// Budget: under a second on a fresh device folder, and on one whose registry holds 20 000 keys.
#include "bench/LargeRegistry.h"

#include <benchmark/benchmark.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// registryKeys: 0 for a fresh device folder, otherwise the keys of its registry file.
void StartupToDialog(benchmark::State& state, int registryKeys)
{
    const std::string gc = std::string(GC_BIN_DIR) + "/gc";
    if (!std::filesystem::exists(gc)) {
        state.SkipWithError("build/bin/gc is missing: build the program first");
        return;
    }
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto root = std::filesystem::temp_directory_path() /
                    ("gc-bench-" + std::to_string(::getpid()) + "-" + std::to_string(round++));
        std::filesystem::remove_all(root);
        if (registryKeys > 0) {
            std::filesystem::create_directories(root);
            if (!WriteLargeRegistry(root / "registry.json", registryKeys)) {
                state.SkipWithError("cannot write the registry file");
                return;
            }
        }
        int fds[2];
        if (pipe(fds) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        state.ResumeTiming();
        pid_t child = fork();
        if (child == 0) {
            dup2(fds[1], STDERR_FILENO);
            close(fds[0]);
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            execl(gc.c_str(), "gc", "--root", root.c_str(), "--log-mirror", nullptr);
            _exit(127);
        }
        close(fds[1]);
        std::string seen;
        char buf[4096];
        while (seen.find("top-level dialog shown") == std::string::npos) {
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            seen.append(buf, static_cast<std::size_t>(n));
        }
        state.PauseTiming();
        kill(child, SIGTERM);
        while (read(fds[0], buf, sizeof buf) > 0) {
        }
        close(fds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        std::filesystem::remove_all(root);
        if (seen.find("top-level dialog shown") == std::string::npos)
            state.SkipWithError("the program did not start");
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK_CAPTURE(StartupToDialog, FreshFolder, 0)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(StartupToDialog, Registry20000Keys, 20000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

BENCHMARK_MAIN();
