#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The samples of one stored chromatogram: the analyser's raw file as the run processing keeps it
// beside the run's peak file. Layout (little-endian): u32 identifier 0x7FFF0008, 4 opaque bytes,
// a 264-byte block, a 160-byte block whose first three i32 are the sample counts N1..N3 of the
// three detector channels (0..40000 each), then the i32 samples channel after channel. The file
// ends exactly after the last sample. A sample is 0.00001 mV per count, 100 samples per second.
//
// The file comes from the analyser, so it is outside input: the identifier, every count and the
// exact length are checked before anything is allocated. Only reads; never writes, moves or
// deletes a file. Not thread-safe: one thread (the GUI thread) owns the object.
class CVarianChromDaten {
public:
    static constexpr std::uint32_t FILE_ID = 0x7FFF0008;
    static constexpr std::size_t HEADER_SIZE = 8;
    static constexpr std::size_t PARAM_BLOCK1_SIZE = 264;
    static constexpr std::size_t PARAM_BLOCK2_SIZE = 160;
    static constexpr std::size_t COUNTS_OFFSET = HEADER_SIZE + PARAM_BLOCK1_SIZE;
    static constexpr std::size_t DATA_OFFSET = COUNTS_OFFSET + PARAM_BLOCK2_SIZE; // 432
    static constexpr std::int32_t MAX_POINTS = 40000; // per channel: 400 s at 100 per second
    static constexpr int CHANNELS = 3;
    // Channel slots; the fourth never holds samples.
    static constexpr int SLOTS = 4;
    static constexpr std::size_t MAX_FILE_SIZE = DATA_OFFSET + 4u * CHANNELS * MAX_POINTS;
    static constexpr double SAMPLES_PER_SECOND = 100.0;
    static constexpr double COUNTS_PER_MV = 100000.0;

    CVarianChromDaten() = default;
    virtual ~CVarianChromDaten() = default;
    CVarianChromDaten(const CVarianChromDaten&) = delete;
    CVarianChromDaten& operator=(const CVarianChromDaten&) = delete;

    // Reads the chromatogram at a device path ("\SDCard\Data\Chrom\20240131\00_240131120000.dat"),
    // mapped through the device-path mapper. True only after a fully successful read; on any
    // failure (empty or refused path, missing file, wrong identifier, a count outside 0..40000, a
    // length other than 432 + 4 x (N1 + N2 + N3), a failed allocation) Loaded() is false and
    // LastError() says why. An empty path fails without touching any file. The file is read
    // through one open descriptor, so a file replaced by rename while it is read yields either the
    // old or the new content. Derived classes extend the load (the graph sets its view).
    [[nodiscard]] virtual bool Load(std::string_view devicePath);

    bool Loaded() const { return m_loaded; }
    // Samples of channel slot 0..3; 0 for any other slot.
    std::int32_t PointCount(int slot) const;
    // The samples of slot 0..3 (exactly PointCount(slot) of them); empty for any other slot.
    std::span<const std::int32_t> Samples(int slot) const;
    const std::string& LastError() const { return m_error; }

protected:
    bool m_loaded = false;
    std::array<std::int32_t, SLOTS> m_pointCount{};
    std::array<std::vector<std::int32_t>, SLOTS> m_samples;

private:
    bool Fail(std::string_view devicePath, std::string_view cause);
    bool Read(std::string_view devicePath);

    std::string m_error;
};
