/*
 * Plays a badly behaved HTTP peer over raw sockets. One thread accepts connections and hands each
 * to its own worker, which reads a single request, logs its path, looks up the matching behaviour
 * and lets that write its bytes. Sends and pauses go through the connection object, whose shared
 * check on time, bytes sent and server shutdown is what stops the endless behaviours. One mutex
 * guards the routes, the request log and the worker list; it is released before a behaviour runs,
 * so a slow one does not hold up the others.
 */
#include "HostileServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace hostile {

namespace {

constexpr long long kBehaviourLimitMs = 60000;
// Tested before a send, not during it, so the last send can carry the total past this figure.
constexpr std::size_t kSendLimit = std::size_t(2) << 30;
constexpr std::size_t kRequestLimit = 64 * 1024;

// Steady clock, so a change of the system time cannot stretch or cut a connection's time limit.
long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string Hex(std::size_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%zx", value);
    return text;
}

// Gzip of `count` zero bytes, made once per size.
const std::string& GzipOfZeros(std::size_t count) {
    // The lock is held while a body is made, so a second caller for the same size waits for the
    // finished string. Entries are never erased and a std::map keeps its elements in place, so the
    // returned reference stays valid as long as the map does.
    static std::mutex s_lock;
    static std::map<std::size_t, std::string> s_made;
    std::lock_guard<std::mutex> guard(s_lock);
    std::string& out = s_made[count];
    if (!out.empty()) return out;
    z_stream stream{};
    // Adding 16 to the 15 window bits makes zlib write a gzip header and trailer instead of its
    // own wrapper.
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    const std::string zeros(1 << 20, '\0');
    char buffer[1 << 16];
    std::size_t left = count;
    int flush = Z_NO_FLUSH;
    do {
        // Input is refilled only when the last block is used up, from the same 1 MiB of zeros, so
        // 1 GiB takes 1024 refills and no large input buffer. The final block switches to
        // Z_FINISH; from then on deflate is only drained until it reports the end of the stream. A
        // count of 0 finishes at once with an empty gzip body.
        if (stream.avail_in == 0 && flush == Z_NO_FLUSH) {
            const std::size_t take = std::min(left, zeros.size());
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
            stream.avail_in = static_cast<uInt>(take);
            left -= take;
            if (left == 0) flush = Z_FINISH;
        }
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        const int result = deflate(&stream, flush);
        out.append(buffer, sizeof buffer - stream.avail_out);
        if (result == Z_STREAM_END) break;
    } while (true);
    deflateEnd(&stream);
    return out;
}

}  // namespace

// ---- Connection ------------------------------------------------------------------

CHostileConnection::CHostileConnection(int socket, const std::atomic<bool>& stopping)
    : m_socket(socket), m_stopping(stopping), m_start(NowMs()) {
    // Blocking calls give up after 200 ms with EAGAIN, which sends the loops in ReadRequest and
    // Send back to CanGoOn. Without this a silent client could hold a worker, and with it the
    // server's destructor, indefinitely.
    timeval timeout{0, 200 * 1000};
    setsockopt(m_socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

CHostileConnection::~CHostileConnection() {
    if (m_socket >= 0) ::close(m_socket);
}

// The one stop condition for reading, sending and pausing. After Reset the socket is -1, so later
// sends of data fail here without touching a closed descriptor.
bool CHostileConnection::CanGoOn() const {
    return m_socket >= 0 && !m_stopping && m_sent < kSendLimit && NowMs() - m_start < kBehaviourLimitMs;
}

// Reads until the blank line that ends the headers, then takes the text between the first two
// spaces: in "GET /late HTTP/1.1" these are at 3 and 9, giving the 5 characters "/late". A query
// string stays part of the path. Returns false if the client closes before the headers are
// complete or if no space arrived.
bool CHostileConnection::ReadRequest() {
    std::string request;
    char buffer[4096];
    while (CanGoOn() && request.find("\r\n\r\n") == std::string::npos && request.size() < kRequestLimit) {
        const ssize_t got = ::recv(m_socket, buffer, sizeof buffer, 0);
        if (got == 0) return false;
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return false;
        }
        request.append(buffer, static_cast<std::size_t>(got));
    }
    const std::size_t space = request.find(' ');
    if (space == std::string::npos) return false;
    const std::size_t end = request.find(' ', space + 1);
    m_path = request.substr(space + 1, end == std::string::npos ? std::string::npos : end - space - 1);
    return true;
}

// Loops because the kernel may take only part of the bytes. True means everything was handed to
// the kernel, not that the client read it; an empty string returns true without any check.
bool CHostileConnection::Send(const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (!CanGoOn()) return false;
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would
        // by default end the whole test process.
        const ssize_t put = ::send(m_socket, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (put < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return false;
        }
        at += static_cast<std::size_t>(put);
        m_sent += static_cast<std::size_t>(put);
    }
    return true;
}

// Waits in slices of at most 50 ms so that a server stop or a departed client is noticed early. A
// client that only shuts down its sending side also counts as gone.
bool CHostileConnection::Pause(int milliseconds) {
    const long long until = NowMs() + milliseconds;
    while (NowMs() < until) {
        if (!CanGoOn()) return false;
        // A client that went away shows as a readable end of stream.
        pollfd watch{m_socket, POLLIN, 0};
        if (::poll(&watch, 1, 50) > 0) {
            char probe;
            const ssize_t got = ::recv(m_socket, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return false;
            // Unread request bytes are dropped one at a time; left in place, they would make every
            // poll return at once and hide the end of stream behind them.
            if (got > 0) ::recv(m_socket, &probe, 1, MSG_DONTWAIT);
        }
    }
    return CanGoOn();
}

void CHostileConnection::Reset() {
    // Linger switched on with zero seconds makes close discard unsent data and send a reset.
    linger hard{1, 0};
    setsockopt(m_socket, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(m_socket);
    // Keeps the destructor from closing the same descriptor number twice, which by then could
    // belong to another connection.
    m_socket = -1;
}

// ---- Server ----------------------------------------------------------------------

CHostileServer::CHostileServer() {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0) throw std::runtime_error("socket");
    const int on = 1;
    setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname below reads back which one, for Url and
    // Port.
    address.sin_port = 0;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 64) != 0) {
        ::close(m_listener);
        throw std::runtime_error("bind/listen");
    }
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // Started last, once the listener and port are set, since the loop uses the listener at once.
    m_acceptor = std::thread([this] { AcceptLoop(); });
}

CHostileServer::~CHostileServer() {
    // The order matters: the flag ends the accept loop and the behaviours, and joining the
    // acceptor first means no worker can be added afterwards.
    m_stopping = true;
    m_acceptor.join();
    ::close(m_listener);
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The threads are moved out and joined without the lock, because a worker still needs it
        // to log its path and find its route; joining under the lock could deadlock.
        workers.swap(m_workers);
    }
    for (std::thread& worker : workers) worker.join();
}

std::string CHostileServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void CHostileServer::Route(const std::string& path, Behaviour behaviour) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_routes[path] = std::move(behaviour);
}

std::vector<std::string> CHostileServer::Requests() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
}

// Returns a copy, so the behaviour runs without the lock and a later Route call cannot change it
// midway. An unrouted path gets a plain 404.
Behaviour CHostileServer::Find(const std::string& path) const {
    std::lock_guard<std::mutex> guard(m_lock);
    if (auto exact = m_routes.find(path); exact != m_routes.end()) return exact->second;
    const std::map<std::string, Behaviour>::value_type* best = nullptr;
    for (const auto& route : m_routes) {
        // Only routes ending in "/" act as prefixes. With "/r/" and "/r/a/" both set, "/r/a/1"
        // goes to the longer "/r/a/".
        if (!route.first.empty() && route.first.back() == '/' && path.compare(0, route.first.size(), route.first) == 0 &&
            (!best || route.first.size() > best->first.size()))
            best = &route;
    }
    return best ? best->second : Complete("text/plain", "not here", 404);
}

void CHostileServer::AcceptLoop() {
    while (!m_stopping) {
        pollfd watch{m_listener, POLLIN, 0};
        // The 50 ms timeout bounds how long a stop request goes unseen while nobody connects.
        if (::poll(&watch, 1, 50) <= 0) continue;
        const int socket = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) continue;
        // Counted before the thread exists, so an accepted connection is never missing from the
        // count while its worker starts up.
        ++m_open;
        std::lock_guard<std::mutex> guard(m_lock);
        m_workers.emplace_back([this, socket] {
            CHostileConnection connection(socket, m_stopping);
            // One request per connection: keep-alive is not what is tested.
            if (connection.ReadRequest()) {
                {
                    std::lock_guard<std::mutex> inner(m_lock);
                    m_requests.push_back(connection.Path());
                }
                const Behaviour behaviour = Find(connection.Path());
                behaviour(connection);
            }
            // Runs before the connection object is destroyed, so the count can drop just before
            // the socket closes.
            --m_open;
        });
    }
}

// ---- Behaviours --------------------------------------------------------------------

Behaviour CHostileServer::Complete(const std::string& contentType, const std::string& body, int status,
                                   const std::string& extraHeaders) {
    // Captures by value, since the behaviour outlives the arguments and may run on several workers
    // at once.
    return [=](CHostileConnection& c) {
        c.Send("HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + contentType +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" + extraHeaders +
               "\r\n" + body);
    };
}

Behaviour CHostileServer::Raw(const std::string& head, const std::string& body) {
    return [=](CHostileConnection& c) { c.Send(head + "\r\n" + body); };
}

Behaviour CHostileServer::RawThenReset(const std::string& head, const std::string& body) {
    return [=](CHostileConnection& c) {
        // The pause gives the client time to read what was sent, as a reset can throw away data
        // still in transit. The reset follows even when the send failed.
        if (c.Send(head + "\r\n" + body)) c.Pause(100);
        c.Reset();
    };
}

Behaviour CHostileServer::Trickle(const std::string& head) {
    return [=](CHostileConnection& c) {
        if (!c.Send(head + "\r\n")) return;
        // Ends when the client leaves or a limit is hit; with the 60 s limit, fewer than 60 body
        // bytes go out, however many the head announces.
        while (c.Pause(1000) && c.Send("x")) {
        }
    };
}

Behaviour CHostileServer::LateStatusLine(int milliseconds) {
    return [=](CHostileConnection& c) {
        if (c.Pause(milliseconds)) Complete("text/plain", "late")(c);
    };
}

Behaviour CHostileServer::Filled(const std::string& contentType, std::size_t bytes, char fill, bool announced) {
    return [=](CHostileConnection& c) {
        const std::string framing =
            announced ? "Content-Length: " + std::to_string(bytes) : std::string("Transfer-Encoding: chunked");
        if (!c.Send("HTTP/1.1 200 OK\r\nContent-Type: " + contentType + "\r\n" + framing +
                    "\r\nConnection: close\r\n\r\n"))
            return;
        const std::string block(64 * 1024, fill);
        for (std::size_t left = bytes; left > 0;) {
            const std::size_t take = std::min(left, block.size());
            const std::string part = block.substr(0, take);
            // Unannounced, 100000 bytes go out as a chunk of 65536 ("10000") and one of 34464
            // ("86a0"). Zero bytes skip the loop and leave just the closing chunk.
            if (!c.Send(announced ? part : Hex(take) + "\r\n" + part + "\r\n")) return;
            left -= take;
        }
        if (!announced) c.Send("0\r\n\r\n");
    };
}

Behaviour CHostileServer::EndlessChunked(const std::string& contentType) {
    return [=](CHostileConnection& c) {
        if (!c.Send("HTTP/1.1 200 OK\r\nContent-Type: " + contentType + "\r\nTransfer-Encoding: chunked\r\n\r\n"))
            return;
        const std::string block(64 * 1024, 'z');
        const std::string chunk = Hex(block.size()) + "\r\n" + block + "\r\n";
        while (c.Send(chunk)) {
        }
    };
}

Behaviour CHostileServer::GzipBomb(std::size_t inflated) {
    // Made now, so that a client's time limit does not run while it is made.
    const std::string& body = GzipOfZeros(inflated);
    // Capturing by reference is sound here because the string lives in the static cache, not in
    // this call; it also spares a copy per behaviour.
    return [&body](CHostileConnection& c) {
        c.Send("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Encoding: gzip\r\n"
               "Content-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body);
    };
}

Behaviour CHostileServer::EndlessHeaderLines() {
    return [](CHostileConnection& c) {
        if (!c.Send("HTTP/1.1 200 OK\r\n")) return;
        std::string batch;
        for (long n = 0;; ++n) {
            // The number gives each line a new header name, so a client cannot fold them into one.
            // Lines are gathered into batches of about 16 KiB to save socket calls.
            batch += "X-" + std::to_string(n) + ": v\r\n";
            if (batch.size() < 16 * 1024) continue;
            if (!c.Send(batch)) return;
            batch.clear();
        }
    };
}

Behaviour CHostileServer::EndlessContinue() {
    return [](CHostileConnection& c) {
        std::string batch;
        // Each interim response is 25 bytes, so one batch is 12800 bytes. No final status line
        // ever follows.
        for (int i = 0; i < 512; ++i) batch += "HTTP/1.1 100 Continue\r\n\r\n";
        while (c.Send(batch)) {
        }
    };
}

Behaviour CHostileServer::EmptyReply() {
    // Doing nothing is enough: the worker then destroys the connection, which closes the socket.
    return [](CHostileConnection&) {};
}

// The routes and the table at the end must be kept in step: a path listed there without a route
// would get the 404 answer. Building the "/bomb" route compresses 1 GiB of zeros the first time.
std::vector<HostileCase> AddHostileEndpoints(CHostileServer& server, std::size_t cap) {
    const auto head = [](int status, const std::string& lines) {
        return "HTTP/1.1 " + std::to_string(status) + " X\r\n" + lines;
    };
    server.Route("/trickle", CHostileServer::Trickle(head(200, "Content-Length: 1000\r\nContent-Type: text/plain\r\n")));
    server.Route("/late", CHostileServer::LateStatusLine(10000));
    server.Route("/endless", CHostileServer::EndlessChunked("application/octet-stream"));
    server.Route("/bomb", CHostileServer::GzipBomb(std::size_t(1) << 30));
    server.Route("/short", CHostileServer::Raw(head(200, "Content-Length: 10000\r\nContent-Type: text/plain\r\n"),
                                               std::string(100, 's')));
    server.Route("/reset200", CHostileServer::RawThenReset(
                                  head(200, "Content-Length: 100000\r\nContent-Type: text/plain\r\n"),
                                  std::string(5000, 'r')));
    server.Route("/reset404", CHostileServer::RawThenReset(
                                  head(404, "Content-Length: 100000\r\nContent-Type: text/html\r\n"),
                                  std::string(5000, 'r')));
    server.Route("/long", CHostileServer::Raw(head(200, "Content-Length: 100\r\nContent-Type: application/octet-stream\r\n"),
                                              std::string(10000, 'b')));
    for (const char* coding : {"gzip", "deflate", "br", "zstd"}) {
        server.Route(std::string("/false-") + coding,
                     CHostileServer::Raw(head(200, std::string("Content-Encoding: ") + coding +
                                                       "\r\nContent-Length: 2000\r\nContent-Type: text/html\r\n"),
                                         std::string(2000, '\x7f')));
    }
    server.Route("/empty", CHostileServer::EmptyReply());
    server.Route("/bigline",
                 CHostileServer::Raw(head(200, "X-Big: " + std::string(1 << 20, 'h') + "\r\nContent-Length: 2\r\n"), "ok"));
    server.Route("/headers", CHostileServer::EndlessHeaderLines());
    server.Route("/continue", CHostileServer::EndlessContinue());
    server.Route("/self", CHostileServer::Redirect("/self"));
    server.Route("/r/", [](CHostileConnection& c) {
        // Skips the three characters of "/r/" and redirects to the next number, so "/r/1" leads to
        // "/r/2" and so on. No URL repeats, unlike "/self", so remembering visited addresses does
        // not end the chain.
        const int n = std::atoi(c.Path().c_str() + 3);
        CHostileServer::Redirect("/r/" + std::to_string(n + 1))(c);
    });
    // The copy limits follow the routes: "/long" announces 100 bytes but sends 10000, so at most
    // 100 may be kept, while the unbounded "/endless" is held to the cap.
    return {
        {"/trickle", 900, 1000},       {"/late", 900, 0},
        {"/endless", 906, cap},        {"/bomb", 906, cap},
        {"/short", 907, 10000},        {"/reset200", 907, 100000},
        {"/reset404", 404, 100000},    {"/long", 200, 100},
        {"/false-gzip", 907, 4000},    {"/false-deflate", 907, 4000},
        {"/false-br", 907, 4000},      {"/false-zstd", 907, 4000},
        {"/empty", 907, 0},            {"/bigline", 907, 0},
        {"/headers", 907, 0},          {"/continue", 907, 0},
        {"/self", 905, 0},             {"/r/1", 905, 0},
    };
}

Behaviour CHostileServer::Redirect(const std::string& location) {
    return [=](CHostileConnection& c) {
        c.Send("HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    };
}

}  // namespace hostile
