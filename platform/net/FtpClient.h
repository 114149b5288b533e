#pragma once

#include "platform/Thread.h"

#include <cstdint>
#include <string>
#include <vector>

// One file to fetch over FTP, and the limits that keep a fetch from blocking its caller for long.
struct FtpDownload {
    std::string host; // a numeric IPv4 address
    int port = 21;
    std::string user;
    std::string password;
    std::string remoteFile; // a file name in the login folder, without separators
    // Connecting and logging in must finish within this.
    int connectTimeoutMs = 10000;
    // A transfer slower than lowSpeedBytesPerSecond for lowSpeedTimeMs is given up.
    long lowSpeedBytesPerSecond = 1;
    int lowSpeedTimeMs = 15000;
    // The whole fetch, connection included.
    int totalTimeoutMs = 60000;
    // A larger file is refused (by its announced size, else as soon as more arrives).
    std::uint64_t maxBytes = 1024 * 1024;
};

// Where a failed fetch stopped.
enum class FtpFailure {
    None,
    Setup,    // the FTP library could not be started
    Connect,  // no connection or no login (a server that never connects included)
    Transfer, // connected, but the file did not arrive whole
    Stopped,  // the stop event ended it, whatever stage it had reached
};

// A passive-mode, binary FTP client (EPSV is not tried: PASV as the analyser expects). Thin: no
// retries, no logging; after a failure Failure() says where it stopped and LastError() names the
// operation, the server and the cause, never the password. One fetch at a time per object.
class FtpClient {
public:
    // Fetches the whole file into data (emptied first). Blocks until it arrived, a limit of the
    // download was reached or stop was set; stop is looked at about once a second, also while
    // connecting. False on any failure; data is then empty. A fetch that stop ended fails with
    // FtpFailure::Stopped, never as a connection or transfer failure.
    [[nodiscard]] bool Get(const FtpDownload& download, std::vector<std::uint8_t>& data,
                           const Event& stop);

    FtpFailure Failure() const { return m_failure; }
    const std::string& LastError() const { return m_error; }

private:
    bool Fail(FtpFailure failure, std::string error);

    FtpFailure m_failure = FtpFailure::None;
    std::string m_error;
};
