#include "net/web/CWebServer.h"

#include "core/GuessLimiter.h"
#include "core/log/DiagnosticLog.h"
#include "core/time/TimeConversion.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "net/web/ArchiveExports.h"
#include "net/web/ChromListings.h"
#include "net/web/DsfgExport.h"
#include "net/web/LogExports.h"
#include "net/web/RequestHead.h"
#include "net/web/UserRegisterListTransfer.h"
#include "net/web/WebAccess.h"
#include "net/web/WebFront.h"
#include "net/web/WebHelpers.h"
#include "platform/DeviceProfile.h"
#include "platform/files/DevicePath.h"
#include "platform/files/FileStore.h"

#include <atomic>
#include <civetweb.h>
#include <climits>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

// The library dates its answers (Date, Last-Modified, its own pages) with gmtime, whose one result
// the C library shares between threads: two answers made at once by two workers could carry each
// other's dates, or a mix of both. Defined in the program, gmtime keeps a result per thread, as
// gmtime_r does; the library's calls bind to this one.
extern "C" struct tm* gmtime(const time_t* t) noexcept
{
    thread_local struct tm result;
    return gmtime_r(t, &result);
}

namespace {

constexpr const char* DOCUMENT_ROOT = "\\SDCARD\\WWW";
constexpr const char* ERRORLOG_FOLDER = "\\SDCard\\Data\\Errorlog";
constexpr const char* PROTECTED_FOLDER = "\\SDCARD\\htdocs\\protected";

using RouteHandler = void (*)(CWebServer&, mg_connection*, const mg_request_info*);

// One URI of the program. The library matches its pattern without regard to letter case and by
// prefix; only the exact path is the program's, anything else goes on to the static files.
struct Route {
    const char* uri;
    const char* pattern;
    RouteHandler handler;
};

// The device's wall clock as local-time seconds, the convention of the archives' and logs' times:
// the protected index page starts its time fields around it. The library's Date header cannot
// stand in for it, as it carries the host's clock, not the program clock that clock settings
// move.
void HandleGetLocalTime(mg_connection* conn)
{
    (void)SendContent(conn, WebOutputMode::ShowCsv, nullptr,
                      std::to_string(LocalSecondsFromUtc(GetUtcSeconds())));
}

const Route ROUTES[] = {
    {"/usrmbl.csv", "/usrmbl.csv$",
     [](CWebServer&, mg_connection* c, const mg_request_info* i) { HandleUsrMblCsv(c, i); }},
    {"/getchromdates", "/getchromdates$",
     [](CWebServer&, mg_connection* c, const mg_request_info*) { HandleGetChromDates(c); }},
    {"/getchromfiles", "/getchromfiles$",
     [](CWebServer&, mg_connection* c, const mg_request_info* i) { HandleGetChromFiles(c, i); }},
    {"/getchromdir", "/getchromdir$",
     [](CWebServer&, mg_connection* c, const mg_request_info*) { HandleGetChromDir(c); }},
    {"/getlatestchrom", "/getlatestchrom$",
     [](CWebServer& s, mg_connection* c, const mg_request_info*) {
         int stream = 0;
         std::string path;
         s.GetNewChromatogram(stream, path);
         HandleGetLatestChrom(c, path);
     }},
    {"/protected/getgcarchive", "/protected/getgcarchive$",
     [](CWebServer&, mg_connection* c, const mg_request_info* i) { HandleGetGcArchive(c, i); }},
    {"/protected/getcalarchive", "/protected/getcalarchive$",
     [](CWebServer&, mg_connection* c, const mg_request_info* i) { HandleGetCalArchive(c, i); }},
    {"/protected/getevtlog", "/protected/getevtlog$",
     [](CWebServer&, mg_connection* c, const mg_request_info* i) { HandleGetEvtLog(c, i); }},
    {"/protected/getparlog", "/protected/getparlog$",
     [](CWebServer&, mg_connection* c, const mg_request_info* i) { HandleGetParLog(c, i); }},
    {"/protected/getdsfgarchive", "/protected/getdsfgarchive$",
     [](CWebServer&, mg_connection* c, const mg_request_info* i) { HandleGetDsfgArchive(c, i); }},
    {"/protected/getlocaltime", "/protected/getlocaltime$",
     [](CWebServer&, mg_connection* c, const mg_request_info*) { HandleGetLocalTime(c); }},
};

// Runs on a worker of the library, after the access check, for a request whose path the library
// matched to the route; the route's handler answers it only when the path is exactly the route's.
int WebRequestHandler(mg_connection* conn, void* cbdata)
{
    const Route* route = static_cast<const Route*>(cbdata);
    const mg_request_info* info = mg_get_request_info(conn);
    if (!info || !info->local_uri || std::strcmp(info->local_uri, route->uri) != 0)
        return 0;
    try {
        route->handler(*static_cast<CWebServer*>(info->user_data), conn, info);
    } catch (const std::exception&) {
        // The answer stays as far as it was sent; the connection closes after it.
    }
    return 1;
}

// The library writes no log file. Its messages are kept only while the thread that starts it
// waits for it (why a port cannot be opened: "cannot bind to 127.0.0.1:8080: 98 (Address already
// in use)"); on every other thread this is null and they are dropped.
thread_local std::vector<std::string>* t_startMessages = nullptr;

int KeepStartMessage(const mg_connection*, const char* message)
{
    if (t_startMessages != nullptr && message != nullptr)
        t_startMessages->emplace_back(message);
    return 1;
}

// The library's own page for a request it could not read (cut off by the request time-out, or
// malformed) carries a date made with gmtime, whose one buffer all its workers share; a flood of
// slow connections makes many such answers at once. So that answer is made here, without a date
// or a page.
int AnswerUnreadRequest(mg_connection* conn, int status, const char*)
{
    if (status != 400)
        return 1;
    mg_printf(conn, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return 0;
}

// The diagnostic-log line for a start that failed: the library's own reason, which names the
// address and port it could not bind, where it gave one.
std::string StartFailure(const std::string& ports, const std::vector<std::string>& messages)
{
    std::string line = "listen on " + ports + ": the server did not start";
    for (const std::string& m : messages) {
        line = m;
        if (m.find("bind") != std::string::npos)
            break;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

// The tries of the protected area's password, by client address.
GuessLimiter& PasswordTries()
{
    static GuessLimiter tries("web password");
    return tries;
}

// What a client in its pause is told to wait, in whole seconds.
constexpr int RETRY_AFTER_S = static_cast<int>((GuessLimiter::PAUSE_MS + 999) / 1000);

// The front's idle limit and body pause, for tests; 0: as the class says.
std::atomic<int> g_frontIdleMs{0};
std::atomic<int> g_bodyPauseMs{0};

// The library's own waits, for a read of a request and for room for each send: never the one
// that ends a connection. The front hands it whole requests, their end included, and cuts a
// client that takes nothing for its idle limit by closing the library's connection, which fails
// the send at once; a client that takes anything keeps the front reading, and with it the
// library's sends going, well within this.
const std::string LIBRARY_WAIT_MS = std::to_string(INT_MAX);

// The request head the library takes: the longest the front hands on, a client's head with the
// front's own headers.
const std::string LIBRARY_MAX_HEAD = std::to_string(WebFront::MAX_HEAD + 1024);

// The method the client sent: a HEAD request reaches the library as a GET.
std::string ClientMethod(mg_connection* conn, const mg_request_info* info)
{
    const char* front = mg_get_header(conn, FRONT_METHOD_HEADER);
    if (front != nullptr)
        return front;
    return info->request_method ? info->request_method : "";
}

// The library checks a digest answer against its request's method; for a HEAD request asked as a
// GET that is the client's HEAD, lent to the request while the check runs.
bool LibraryDigestCheck(mg_connection* conn, const mg_request_info* info, const std::string& method,
                        const std::string& file)
{
    auto* request = const_cast<mg_request_info*>(info);
    const char* asked = request->request_method;
    request->request_method = method.c_str();
    const bool right =
        mg_check_digest_access_authentication(conn, CWebServer::REALM, file.c_str()) > 0;
    request->request_method = asked;
    return right;
}

// A folder the library serves from: mapped, and made when missing so that its name is fixed.
std::string ServedFolder(const char* devicePath)
{
    std::filesystem::path path = DevicePath::MapOrEmpty(devicePath);
    std::error_code ec;
    (void)CreateFolders(path, ec);
    return path.string();
}

} // namespace

CWebServer::CWebServer() = default;

CWebServer::~CWebServer()
{
    Stop();
}

void CWebServer::ListeningAddress(std::string& address, int& port) const
{
    const int choice = GetU16(Var::InterfaceWebserver);
    port = static_cast<int>(DeviceProfile::Instance().GetInt("ports", "web", DEFAULT_PORT));
    address =
        choice == 1 || choice == 2 ? DeviceProfile::Instance().AdapterHostAddress(choice) : "";
}

void CWebServer::Start()
{
    std::scoped_lock starting(m_startLock);
    StopRetries();
    std::scoped_lock guard(m_lock);
    StopLocked();
    if (GetU16(Var::InterfaceWebserver) == 0)
        return;
    (void)WritePasswordFile();
    if (!StartLocked() && !m_retryThread.Start([this] { RetryUntilStarted(); }, "WebRetry"))
        LogText(LogChannel("Webserver"), "the server is not tried again: no thread");
}

void CWebServer::StopRetries()
{
    if (!m_retryThread.Running())
        return;
    m_retryStop.Set();
    m_retryThread.Join();
    m_retryStop.Reset();
}

void CWebServer::RetryUntilStarted()
{
    while (!m_retryStop.Wait(LISTEN_RETRY_MS)) {
        std::scoped_lock guard(m_lock);
        if (m_context || GetU16(Var::InterfaceWebserver) == 0 || StartLocked())
            return;
    }
}

bool CWebServer::StartLocked()
{
    std::string address;
    int port = 0;
    ListeningAddress(address, port);
    // The library listens on loopback only, for the front: every client comes through it.
    const std::string ports = "127.0.0.1:0";
    const std::string root = ServedFolder(DOCUMENT_ROOT);
    const std::string rewrites = "/chrom/=" + ServedFolder(CHROM_FOLDER) +
                                 "/,/protected=" + ServedFolder(PROTECTED_FOLDER) +
                                 ",/errorlog=" + ServedFolder(ERRORLOG_FOLDER);
    const std::string workers = std::to_string(WORKERS);
    // Every option the server depends on is given, so no default of the library decides it.
    const char* options[] = {"listening_ports",
                             ports.c_str(),
                             "document_root",
                             root.c_str(),
                             "url_rewrite_patterns",
                             rewrites.c_str(),
                             "extra_mime_types",
                             "dat=octet/stream,pks=octet/stream",
                             "authentication_domain",
                             REALM,
                             "index_files",
                             "index.html,index.htm",
                             "num_threads",
                             workers.c_str(),
                             "enable_keep_alive",
                             "no",
                             "request_timeout_ms",
                             LIBRARY_WAIT_MS.c_str(),
                             "enable_directory_listing",
                             "yes",
                             "max_request_size",
                             LIBRARY_MAX_HEAD.c_str(),
                             "cgi_pattern",
                             "",
                             "ssi_pattern",
                             "",
                             nullptr};
    mg_callbacks callbacks{};
    callbacks.begin_request = &CWebServer::CheckAccess;
    // No access log: without a file and without a callback the library skips it (its formatting
    // of the time there is not safe from several workers at once).
    callbacks.log_message = &KeepStartMessage;
    callbacks.http_error = &AnswerUnreadRequest;
    // The clients' port first: while another program holds it, the library is not started at all.
    std::string error;
    if (!m_front.Listen(address, port, error))
        return StartFailed(error);
    std::vector<std::string> messages;
    t_startMessages = &messages;
    m_context = mg_start(&callbacks, this, options);
    t_startMessages = nullptr;
    if (!m_context) {
        m_front.Stop();
        return StartFailed(StartFailure(ports, messages));
    }
    for (const Route& route : ROUTES)
        mg_set_request_handler(m_context, route.pattern, &WebRequestHandler,
                               const_cast<Route*>(&route));
    mg_server_port bound[4] = {};
    if (mg_get_server_ports(m_context, 4, bound) <= 0 ||
        !m_front.Start(
            bound[0].port,
            {FrontIdleMs(), BodyPauseMs(), static_cast<long long>(WEB_MAX_UPLOAD), WORKERS},
            error)) {
        m_front.Stop();
        mg_stop(m_context);
        m_context = nullptr;
        return StartFailed(error.empty() ? "listen on " + ports + ": the server did not start"
                                         : error);
    }
    m_startFailure.clear();
    m_port = m_front.Port();
    return true;
}

bool CWebServer::StartFailed(const std::string& failure)
{
    if (failure != m_startFailure)
        LogText(LogChannel("Webserver"), failure);
    m_startFailure = failure;
    return false;
}

int CWebServer::FrontIdleMs()
{
    const int ms = g_frontIdleMs.load();
    return ms > 0 ? ms : IDLE_MS;
}

int CWebServer::BodyPauseMs()
{
    const int ms = g_bodyPauseMs.load();
    return ms > 0 ? ms : BODY_PAUSE_MS;
}

void CWebServer::SetIdleLimitsMs(int frontMs, int bodyPauseMs)
{
    g_frontIdleMs = frontMs;
    g_bodyPauseMs = bodyPauseMs;
}

std::string CWebServer::ClientAddress(mg_connection* conn)
{
    // Only the front writes this header (it removes a client's): a connection made to the
    // library past the front is its own loopback source.
    const char* client = mg_get_header(conn, FRONT_CLIENT_HEADER);
    if (client != nullptr && *client != '\0')
        return client;
    const mg_request_info* info = mg_get_request_info(conn);
    return info ? std::string(info->remote_addr) : std::string();
}

void CWebServer::Stop()
{
    std::scoped_lock stopping(m_startLock);
    StopRetries();
    std::scoped_lock guard(m_lock);
    StopLocked();
}

void CWebServer::StopLocked()
{
    // The front first: its connections to the library end, so no worker waits for a client.
    m_front.Stop();
    if (!m_context)
        return;
    // Returns once every worker has ended, so no handler runs afterwards.
    mg_stop(m_context);
    m_context = nullptr;
    m_port = 0;
}

bool CWebServer::IsRunning() const
{
    std::scoped_lock guard(m_lock);
    return m_context != nullptr;
}

int CWebServer::ListeningPort() const
{
    std::scoped_lock guard(m_lock);
    return m_port;
}

void CWebServer::ResetPasswordTries()
{
    PasswordTries().Reset();
}

void CWebServer::GetNewChromatogram(int& stream, std::string& path) const
{
    stream = 0;
    path.clear();
    if (m_chromSource)
        m_chromSource(stream, path);
}

int CWebServer::CheckAccess(mg_connection* conn)
{
    const mg_request_info* info = mg_get_request_info(conn);
    if (!info)
        return 0;
    // Without a local path (an absolute URI naming another host) the request line's URI is what
    // the library would go by.
    const char* path = info->local_uri ? info->local_uri : info->request_uri;
    const std::string method = ClientMethod(conn, info);
    if (!NeedsCredentials(method, path ? path : ""))
        return 0;
    // The library checks the answer against the file, but neither whether the file still holds
    // the current password (a failed rewrite leaves the old one) nor whether the answer was made
    // for this request's target: both are checked here first.
    const char* answer = mg_get_header(conn, "Authorization");
    if (answer) {
        const std::string password = GetText(Var::ArchivePassword);
        const std::filesystem::path file = DevicePath::MapOrEmpty(WEB_PASSWORD_FILE);
        const bool right =
            info->request_uri && PasswordFileHolds(file, password) &&
            DigestAnswerFits(answer, method, password, info->request_uri, info->query_string);
        // An answer is a try of the password by the client's address; while that address waits
        // after a wrong one, its answers count for nothing, and the worker does not wait with it.
        if (!PasswordTries().Admit(TrySource{"Webserver", ClientAddress(conn)}, right)) {
            mg_printf(conn,
                      "HTTP/1.1 429 Too Many Requests\r\nRetry-After: %d\r\n"
                      "Content-Length: 0\r\nConnection: close\r\n\r\n",
                      RETRY_AFTER_S);
            return 429;
        }
        if (right && LibraryDigestCheck(conn, info, method, file.string()))
            return 0;
    }
    mg_send_digest_access_authentication_request(conn, REALM);
    return 401;
}
