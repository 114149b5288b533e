/*
 * Fetches one file through libcurl's blocking easy interface and sorts a failure by the stage it
 * reached. Get() keeps a Transfer on its stack and gives its address to the callbacks, which run
 * on the calling thread inside curl_easy_perform(), so it needs no lock. They collect the bytes,
 * look at the stop event and note the finished login. Their flags tell Get() afterwards why the
 * library gave up, which its result code alone does not.
 */
#include "platform/net/FtpClient.h"

#include <curl/curl.h>
#include <memory>
#include <mutex>

namespace {

struct CurlFree {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct Transfer {
    std::vector<std::uint8_t>* data;
    std::uint64_t maxBytes;
    const Event* stop;
    bool tooLarge = false;
    bool stopped = false;
    bool loggedIn = false;
};

std::size_t OnData(char* bytes, std::size_t size, std::size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    // Checked before the bytes are added, so data does not grow past the limit. With a limit of 10
    // and 6 bytes held, 4 more fit and 5 end the transfer.
    if (t->data->size() + n > t->maxBytes) {
        t->tooLarge = true;
        return 0; // makes the library end the transfer with a write error
    }
    t->data->insert(t->data->end(), bytes, bytes + n);
    return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* t = static_cast<Transfer*>(user);
    if (t->stop->IsSet()) {
        t->stopped = true;
        // Any value but 0 makes the library abort; the flag marks the abort as a stop.
        return 1;
    }
    return 0;
}

bool GlobalInit()
{
    static bool ok = false;
    static std::once_flag once;
    // Runs once for the process, whichever thread comes first. A failure is remembered too: later
    // calls return false without another try.
    std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ok;
}

// Called once the connection is up and the login done, just before the file is asked for:
// failures before it count as connection failures.
int OnLoggedIn(void* user, char*, char*, int, int)
{
    static_cast<Transfer*>(user)->loggedIn = true;
    return CURL_PREREQFUNC_OK;
}

} // namespace

// Returns false so that a caller can record the failure and leave in one statement.
bool FtpClient::Fail(FtpFailure failure, std::string error)
{
    m_failure = failure;
    m_error = std::move(error);
    return false;
}

bool FtpClient::Get(const FtpDownload& download, std::vector<std::uint8_t>& data, const Event& stop)
{
    data.clear();
    m_failure = FtpFailure::None;
    m_error.clear();
    const std::string where = "ftp get \"" + download.remoteFile + "\" from " + download.host +
                              ":" + std::to_string(download.port);
    if (!GlobalInit())
        return Fail(FtpFailure::Setup, where + ": the FTP library could not be started");
    // The handle is cleaned up on every return below.
    std::unique_ptr<CURL, CurlFree> handle(curl_easy_init());
    if (!handle)
        return Fail(FtpFailure::Setup, where + ": no FTP session could be made");
    // A separator would lead into another folder, and a line break would end the FTP command that
    // carries the name. Such a name counts as a Setup failure, before anything is sent.
    if (download.remoteFile.empty() ||
        download.remoteFile.find_first_of("/\\\r\n") != std::string::npos)
        return Fail(FtpFailure::Setup, where + ": not a plain file name");

    Transfer transfer{&data, download.maxBytes, &stop};
    char errorBuffer[CURL_ERROR_SIZE] = "";
    const std::string url =
        "ftp://" + download.host + ":" + std::to_string(download.port) + "/" + download.remoteFile;
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
    // Given as options, not inside the URL, so characters such as "@" need no escaping.
    curl_easy_setopt(h, CURLOPT_USERNAME, download.user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, download.password.c_str());
    curl_easy_setopt(h, CURLOPT_FTP_USE_EPSV, 0L);
    curl_easy_setopt(h, CURLOPT_TRANSFERTEXT, 0L);
    // Keeps the library from using signals for its timeouts, which would disturb a process with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Matches every host, so proxy settings from the environment are ignored.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(download.connectTimeoutMs));
    // This option takes whole seconds, so the milliseconds are rounded up: 1500 becomes 2.
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                     static_cast<long>((download.connectTimeoutMs + 999) / 1000));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(download.totalTimeoutMs));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, download.lowSpeedBytesPerSecond);
    // Rounded up as well: 1 to 999 ms must not become 0, which would turn the low-speed check off.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>((download.lowSpeedTimeMs + 999) / 1000));
    // Works only where the server announces a size; OnData() counts the bytes for the rest.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(download.maxBytes));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnData);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    // Without this the library does not call OnProgress(), and stop would go unnoticed.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &OnLoggedIn);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);

    CURLcode code = curl_easy_perform(h);
    if (code == CURLE_OK)
        return true;
    // Part of the file may have arrived; the caller gets the whole file or nothing.
    data.clear();
    // Comes before the stage is looked at, so a stop while connecting is not taken for a
    // connection failure.
    if (transfer.stopped)
        return Fail(FtpFailure::Stopped, where + ": stopped");
    // The buffer holds the more exact text, but the library does not fill it for every error.
    std::string cause = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(code);
    if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
        cause = "larger than " + std::to_string(download.maxBytes) + " bytes";
    FtpFailure failure = transfer.loggedIn ? FtpFailure::Transfer : FtpFailure::Connect;
    return Fail(failure, where + ": " + cause);
}
