/*
 * Loads a stored chromatogram into per-channel sample vectors and hands them out by slot. Load
 * runs Read, which checks the fixed head, then the counts, then the exact length before it fetches
 * the samples. A step that fails goes through Fail, which keeps the cause for LastError, and Load
 * then empties the counts and samples.
 */
#include "results/CVarianChromDaten.h"

#include "core/ByteReader.h"
#include "results/RunFile.h"

#include <new>

std::int32_t CVarianChromDaten::PointCount(int slot) const
{
    if (slot < 0 || slot >= SLOTS)
        return 0;
    return m_pointCount[static_cast<std::size_t>(slot)];
}

std::span<const std::int32_t> CVarianChromDaten::Samples(int slot) const
{
    if (slot < 0 || slot >= SLOTS)
        return {};
    return m_samples[static_cast<std::size_t>(slot)];
}

bool CVarianChromDaten::Load(std::string_view devicePath)
{
    m_loaded = false;
    m_error.clear();
    try {
        m_loaded = Read(devicePath);
    } catch (const std::bad_alloc&) {
        m_loaded = Fail(devicePath, "out of memory");
    }
    if (!m_loaded) {
        // Nothing of an earlier file stays behind a failed load.
        m_pointCount = {};
        m_samples = {};
    }
    return m_loaded;
}

// Returns false in every case, so a failed check can record its cause and leave Read in one
// statement.
bool CVarianChromDaten::Fail(std::string_view devicePath, std::string_view cause)
{
    m_error = "load chromatogram \"" + std::string(devicePath) + "\": " + std::string(cause);
    return false;
}

bool CVarianChromDaten::Read(std::string_view devicePath)
{
    File file;
    std::string cause;
    if (!OpenRunFile(devicePath, file, cause))
        return Fail(devicePath, cause);
    std::uint64_t size = 0;
    if (!file.Size(size))
        return Fail(devicePath, file.LastError());
    // The lower bound ensures that the 432-byte head can be read whole.
    if (size < DATA_OFFSET || size > MAX_FILE_SIZE)
        return Fail(devicePath, "length " + std::to_string(size) + " out of range");

    std::array<std::uint8_t, DATA_OFFSET> head{};
    if (!file.ReadAt(0, head))
        return Fail(devicePath, file.LastError());
    ByteReader headReader(head);
    std::uint32_t id = headReader.ReadU32Le();
    if (id != FILE_ID)
        return Fail(devicePath, "identifier " + std::to_string(id) + " is not a chromatogram");
    headReader.Seek(COUNTS_OFFSET);
    // Only the first three slots are filled below; the fourth keeps count 0, matching its empty
    // vector.
    std::array<std::int32_t, SLOTS> counts{};
    std::uint64_t total = 0;
    for (int c = 0; c < CHANNELS; ++c) {
        std::int32_t n = headReader.ReadI32Le();
        if (n < 0 || n > MAX_POINTS)
            return Fail(devicePath, "channel " + std::to_string(c + 1) + " count " +
                                        std::to_string(n) + " outside 0.." +
                                        std::to_string(MAX_POINTS));
        counts[static_cast<std::size_t>(c)] = n;
        total += static_cast<std::uint64_t>(n);
    }
    // Four bytes per sample: counts 100, 200 and 0 give 432 + 4 * 300 = 1632. With each count at
    // most 40000, the sum cannot overflow.
    std::uint64_t expected = DATA_OFFSET + 4 * total;
    if (size != expected)
        return Fail(devicePath,
                    "length " + std::to_string(size) + ", expected " + std::to_string(expected));

    std::vector<std::uint8_t> body(static_cast<std::size_t>(4 * total));
    if (!file.ReadAt(DATA_OFFSET, body))
        return Fail(devicePath, file.LastError());
    // A file that grew while it was read (written in place instead of renamed) is refused too.
    if (!file.Size(size) || size != expected)
        return Fail(devicePath, "changed while it was read");

    // Decoded into locals, so the members change only after the last check has passed.
    std::array<std::vector<std::int32_t>, SLOTS> samples;
    ByteReader bodyReader(body);
    for (std::size_t c = 0; c < static_cast<std::size_t>(CHANNELS); ++c) {
        samples[c].resize(static_cast<std::size_t>(counts[c]));
        for (auto& s : samples[c])
            s = bodyReader.ReadI32Le();
    }
    if (!bodyReader.Ok() || !bodyReader.AtEnd())
        return Fail(devicePath, "samples do not fill the file");
    m_pointCount = counts;
    m_samples = std::move(samples);
    return true;
}
