/*
 * Accepts one client at a time on a background thread, answers the WebSocket upgrade by hand, then
 * echoes text and binary messages and plays the scripted misbehaviour after the first of them. The
 * accept loop wraps each socket, in TLS when a certificate was given, and passes it to the
 * handler, whose return ends the connection. Conn hides the plain or TLS difference, so the
 * handshake and framing code is the same for both. The test's thread and the server thread share
 * the script under a mutex and the stop flag, active socket and counters as atomics.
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
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <vector>

// One accepted connection. It does not own its handles: serve() frees the SSL object and closes
// the socket after the handler returns.
struct WsTestServer::Conn {
    int fd = -1;
    SSL* ssl = nullptr;

    // Returns whatever has arrived, up to n bytes, and sets got only on success. End of stream and
    // errors both come back as false.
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
    // A frame field may arrive in pieces, so this loops until all n bytes are in; a stream ending
    // midway gives false.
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
            // MSG_NOSIGNAL turns a write to a departed client into an error return instead of a
            // SIGPIPE that would end the test process.
            ssize_t w = ssl ? SSL_write(ssl, c, static_cast<int>(n)) : ::send(fd, c, n, MSG_NOSIGNAL);
            if (w <= 0) return false;
            c += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }
    bool writeFrame(int opcode, const std::string& payload) {
        std::string h;
        // The top bit marks a final fragment, so every message leaves as a single frame; a binary
        // one starts with 0x82. Server frames carry no mask.
        h += static_cast<char>(0x80 | opcode);
        const size_t n = payload.size();
        if (n < 126) {
            h += static_cast<char>(n);
        } else if (n < 65536) {
            // 126 announces a two-byte big-endian length: 300 is sent as 126, 1, 44.
            h += static_cast<char>(126);
            h += static_cast<char>(n >> 8);
            h += static_cast<char>(n & 0xff);
        } else {
            h += static_cast<char>(127);
            for (int k = 7; k >= 0; --k) h += static_cast<char>((static_cast<unsigned long long>(n) >> (8 * k)) & 0xff);
        }
        return writeAll(h.data(), h.size()) && writeAll(payload.data(), payload.size());
    }
    // One whole frame (the client's frames are masked). False at the end.
    bool readFrame(int& opcode, std::string& payload) {
        unsigned char h[2];
        if (!readAll(h, 2)) return false;
        opcode = h[0] & 0x0f;
        // The top bit of this byte is the mask flag; the other seven hold the length itself, or
        // 126 or 127 when a longer field follows.
        unsigned long long n = h[1] & 0x7f;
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
        // With no mask sent, the zeros make the XOR below leave the payload unchanged.
        unsigned char mask[4] = {0, 0, 0, 0};
        if ((h[1] & 0x80) && !readAll(mask, 4)) return false;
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
    // Port 0 lets the system pick a free one, which getsockname reads back below.
    a.sin_port = 0;
    ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listenFd_, 8);
    socklen_t len = sizeof a;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (!certFile.empty()) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_file(ctx, certFile.c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM);
        sslCtx_ = ctx;
    }
    // Started last, because the thread uses the listening socket and the TLS context at once.
    thread_ = std::thread([this] { serve(); });
}

WsTestServer::~WsTestServer() {
    // Set before the shutdown, so a loop woken by its failed read or write also sees that it must
    // end.
    stop_ = true;
    const int fd = activeFd_.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);  // unblocks a flood held back by the client
    // The thread polls the listening socket and uses the TLS context, so both outlive it.
    thread_.join();
    ::close(listenFd_);
    if (sslCtx_) SSL_CTX_free(static_cast<SSL_CTX*>(sslCtx_));
}

void WsTestServer::setScript(const Script& s) {
    std::lock_guard<std::mutex> lock(m_);
    script_ = s;
}

void WsTestServer::serve() {
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        // The 50 ms limit lets an idle server notice stop_ without a client connecting.
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0) continue;
        // Counted before the TLS handshake, so a client that refuses the certificate still counts.
        ++connections_;
        // Published before the handshake, so the destructor's shutdown can also interrupt a
        // stalled SSL_accept.
        activeFd_ = fd;
        Conn c;
        c.fd = fd;
        bool ready = true;
        if (sslCtx_) {
            c.ssl = SSL_new(static_cast<SSL_CTX*>(sslCtx_));
            SSL_set_fd(c.ssl, fd);
            ready = SSL_accept(c.ssl) == 1;  // fails when the client refuses the certificate
        }
        if (ready && !stop_) handle(c);
        activeFd_ = -1;
        if (c.ssl) {
            SSL_shutdown(c.ssl);
            SSL_free(c.ssl);
        }
        ::close(fd);
    }
}

void WsTestServer::handle(Conn& c) {
    Script s;
    {
        // The script is copied once per connection; a later setScript affects only connections
        // handled after it.
        std::lock_guard<std::mutex> lock(m_);
        s = script_;
    }
    std::string request;
    char buf[1024];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
        size_t got = 0;
        if (!c.readSome(buf, sizeof buf, got)) return;
        request.append(buf, got);
    }
    if (s.after == After::Redirect) {
        const std::string reply = "HTTP/1.1 302 Found\r\nLocation: " + s.redirectTo + "\r\nContent-Length: 0\r\n\r\n";
        c.writeAll(reply.data(), reply.size());
        return;
    }
    std::string key;
    const std::string name = "sec-websocket-key:";
    // Header names are case-insensitive but the key is not. The lowered copy has the same length,
    // so a position found in it also fits the original, from which the key is cut.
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
    unsigned char encoded[64];
    // The 20-byte digest becomes 28 base64 characters plus a NUL, which lets the buffer be
    // appended as a C string.
    EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
    const std::string reply = std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n") +
                              "Connection: Upgrade\r\nSec-WebSocket-Accept: " + reinterpret_cast<char*>(encoded) +
                              "\r\n\r\n";
    if (!c.writeAll(reply.data(), reply.size())) return;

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
        // Pongs and continuation frames are neither echoed nor counted as the first message.
        if (opcode != 1 && opcode != 2) continue;
        if (!c.writeFrame(opcode, payload)) return;
        if (!first) continue;
        first = false;
        switch (s.after) {
            case After::Close: {
                std::string p;
                // The close payload starts with the code in big-endian order: 4001 becomes bytes
                // 15 and 161.
                p += static_cast<char>(s.closeCode >> 8);
                p += static_cast<char>(s.closeCode & 0xff);
                p += s.closeReason;
                c.writeFrame(8, p);
                c.readFrame(opcode, payload);  // the client's answer
                return;
            }
            case After::Drop:
                ::shutdown(c.fd, SHUT_RDWR);
                return;
            case After::Flood:
                for (int i = 0; i < s.floodCount && !stop_; ++i) {
                    std::string m(s.floodSize, static_cast<char>('a' + i % 26));
                    if (!c.writeFrame(2, m)) return;
                    // Added only once the whole frame is written, so a blocked write keeps the
                    // count still.
                    floodWritten_ += m.size();
                }
                // Leaves only the switch; echoing goes on, and first stays false so the script
                // runs once per connection.
                break;
            case After::Oversized:
                if (!c.writeFrame(1, std::string(s.oversizedBytes, 'x'))) return;
                break;
            default:
                break;
        }
    }
}
