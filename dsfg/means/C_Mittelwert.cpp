
#include "dsfg/means/C_Mittelwert.h"

#include "core/log/DiagnosticLog.h"
#include "dsfg/AppendPrintf.h"
#include "dsfg/values/C_DSfG_Global.h"
#include "dsfg/values/DsfgCalendar.h"
#include "platform/files/DevicePath.h"
#include "platform/files/File.h"
#include "platform/files/FileStore.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <system_error>

namespace {

// A sample whose analysis carries any of these status bits is not averaged.
constexpr std::uint32_t SKIP_BITS = 0x1A09;
constexpr int STATUS_WORD = 21; // the status word of the stream's latest analysis

// target <- source, in the order of the state file.
constexpr MeanValueDef QUARTER[MEAN_VALUE_COUNT] = {
    {211, 206, "HoAq"},          {341, 336, "RhonAq"},         {201, 196, "DVAq"},
    {219, 214, "HuAq"},          {273, 268, "MzAq"},           {413, 408, "WuAq"},
    {407, 402, "WoAq"},          {419, 414, "ZnAq"},           {384, 379, "UnNormSumAq"},
    {99, 117, "CO2ConcAq"},      {116, 118, "NitrogenConcAq"}, {105, 119, "HydrogenConcAq"},
    {110, 121, "MethaneConcAq"}, {106, 122, "EthaneConcAq"},   {114, 123, "PropaneConcAq"},
    {108, 124, "iButanConcAq"},  {111, 125, "nButanConcAq"},   {112, 126, "NeopentanConcAq"},
    {109, 127, "iPentanConcAq"}, {113, 128, "nPentanConcAq"},  {107, 129, "C6PConcAq"},
    {115, 130, "OxygenConcAq"},  {103, 131, "COConcAq"},       {101, 132, "EtheneConcAq"},
    {104, 133, "PropeneConcAq"}, {102, 134, "HeliumConcAq"},   {100, 120, "ArgonConcAq"},
};
constexpr MeanValueDef HOUR[MEAN_VALUE_COUNT] = {
    {209, 206, "HoAh"},         {339, 336, "RhonAh"},        {199, 196, "DVAh"},
    {217, 214, "HuAh"},         {271, 268, "MzAh"},          {411, 408, "WuAh"},
    {405, 402, "WoAh"},         {417, 414, "ZnAh"},          {382, 379, "UnNormSumAh"},
    {63, 117, "CO2ConcAh"},     {64, 118, "NitrogenConcAh"}, {65, 119, "HydrogenConcAh"},
    {67, 121, "MethaneConcAh"}, {68, 122, "EthaneConcAh"},   {69, 123, "PropaneConcAh"},
    {70, 124, "iButanConcAh"},  {71, 125, "nButanConcAh"},   {72, 126, "NeopentanConcAh"},
    {73, 127, "iPentanConcAh"}, {74, 128, "nPentanConcAh"},  {75, 129, "C6PConcAh"},
    {76, 130, "OxygenConcAh"},  {77, 131, "COConcAh"},       {78, 132, "EtheneConcAh"},
    {79, 133, "PropeneConcAh"}, {80, 134, "HeliumConcAh"},   {66, 120, "ArgonConcAh"},
};
// The day and month average the hour means.
constexpr MeanValueDef DAY[MEAN_VALUE_COUNT] = {
    {208, 209, "HoAd"},        {338, 339, "RhonAd"},       {198, 199, "DVAd"},
    {216, 217, "HuAd"},        {270, 271, "MzAd"},         {410, 411, "WuAd"},
    {404, 405, "WoAd"},        {416, 417, "ZnAd"},         {381, 382, "UnNormSumAd"},
    {45, 63, "CO2ConcAd"},     {46, 64, "NitrogenConcAd"}, {47, 65, "HydrogenConcAd"},
    {48, 67, "MethaneConcAd"}, {49, 68, "EthaneConcAd"},   {50, 69, "PropaneConcAd"},
    {51, 70, "iButanConcAd"},  {52, 71, "nButanConcAd"},   {53, 72, "NeopentanConcAd"},
    {54, 73, "iPentanConcAd"}, {55, 74, "nPentanConcAd"},  {56, 75, "C6PConcAd"},
    {57, 76, "OxygenConcAd"},  {58, 77, "COConcAd"},       {59, 78, "EtheneConcAd"},
    {60, 79, "PropeneConcAd"}, {61, 80, "HeliumConcAd"},   {62, 66, "ArgonConcAd"},
};
constexpr MeanValueDef MONTH[MEAN_VALUE_COUNT] = {
    {210, 209, "HoAm"},        {340, 339, "RhonAm"},       {200, 199, "DVAm"},
    {218, 217, "HuAm"},        {272, 271, "MzAm"},         {412, 411, "WuAm"},
    {406, 405, "WoAm"},        {418, 417, "ZnAm"},         {383, 382, "UnNormSumAm"},
    {81, 63, "CO2ConcAm"},     {82, 64, "NitrogenConcAm"}, {83, 65, "HydrogenConcAm"},
    {84, 67, "MethaneConcAm"}, {85, 68, "EthaneConcAm"},   {86, 69, "PropaneConcAm"},
    {87, 70, "iButanConcAm"},  {88, 71, "nButanConcAm"},   {89, 72, "NeopentanConcAm"},
    {90, 73, "iPentanConcAm"}, {91, 74, "nPentanConcAm"},  {92, 75, "C6PConcAm"},
    {93, 76, "OxygenConcAm"},  {94, 77, "COConcAm"},       {95, 78, "EtheneConcAm"},
    {96, 79, "PropeneConcAm"}, {97, 80, "HeliumConcAm"},   {98, 66, "ArgonConcAm"},
};

struct SetKind {
    const MeanValueDef* definitions;
    const char* name;
    std::uint32_t cycleFlag;
    std::uint32_t statusValueId;
};
constexpr SetKind KINDS[4] = {
    {QUARTER, "MittelwertQ", 128, 24},
    {HOUR, "MittelwertH", 256, 19},
    {DAY, "MittelwertD", 512, 18},
    {MONTH, "MittelwertM", 1024, 22},
};

} // namespace

void MeanValueSet::reset()
{
    sums.fill(0.0);
    timeStamp = 0;
    checkSum = 0;
    statusBits = 0;
    weight = 0;
}

C_Mittelwert::C_Mittelwert(C_DSfG_Global* values)
    : m_own(values == nullptr ? std::make_unique<C_DSfG_Global>() : nullptr)
    , m_values(values == nullptr ? m_own.get() : values)
{
    // For good: a file that a power cut brought back would show sums the program no longer has.
    std::filesystem::path path;
    std::string error = "remove \"" + std::string(MEANS_FILE) + "\": its folder cannot be read";
    if (!DevicePath::MapKnown(MEANS_FILE, path) || !RemoveFileDurably(path, &error))
        LogPrintf(LogChannel("Gc"), "%s", error.c_str());
    for (Stream& stream : m_streams) {
        for (int i = 0; i < SETS; ++i) {
            MeanValueSet& set = stream[i];
            set.definitions = KINDS[i].definitions;
            set.name = KINDS[i].name;
            set.cycleFlag = KINDS[i].cycleFlag;
            set.statusValueId = KINDS[i].statusValueId;
        }
    }
}

C_Mittelwert::~C_Mittelwert() = default;

void C_Mittelwert::setStreams(int count)
{
    m_streamCount = std::clamp(count, 0, STREAMS);
}

void C_Mittelwert::add(MeanValueSet& set, int stream)
{
    const std::uint32_t status = m_values->getULong(STATUS_WORD, stream);
    if ((status & SKIP_BITS) != 0)
        return;
    set.timeStamp = DsfgNow();
    set.statusBits |= status;
    for (int i = 0; i < MEAN_VALUE_COUNT; ++i)
        set.sums[i] += static_cast<double>(m_values->getFloat(set.definitions[i].source, stream));
    ++set.weight;
}

int C_Mittelwert::addAnalysis(int stream)
{
    if (stream < 0 || stream >= m_streamCount)
        return 0;
    add(m_streams[stream][0], stream);
    add(m_streams[stream][1], stream);
    return save();
}

void C_Mittelwert::addHourToDayMonth()
{
    for (int s = 0; s < m_streamCount; ++s) {
        add(m_streams[s][2], s);
        add(m_streams[s][3], s);
    }
}

void C_Mittelwert::publish(MeanValueSet& set, int stream)
{
    for (int i = 0; i < MEAN_VALUE_COUNT; ++i) {
        const int target = set.definitions[i].target;
        float mean = 0.0f;
        std::uint8_t status = 0;
        if (set.weight > 0) {
            mean = static_cast<float>(set.sums[i] / set.weight);
        } else {
            // No sample in the period: the mean stays, marked as not renewed.
            mean = m_values->getFloat(target, stream);
            status = m_values->getStatus(target, stream, set.cycleFlag);
            if (status == 0)
                status = 4;
        }
        (void)m_values->setFloat(target, stream, mean);
        (void)m_values->setStatus(target, stream, set.cycleFlag, status);
    }
    (void)m_values->setULong(static_cast<int>(set.statusValueId), stream, set.statusBits);
    (void)m_values->setStatus(static_cast<int>(set.statusValueId), stream, set.cycleFlag,
                              set.weight > 0 ? 0 : 4);
}

void C_Mittelwert::publishAll(std::uint32_t cycleFlag)
{
    for (int i = 0; i < SETS; ++i) {
        if (KINDS[i].cycleFlag != cycleFlag)
            continue;
        for (int s = 0; s < m_streamCount; ++s)
            publish(m_streams[s][i], s);
    }
}

void C_Mittelwert::resetStreamCycle(int stream, std::uint32_t cycleFlag)
{
    if (stream < 0 || stream >= m_streamCount)
        return;
    for (MeanValueSet& set : m_streams[stream]) {
        if (set.cycleFlag == cycleFlag)
            set.reset();
    }
}

void C_Mittelwert::resetCycle(std::uint32_t cycleFlag)
{
    for (int s = 0; s < m_streamCount; ++s)
        resetStreamCycle(s, cycleFlag);
}

void C_Mittelwert::resetStream(int stream)
{
    if (stream < 0 || stream >= m_streamCount)
        return;
    for (MeanValueSet& set : m_streams[stream])
        set.reset();
}

void C_Mittelwert::resetAll()
{
    for (int s = 0; s < m_streamCount; ++s)
        resetStream(s);
}

int C_Mittelwert::save()
{
    std::string text;
    for (int d = 0; d < m_streamCount; ++d) {
        for (const MeanValueSet& set : m_streams[d]) {
            if (set.weight == 0)
                continue;
            AppendPrintf(text, "%s CheckSum %d = %" PRIu32 "\r\n", set.name, d,
                         set.weight ^ set.timeStamp);
            AppendPrintf(text, "%s TimeStamp %d = %" PRIu32 "\r\n", set.name, d, set.timeStamp);
            AppendPrintf(text, "%s Weight %d = %" PRIu32 "\r\n", set.name, d, set.weight);
            for (int i = 0; i < MEAN_VALUE_COUNT; ++i)
                AppendPrintf(text, "%s %d = %g\r\n", set.definitions[i].name, d, set.sums[i]);
        }
    }
    // The archives make the folder at their set-up, which may come after the first analysis.
    // Mapped each time, never beside the file under another spelling: a folder on the way that
    // could not be read before may be read now.
    std::filesystem::path path;
    std::error_code ec;
    if (!DevicePath::MapKnown(MEANS_FILE, path) || (!CreateFolders(path.parent_path(), ec) && ec))
        return 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    return WriteFileAtomic(path, {bytes, text.size()}) ? 1 : 0;
}
