#pragma once

#include "core/ByteWriter.h"
#include "platform/files/File.h"
#include "results/CVarianChromDaten.h"
#include "results/PeakTable.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

// Builders of the analyser's chromatogram file and of the run processing's peak file, field by
// field, for tests, fuzz targets and benchmarks.

// A chromatogram file with the given channels (their sizes are the counts N1..N3). The opaque
// header bytes 4..7 and the parameter blocks are filled with `filler`.
inline std::vector<std::uint8_t> BuildChromFile(const std::array<std::vector<std::int32_t>, 3>& ch,
                                                std::uint8_t filler = 0)
{
    ByteWriter out(CVarianChromDaten::DATA_OFFSET);
    out.WriteU32Le(CVarianChromDaten::FILE_ID);
    for (int i = 0; i < 4 + 264; ++i)
        out.WriteU8(filler);
    for (const auto& c : ch)
        out.WriteI32Le(static_cast<std::int32_t>(c.size()));
    for (int i = 0; i < 160 - 12; ++i)
        out.WriteU8(filler);
    for (const auto& c : ch)
        for (std::int32_t s : c)
            out.WriteI32Le(s);
    return out.Take();
}

// A chromatogram file whose three counts are written as given, with `sampleBytes` bytes of
// samples after the 432-byte head (for counts and lengths that do not agree).
inline std::vector<std::uint8_t> BuildChromHead(const std::array<std::int32_t, 3>& counts,
                                                std::size_t sampleBytes)
{
    ByteWriter out;
    out.WriteU32Le(CVarianChromDaten::FILE_ID);
    out.WriteZeros(4 + 264);
    for (std::int32_t n : counts)
        out.WriteI32Le(n);
    out.WriteZeros(160 - 12 + sampleBytes);
    return out.Take();
}

// One peak record's fields as the tests give them.
struct PeakSpec {
    int peak;
    int channel;
    float start;
    float end;
    std::u16string_view name;
};

// A peak file of the given records (all others empty), with the run processing's head and end
// text.
inline std::vector<std::uint8_t> BuildPeakFile(const std::vector<PeakSpec>& peaks)
{
    std::array<PeakRecord, PeakTable::PEAKS * PeakTable::CHANNELS> records{};
    for (const auto& p : peaks) {
        PeakRecord& r = records[static_cast<std::size_t>(p.channel * PeakTable::PEAKS + p.peak)];
        r.start = p.start;
        r.end = p.end;
        r.retention = (p.start + p.end) / 2;
        for (std::size_t i = 0; i < r.name.size(); ++i)
            r.name[i] = i < p.name.size() ? p.name[i] : u'\0';
    }
    ByteWriter out(PeakTable::FILE_SIZE);
    out.WriteU16Text(u"KVQ-Peak-File", 20);
    out.WriteF32Le(4.0f);
    out.WriteU32Le(3);
    for (int c = 0; c < 3; ++c)
        out.WriteU32Le(30);
    out.WriteZeros(20);
    // Channel-major: the records array above is already in file order.
    for (const auto& r : records) {
        out.WriteF32Le(r.start);
        out.WriteF32Le(r.end);
        out.WriteF32Le(r.retention);
        for (char16_t u : r.name)
            out.WriteU16Le(u);
    }
    out.WriteU16Text(u"Ende", 20);
    return out.Take();
}

// Stores a built file at a host path, making its folder first.
[[nodiscard]] inline bool PutRunFile(const std::filesystem::path& host,
                                     const std::vector<std::uint8_t>& bytes)
{
    std::error_code ec;
    std::filesystem::create_directories(host.parent_path(), ec);
    return !ec && WriteFileAtomic(host, bytes);
}
