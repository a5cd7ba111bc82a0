// A raw-socket HTTP server on 127.0.0.1 (ephemeral port) for what a proper
// server library will not send: lying lengths, resets mid-body, endless
// bodies and header streams, a byte per second. Each connection runs one
// behaviour chosen by the request path; every behaviour ends by itself when
// the client goes, after 60 s, or after 2 GiB sent.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hostile {

class CHostileConnection;
using Behaviour = std::function<void(CHostileConnection&)>;

// One accepted connection, as a behaviour sees it. Sending stops (answers
// false) once the client is gone, the server stops, 60 s have passed or
// 2 GiB went out.
class CHostileConnection {
public:
    CHostileConnection(int socket, const std::atomic<bool>& stopping);
    ~CHostileConnection();
    CHostileConnection(const CHostileConnection&) = delete;
    CHostileConnection& operator=(const CHostileConnection&) = delete;

    const std::string& Path() const { return m_path; }
    bool Send(const std::string& bytes);
    // Waits up to `milliseconds`; false when the connection must end.
    bool Pause(int milliseconds);
    // Ends the connection with a TCP reset instead of an orderly close.
    void Reset();
    bool CanGoOn() const;

    bool ReadRequest();

private:
    int m_socket;
    const std::atomic<bool>& m_stopping;
    std::string m_path;
    std::size_t m_sent = 0;
    long long m_start = 0;
};

class CHostileServer {
public:
    CHostileServer();
    ~CHostileServer();
    CHostileServer(const CHostileServer&) = delete;
    CHostileServer& operator=(const CHostileServer&) = delete;

    int Port() const { return m_port; }
    std::string Url(const std::string& path) const;

    // Exact path, or a prefix ending in "/"  (the longest one wins).
    void Route(const std::string& path, Behaviour behaviour);

    // Paths asked for, in order of arrival.
    std::vector<std::string> Requests() const;
    // Connections still running behaviours.
    int OpenConnections() const { return m_open.load(); }

    // ---- Behaviours ----------------------------------------------------------
    // A complete response with a Content-Length that matches the body.
    static Behaviour Complete(const std::string& contentType, const std::string& body, int status = 200,
                              const std::string& extraHeaders = {});
    // Status line, headers (each ending "\r\n", the blank line added) and
    // body bytes sent as given, then an orderly close.
    static Behaviour Raw(const std::string& head, const std::string& body);
    // As Raw, then a reset instead of the close.
    static Behaviour RawThenReset(const std::string& head, const std::string& body);
    // Headers at once, then the body a byte per second.
    static Behaviour Trickle(const std::string& head);
    // Nothing for `milliseconds`, then a complete small response.
    static Behaviour LateStatusLine(int milliseconds);
    // `bytes` bytes of `fill`, made as they go out: with a Content-Length when
    // `announced`, else as chunks and the last chunk.
    static Behaviour Filled(const std::string& contentType, std::size_t bytes, char fill, bool announced);
    // A chunked body without end.
    static Behaviour EndlessChunked(const std::string& contentType);
    // Gzip of `inflated` zero bytes, sent as a chunked gzip-encoded body.
    static Behaviour GzipBomb(std::size_t inflated);
    // Header lines "X-n: v" without end after a 200 status line.
    static Behaviour EndlessHeaderLines();
    // "100 Continue" interim responses without end.
    static Behaviour EndlessContinue();
    // The connection closed before anything is sent.
    static Behaviour EmptyReply();
    // 302 to `location`.
    static Behaviour Redirect(const std::string& location);

private:
    void AcceptLoop();
    Behaviour Find(const std::string& path) const;

    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_open{0};
    mutable std::mutex m_lock;
    std::map<std::string, Behaviour> m_routes;
    std::vector<std::string> m_requests;
    std::vector<std::thread> m_workers;
    std::thread m_acceptor;
};

// One hostile endpoint and the page status it must end with; the local copy
// holds at most copyAtMost bytes.
struct HostileCase {
    std::string path;
    int status;
    std::size_t copyAtMost;
};

// Routes every hostile endpoint on the server (the copy cap in force is
// `cap` bytes) and answers them in a fixed order.
std::vector<HostileCase> AddHostileEndpoints(CHostileServer& server, std::size_t cap);

}  // namespace hostile
