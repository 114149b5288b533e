// The analyser's peak counts and flags come over the network: whatever image arrives, the
// takeover stays inside its tables, and what it produces holds together.
#include "analysis/control/CAnalysisController.h"
#include "analysis/link/AnalyserImage.h"
#include "analysis/runs/RunPeakTables.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The input is the image's byte form, cut or padded with zeros to its size.
    std::vector<std::uint8_t> bytes(AnalyserImage::SIZE, 0);
    std::memcpy(bytes.data(), data, size < bytes.size() ? size : bytes.size());
    AnalyserImage image;
    if (!image.FromBytes(bytes))
        std::abort();
    RunPeakTables peaks;
    TakeOverPeakTables(image, peaks);
    auto within = [](int value) { return value >= 0 && value <= RunPeakTables::SLOTS; };
    for (int c = 0; c < RunPeakTables::CHANNELS; ++c) {
        const int split = peaks.peakCount[c] - peaks.gapCount[c];
        if (!within(split) || !within(peaks.namedCount[c]) || !within(peaks.unnamedCount[c]) ||
            !within(peaks.gapCount[c]) || peaks.unnamedCount[c] > split)
            std::abort();
    }
    return 0;
}
