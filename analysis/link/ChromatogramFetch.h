#pragma once

#include "platform/Thread.h"
#include "platform/net/FtpClient.h"

#include <cstdint>
#include <string>

// The analyser's chromatogram of the last run, fetched over FTP into the device folder.
inline constexpr const char* ANALYSER_FTP_USER = "varian";
inline constexpr const char* CHROMATOGRAM_REMOTE_FILE = "CHROM.DAT";
inline constexpr const char* CHROMATOGRAM_FILE = "\\SDCard\\Data\\CP4900\\Chrom_0001.dat";
inline constexpr int ANALYSER_FTP_PORT = 21;
inline constexpr const char* ERROR_LOG_REMOTE_FILE = "ERRORLOG.TXT";
inline constexpr const char* ERROR_LOG_FOLDER = "\\SDCard\\Data\\Errorlog\\";

// The download as the settings give it: host CpIPAddress, the port of the device profile's
// [ports] analyser_ftp (21 unless moved), user "varian", password CpFtpPassword, the file
// "CHROM.DAT", and the fetch limits of FtpDownload (10 s to connect, 1 B/s for 15 s, 60 s in all,
// 1 MiB).
FtpDownload ChromatogramDownload();

// How a fetch of an analyser file ended.
enum class FetchResult {
    Fetched,
    Failed,  // a fault of the link, the analyser or the store, logged as such
    Stopped, // the stop event ended it: no fault of anything, only the stop is logged
};

// Fetches the analyser's chromatogram into CHROMATOGRAM_FILE, always anew, replacing the file as a
// whole once the download is complete: a failed or stopped fetch leaves the previous file as it
// was and no partial one. Without a password, or with a host that is no IPv4 address, it fails
// without connecting. A failure logs on "Gc" language text 923 (FTP could not be started), 921
// (no connection or login) or 922 (the file did not arrive or could not be stored), then its
// cause, each at most once a minute per text, with their count (CountedLog); a stopped fetch logs
// only the line that says so; the password never appears. Blocks the caller within the
// download's limits; setting stop ends it within about a second, at whatever stage, with
// FetchResult::Stopped. Runs on the controller's worker thread.
[[nodiscard]] FetchResult FetchChromatogram(const FtpDownload& download, const Event& stop);
[[nodiscard]] FetchResult FetchChromatogram(const Event& stop);
// Forgets the counts of the failure lines: for tests, which lend the program another clock.
void ResetFetchLineCounts();

// Fetches one file of the analyser into the device path target, as FetchChromatogram does (the same
// checks, limits, replacement as a whole and log texts).
[[nodiscard]] FetchResult FetchAnalyserFile(const FtpDownload& download, const std::string& target,
                                            const Event& stop);

// The device path of an error log fetched at this time: ERROR_LOG_FOLDER +
// "ERRORLOG_yyyymmddhhmmss.txt" in the local time of the active zone.
std::string ErrorLogTarget(std::int64_t utcSeconds);
// Fetches the analyser's "ERRORLOG.TXT" (the download of ChromatogramDownload otherwise) into a new
// file named by the current time (ErrorLogTarget), creating the folder; storedAs gets its device
// path on success. Failures are logged as FetchAnalyserFile logs them. Any thread but the GUI's.
[[nodiscard]] bool FetchCp4900ErrorLog(const Event& stop, std::string* storedAs = nullptr);
