// A loopback WebSocket server for the client's tests, with scripted
// misbehaviour. Serves each connection on a thread of its own, on a
// loopback address and a free port; wss with the test certificate when
// asked. After::Send plays raw bytes as a hostile server would and logs
// what the client answers, for the protocol conformance cases.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class WsTestServer {
public:
    enum class After { Echo, Close, Drop, Flood, Oversized, Redirect, Send, Silent, Answer };
    struct Chunk {
        std::string bytes;
        int waitMs = 0;  // first wait this long for the client (it may close meanwhile)
    };
    struct Script {
        After after = After::Echo;  // what follows the first message (Redirect: instead of the handshake)
        int closeCode = 4001;       // Close
        std::string closeReason = "bye";
        int floodCount = 0;  // Flood: binary messages of floodSize bytes
        size_t floodSize = 0;
        int floodOpcode = 2;        // Flood: 9 floods pings (and reads no pong)
        size_t oversizedBytes = 0;  // Oversized: one text message of this size
        std::string redirectTo;     // Redirect: the Location
        // Send: written right after the handshake, then the client's frames
        // are logged ("text x", "ping x", "pong x", "close 1000 why",
        // "close none", "unmasked ..."), a close answered, until it ends.
        std::vector<Chunk> send;
        bool answerClose = true;  // Send: false keeps reading, never answering the client's close
        // Answer: the head sent instead of the right one ("{accept}" is the
        // right Sec-WebSocket-Accept), a byte every trickleMs when set; then
        // an echo.
        std::string answer;
        int trickleMs = 0;
    };
    // A frame as a server writes it: `first` is the first byte (FIN, RSV,
    // opcode); masked with 1,2,3,4 when asked.
    static std::string frame(int first, const std::string& payload, bool masked = false);
    // Only the head of a frame claiming `length` bytes.
    static std::string header(int first, unsigned long long length);

    // certFile and keyFile: PEM; empty for plain ws. address: a loopback
    // address to listen on.
    WsTestServer(const std::string& certFile = std::string(), const std::string& keyFile = std::string(),
                 const char* address = "127.0.0.1");
    ~WsTestServer();
    WsTestServer(const WsTestServer&) = delete;
    WsTestServer& operator=(const WsTestServer&) = delete;

    int port() const { return port_; }
    void setScript(const Script& s);
    // Bytes of flood written so far (the client's reading holds it back).
    size_t floodWritten() const { return floodWritten_; }
    int floodFrames() const { return floodFrames_; }
    int connections() const { return connections_; }
    // Send: the client's frames so far, and whether its connection ended.
    std::vector<std::string> log() const;
    bool finished() const { return finished_; }

private:
    struct Conn;
    void serve();
    void handle(Conn& c);
    void serveOne(int fd);
    void play(Conn& c, const Script& s);
    void note(const std::string& line);

    int listenFd_ = -1;
    int port_ = 0;
    void* sslCtx_ = nullptr;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    mutable std::mutex logM_;
    std::vector<std::string> log_;
    std::vector<int> activeFds_;
    std::vector<std::thread> connThreads_;
    std::atomic<size_t> floodWritten_{0};
    std::atomic<int> floodFrames_{0};
    std::atomic<int> connections_{0};
    std::mutex m_;
    Script script_;
    std::thread thread_;
};
