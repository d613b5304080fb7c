#include "engine/ws/WebSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/core/Context.h"
#include "engine/core/Loop.h"
#include "engine/core/Settings.h"
#include "engine/core/SettingsTable.h"
#include "engine/ws/WebSocketShared.h"
#include "engine/ws/WsProtocol.h"

namespace eng {

namespace {

using Clock = std::chrono::steady_clock;

const size_t kMaxControlWaiting = 32;  // pongs (and a close) not yet written
// What a received message costs beyond its bytes while it waits for the main
// thread (its task in the queue): counted against maxQueuedBytes, so that a
// flood of empty or tiny messages is held back as a flood of large ones is.
const size_t kMessageCost = 256;

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
    return s.substr(a, b - a);
}

std::string base64(const unsigned char* p, size_t n) {
    std::vector<unsigned char> out(4 * ((n + 2) / 3) + 1);
    const int len = EVP_EncodeBlock(out.data(), p, static_cast<int>(n));
    return std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(len));
}

std::string acceptFor(const std::string& key) {
    const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return base64(digest, sizeof digest);
}

void randomBytes(unsigned char* p, size_t n) {
    if (RAND_bytes(p, static_cast<int>(n)) == 1) return;
    // No entropy from OpenSSL: still unpredictable enough for masking.
    static std::atomic<uint64_t> counter{0};
    uint64_t x = static_cast<uint64_t>(Clock::now().time_since_epoch().count()) ^ (counter++ * 0x9E3779B97F4A7C15ull);
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        p[i] = static_cast<unsigned char>(x);
    }
}

std::string tlsError(SSL* ssl) {
    const long verify = ssl ? SSL_get_verify_result(ssl) : X509_V_OK;
    if (verify != X509_V_OK) return std::string("TLS: ") + X509_verify_cert_error_string(verify);
    const unsigned long e = ERR_get_error();
    char text[256] = "handshake failed";
    if (e) ERR_error_string_n(e, text, sizeof text);
    return std::string("TLS: ") + text;
}

}  // namespace

struct WebSocket::Link {
    struct Frame {
        std::string data;
        bool binary;
    };

    // Set before the worker starts, then read-only.
    WsUrl url;
    Options options;
    double openTimeout = 10;
    MainQueue* queue = nullptr;
    std::weak_ptr<WebSocket> owner;
    std::weak_ptr<Link> self;
    WebSocketRegistry* registry = nullptr;  // main thread
    std::thread worker;
    int wakeRead = -1, wakeWrite = -1;

    // Shared with the main thread.
    std::mutex m;
    std::deque<Frame> out;
    size_t outBytes = 0;
    bool closeRequested = false;
    int closeCode = 1000;
    std::string closeReason;
    bool stop = false;
    bool resumeReading = false;
    std::atomic<size_t> inBytes{0};
    std::atomic<bool> paused{false};  // reading stopped at the bound
    std::atomic<bool> finished{false};  // run() has returned: a join does not wait

    // The worker's own.
    int fd = -1;
    SSL_CTX* tlsContext = nullptr;
    SSL* ssl = nullptr;
    bool ended = false;  // the close event is posted: nothing more is

    ~Link() {
        if (wakeRead >= 0) ::close(wakeRead);
        if (wakeWrite >= 0) ::close(wakeWrite);
    }

    void post(std::function<void(WebSocket&)> event, size_t bytes = 0) {
        std::weak_ptr<WebSocket> to = owner;
        std::shared_ptr<Link> keep = self.lock();
        queue->post([to, keep, bytes, event = std::move(event)] {
            if (bytes) keep->taken(bytes);
            if (std::shared_ptr<WebSocket> s = to.lock()) event(*s);
        });
    }
    void postError(const std::string& why) {
        post([why](WebSocket& s) { WebSocketEvents::error(s, why); });
    }
    void postClose(int code, const std::string& reason) {
        if (ended) return;
        ended = true;
        {
            // Nothing more is written: the close handler sees queuedBytes 0.
            std::lock_guard<std::mutex> lock(m);
            dropUnsent();
        }
        post([code, reason](WebSocket& s) { WebSocketEvents::close(s, code, reason); });
    }
    void endAbnormally(const std::string& why) {
        if (ended) return;
        postError(why);
        postClose(1006, "");
    }
    // Main thread: received bytes handed over; reading resumes at half
    // (at 0 for a bound of 1, whose half is 0).
    void taken(size_t bytes) {
        const size_t left = inBytes -= bytes;
        if (!paused || left > options.maxQueuedBytes / 2) return;
        std::lock_guard<std::mutex> lock(m);
        resumeReading = true;
        wake();
    }
    // Under `m`.
    void dropUnsent() {
        out.clear();
        outBytes = 0;
    }
    // Under `m`: the worker closes the pipe under it when it ends.
    void wake() {
        if (wakeWrite < 0) return;
        const char b = 1;
        ssize_t r = ::write(wakeWrite, &b, 1);  // a full pipe is awake already
        (void)r;
    }
    bool stopped() {
        std::lock_guard<std::mutex> lock(m);
        return stop;
    }
    // While opening: the object was dropped, or the script closed it.
    bool abandoned() {
        std::lock_guard<std::mutex> lock(m);
        return stop || closeRequested;
    }

    // Waits until the socket is ready for `events`, the main thread wakes
    // the worker, or `deadline`. 1: ready, 0: woken or timed out, -1: error.
    int waitFor(short events, Clock::time_point deadline, bool untimed = false) {
        // No event asked for: only the wake counts (a hung-up socket that
        // is not being read would report itself at once, for ever).
        pollfd p[2] = {{events ? fd : -1, events, 0}, {wakeRead, POLLIN, 0}};
        int ms = -1;
        if (!untimed) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            ms = static_cast<int>(std::max<long long>(0, std::min<long long>(left + 1, 60000)));
        }
        const int n = ::poll(p, 2, ms);
        if (n < 0) return errno == EINTR ? 0 : -1;
        if (p[1].revents) {
            char drain[64];
            while (::read(wakeRead, drain, sizeof drain) > 0) {
            }
        }
        if (p[0].revents & (POLLERR | POLLNVAL)) return -1;
        return (p[0].revents & (events | POLLHUP)) ? 1 : 0;
    }

    // >0 bytes, 0 the end of the stream, -1 nothing now (`wants` says what
    // to wait for), -2 failure.
    long readSome(char* p, size_t n, short& wants) {
        if (ssl) {
            ERR_clear_error();
            const int r = SSL_read(ssl, p, static_cast<int>(std::min<size_t>(n, 1 << 30)));
            if (r > 0) return r;
            const int e = SSL_get_error(ssl, r);
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
                wants = e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
                return -1;
            }
            return e == SSL_ERROR_ZERO_RETURN ? 0 : -2;
        }
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r > 0) return r;
        if (r == 0) return 0;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            wants = POLLIN;
            return -1;
        }
        return -2;
    }
    long writeSome(const char* p, size_t n, short& wants) {
        if (ssl) {
            ERR_clear_error();
            const int r = SSL_write(ssl, p, static_cast<int>(std::min<size_t>(n, 1 << 30)));
            if (r > 0) return r;
            const int e = SSL_get_error(ssl, r);
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
                wants = e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
                return -1;
            }
            return -2;
        }
        const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r >= 0) return r;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            wants = POLLOUT;
            return -1;
        }
        return -2;
    }

    std::string connectSocket(Clock::time_point deadline);
    std::string startTls(Clock::time_point deadline);
    std::string handshake(Clock::time_point deadline, std::string& leftover);
    void converse(std::string leftover);
    void run();
};

// "" when connected, else why not; "stop" when asked to stop meanwhile.
std::string WebSocket::Link::connectSocket(Clock::time_point deadline) {
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(url.port);
    // The name lookup is bounded by the system resolver's own time-out.
    const int rc = ::getaddrinfo(url.host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) return "cannot resolve " + url.host + " (" + gai_strerror(rc) + ")";
    std::string why = "no address for " + url.host;
    for (addrinfo* a = found; a; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (r != 0 && errno == EINPROGRESS) {
            while (true) {
                if (abandoned()) {
                    ::freeaddrinfo(found);
                    return "stop";
                }
                if (Clock::now() >= deadline) break;
                if (waitFor(POLLOUT, deadline) != 0) break;
            }
            int err = 0;
            socklen_t len = sizeof err;
            if (Clock::now() >= deadline) {
                err = ETIMEDOUT;
            } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
                err = errno;
            }
            r = err ? -1 : 0;
            errno = err;
        }
        if (r == 0) {
            ::freeaddrinfo(found);
            return std::string();
        }
        why = std::strerror(errno);
        ::close(fd);
        fd = -1;
        if (Clock::now() >= deadline) break;
    }
    ::freeaddrinfo(found);
    return why;
}

std::string WebSocket::Link::startTls(Clock::time_point deadline) {
    // A context of its own per connection: nothing is shared between the
    // workers but OpenSSL itself, which is thread-safe.
    tlsContext = SSL_CTX_new(TLS_client_method());
    if (!tlsContext) return "cannot start TLS";
    SSL_CTX_set_min_proto_version(tlsContext, TLS1_2_VERSION);
    const bool cas = options.caFile.empty()
                         ? SSL_CTX_set_default_verify_paths(tlsContext) == 1
                         : SSL_CTX_load_verify_locations(tlsContext, options.caFile.c_str(), nullptr) == 1;
    if (!cas)
        return "cannot read the certificate authorities" +
               (options.caFile.empty() ? std::string() : " in " + options.caFile);
    SSL_CTX_set_verify(tlsContext, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_mode(tlsContext, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    ssl = SSL_new(tlsContext);
    if (!ssl || SSL_set_fd(ssl, fd) != 1) return "cannot start TLS";
    // The name (or address) in the URL must be the certificate's.
    in6_addr scratch;
    const bool numeric =
        inet_pton(AF_INET, url.host.c_str(), &scratch) == 1 || inet_pton(AF_INET6, url.host.c_str(), &scratch) == 1;
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (numeric) {
        if (X509_VERIFY_PARAM_set1_ip_asc(param, url.host.c_str()) != 1) return "cannot start TLS";
    } else {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (SSL_set1_host(ssl, url.host.c_str()) != 1) return "cannot start TLS";
        SSL_set_tlsext_host_name(ssl, url.host.c_str());
    }
    while (true) {
        ERR_clear_error();
        const int r = SSL_connect(ssl);
        if (r == 1) return std::string();
        const int e = SSL_get_error(ssl, r);
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return tlsError(ssl);
        if (abandoned()) return "stop";
        if (Clock::now() >= deadline) return "timeout";
        if (waitFor(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline) < 0) return tlsError(ssl);
    }
}

// Sends the upgrade request and checks the answer; what came after the
// answer's head is the start of the frames.
std::string WebSocket::Link::handshake(Clock::time_point deadline, std::string& leftover) {
    unsigned char nonce[16];
    randomBytes(nonce, sizeof nonce);
    const std::string key = base64(nonce, sizeof nonce);
    const std::string request = "GET " + url.path + " HTTP/1.1\r\nHost: " + url.hostHeader +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                                "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    size_t sent = 0;
    while (sent < request.size()) {
        short wants = POLLOUT;
        const long w = writeSome(request.data() + sent, request.size() - sent, wants);
        if (w > 0) {
            sent += static_cast<size_t>(w);
            continue;
        }
        if (w < -1) return "connection lost while opening";
        if (abandoned()) return "stop";
        if (Clock::now() >= deadline) return "timeout";
        if (waitFor(wants, deadline) < 0) return "connection lost while opening";
    }
    // The answer's head, bounded.
    const size_t kMaxHead = 16 * 1024;
    std::string head;
    size_t end = std::string::npos;
    char buf[4096];
    while ((end = head.find("\r\n\r\n")) == std::string::npos) {
        if (head.size() > kMaxHead) return "the server's answer has a head past 16 KiB";
        short wants = POLLIN;
        const long r = readSome(buf, sizeof buf, wants);
        if (r > 0) {
            head.append(buf, static_cast<size_t>(r));
            continue;
        }
        if (r == 0 || r < -1) return "the server closed the connection while opening";
        if (abandoned()) return "stop";
        if (Clock::now() >= deadline) return "timeout";
        if (waitFor(wants, deadline) < 0) return "connection lost while opening";
    }
    leftover = head.substr(end + 4);
    head.resize(end);

    size_t lineEnd = head.find("\r\n");
    const std::string status = head.substr(0, lineEnd);
    // "HTTP/1.x ddd", then the end or a space: "HTTP/1.1 1010" is no 101.
    int code = 0;
    if (status.size() >= 12 && status.compare(0, 7, "HTTP/1.") == 0 && std::isdigit(static_cast<unsigned char>(status[7])) &&
        status[8] == ' ' && (status.size() == 12 || status[12] == ' ')) {
        for (int i = 9; i < 12; ++i)
            code = std::isdigit(static_cast<unsigned char>(status[i])) ? code * 10 + (status[i] - '0') : -1000;
    }
    if (code >= 300 && code < 400) return "redirect not followed (" + std::to_string(code) + ")";
    if (code != 101) return code > 0 ? "the server answered " + std::to_string(code) : "not an HTTP answer";
    // Only HTTP/1.1 switches protocols.
    if (status[7] != '1') return "a 101 answer that is not HTTP/1.1";
    bool upgrade = false, connection = false, accepted = false;
    bool upgradeSeen = false, acceptSeen = false;
    const std::string expected = acceptFor(key);
    while (lineEnd != std::string::npos) {
        const size_t next = head.find("\r\n", lineEnd + 2);
        const std::string line =
            head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
        lineEnd = next;
        // A folded line continues the header above it: read as a header of
        // its own, it could be taken for an Upgrade or Accept the answer
        // does not have.
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) return "the server's answer has a folded header line";
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = lower(trim(line.substr(0, colon)));
        const std::string value = trim(line.substr(colon + 1));
        // A second Upgrade or Accept would make the answer mean two things.
        if ((name == "upgrade" && upgradeSeen) || (name == "sec-websocket-accept" && acceptSeen))
            return "the server's answer repeats " + name;
        if (name == "upgrade") {
            upgradeSeen = true;
            upgrade = lower(value) == "websocket";
        } else if (name == "connection") {
            const std::string v = "," + lower(value) + ",";
            size_t at = 0;
            while ((at = v.find(',', at)) != std::string::npos && at + 1 < v.size()) {
                const size_t to = v.find(',', at + 1);
                if (trim(v.substr(at + 1, to - at - 1)) == "upgrade") connection = true;
                at = to;
            }
        } else if (name == "sec-websocket-accept") {
            acceptSeen = true;
            accepted = value == expected;
        } else if (name == "sec-websocket-extensions" || name == "sec-websocket-protocol") {
            return "the server chose " + name + " that was not offered";
        }
    }
    if (!upgrade || !connection) return "the server's answer is not a WebSocket upgrade";
    if (!accepted) return "the server's Sec-WebSocket-Accept is wrong";
    return std::string();
}

void WebSocket::Link::run() {
    // A peer that has gone makes a write raise SIGPIPE on this thread (TLS
    // writes through the plain descriptor): blocked here, the write fails.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long long>(openTimeout * 1000));
    std::string why = connectSocket(deadline);
    if (why.empty() && url.tls) why = startTls(deadline);
    std::string leftover;
    if (why.empty()) why = handshake(deadline, leftover);
    bool closedEarly = false;
    {
        std::lock_guard<std::mutex> lock(m);
        closedEarly = closeRequested && !stop;
    }
    if (stopped()) {
        // The object was dropped: nothing is told.
    } else if (closedEarly) {
        postClose(1006, "closed before it opened");
    } else if (why == "timeout" || (!why.empty() && Clock::now() >= deadline)) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", openTimeout);
        endAbnormally(std::string("cannot connect: not open after ") + seconds + " s");
    } else if (!why.empty()) {
        endAbnormally("cannot connect: " + why);
    } else {
        post([](WebSocket& s) { WebSocketEvents::open(s); });
        converse(std::move(leftover));
    }
    if (ssl) {
        SSL_free(ssl);
        ssl = nullptr;
    }
    if (tlsContext) SSL_CTX_free(tlsContext);
    tlsContext = nullptr;
    if (fd >= 0) ::close(fd);
    fd = -1;
    // Nothing waits for a wake any more, and what was not sent never will
    // be: both go now, not when the object is collected (a script may keep
    // closed sockets for long).
    std::lock_guard<std::mutex> lock(m);
    dropUnsent();
    ::close(wakeRead);
    ::close(wakeWrite);
    wakeRead = wakeWrite = -1;
    finished = true;
}

// The open connection: frames both ways until it ends.
void WebSocket::Link::converse(std::string leftover) {
    WsReader reader(options.maxMessageBytes);
    std::string wire;  // the frame being written
    size_t wireAt = 0;
    bool wireIsClose = false;
    std::deque<std::string> control;  // pongs and the close, ahead of data
    bool closeQueued = false, closeSent = false, closeReceived = false, failing = false;
    int endCode = 1006;
    std::string endReason;
    Clock::time_point closeDeadline = Clock::time_point::max();
    const auto closingTime = std::chrono::milliseconds(static_cast<long long>(openTimeout * 1000));
    auto frame = [](int opcode, const std::string& payload) {
        uint8_t mask[4];
        randomBytes(mask, 4);
        return wsClientFrame(opcode, payload.data(), payload.size(), mask);
    };
    auto queueClose = [&](int code, const std::string& reason) {
        if (closeQueued) return;
        closeQueued = true;
        control.push_back(frame(kWsClose, wsClosePayload(code, reason)));
        closeDeadline = std::min(closeDeadline, Clock::now() + closingTime);
    };
    std::vector<WsEvent> events;
    auto take = [&](const char* p, size_t n) {
        if (reader.done()) return;
        events.clear();
        reader.feed(p, n, events);
        for (WsEvent& e : events) {
            switch (e.kind) {
                case WsEvent::Message: {
                    if (closeQueued) break;  // the script asked to close: nothing more reaches it
                    const size_t bytes = e.data.size() + kMessageCost;
                    inBytes += bytes;
                    const bool binary = e.binary;
                    post(
                        [data = std::move(e.data), binary](WebSocket& s) { WebSocketEvents::message(s, data, binary); },
                        bytes);
                    if (inBytes >= options.maxQueuedBytes) {
                        // Set, then checked again: the main thread may have
                        // taken everything between the test and the store,
                        // seeing no pause to lift.
                        paused = true;
                        if (inBytes <= options.maxQueuedBytes / 2) paused = false;
                    }
                    break;
                }
                case WsEvent::Ping:
                    // Each ping its own pong, in order; none once our close is on its way.
                    if (!closeQueued) control.push_back(frame(kWsPong, e.data));
                    break;
                case WsEvent::Pong:
                    break;
                case WsEvent::Close:
                    closeReceived = true;
                    if (!failing) {
                        endCode = e.code;
                        endReason = e.reason;
                    }
                    queueClose(e.code, std::string());  // the same code back (none for 1005)
                    break;
                case WsEvent::Fail:
                    failing = true;
                    endCode = e.code;
                    endReason = e.reason;
                    postError(e.why);
                    // A close of ours not yet begun on the wire says why instead.
                    for (std::string& f : control)
                        if ((static_cast<uint8_t>(f[0]) & 0x0F) == kWsClose)
                            f = frame(kWsClose, wsClosePayload(e.code, e.reason));
                    queueClose(e.code, e.reason);
                    break;
            }
        }
    };
    take(leftover.data(), leftover.size());

    std::vector<char> buf(64 * 1024);
    bool lost = false;
    while (true) {
        {
            std::lock_guard<std::mutex> lock(m);
            if (stop) return;
            if (closeRequested && !closeQueued) {
                endCode = 1006;
                queueClose(closeCode, closeReason);
            }
            if (resumeReading) {
                resumeReading = false;
                paused = false;
            }
        }
        // The next frame: control first, data only while not closing.
        if (wireAt == wire.size() && !closeSent) {
            wire.clear();
            wireAt = 0;
            wireIsClose = false;
            if (!control.empty()) {
                wire = std::move(control.front());
                control.pop_front();
                wireIsClose = (static_cast<uint8_t>(wire[0]) & 0x0F) == kWsClose;
            } else if (!closeQueued) {
                std::lock_guard<std::mutex> lock(m);
                if (!out.empty()) {
                    Frame f = std::move(out.front());
                    out.pop_front();
                    outBytes -= f.data.size();
                    wire = frame(f.binary ? kWsBinary : kWsText, f.data);
                }
            }
        }
        short wants = 0;
        while (wireAt < wire.size()) {
            short w = POLLOUT;
            const long n = writeSome(wire.data() + wireAt, wire.size() - wireAt, w);
            if (n > 0) {
                wireAt += static_cast<size_t>(n);
                continue;
            }
            if (n < -1) lost = true;
            wants |= w;
            break;
        }
        if (lost) break;
        if (wireAt == wire.size() && wireIsClose) closeSent = true;
        if (closeSent && (failing || closeReceived)) {
            // Our close is out (and the server's in, or we failed the
            // connection): the script is told now. The server is given a
            // moment to close TCP first, as it should; what it still sends
            // meanwhile (the rest of an oversized message) is read and
            // dropped, so that our end goes as a FIN, not a reset.
            postClose(endCode, endReason);
            const auto linger = Clock::now() + std::chrono::seconds(1);
            while (Clock::now() < linger && !stopped()) {
                short w = POLLIN;
                const long r = readSome(buf.data(), buf.size(), w);
                if (r == 0 || r < -1) break;
                if (r < 0 && waitFor(w, linger) < 0) break;
            }
            return;
        }
        if (Clock::now() >= closeDeadline) {
            if (failing) break;
            postError("the closing handshake did not end within the time-out");
            postClose(1006, "");
            return;
        }
        // A frame still to write out of the same read: loop first.
        if (wireAt == wire.size() && (!control.empty() || (!closeQueued && !closeSent && [&] {
                std::lock_guard<std::mutex> lock(m);
                return !out.empty();
            }())))
            continue;
        // Pongs the server does not take hold its pings back (a ping flood
        // grows nothing), as unread messages hold its data back.
        const bool reading = !closeReceived && (!paused || closeQueued) && control.size() < kMaxControlWaiting;
        if (reading) {
            short w = POLLIN;
            const long r = readSome(buf.data(), buf.size(), w);
            if (r > 0) {
                take(buf.data(), static_cast<size_t>(r));
                continue;
            }
            if (r == 0 || r < -1) {
                lost = true;
                break;
            }
            wants |= w;
        }
        const bool timed = closeDeadline != Clock::time_point::max();
        if (waitFor(wants ? wants : 0, closeDeadline, !timed) < 0) {
            lost = true;
            break;
        }
    }
    if (failing) {
        postClose(endCode, endReason);
    } else if (closeReceived && !lost) {
        postClose(endCode, endReason);
    } else {
        endAbnormally("connection lost");
    }
}

std::shared_ptr<WebSocket> WebSocket::connect(const std::string& url, Handlers handlers, const Options& options,
                                              std::string& error) {
    std::shared_ptr<WebSocket> s;
    std::shared_ptr<Link> link = WebSocketEvents::start<Link>(url, handlers, options, s, error);
    if (!link) return nullptr;
    int wake[2];
    if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        error = "cannot start a worker thread";
        return nullptr;
    }
    link->wakeRead = wake[0];
    link->wakeWrite = wake[1];
    s->link_ = link;
    try {
        link->worker = std::thread([raw = link.get()] { raw->run(); });
    } catch (...) {
        s->link_.reset();
        error = "cannot start a worker thread";
        return nullptr;
    }
    // Workers of connections that have ended but are still referenced are
    // joined here, so that their stacks do not pile up (a 32-bit build runs
    // out of address space after a few hundred).
    for (WebSocket* other : link->registry->open)
        if (other->link_ && other->link_->finished && other->link_->worker.joinable()) other->link_->worker.join();
    link->registry->open.insert(s.get());
    return s;
}

double WebSocket::openTimeoutSetting() {
    return static_cast<double>(Settings::get().integer(setting::kWsOpenTimeoutSeconds));
}

WebSocket::~WebSocket() { shutdown(); }

// Called by the destructor and by the registry, so it may run twice: the second time there is no
// thread to join and no registry to leave. It calls no handler.
void WebSocket::shutdown() {
    if (!link_) return;
    {
        std::lock_guard<std::mutex> lock(link_->m);
        link_->stop = true;
        link_->wake();
    }
    // The lock has to be released before this, since the worker takes it on its way out and the
    // join would otherwise never return.
    if (link_->worker.joinable()) link_->worker.join();
    if (link_->registry) link_->registry->open.erase(this);
    link_->registry = nullptr;
    state_ = State::Closed;
}

std::string WebSocket::send(const std::string& data, bool binary) {
    if (state_ != State::Open) return state_ == State::Connecting ? "not open yet" : "closed";
    // A text frame carries UTF-8: anything else would have the server fail us.
    if (!binary && !isUtf8(data)) return "text that is not UTF-8 (send it as binary)";
    std::lock_guard<std::mutex> lock(link_->m);
    if (link_->outBytes + data.size() > link_->options.maxQueuedBytes)
        return "send queue full (" + std::to_string(link_->outBytes) + " bytes wait)";
    link_->out.push_back(Link::Frame{data, binary});
    link_->outBytes += data.size();
    link_->wake();
    return std::string();
}

void WebSocket::close(int code, const std::string& reason) {
    if (state_ == State::Closing || state_ == State::Closed) return;
    state_ = State::Closing;
    std::lock_guard<std::mutex> lock(link_->m);
    link_->closeRequested = true;
    link_->closeCode = isSendableCloseCode(code) ? code : 1000;
    link_->closeReason = reason;  // cut at a character's end when the frame is made
    link_->wake();
}

size_t WebSocket::queuedBytes() const {
    std::lock_guard<std::mutex> lock(link_->m);
    return link_->outBytes;
}

// Needs no lock, as the counter is atomic; the worker may change it right after.
size_t WebSocket::receivedBytes() const { return link_->inBytes; }

}  // namespace eng
