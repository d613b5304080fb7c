/*
 * Runs a scripted WebSocket server, plain or over TLS, on its own threads. One accept thread gives
 * each connection a thread, which does the TLS handshake if there is one, copies the current
 * script, reads the upgrade request and follows the script's mode. Silent and Redirect end before
 * any upgrade, Send hands over to play, which writes raw chunks and logs the client's frames, and
 * the other modes share an echo loop whose first data message sets off the scripted act. stop_
 * ends the loops, m_ guards the script, the open descriptors and the thread list, and the log has
 * its own mutex.
 */
#include "WsTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <vector>

// One accepted connection, read and written through TLS when ssl is set and through the bare
// socket otherwise. It owns neither handle: serveOne frees the session and closes the descriptor.
struct WsTestServer::Conn {
    int fd = -1;
    SSL* ssl = nullptr;

    // Returns as soon as some bytes are there, up to n. An orderly end and an error both give
    // false, and got is then left unchanged.
    bool readSome(char* p, size_t n, size_t& got) {
        if (ssl) {
            const int r = SSL_read(ssl, p, static_cast<int>(n));
            if (r <= 0) return false;
            got = static_cast<size_t>(r);
            return true;
        }
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0) return false;
        got = static_cast<size_t>(r);
        return true;
    }
    bool readAll(void* p, size_t n) {
        char* c = static_cast<char*>(p);
        while (n > 0) {
            size_t got = 0;
            if (!readSome(c, n, got)) return false;
            c += got;
            n -= got;
        }
        return true;
    }
    bool writeAll(const void* p, size_t n) {
        const char* c = static_cast<const char*>(p);
        while (n > 0) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error on the plain path; the TLS
            // path has no such flag and relies on the signal mask set in serveOne.
            ssize_t w = ssl ? SSL_write(ssl, c, static_cast<int>(n)) : ::send(fd, c, n, MSG_NOSIGNAL);
            if (w <= 0) return false;
            c += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }
    bool writeFrame(int opcode, const std::string& payload) {
        // 0x80 marks the frame as final, so a text frame (opcode 1) starts with 0x81. It goes out
        // unmasked, as the protocol demands of a server.
        const std::string f = WsTestServer::frame(0x80 | opcode, payload);
        return writeAll(f.data(), f.size());
    }
    // One whole frame (the client's frames are masked). False at the end.
    bool readFrame(int& opcode, std::string& payload, bool* masked = nullptr) {
        unsigned char h[2];
        if (!readAll(h, 2)) return false;
        // The final-fragment bit is dropped here, so a fragment reaches the caller as a frame of
        // its own.
        opcode = h[0] & 0x0f;
        unsigned long long n = h[1] & 0x7f;
        // Lengths up to 125 sit in the second byte itself. 126 announces two more bytes and 127
        // eight, high byte first: 0x01 0x2C gives 300.
        if (n == 126) {
            unsigned char e[2];
            if (!readAll(e, 2)) return false;
            n = (e[0] << 8) | e[1];
        } else if (n == 127) {
            unsigned char e[8];
            if (!readAll(e, 8)) return false;
            n = 0;
            for (unsigned char b : e) n = (n << 8) | b;
        }
        // With the zero mask the XOR below changes nothing, so unmasked frames take the same path.
        unsigned char mask[4] = {0, 0, 0, 0};
        if (masked) *masked = (h[1] & 0x80) != 0;
        if ((h[1] & 0x80) && !readAll(mask, 4)) return false;
        // Checked before the resize, so an announced length above 64 MiB ends the reading instead
        // of being allocated.
        if (n > (64u << 20)) return false;
        payload.resize(static_cast<size_t>(n));
        if (n && !readAll(&payload[0], payload.size())) return false;
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
        return true;
    }
};

WsTestServer::WsTestServer(const std::string& certFile, const std::string& keyFile, const char* address) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &a.sin_addr);
    a.sin_port = 0;
    ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listenFd_, 64);
    // Port 0 let the system choose a free port at bind; the chosen number is read back here in
    // network byte order.
    socklen_t len = sizeof a;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (!certFile.empty()) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_file(ctx, certFile.c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM);
        sslCtx_ = ctx;
    }
    // Started last, because the thread reads the listening socket and the TLS context set up
    // above.
    thread_ = std::thread([this] { serve(); });
}

WsTestServer::~WsTestServer() {
    stop_ = true;
    {
        // Unblocks a flood held back by the client, or a silent handshake.
        std::lock_guard<std::mutex> lock(m_);
        for (int fd : activeFds_) ::shutdown(fd, SHUT_RDWR);
    }
    // The accept thread is joined first because it appends to connThreads_; after that the list no
    // longer grows and can be walked without the lock.
    thread_.join();
    for (std::thread& t : connThreads_) t.join();
    ::close(listenFd_);
    // Freed only after the joins, since connection threads create their sessions from this
    // context.
    if (sslCtx_) SSL_CTX_free(static_cast<SSL_CTX*>(sslCtx_));
}

void WsTestServer::setScript(const Script& s) {
    std::lock_guard<std::mutex> lock(m_);
    // Takes effect for connections that have not yet made their copy in handle; the others keep
    // the script they started with.
    script_ = s;
}

std::vector<std::string> WsTestServer::log() const {
    std::lock_guard<std::mutex> lock(logM_);
    return log_;
}

void WsTestServer::note(const std::string& line) {
    std::lock_guard<std::mutex> lock(logM_);
    log_.push_back(line);
}

std::string WsTestServer::header(int first, unsigned long long n) {
    std::string h;
    h += static_cast<char>(first);
    // Picks the shortest length form: 125 fits in one byte, 300 becomes 126, 1, 44, and 65536
    // needs 127 and eight bytes.
    if (n < 126) {
        h += static_cast<char>(n);
    } else if (n < 65536) {
        h += static_cast<char>(126);
        h += static_cast<char>(n >> 8);
        h += static_cast<char>(n & 0xff);
    } else {
        h += static_cast<char>(127);
        for (int k = 7; k >= 0; --k) h += static_cast<char>((n >> (8 * k)) & 0xff);
    }
    return h;
}

std::string WsTestServer::frame(int first, const std::string& payload, bool masked) {
    std::string f = header(first, payload.size());
    if (!masked) return f + payload;
    // The masked form, as a client would send it: the top bit of the length byte is set and the
    // four key bytes go between header and payload. With first 0x81, "A" becomes 81 81 01 02 03 04
    // 40 in hex.
    f[1] = static_cast<char>(f[1] | 0x80);
    const char mask[4] = {1, 2, 3, 4};
    f.append(mask, 4);
    for (size_t i = 0; i < payload.size(); ++i) f += static_cast<char>(payload[i] ^ mask[i % 4]);
    return f;
}

void WsTestServer::serve() {
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        // Waits at most 10 ms at a time, so the loop notices stop_ even when no client connects.
        if (::poll(&p, 1, 10) <= 0) continue;
        const int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0) continue;
        ++connections_;
        // Held until the descriptor and its thread are both recorded. A connection that ends at
        // once needs the same lock to remove its entry, so it cannot do so before the entry
        // exists.
        std::lock_guard<std::mutex> lock(m_);
        activeFds_.push_back(fd);
        connThreads_.emplace_back([this, fd] { serveOne(fd); });
    }
}

void WsTestServer::serveOne(int fd) {
    // A client that has gone makes a TLS write raise SIGPIPE on this thread:
    // blocked, the write fails instead.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    Conn c;
    c.fd = fd;
    bool ready = true;
    if (sslCtx_) {
        c.ssl = SSL_new(static_cast<SSL_CTX*>(sslCtx_));
        SSL_set_fd(c.ssl, fd);
        ready = SSL_accept(c.ssl) == 1;  // fails when the client refuses the certificate
    }
    // A failed handshake skips the script but still passes through the cleanup below.
    if (ready && !stop_) handle(c);
    if (c.ssl) {
        SSL_shutdown(c.ssl);
        SSL_free(c.ssl);
    }
    // Taken only after the TLS shutdown, so a write that blocks there does not hold the lock the
    // destructor needs to shut the sockets down.
    std::lock_guard<std::mutex> lock(m_);
    // Closed under the lock: the destructor's shutdown never meets a number
    // that was reused.
    for (size_t i = 0; i < activeFds_.size(); ++i)
        if (activeFds_[i] == fd) activeFds_.erase(activeFds_.begin() + static_cast<long>(i));
    ::close(fd);
}

// The client's frames after the played bytes, logged, until it closes.
void WsTestServer::play(Conn& c, const Script& s) {
    bool closeSent = false, clientClosed = false;
    // Reads and logs one frame. False means reading is over: the stream ended, or the client's
    // close has been dealt with.
    auto readOne = [&]() {
        int opcode = 0;
        std::string payload;
        bool masked = true;
        if (!c.readFrame(opcode, payload, &masked)) {
            note("eof");
            return false;
        }
        if (!masked) note("unmasked " + std::to_string(opcode));
        switch (opcode) {
            case 1:
                note("text " + payload);
                break;
            case 2:
                note("binary " + std::to_string(payload.size()) + " bytes");
                break;
            case 9:
                note("ping " + payload);
                break;
            case 10:
                note("pong " + payload);
                break;
            case 8:
                clientClosed = true;
                // The first two bytes are the code, high byte first, and the rest is the reason:
                // 0x03 0xE8 is logged as 1000. A shorter payload counts as no code.
                if (payload.size() >= 2)
                    note("close " +
                         std::to_string((static_cast<unsigned char>(payload[0]) << 8) |
                                        static_cast<unsigned char>(payload[1])) +
                         " " + payload.substr(2));
                else
                    note("close none");
                if (!s.answerClose) return true;  // read on until the client ends TCP
                // Only the code is echoed, not the reason, and nothing is sent if a played chunk
                // was already a close frame.
                if (!closeSent) c.writeFrame(8, payload.substr(0, 2));
                closeSent = true;
                return false;
            default:
                note("opcode " + std::to_string(opcode));
                break;
        }
        return true;
    };
    auto readable = [&](int ms) {
        // Bytes OpenSSL has already decrypted are no longer in the socket, so poll alone would
        // miss them.
        if (c.ssl && SSL_pending(c.ssl) > 0) return true;
        pollfd p{c.fd, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    };
    for (const Chunk& chunk : s.send) {
        if (chunk.waitMs > 0) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(chunk.waitMs);
            // The client's frames are still read and logged during the wait, in steps of 10 ms; a
            // close from the client cancels the remaining chunks.
            while (!clientClosed && std::chrono::steady_clock::now() < until)
                if (readable(10) && !readOne()) break;
            if (clientClosed) break;
            note("late chunk");
        }
        if (!c.writeAll(chunk.bytes.data(), chunk.bytes.size())) {
            note("write failed");
            break;
        }
        // Looks at the first byte of the chunk only (0x88 gives 8), so a scripted close frame has
        // to begin its chunk to be noticed.
        if ((static_cast<unsigned char>(chunk.bytes.empty() ? 0 : chunk.bytes[0]) & 0x0f) == 8) closeSent = true;
    }
    // When the script answers closes, readOne ends this loop at the client's close; otherwise
    // reading goes on past it until the stream ends.
    while (!stop_ && (!clientClosed || !s.answerClose) && readOne()) {
    }
    if (!clientClosed) {
        finished_ = true;
        return;
    }
    // The client should now wait for us to end TCP: it reads nothing more.
    char b;
    size_t got = 0;
    // Allows 20 ms for a stray byte. The end of the stream also makes the socket readable, but
    // then readSome fails and nothing is logged.
    if (readable(20) && c.readSome(&b, 1, got)) note("bytes after the close");
    // Set after the last note, so the log is already complete when this turns true.
    finished_ = true;
}

void WsTestServer::handle(Conn& c) {
    Script s;
    {
        std::lock_guard<std::mutex> lock(m_);
        s = script_;
    }
    std::string request;
    char buf[1024];
    // Stops at the blank line or once 16384 bytes are in. The client must wait for the reply
    // before sending frames, because bytes read past the blank line stay in request and never
    // reach readFrame.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
        size_t got = 0;
        if (!c.readSome(buf, sizeof buf, got)) return;
        request.append(buf, got);
    }
    if (s.after == After::Silent) {
        // Swallows whatever the client sends and never replies, waking every 50 ms to look at
        // stop_.
        while (!stop_) {
            pollfd p{c.fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                size_t got = 0;
                if (!c.readSome(buf, sizeof buf, got)) return;
            }
        }
        return;
    }
    if (s.after == After::Redirect) {
        const std::string reply = "HTTP/1.1 302 Found\r\nLocation: " + s.redirectTo + "\r\nContent-Length: 0\r\n\r\n";
        c.writeAll(reply.data(), reply.size());
        return;
    }
    std::string key;
    const std::string name = "sec-websocket-key:";
    // Header names ignore case, so the search runs on a lowered copy. The key itself is
    // case-sensitive Base64 and is cut from the original text at the same offset.
    std::string lower = request;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const size_t at = lower.find(name);
    if (at == std::string::npos) return;
    size_t b = at + name.size();
    while (request[b] == ' ') ++b;
    key = request.substr(b, request.find("\r\n", b) - b);
    const std::string accept = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(accept.data()), accept.size(), digest);
    // The 20 digest bytes encode to 28 characters and a terminator, well within the buffer.
    unsigned char encoded[64];
    EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
    const std::string reply = std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n") +
                              "Connection: Upgrade\r\nSec-WebSocket-Accept: " + reinterpret_cast<char*>(encoded) +
                              "\r\n\r\n";
    if (s.after == After::Answer) {
        std::string answer = s.answer;
        // The search resumes at the replaced spot; Base64 contains no brace, so the inserted text
        // cannot match again.
        for (size_t at = answer.find("{accept}"); at != std::string::npos; at = answer.find("{accept}", at))
            answer.replace(at, 8, reinterpret_cast<char*>(encoded));
        // One byte per pass when trickling; otherwise the step is the whole answer, so the loop
        // runs once.
        for (size_t i = 0; i < answer.size() && !stop_; i += s.trickleMs > 0 ? 1 : answer.size()) {
            if (!c.writeAll(answer.data() + i, s.trickleMs > 0 ? 1 : answer.size())) return;
            if (s.trickleMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(s.trickleMs));
        }
        if (stop_) return;
    } else if (!c.writeAll(reply.data(), reply.size())) {
        return;
    }
    if (s.after == After::Send) {
        play(c, s);
        return;
    }

    bool first = true;
    int opcode = 0;
    std::string payload;
    while (!stop_ && c.readFrame(opcode, payload)) {
        if (opcode == 8) {  // close: answer with the same payload
            c.writeFrame(8, payload);
            return;
        }
        if (opcode == 9) {
            c.writeFrame(10, payload);
            continue;
        }
        if (opcode != 1 && opcode != 2) continue;
        if (!c.writeFrame(opcode, payload)) return;
        // The scripted act follows the echo of the first data message; later messages are only
        // echoed.
        if (!first) continue;
        first = false;
        switch (s.after) {
            case After::Close: {
                std::string p;
                // The code goes out high byte first: 1001 becomes 0x03 0xE9.
                p += static_cast<char>(s.closeCode >> 8);
                p += static_cast<char>(s.closeCode & 0xff);
                p += s.closeReason;
                c.writeFrame(8, p);
                c.readFrame(opcode, payload);  // the client's answer
                return;
            }
            // Ends TCP without a close frame. The descriptor itself stays open until serveOne
            // closes it.
            case After::Drop:
                ::shutdown(c.fd, SHUT_RDWR);
                return;
            case After::Flood:
                for (int i = 0; i < s.floodCount && !stop_; ++i) {
                    // The fill letter moves on with each frame and starts again at 'a' after 26,
                    // so neighbouring messages differ.
                    std::string m(s.floodSize, static_cast<char>('a' + i % 26));
                    if (!c.writeFrame(s.floodOpcode, m)) return;
                    // Counted only after the whole frame is written, so the totals stand still
                    // while a client that does not read holds the write back.
                    floodWritten_ += m.size();
                    ++floodFrames_;
                }
                break;
            case After::Oversized:
                if (!c.writeFrame(1, std::string(s.oversizedBytes, 'x'))) return;
                break;
            default:
                break;
        }
    }
}
