/*
 * Writes made-up chromatogram runs for seven streams, one run with the error mark in its name and
 * one flush copy, under the device's card folder. Samples and peak table are both computed from
 * PEAKS, so the peak files fit the curves they lie beside. WriteDemoRuns picks times and names,
 * StoreRun writes a chromatogram and then its peak file, and Store maps the device path and does
 * the writing. The first failure is reported on standard error and ends the run.
 */
#include "tools/DemoRuns.h"

#include "core/ByteWriter.h"
#include "core/time/TimeConversion.h"
#include "platform/files/DevicePath.h"
#include "platform/files/File.h"
#include "results/CVarianChromDaten.h"
#include "results/PeakTable.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int RUN_SECONDS = 120;
// The 100 has to agree with SAMPLES_PER_SECOND, by which Channel turns a sample index into
// seconds; 12000 samples then last 120 seconds.
constexpr int SAMPLES = RUN_SECONDS * 100;
constexpr int STREAM_INDEXES = 7;
constexpr std::int64_t RUN_SPACING = 300;
constexpr std::int64_t DAY = 86400;

// One peak of the demonstration gas: channel 0..2, retention time and width (standard
// deviation) in seconds, height in counts (0.00001 mV each).
struct DemoPeak {
    int channel;
    double retention;
    double sigma;
    double height;
    const char16_t* name;
};

// Within a channel the peaks stand in order of retention time, because Peaks numbers the rows of
// its table in this order.
constexpr DemoPeak PEAKS[] = {
    {0, 14.0, 0.8, 600000.0, u"N2"},       {0, 22.0, 1.0, 4500000.0, u"Methan"},
    {0, 38.0, 1.2, 350000.0, u"CO2"},      {0, 61.0, 1.6, 900000.0, u"Ethan"},
    {1, 18.0, 0.9, 1200000.0, u"Propan"},  {1, 35.0, 1.1, 400000.0, u"i-Butan"},
    {1, 47.0, 1.3, 520000.0, u"n-Butan"},  {1, 88.0, 2.0, 260000.0, u"neo-Pentan"},
    {2, 26.0, 1.0, 300000.0, u"i-Pentan"}, {2, 33.0, 1.1, 280000.0, u"n-Pentan"},
    {2, 72.0, 2.5, 180000.0, u"C6+"},
};

// The samples of one channel of a run: a slowly drifting baseline and Gaussian peaks whose
// heights differ a little from stream to stream.
std::vector<std::int32_t> Channel(int channel, int stream)
{
    std::vector<std::int32_t> samples(SAMPLES);
    // The three channels rest at 150000, 200000 and 250000 counts. The scale grows by 6 percent a
    // stream, up to 1.36 for stream index 6.
    const double base = 150000.0 + 50000.0 * channel;
    const double scale = 1.0 + 0.06 * stream;
    for (int i = 0; i < SAMPLES; ++i) {
        const double t = i / CVarianChromDaten::SAMPLES_PER_SECOND;
        // One wave of the drift takes 19 times 2 pi, about 119 seconds, so a run shows roughly
        // one, shifted from channel to channel.
        double v = base + 20000.0 * std::sin(t / 19.0 + channel);
        for (const DemoPeak& p : PEAKS) {
            if (p.channel != channel)
                continue;
            // The distance from the peak's centre in standard deviations; at the centre the factor
            // below is 1 and the full scaled height is added.
            const double z = (t - p.retention) / p.sigma;
            v += p.height * scale * std::exp(-0.5 * z * z);
        }
        samples[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(std::lround(v));
    }
    return samples;
}

// The analyser's chromatogram file: identifier, two opaque blocks, the three counts, samples.
std::vector<std::uint8_t> ChromFile(int stream)
{
    ByteWriter out(CVarianChromDaten::DATA_OFFSET + 4u * 3 * SAMPLES);
    out.WriteU32Le(CVarianChromDaten::FILE_ID);
    out.WriteZeros(4 + CVarianChromDaten::PARAM_BLOCK1_SIZE);
    for (int c = 0; c < 3; ++c)
        out.WriteI32Le(SAMPLES);
    // The three counts just written take up the first 12 bytes of the second block, so only the
    // rest is filled. Without the subtraction the samples would start 12 bytes late.
    out.WriteZeros(CVarianChromDaten::PARAM_BLOCK2_SIZE - 12);
    // The channels follow one another whole; their samples are not interleaved.
    for (int c = 0; c < 3; ++c)
        for (std::int32_t s : Channel(c, stream))
            out.WriteI32Le(s);
    return out.Take();
}

PeakTable Peaks()
{
    PeakTable table;
    // The next free row of each channel, so Propan is row 0 of channel 1 although it is the fifth
    // peak in the list.
    std::array<int, 3> next{};
    for (const DemoPeak& p : PEAKS) {
        PeakRecord r;
        // The limits lie 2.5 standard deviations either side of the top: Methan at 22 seconds runs
        // from 19.5 to 24.5.
        r.start = static_cast<float>(p.retention - 2.5 * p.sigma);
        r.end = static_cast<float>(p.retention + 2.5 * p.sigma);
        r.retention = static_cast<float>(p.retention);
        const std::u16string_view name = p.name;
        for (std::size_t i = 0; i < name.size() && i < r.name.size(); ++i)
            r.name[i] = name[i];
        table.Set(next[static_cast<std::size_t>(p.channel)]++, p.channel, r);
    }
    return table;
}

std::string Two(std::int64_t v)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02d", static_cast<int>(v % 100));
    return text;
}

// "%Y%m%d" or "%y%m%d%H%M%S" of local-time seconds.
std::string Stamp(std::int64_t localSeconds, bool dayOnly, bool fullYear)
{
    // The seconds are local time already, so they are split as if they were UTC and no zone offset
    // is added again.
    DateTime t;
    LockedGmTime(t, localSeconds);
    std::string s = fullYear ? std::to_string(t.year) : Two(t.year);
    s += Two(t.month) + Two(t.day);
    if (!dayOnly)
        s += Two(t.hour) + Two(t.minute) + Two(t.second);
    return s;
}

bool Store(const std::string& devicePath, const std::vector<std::uint8_t>& bytes)
{
    std::filesystem::path host;
    if (!DevicePath::Map(devicePath, host)) {
        std::fprintf(stderr, "gc-demo: path \"%s\" refused\n", devicePath.c_str());
        return false;
    }
    // If the folder cannot be created the write is not tried, and the message then takes its text
    // from ec instead of error.
    std::error_code ec;
    std::filesystem::create_directories(host.parent_path(), ec);
    std::string error;
    if (ec || !WriteFileAtomic(host, bytes, &error)) {
        std::fprintf(stderr, "gc-demo: write \"%s\": %s\n", devicePath.c_str(),
                     ec ? ec.message().c_str() : error.c_str());
        return false;
    }
    return true;
}

// A stored run: the chromatogram and, beside it, its peak file.
bool StoreRun(const std::string& devicePath, int stream, const PeakTable& peaks)
{
    if (!Store(devicePath, ChromFile(stream)))
        return false;
    std::string error;
    // Swaps the last three characters for the new ending, so the path must end in a three-letter
    // extension.
    if (!WritePeakFile(devicePath.substr(0, devicePath.size() - 3) + "pks", peaks, error)) {
        std::fprintf(stderr, "gc-demo: %s\n", error.c_str());
        return false;
    }
    return true;
}

} // namespace

bool WriteDemoRuns(std::int64_t end)
{
    // The second remainder keeps the result right for times before 1970: for end = -10 the day
    // starts at -86400.
    const std::int64_t dayStart = end - ((end % DAY) + DAY) % DAY;
    const std::string folder = "\\SDCard\\Data\\Chrom\\" + Stamp(end, true, true) + "\\";
    const PeakTable peaks = Peaks();
    // Stream index 6 ran last; the runs lie RUN_SPACING apart, all within the day of `end`.
    auto runTime = [&](int k) {
        // Index 6 gives end itself and index 0 half an hour earlier. A time before midnight
        // becomes k seconds after it, since the folder is named after the day of end.
        const std::int64_t t = end - (STREAM_INDEXES - 1 - k) * RUN_SPACING;
        return t >= dayStart ? t : dayStart + k;
    };
    for (int s = 0; s < STREAM_INDEXES; ++s) {
        const std::string name = Two(s) + "_" + Stamp(runTime(s), false, false) + ".dat";
        if (!StoreRun(folder + name, s, peaks))
            return false;
    }
    // A run of stream 1 with the error summary active, and a flush copy of the last run.
    const std::int64_t earlier = runTime(-1) >= dayStart ? runTime(-1) : dayStart + 7;
    // This run normally lies 2100 seconds before end. When that falls on the day before,
    // runTime(-1) gives one second before midnight, which fails the comparison, and 7 seconds
    // after midnight is used.
    if (!StoreRun(folder + "E0_" + Stamp(earlier, false, false) + ".dat", 0, peaks))
        return false;
    // Has the same samples as the last run, because ChromFile depends on the stream alone. It goes
    // through Store and so gets no peak file.
    return Store("\\SDCard\\Data\\ChromFlush\\F_" + Stamp(end, false, true) + ".dat",
                 ChromFile(STREAM_INDEXES - 1));
}
