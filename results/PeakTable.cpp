#include "results/PeakTable.h"

#include "core/ByteReader.h"
#include "results/RunFile.h"

std::u16string_view PeakRecord::Name() const
{
    std::size_t n = 0;
    while (n < name.size() && name[n] != u'\0')
        ++n;
    return {name.data(), n};
}

bool PeakRecord::Contains(double seconds) const
{
    return start <= seconds && seconds <= end && start < end;
}

const PeakRecord& PeakTable::At(int peak, int channel) const
{
    static const PeakRecord empty;
    if (peak < 0 || peak >= PEAKS || channel < 0 || channel >= CHANNELS)
        return empty;
    return m_records[static_cast<std::size_t>(peak * CHANNELS + channel)];
}

std::u16string_view PeakTable::NameAt(int channel, double seconds) const
{
    std::u16string_view name;
    for (int p = 0; p < PEAKS; ++p) {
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
    if (!in.Ok()) {
        Clear();
        return Fail(devicePath, "records do not fit");
    }
    return true;
}
