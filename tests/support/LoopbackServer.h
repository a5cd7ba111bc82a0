// A web server inside the test binary: one HTTP and one HTTPS listener on
// 127.0.0.1 (ephemeral ports), routes registered per test, and a log of every
// request. The HTTPS certificate is made once per process by the openssl
// program in a private temporary folder; it names 127.0.0.1 and localhost.
//
// Bodies always go out through sized (or explicitly chunked) content
// providers, byte for byte: the server library would otherwise compress text
// bodies on its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
class SSLServer;
}  // namespace httplib

namespace loopback {

struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const;
};
using HeaderMap = std::multimap<std::string, std::string, CaseInsensitiveLess>;

struct LoggedRequest {
    std::string m_method;
    std::string m_target;  // path and query as sent
    std::string m_path;    // decoded path
    std::string m_host;    // the Host header
    HeaderMap m_headers;
    std::string m_body;
    bool m_tls = false;
    std::chrono::steady_clock::time_point m_arrival;

    bool HasHeader(const std::string& name) const { return m_headers.count(name) > 0; }
    std::string Header(const std::string& name) const;
    std::size_t HeaderCount(const std::string& name) const { return m_headers.count(name); }
};

enum class Framing {
    Sized,    // Content-Length and the exact bytes
    Chunked,  // Transfer-Encoding: chunked, m_chunkSize bytes per chunk
};

struct Reply {
    int m_status = 200;
    std::string m_contentType;  // none sent when empty
    std::string m_body;
    // Sent as given, in order, besides Content-Type and the framing headers.
    std::vector<std::pair<std::string, std::string>> m_headers;
    Framing m_framing = Framing::Sized;
    std::size_t m_chunkSize = 0;
    // Waited before the status line goes out.
    std::chrono::milliseconds m_headerDelay{0};
    // When set, the body goes out m_trickleBytes at a time with this pause.
    std::chrono::milliseconds m_tricklePause{0};
    std::size_t m_trickleBytes = 1;

    static Reply Text(const std::string& contentType, const std::string& body, int status = 200);
    static Reply Redirect(const std::string& location, int status = 302);
};

using Handler = std::function<Reply(const LoggedRequest&)>;

// A self-signed certificate and its key for the names (openssl's
// subjectAltName form, e.g. "DNS:other.test"); throws std::runtime_error.
void MakeSelfSignedCertificate(const std::string& subjectAltName, const std::string& keyPath,
                               const std::string& certificatePath);

class CLoopbackServer {
public:
    // Starts both listeners; throws std::runtime_error when one cannot start.
    CLoopbackServer();
    ~CLoopbackServer();
    CLoopbackServer(const CLoopbackServer&) = delete;
    CLoopbackServer& operator=(const CLoopbackServer&) = delete;

    int HttpPort() const { return m_httpPort; }
    int HttpsPort() const { return m_httpsPort; }
    // "http://<host>:<port><path>"; host "localhost" gives a second name.
    std::string HttpUrl(const std::string& path, const std::string& host = "127.0.0.1") const;
    std::string HttpsUrl(const std::string& path, const std::string& host = "127.0.0.1") const;

    // Routes match the decoded path exactly, any method; unknown paths get 404.
    void Route(const std::string& path, Handler handler);
    void Serve(const std::string& path, const Reply& reply);
    // A file of tests/fixtures served byte for byte.
    void ServeFixture(const std::string& path, const std::string& fixture, const std::string& contentType);
    // prefix/1 ... prefix/hops, each redirecting (302) to the next, the last
    // to target.
    void ServeRedirectChain(const std::string& prefix, int hops, const std::string& target);
    void ClearRoutes();

    std::vector<LoggedRequest> Requests() const;
    std::vector<LoggedRequest> RequestsFor(const std::string& path) const;
    std::size_t RequestCount() const;
    void ResetLog();
    // Waits (at most `limit`) until the log holds count requests.
    bool WaitForRequests(std::size_t count, std::chrono::milliseconds limit) const;

    // The PEM certificate both HTTPS listeners use, to be trusted by tests.
    static std::string CertificatePath();
    // A 127.0.0.1 port on which nothing listens.
    static int ClosedPort();
    // The process's private folder for the certificate and test files.
    static std::string PrivateFolder();

private:
    void Handle(bool tls, const void* request, void* response);
    // Sleeps up to `pause`; false when the server stops meanwhile.
    bool Pause(std::chrono::milliseconds pause) const;

    std::unique_ptr<httplib::Server> m_http;
    std::unique_ptr<httplib::SSLServer> m_https;
    std::vector<std::thread> m_threads;
    int m_httpPort = 0;
    int m_httpsPort = 0;

    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    bool m_stopping = false;
    std::map<std::string, Handler> m_routes;
    std::vector<LoggedRequest> m_log;
};

}  // namespace loopback
