#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// One identified peak of a run, as the run processing writes it into the peak file (52 bytes:
// three f32 times in seconds after the start of the run, then 20 UTF-16 units of name,
// zero-padded, without a terminator when all 20 are used). An empty slot is all zero.
struct PeakRecord {
    static constexpr std::size_t NAME_UNITS = 20;
    static constexpr std::size_t SIZE = 12 + 2 * NAME_UNITS;

    float start = 0.0f;
    float end = 0.0f;
    float retention = 0.0f;
    std::array<char16_t, NAME_UNITS> name{};

    // The name up to its first zero unit.
    std::u16string_view Name() const;
    // True when start <= seconds <= end and start < end.
    bool Contains(double seconds) const;
};

// The peak records of one run, 30 peaks x 3 channels, addressed as (peak, channel), read from the
// run's peak file (4800 bytes: an 80-byte head whose identification, version and counts are not
// checked, 90 records channel-major, a 40-byte end text). The file is written by our own run
// processing but read back from the card, so its length is checked before any record is taken.
// Not thread-safe: one thread owns the table.
class PeakTable {
public:
    static constexpr int PEAKS = 30;
    static constexpr int CHANNELS = 3;
    static constexpr std::size_t HEAD_SIZE = 80;
    static constexpr std::size_t END_TEXT_SIZE = 40;
    static constexpr std::size_t FILE_SIZE =
        HEAD_SIZE + PEAKS * CHANNELS * PeakRecord::SIZE + END_TEXT_SIZE; // 4800

    // Empties the table, then reads the peak file at a device path (mapped through the
    // device-path mapper). The table is emptied first so that a missing or short file never
    // leaves the names of an earlier run behind: after a failure it is all empty. Fails for an
    // empty or refused path (without touching a file), a file that cannot be opened and one
    // shorter than FILE_SIZE; bytes after FILE_SIZE are not read. LastError() says why.
    [[nodiscard]] bool Load(std::string_view devicePath);
    void Clear() { m_records = {}; }
    // Puts a record at (peak 0..29, channel 0..2); other indexes are ignored.
    void Set(int peak, int channel, const PeakRecord& record);

    // Record (peak 0..29, channel 0..2); an empty record for any other index.
    const PeakRecord& At(int peak, int channel) const;
    // The name of the last record of channel 0..2 that contains the time in seconds; empty when
    // none does.
    std::u16string_view NameAt(int channel, double seconds) const;
    const std::string& LastError() const { return m_error; }

private:
    bool Fail(std::string_view devicePath, std::string_view cause);

    std::array<PeakRecord, PEAKS * CHANNELS> m_records{};
    std::string m_error;
};

// Writes the peak file of a run at a device path (mapped through the device-path mapper): the
// identification "KVQ-Peak-File", version 4.0, 3 channels of 30 peaks, the table's 90 records
// channel after channel, the end text "Ende"; FILE_SIZE bytes that PeakTable::Load reads back
// unchanged. The file is replaced as a whole (temporary file and rename), so a reader sees either
// the old or the new one. False when the path is empty or refused, or a write step fails; error
// then names the file and the cause.
[[nodiscard]] bool WritePeakFile(std::string_view devicePath, const PeakTable& peaks,
                                 std::string& error);
