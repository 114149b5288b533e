#pragma once

#include "core/time/TimeConversion.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/Clock.h"
#include "results/ArchiveSet.h"
#include "results/CEventLog.h"
#include "results/CParamLog.h"

#include <cstdint>
#include <limits>
#include <string>

// The records the export tests and the export fuzz target answer from, written by the program's
// own writers:
// - all_s1.dat and all_all.dat: 12 analyses of stream 1 every 10 minutes from 10:00:00 on
//   15.12.2025, Ho 39.8 + i / 100; the seventh has no Ho (NaN); user channel 1 shows FixedCompHe
//   for the first six, then channel 1 FixedCompAr and channel 2 an unknown number;
// - std_s1.dat: 2 hour averages (10:00, 11:00);
// - cal_ext.dat: 3 calibration runs (09:00, 09:30, 10:00), every column distinct;
// - evtlog.dat: 250 events one second apart from 12:00:00, the 100th "<a & b; c>";
// - parlog.dat: a float setting 39.8 -> 40.1, a text setting "1.2.3" -> "4.5.6", an empty old
//   value and an unknown variable number, from 13:00:00 on.

inline std::int64_t At(const char* text)
{
    return ParseDateTime(text);
}

inline std::uint16_t Number(const char* name)
{
    const VarDescriptor* var = FindVarByName(name);
    return var ? var->GetNumber() : 0;
}

inline constexpr std::uint16_t UNKNOWN_NUMBER = 199; // below the lowest variable number

inline ArchiveRecord Analysis(int i)
{
    ArchiveRecord r;
    r.time = At("15.12.2025 10:00:00") + 600 * i;
    r.countges = 1;
    r.countok = 1;
    r.stream = STREAM_S1;
    r.Ho = 39.8f + static_cast<float>(i) / 100;
    r.Wo = 50.5f;
    r.Rhon = 0.8f;
    r.DV = 0.6f;
    r.Hu = 36.0f;
    r.Wu = 45.5f;
    r.Zn = 0.997f;
    r.Mz = 80.0f;
    r.UnNormSum = 100.01f;
    for (int k = 0; k < ARCHIVE_COMPONENTS; ++k)
        r.Conc[k] = static_cast<float>(k) + 0.125f;
    if (i == 6)
        r.Ho = std::numeric_limits<float>::quiet_NaN();
    if (i < 6) {
        r.UserReg[0] = Number("FixedCompHe");
        r.User[0] = 0.0123f;
    } else {
        r.UserReg[0] = Number("FixedCompAr");
        r.UserReg[1] = UNKNOWN_NUMBER;
        r.User[0] = 0.5f;
        r.User[1] = 7.0f;
    }
    return r;
}

inline CalExtRecord Calibration(int i)
{
    CalExtRecord r;
    r.time = At("15.12.2025 09:00:00") + 1800 * i;
    float v = 1.5f + static_cast<float>(i);
    for (float* f : {&r.Ho, &r.Wo, &r.Rhon, &r.DV, &r.Hu, &r.Wu, &r.Zn, &r.Mz, &r.UnNormSum})
        *f = (v += 1.0f);
    for (auto* group : {&r.Conc, &r.Area, &r.RT, &r.RTZ, &r.RF, &r.RFZ, &r.StartTime, &r.EndTime})
        for (float& f : *group)
            f = (v += 0.25f);
    r.CalSumArea = 123456 + i;
    r.CalSumDeviation = 0.75f;
    return r;
}

// The settings the exports read: English texts, 4000 rows a web archive page, FactorHs 1.
inline void SetExportSettings()
{
    SetU16(Var::Language, 1);
    SetU16(Var::NumRowsWebArchive, 4000);
    SetF32(Var::FactorHs, 1.0f);
}

// The analyses, averages and calibrations into the open archives; false at the first one not
// stored.
[[nodiscard]] inline bool WriteExportArchives()
{
    for (int i = 0; i < 12; ++i) {
        if (!GetArchive(ARCHIVE_ALL, STREAM_S1)->AppendLocked(Analysis(i)) ||
            !GetArchive(ARCHIVE_ALL, STREAM_ALL)->AppendLocked(Analysis(i)))
            return false;
    }
    for (int i = 0; i < 2; ++i) {
        ArchiveRecord hour = Analysis(i);
        hour.time = At("15.12.2025 10:00:00") + 3600 * i;
        hour.countges = 6;
        hour.countok = 5;
        if (!GetArchive(ARCHIVE_HOUR, STREAM_S1)->AppendLocked(hour))
            return false;
    }
    for (int i = 0; i < 3; ++i)
        if (!ArchiveAddCalibration(Calibration(i)))
            return false;
    return true;
}

// The events and parameter changes into the open logs at their times on clock, which stands at
// 14:00:00 afterwards; false at the first one not stored.
[[nodiscard]] inline bool WriteExportLogs(FakeClock& clock)
{
    clock.Set(At("15.12.2025 12:00:00") * 1000);
    for (int i = 1; i <= 250; ++i) {
        if (!TheEventLog().Add(i == 100 ? std::string("<a & b; c>") : "Event " + std::to_string(i)))
            return false;
        clock.Advance(1000);
    }
    clock.Set(At("15.12.2025 13:00:00") * 1000);
    const struct {
        std::uint16_t number;
        const char* oldText;
        const char* newText;
    } changes[] = {{Number("CalGasHoSetValue"), "39.8", "40.1"},
                   {Number("CpIPAddress"), "1.2.3", "4.5.6"},
                   {Number("CalGasHoSetValue"), "", "41.25"},
                   {UNKNOWN_NUMBER, "2.5", "3.5"}};
    for (const auto& c : changes) {
        if (!TheParamLog().Add(c.number, c.oldText, c.newText))
            return false;
        clock.Advance(1000);
    }
    clock.Set(At("15.12.2025 14:00:00") * 1000);
    return true;
}
