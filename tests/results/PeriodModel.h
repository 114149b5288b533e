#pragma once

#include "results/ArchiveRecords.h"

#include <array>
#include <cstdint>
#include <ctime>

// An independent recomputation of the period averages for the tests: periods from the C library's
// calendar (timegm and gmtime_r on the wall clock, which involve no zone), the running mean
// emulated one f32 step at a time. It shares no code with the product.
namespace period_model {

// (c * x + n) / (c + 1): f32 product, f32 sum, double quotient, f32 result.
inline float Mean(float x, float n, std::uint32_t c)
{
    const float product = static_cast<float>(c) * x;
    const float sum = product + n;
    const double quotient = static_cast<double>(sum) / (static_cast<double>(c) + 1.0);
    return static_cast<float>(quotient);
}

// Seconds of a wall-clock time (tm_year since 1900, tm_mon 0..11).
inline std::int64_t Build(int year, int month, int day, int hour)
{
    std::tm tm{};
    tm.tm_year = year;
    tm.tm_mon = month;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    return static_cast<std::int64_t>(timegm(&tm));
}

// The start of the period (1 hour, 2 gas day, 3 gas month) that contains t.
inline std::int64_t PeriodStart(int type, std::int64_t t, int startOfDay)
{
    std::time_t seconds = static_cast<std::time_t>(type == 1 ? t : t - startOfDay * 3600);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    if (type == 1)
        return Build(tm.tm_year, tm.tm_mon, tm.tm_mday, tm.tm_hour);
    return Build(tm.tm_year, tm.tm_mon, type == 2 ? tm.tm_mday : 1, startOfDay);
}

inline std::array<float*, 9> Mains(ArchiveRecord& r)
{
    return {&r.Ho, &r.Wo, &r.Rhon, &r.DV, &r.Hu, &r.Wu, &r.Zn, &r.Mz, &r.UnNormSum};
}

// The first record of a period, or of an analysis archive (periodStart = the run's own time).
inline ArchiveRecord Opened(const ArchiveRecord& n, bool valid, bool periodRecord,
                            std::int64_t periodStart)
{
    ArchiveRecord r = n;
    r.countges = 1;
    r.countok = valid ? 1 : 0;
    r.UserCount.fill(1);
    if (periodRecord) {
        if (!valid) {
            for (float* v : Mains(r))
                *v = 0;
            r.Conc.fill(0);
        }
        r.time = periodStart;
    }
    return r;
}

// Folds run n into the period record e.
inline void Fold(ArchiveRecord& e, const ArchiveRecord& n, bool valid)
{
    if (valid) {
        auto eMains = Mains(e);
        ArchiveRecord copy = n;
        auto nMains = Mains(copy);
        for (std::size_t i = 0; i < eMains.size(); ++i)
            *eMains[i] = Mean(*eMains[i], *nMains[i], e.countok);
        for (int i = 0; i < ARCHIVE_COMPONENTS; ++i)
            e.Conc[i] = Mean(e.Conc[i], n.Conc[i], e.countok);
        ++e.countok;
    }
    ++e.countges;
    for (int i = 0; i < ARCHIVE_USER_CHANNELS; ++i) {
        if (e.UserReg[i] != n.UserReg[i] || e.UserCount[i] == 0) {
            e.UserReg[i] = n.UserReg[i];
            e.UserCount[i] = 0;
        }
        e.User[i] = Mean(e.User[i], n.User[i], e.UserCount[i]);
        ++e.UserCount[i];
    }
}

} // namespace period_model
