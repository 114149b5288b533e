#pragma once

#include "core/vars/VarFiles.h"
#include "net/web/ExportFrame.h"
#include "platform/Clock.h"
#include "results/ArchiveSet.h"
#include "results/Logs.h"
#include "tests/net/web/ExportRecords.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

inline const std::string HTML_HEAD =
    "<html>\r\n<head>\r\n<meta http-equiv=\"Content-Type\" "
    "content=\"text/html; charset=UTF-8\" />\r\n</head>\r\n<body>\r\n";

// The device folder the export tests answer from: the records of ExportRecords.h in archives of
// the product's sizes. English texts, time zone UTC; the clock stands at 14:00:00 afterwards.
// With GC_EXPORT_FIXTURE set, the folder is also copied there (the system tests serve it with the
// program).
class ExportFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoadAllVariables();
        SetExportSettings();
        // The product's sizes: the program opens the folder as it stands (files are sparse).
        OpenAllArchives();
        ASSERT_TRUE(WriteExportArchives());
        OpenLogs();
        ASSERT_TRUE(WriteExportLogs(m_clock));
        if (const char* copy = std::getenv("GC_EXPORT_FIXTURE"))
            std::filesystem::copy(m_device.Root(), copy,
                                  std::filesystem::copy_options::recursive |
                                      std::filesystem::copy_options::overwrite_existing);
    }
    void TearDown() override
    {
        CloseLogs();
        CloseAllArchives();
    }

    TempDevice m_device;
    FakeClock m_clock{0};
    ScopedClock m_clockGuard{m_clock};
};

inline std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::filesystem::path GoldenFolder()
{
    return SourceDir() / "tests" / "net" / "web" / "exports";
}

// The bytes a client receives after the HTTP head.
inline std::string Received(ExportAnswer answer)
{
    answer.Complete();
    return (answer.mode == WebOutputMode::Html ? HTML_HEAD : std::string()) + answer.body;
}

// The text equals the golden file (which GC_UPDATE_GOLDEN=1 writes anew).
inline void ExpectGolden(const char* name, const std::string& text)
{
    const std::filesystem::path golden = GoldenFolder() / name;
    if (std::getenv("GC_UPDATE_GOLDEN") != nullptr)
        std::ofstream(golden, std::ios::binary) << text;
    EXPECT_EQ(text, ReadText(golden)) << name;
}
