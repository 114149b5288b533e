#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>

class C_DSfG_Global;

// One value of a mean set: the mean's value id and the value id of its samples.
struct MeanValueDef {
    std::int32_t target;
    std::int32_t source;
    const char* name;
};

constexpr int MEAN_VALUE_COUNT = 27;

// The sums of one period of one stream.
struct MeanValueSet {
    const MeanValueDef* definitions = nullptr; // MEAN_VALUE_COUNT entries
    std::uint32_t timeStamp = 0;               // DSfG seconds of the last sample; 0 after a reset
    std::uint32_t checkSum = 0;
    const char* name = "";
    std::array<double, MEAN_VALUE_COUNT> sums{};
    std::uint32_t statusBits = 0; // OR of the samples' status words
    std::uint32_t weight = 0;     // number of samples
    std::uint32_t cycleFlag = 0;  // 128, 256, 512 or 1024
    std::uint32_t statusValueId = 0;

    void reset();
};

// Where the sums are written.
inline constexpr const char* MEANS_FILE = "\\SDCARD\\archives\\miw.txt";

// The quarter-hour, hour, day and month means of the gas-quality values and the 18
// concentrations of each stream, and their status words. Every analysis of a stream is a sample
// of its quarter hour and hour; every published hour mean a sample of its day and month. At each
// period end the manager has the means published into the DSfG value cells and the sums reset.
// The sums are written to "miw.txt" after every change; the file of an earlier run is deleted,
// never read. Manager thread only.
class C_Mittelwert {
public:
    // values: the value access to use; nullptr for the program's own (C_DSfG_Global).
    explicit C_Mittelwert(C_DSfG_Global* values = nullptr);
    ~C_Mittelwert();
    C_Mittelwert(const C_Mittelwert&) = delete;
    C_Mittelwert& operator=(const C_Mittelwert&) = delete;

    void setStreams(int count);
    int addAnalysis(int stream);
    void addHourToDayMonth();
    void publishAll(std::uint32_t cycleFlag);
    void resetCycle(std::uint32_t cycleFlag);
    void resetAll();
    void resetStream(int stream);
    void resetStreamCycle(int stream, std::uint32_t cycleFlag);
    // Writes the state file anew; 1/0.
    int save();

    const MeanValueSet& set(int stream, int index) const { return m_streams[stream][index]; }

private:
    static constexpr int STREAMS = 4;
    static constexpr int SETS = 4; // quarter hour, hour, day, month
    using Stream = std::array<MeanValueSet, SETS>;

    void add(MeanValueSet& set, int stream);
    void publish(MeanValueSet& set, int stream);

    std::unique_ptr<C_DSfG_Global> m_own;
    C_DSfG_Global* m_values;
    int m_streamCount = 0;
    std::array<Stream, STREAMS> m_streams;
};
