#pragma once

#include "core/vars/VarDescriptor.h"
#include "results/ArchiveSet.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

// A fresh device folder with the archive set open at small capacities and every variable at its
// default; the archive pages and the trend read from it.
class ViewArchiveFixture : public ::testing::Test {
protected:
    ViewArchiveFixture()
    {
        ResetAllVarsToDefault();
        ArchiveCapacities caps;
        caps.byType = {300, 20, 10, 5};
        caps.calibration = 4;
        OpenAllArchives(caps);
    }
    ~ViewArchiveFixture() override { CloseAllArchives(); }

    // Appends n records to the analysis archive of stream (0..7), one a minute, the last at
    // newestTime; fill may change each record (index 0 = oldest).
    static void Append(int stream, int n, std::int64_t newestTime,
                       const std::function<void(ArchiveRecord&, int)>& fill = {})
    {
        CRingArchive<ArchiveRecord>* archive = GetArchive(ARCHIVE_ALL, stream);
        ASSERT_NE(archive, nullptr);
        for (int i = 0; i < n; ++i) {
            ArchiveRecord r;
            r.time = newestTime - 60 * (n - 1 - i);
            r.stream = static_cast<std::uint32_t>(stream);
            r.countges = 1;
            r.countok = 1;
            r.Ho = 40.0f + 0.01f * static_cast<float>(i);
            if (fill)
                fill(r, i);
            ASSERT_TRUE(archive->AppendLocked(r));
        }
    }

    TempDevice dev;
};

// 2024-03-02 00:30:00 as local-time seconds.
constexpr std::int64_t NEWEST_TIME = 1709339400;

// The analysis path in a test: a thread that appends up to 400 records (Ho 10, valid, the given
// stream field) after NEWEST_TIME to the analysis archive of stream, each under CArchiveLock,
// until it is stopped.
class BackgroundAppender {
public:
    BackgroundAppender(int stream, std::uint32_t streamField)
        : m_thread([this, stream, streamField] { Run(stream, streamField); })
    {
    }
    ~BackgroundAppender()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    void Run(int stream, std::uint32_t streamField)
    {
        CRingArchive<ArchiveRecord>* archive = GetArchive(ARCHIVE_ALL, stream);
        for (int i = 0; i < 400 && !m_stop; ++i) {
            ArchiveRecord r;
            r.time = NEWEST_TIME + 60 * (i + 1);
            r.stream = streamField;
            r.countok = 1;
            r.Ho = 10.0f;
            r.Wo = 20.0f;
            if (!archive->AppendLocked(r))
                break;
        }
    }

    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
