/*
 * Moves the peak records of a run between a fixed in-memory table and their fixed-size file.
 * Reading takes the whole file into a buffer and then decodes it into the table; writing builds
 * the whole image in memory before handing it to the atomic file write. Both walk the records
 * channel by channel, while the table keeps the channels of a peak side by side, so the two loops
 * and the field order must change together.
 */
#include "results/PeakTable.h"

#include "core/ByteReader.h"
#include "core/ByteWriter.h"
#include "platform/files/DevicePath.h"
#include "platform/files/File.h"
#include "results/RunFile.h"

#include <filesystem>
#include <vector>

std::u16string_view PeakRecord::Name() const
{
    // The bound is tested first, since a name of 20 units has no zero to stop at. The view points
    // into this record and lasts no longer than it.
    std::size_t n = 0;
    while (n < name.size() && name[n] != u'\0')
        ++n;
    return {name.data(), n};
}

bool PeakRecord::Contains(double seconds) const
{
    // The start < end test keeps an empty slot (0 to 0) from matching at 0 s.
    return start <= seconds && seconds <= end && start < end;
}

const PeakRecord& PeakTable::At(int peak, int channel) const
{
    static const PeakRecord empty;
    if (peak < 0 || peak >= PEAKS || channel < 0 || channel >= CHANNELS)
        return empty;
    // Peak 29, channel 2 gives 29 * 3 + 2 = 89, the last of the 90 slots.
    return m_records[static_cast<std::size_t>(peak * CHANNELS + channel)];
}

void PeakTable::Set(int peak, int channel, const PeakRecord& record)
{
    if (peak < 0 || peak >= PEAKS || channel < 0 || channel >= CHANNELS)
        return;
    m_records[static_cast<std::size_t>(peak * CHANNELS + channel)] = record;
}

std::u16string_view PeakTable::NameAt(int channel, double seconds) const
{
    std::u16string_view name;
    for (int p = 0; p < PEAKS; ++p) {
        // Must stay a reference: the returned view points into the table's record, and a local
        // copy would leave it dangling.
        const PeakRecord& r = At(p, channel);
        if (r.Contains(seconds))
            name = r.Name();
    }
    return name;
}

bool PeakTable::Fail(std::string_view devicePath, std::string_view cause)
{
    m_error = "load peak file \"" + std::string(devicePath) + "\": " + std::string(cause);
    return false;
}

bool PeakTable::Load(std::string_view devicePath)
{
    Clear();
    m_error.clear();
    File file;
    std::string cause;
    if (!OpenRunFile(devicePath, file, cause))
        return Fail(devicePath, cause);
    std::array<std::uint8_t, FILE_SIZE> bytes{};
    if (!file.ReadAt(0, bytes))
        return Fail(devicePath, file.LastError());

    ByteReader in(bytes);
    in.Seek(HEAD_SIZE);
    // Channel-major in the file, (peak, channel) in memory.
    for (int c = 0; c < CHANNELS; ++c) {
        for (int p = 0; p < PEAKS; ++p) {
            PeakRecord& r = m_records[static_cast<std::size_t>(p * CHANNELS + c)];
            r.start = in.ReadF32Le();
            r.end = in.ReadF32Le();
            r.retention = in.ReadF32Le();
            for (auto& unit : r.name)
                unit = static_cast<char16_t>(in.ReadU16Le());
        }
    }
    // Checked once after all the reads, when the table may be partly filled, hence the second
    // Clear().
    if (!in.Ok()) {
        Clear();
        return Fail(devicePath, "records do not fit");
    }
    return true;
}

bool WritePeakFile(std::string_view devicePath, const PeakTable& peaks, std::string& error)
{
    const auto fail = [&](std::string_view cause) {
        error = "write peak file \"" + std::string(devicePath) + "\": " + std::string(cause);
        return false;
    };
    if (devicePath.empty())
        return fail("no path");
    std::filesystem::path hostPath;
    if (!DevicePath::Map(devicePath, hostPath))
        return fail("path refused");

    constexpr std::size_t TEXT_UNITS = 20;
    ByteWriter out(PeakTable::FILE_SIZE);
    out.WriteU16Text(u"KVQ-Peak-File", TEXT_UNITS);
    out.WriteF32Le(4.0f);
    out.WriteU32Le(PeakTable::CHANNELS);
    for (int c = 0; c < PeakTable::CHANNELS; ++c)
        out.WriteU32Le(PeakTable::PEAKS);
    // Pads the head to its 80 bytes: 80 - 40 (text) - 4 (version) - 16 (four counts) = 20 zeros.
    out.WriteZeros(PeakTable::HEAD_SIZE - 2 * TEXT_UNITS - 4 - 4 * (1 + PeakTable::CHANNELS));
    for (int c = 0; c < PeakTable::CHANNELS; ++c) {
        for (int p = 0; p < PeakTable::PEAKS; ++p) {
            const PeakRecord& r = peaks.At(p, c);
            out.WriteF32Le(r.start);
            out.WriteF32Le(r.end);
            out.WriteF32Le(r.retention);
            for (char16_t unit : r.name)
                out.WriteU16Le(unit);
        }
    }
    // These last 40 bytes bring the image from 4760 to the 4800 that Load() demands, though it
    // decodes nothing from them.
    out.WriteU16Text(u"Ende", TEXT_UNITS);
    const std::vector<std::uint8_t> bytes = out.Take();
    std::string cause;
    if (!WriteFileAtomic(hostPath, bytes, &cause))
        return fail(cause);
    return true;
}
