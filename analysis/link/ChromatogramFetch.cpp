/*
 * Downloads a file from the analyser over FTP into memory and, after the client reports success,
 * writes it to a device path in one atomic replacement. The chromatogram and the error log share
 * this route: ChromatogramDownload turns the settings into a request, the callers choose the
 * remote file and the target, and FetchAnalyserFile checks, downloads and stores. Failures pass
 * through Fail and its shared counted log, while a stop takes its own way out and is not counted.
 */
#include "analysis/link/ChromatogramFetch.h"

#include "core/SystemHelpers.h"
#include "core/log/CountedLog.h"
#include "core/log/DiagnosticLog.h"
#include "core/text/LangText.h"
#include "core/time/TimeConversion.h"
#include "core/vars/IpAddressValidator.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/DeviceProfile.h"
#include "platform/files/DevicePath.h"
#include "platform/files/File.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t TEXT_FTP_CONNECT_FAILED = 921;
constexpr std::uint32_t TEXT_FTP_GET_FAILED = 922;
constexpr std::uint32_t TEXT_FTP_SETUP_FAILED = 923;

int GcChannel()
{
    static const int channel = LogChannel("Gc");
    return channel;
}

// The fetches follow the analyser's runs and states, which it may change as often as it likes.
CountedLog& FetchLines()
{
    // Built on first use and then shared by all fetches, so that repeats are counted across calls
    // and not within one.
    static CountedLog lines;
    return lines;
}

FetchResult Fail(std::uint32_t text, const std::string& cause)
{
    // The text number is the key for counting, with a second key for the cause, such as "921" and
    // "921 cause". Different causes under one text therefore share one count.
    const std::string kind = std::to_string(text);
    FetchLines().Add(GcChannel(), kind, GetLangText(text));
    FetchLines().Add(GcChannel(), kind + " cause", cause);
    return FetchResult::Failed;
}

} // namespace

FtpDownload ChromatogramDownload()
{
    FtpDownload d;
    d.host = GetText(Var::CpIPAddress);
    d.port = static_cast<int>(
        DeviceProfile::Instance().GetInt("ports", "analyser_ftp", ANALYSER_FTP_PORT));
    d.user = ANALYSER_FTP_USER;
    d.password = GetText(Var::CpFtpPassword);
    d.remoteFile = CHROMATOGRAM_REMOTE_FILE;
    return d;
}

FetchResult FetchAnalyserFile(const FtpDownload& download, const std::string& target,
                              const Event& stop)
{
    const std::string where = std::string("fetch \"") + download.remoteFile + "\"";
    if (download.password.empty())
        return Fail(TEXT_FTP_CONNECT_FAILED, where + ": no FTP password is set");
    auto address = ParseIPv4Text(download.host);
    if (!address)
        return Fail(TEXT_FTP_CONNECT_FAILED,
                    where + ": \"" + download.host + "\" is no IPv4 address");
    // The client gets the address rebuilt from the parsed bytes, not the text of the setting, so
    // the address that was checked is the one connected to.
    FtpDownload checked = download;
    checked.host = FormatIPv4(address->data());

    FtpClient client;
    std::vector<std::uint8_t> data;
    if (!client.Get(checked, data, stop)) {
        switch (client.Failure()) {
        case FtpFailure::Stopped:
            LogPrintf(GcChannel(), "%s", client.LastError().c_str());
            return FetchResult::Stopped;
        case FtpFailure::Setup:
            return Fail(TEXT_FTP_SETUP_FAILED, client.LastError());
        case FtpFailure::Connect:
            return Fail(TEXT_FTP_CONNECT_FAILED, client.LastError());
        default:
            return Fail(TEXT_FTP_GET_FAILED, client.LastError());
        }
    }
    std::string error;
    // The order matters: when the folder step fails, || skips the write and error stays empty,
    // which is how the message below tells the two cases apart.
    if (!CreateDirectoriesForFile(target) ||
        !WriteFileAtomic(DevicePath::MapOrEmpty(target), data, &error))
        return Fail(TEXT_FTP_GET_FAILED, where + ": store \"" + target + "\": " +
                                             (error.empty() ? "folder cannot be made" : error));
    return FetchResult::Fetched;
}

FetchResult FetchChromatogram(const FtpDownload& download, const Event& stop)
{
    return FetchAnalyserFile(download, CHROMATOGRAM_FILE, stop);
}

std::string ErrorLogTarget(std::int64_t utcSeconds)
{
    DateTime t;
    LockedLocalTime(t, utcSeconds);
    // The name needs 27 characters and its terminating zero: 5 March 2024, 07:08:09 gives
    // "ERRORLOG_20240305070809.txt".
    char name[64];
    std::snprintf(name, sizeof name, "ERRORLOG_%04d%02d%02d%02d%02d%02d.txt",
                  static_cast<int>(t.year), t.month, t.day, t.hour, t.minute, t.second);
    return std::string(ERROR_LOG_FOLDER) + name;
}

bool FetchCp4900ErrorLog(const Event& stop, std::string* storedAs)
{
    FtpDownload download = ChromatogramDownload();
    download.remoteFile = ERROR_LOG_REMOTE_FILE;
    // Taken once, before the download, so storedAs names the file really written however long the
    // transfer takes. Two fetches within the same second share a name, and the later one replaces
    // the earlier.
    const std::string target = ErrorLogTarget(GetUtcSeconds());
    // Failed and Stopped both become false here, and storedAs is then left untouched.
    if (FetchAnalyserFile(download, target, stop) != FetchResult::Fetched)
        return false;
    if (storedAs)
        *storedAs = target;
    return true;
}

FetchResult FetchChromatogram(const Event& stop)
{
    return FetchChromatogram(ChromatogramDownload(), stop);
}

void ResetFetchLineCounts()
{
    FetchLines().Reset();
}
