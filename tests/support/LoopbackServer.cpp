/*
 * Runs an HTTP and an HTTPS listener inside the test process, each on its own thread, and sends
 * all their requests through Handle. Handle logs the request, looks up its path in the route table
 * and turns the route's Reply into the library's response, with delays or small pieces where the
 * Reply asks for them. One mutex guards the routes, the log and the stop flag, and one condition
 * variable announces both new requests and the stop. Both listeners use a certificate that openssl
 * makes on first use, in a folder shared by the whole process.
 */
#include "LoopbackServer.h"

#include <httplib.h>
#include <spawn.h>
#include <strings.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace loopback {

namespace {

// The private folder and the certificate, made once per process and removed
// when it exits.
struct CPrivateFolder {
    std::string m_path;
    std::string m_certificate;
    std::string m_key;

    CPrivateFolder() {
        // TMPDIR counts only as an absolute path; unset, empty or relative, it gives way to /tmp.
        const char* base = std::getenv("TMPDIR");
        std::string pattern = (base && *base == '/') ? base : "/tmp";
        pattern += "/zen-loopback-XXXXXX";
        // mkdtemp writes the chosen name over the X's, so it needs a writable, zero-terminated
        // buffer.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (!mkdtemp(buffer.data())) throw std::runtime_error("loopback: cannot make a private folder");
        m_path = buffer.data();
        m_certificate = m_path + "/cert.pem";
        m_key = m_path + "/key.pem";
        MakeCertificate();
    }
    ~CPrivateFolder() {
        // With an error code remove_all reports failure instead of throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }

    void MakeCertificate() { MakeSelfSignedCertificate("IP:127.0.0.1,DNS:localhost", m_key, m_certificate); }
};

CPrivateFolder& Folder() {
    // Made on the first call, under the language's own lock for statics; if the constructor
    // throws, the next call tries again.
    static CPrivateFolder s_folder;
    return s_folder;
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("loopback: cannot read " + path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

void MakeSelfSignedCertificate(const std::string& subjectAltName, const std::string& keyPath,
                               const std::string& certificatePath) {
    // An argument vector, no shell: nothing in the paths is interpreted.
    const std::string subject = "subjectAltName=" + subjectAltName;
    // "-nodes" leaves the key without a passphrase, as the HTTPS listener is given none.
    std::vector<std::string> args = {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                                     "-days", "1", "-subj", "/CN=127.0.0.1",
                                     "-addext", subject,
                                     "-keyout", keyPath, "-out", certificatePath};
    // These pointers lead into the strings of args, so args must stay unchanged until the spawn
    // has returned.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    // Searches PATH for the program and returns an error number directly, with 0 for success.
    const int spawned = posix_spawnp(&child, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("loopback: cannot run openssl");
    int status = 0;
    // Also reaps the child. Death by a signal counts as failure just as a non-zero exit code does.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("loopback: openssl could not make the certificate");
}

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

// When a header was sent more than once this gives one of its values; HeaderCount tells how many
// there are.
std::string LoggedRequest::Header(const std::string& name) const {
    auto found = m_headers.find(name);
    return found == m_headers.end() ? std::string() : found->second;
}

Reply Reply::Text(const std::string& contentType, const std::string& body, int status) {
    Reply reply;
    reply.m_status = status;
    reply.m_contentType = contentType;
    reply.m_body = body;
    return reply;
}

Reply Reply::Redirect(const std::string& location, int status) {
    Reply reply;
    reply.m_status = status;
    reply.m_headers.emplace_back("Location", location);
    return reply;
}

CLoopbackServer::CLoopbackServer() {
    CPrivateFolder& folder = Folder();
    m_http = std::make_unique<httplib::Server>();
    m_https = std::make_unique<httplib::SSLServer>(folder.m_certificate.c_str(), folder.m_key.c_str());
    if (!m_https->is_valid()) throw std::runtime_error("loopback: the HTTPS listener cannot use the certificate");

    auto setup = [this](httplib::Server& server, bool tls) {
        // A connection keeps its worker while it stays open, so each listener serves up to 24 at a
        // time and further ones queue.
        server.new_task_queue = [] { return new httplib::ThreadPool(24); };
        // High enough that reused connections are not closed for their request count; an idle one
        // closes after a second, which frees its worker.
        server.set_keep_alive_max_count(100000);
        server.set_keep_alive_timeout(1);
        server.set_read_timeout(5);
        server.set_write_timeout(5);
        // Headers and body go out in separate writes: without this a reused
        // connection waits for the client's delayed acknowledgement each time.
        server.set_socket_options([](socket_t sock) {
            // A callback set here replaces the library's default one, so the defaults are applied
            // by hand first.
            httplib::default_socket_options(sock);
            int yes = 1;
            ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        });
        auto handler = [this, tls](const httplib::Request& request, httplib::Response& response) {
            Handle(tls, &request, &response);
        };
        // The library sees one pattern for all paths; the real lookup is in Handle, so routes can
        // change while the server runs.
        const std::string any = ".*";
        server.Get(any, handler);
        server.Post(any, handler);
        server.Put(any, handler);
        server.Delete(any, handler);
        server.Patch(any, handler);
        server.Options(any, handler);
    };
    setup(*m_http, false);
    setup(*m_https, true);

    // Port 0 is never exposed: binding happens before the threads start, so both port numbers are
    // final when the constructor returns.
    m_httpPort = m_http->bind_to_any_port("127.0.0.1");
    m_httpsPort = m_https->bind_to_any_port("127.0.0.1");
    if (m_httpPort <= 0 || m_httpsPort <= 0) throw std::runtime_error("loopback: cannot bind 127.0.0.1");
    m_threads.emplace_back([this] { m_http->listen_after_bind(); });
    m_threads.emplace_back([this] { m_https->listen_after_bind(); });
    // Polls for about a second at most (500 times 2 ms) until both listeners run, then goes on
    // either way.
    for (int i = 0; i < 500 && !(m_http->is_running() && m_https->is_running()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

CLoopbackServer::~CLoopbackServer() {
    {
        // Set under the lock so that a Pause about to sleep cannot miss it. The wake-up comes
        // before the joins, which would otherwise wait for paused replies to run their time.
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_http->stop();
    m_https->stop();
    for (std::thread& thread : m_threads) thread.join();
}

std::string CLoopbackServer::HttpUrl(const std::string& path, const std::string& host) const {
    return "http://" + host + ":" + std::to_string(m_httpPort) + path;
}

std::string CLoopbackServer::HttpsUrl(const std::string& path, const std::string& host) const {
    return "https://" + host + ":" + std::to_string(m_httpsPort) + path;
}

// Replaces a handler already set for the path; a request that has looked up the old one still
// finishes with it.
void CLoopbackServer::Route(const std::string& path, Handler handler) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_routes[path] = std::move(handler);
}

void CLoopbackServer::Serve(const std::string& path, const Reply& reply) {
    // The lambda holds its own copy, so later changes to the caller's Reply have no effect.
    Route(path, [reply](const LoggedRequest&) { return reply; });
}

void CLoopbackServer::ServeFixture(const std::string& path, const std::string& fixture, const std::string& contentType) {
    // The file is read now, not per request, so a missing fixture throws here.
    Serve(path, Reply::Text(contentType, ReadFile(std::string(ZEN_FIXTURES_DIR) + "/" + fixture)));
}

void CLoopbackServer::ServeRedirectChain(const std::string& prefix, int hops, const std::string& target) {
    for (int hop = 1; hop <= hops; ++hop) {
        // With prefix "/r", 3 hops and target "/end", /r/1 leads to /r/2, /r/2 to /r/3 and /r/3 to
        // /end. Zero hops register nothing.
        const std::string next = hop == hops ? target : prefix + "/" + std::to_string(hop + 1);
        Serve(prefix + "/" + std::to_string(hop), Reply::Redirect(next));
    }
}

void CLoopbackServer::ClearRoutes() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_routes.clear();
}

std::vector<LoggedRequest> CLoopbackServer::Requests() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_log;
}

std::vector<LoggedRequest> CLoopbackServer::RequestsFor(const std::string& path) const {
    std::vector<LoggedRequest> found;
    // Requests() returns a copy, so moving entries out leaves the log intact.
    for (LoggedRequest& request : Requests()) {
        if (request.m_path == path) found.push_back(std::move(request));
    }
    return found;
}

std::size_t CLoopbackServer::RequestCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_log.size();
}

void CLoopbackServer::ResetLog() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_log.clear();
}

bool CLoopbackServer::WaitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> guard(m_lock);
    // Returns at once when the log is long enough already, and false when the time runs out. The
    // count starts again after ResetLog.
    return m_changed.wait_for(guard, limit, [&] { return m_log.size() >= count; });
}

bool CLoopbackServer::Pause(std::chrono::milliseconds pause) const {
    std::unique_lock<std::mutex> guard(m_lock);
    // New requests wake this wait too, but the condition sends it back to sleep until the time is
    // up or the server stops.
    return !m_changed.wait_for(guard, pause, [&] { return m_stopping; });
}

std::string CLoopbackServer::CertificatePath() {
    return Folder().m_certificate;
}

std::string CLoopbackServer::PrivateFolder() {
    return Folder().m_path;
}

int CLoopbackServer::ClosedPort() {
    // Bind, learn the port, close: nothing listens there afterwards.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 9;
    // The port stays 0, which makes bind pick a free one; getsockname then reads it back. If
    // either call fails, 9 is returned.
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 9;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

void CLoopbackServer::Handle(bool tls, const void* rawRequest, void* rawResponse) {
    const auto& request = *static_cast<const httplib::Request*>(rawRequest);
    auto& response = *static_cast<httplib::Response*>(rawResponse);

    LoggedRequest logged;
    logged.m_method = request.method;
    logged.m_target = request.target;
    logged.m_path = request.path;
    logged.m_host = request.get_header_value("Host");
    // Copied before Accept-Encoding is erased below, so the log still shows it.
    for (const auto& header : request.headers) logged.m_headers.emplace(header.first, header.second);
    logged.m_body = request.body;
    logged.m_tls = tls;
    logged.m_arrival = std::chrono::steady_clock::now();

    // Copied out under the lock and called without it, so a slow handler blocks no other request
    // and a handler may itself call Route or Requests.
    Handler handler;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Logged before the reply is made, also for unknown paths, so WaitForRequests can return
        // before the client has its answer.
        m_log.push_back(logged);
        auto found = m_routes.find(request.path);
        if (found != m_routes.end()) handler = found->second;
    }
    m_changed.notify_all();

    // The library picks a compression from the request's Accept-Encoding; a
    // test server sends its bytes as they are.
    const_cast<httplib::Request&>(request).headers.erase("Accept-Encoding");

    Reply reply = handler ? handler(logged) : Reply::Text("text/plain", "not found", 404);
    if (reply.m_headerDelay.count() > 0 && !Pause(reply.m_headerDelay)) return;

    response.status = reply.m_status;
    for (const auto& header : reply.m_headers) response.headers.emplace(header.first, header.second);

    // The content providers run after Handle has returned, so they share ownership of the body.
    auto body = std::make_shared<std::string>(std::move(reply.m_body));
    const std::chrono::milliseconds pause = reply.m_tricklePause;
    // At least one byte, since a piece of zero bytes would never advance the body.
    const std::size_t trickle = std::max<std::size_t>(reply.m_trickleBytes, 1);
    if (reply.m_framing == Framing::Chunked) {
        const std::size_t chunk = std::max<std::size_t>(reply.m_chunkSize, 1);
        response.set_chunked_content_provider(reply.m_contentType, [this, body, chunk, pause](std::size_t offset, httplib::DataSink& sink) {
            // The offset is what has been sent so far: a body of 10 bytes in chunks of 4 goes out
            // as 4, 4 and 2, and the call at offset 10 ends it. A pause comes before each chunk,
            // the first included.
            if (offset >= body->size()) {
                sink.done();
                return true;
            }
            if (pause.count() > 0 && !Pause(pause)) return false;
            const std::size_t count = std::min(chunk, body->size() - offset);
            return sink.write(body->data() + offset, count);
        });
    } else if (!body->empty()) {
        response.set_content_provider(body->size(), reply.m_contentType,
                                      [this, body, pause, trickle](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                          // Here length is what remains. Without a pause it goes
                                          // out in one write; with one, the library calls again
                                          // until all is sent, so 3 bytes at 2 a time make 2 and
                                          // then 1.
                                          std::size_t count = length;
                                          if (pause.count() > 0) {
                                              if (!Pause(pause)) return false;
                                              count = std::min(trickle, length);
                                          }
                                          return sink.write(body->data() + offset, count);
                                      });
    } else if (!reply.m_contentType.empty()) {
        response.set_header("Content-Type", reply.m_contentType);
    }
    // Setting a provider adds the header even for an empty type. This also removes a Content-Type
    // given in m_headers, so a type must go in m_contentType.
    if (reply.m_contentType.empty()) response.headers.erase("Content-Type");
}

}  // namespace loopback

#if defined(__SANITIZE_THREAD__)
// The server library is built without ThreadSanitizer, so its workers' own
// bookkeeping shows up as races it cannot see ordered; the code under test is
// never in this library.
extern "C" const char* __tsan_default_suppressions() {
    // ThreadSanitizer's runtime calls this hook by its name; the line drops race reports whose
    // stack goes through that library.
    return "race:libcpp-httplib.so\n";
}
#endif
