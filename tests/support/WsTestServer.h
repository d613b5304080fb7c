// A loopback WebSocket server for the client's tests, with scripted
// misbehaviour. Serves one connection at a time on a thread of its own,
// on a loopback address and a free port; wss with the test certificate when asked.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

class WsTestServer {
public:
    enum class After { Echo, Close, Drop, Flood, Oversized, Redirect };
    struct Script {
        After after = After::Echo;  // what follows the first message (Redirect: instead of the handshake)
        int closeCode = 4001;       // Close
        std::string closeReason = "bye";
        int floodCount = 0;         // Flood: binary messages of floodSize bytes
        size_t floodSize = 0;
        size_t oversizedBytes = 0;  // Oversized: one text message of this size
        std::string redirectTo;     // Redirect: the Location
    };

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
    int connections() const { return connections_; }

private:
    struct Conn;
    void serve();
    void handle(Conn& c);

    int listenFd_ = -1;
    int port_ = 0;
    void* sslCtx_ = nullptr;
    std::atomic<bool> stop_{false};
    std::atomic<int> activeFd_{-1};
    std::atomic<size_t> floodWritten_{0};
    std::atomic<int> connections_{0};
    std::mutex m_;
    Script script_;
    std::thread thread_;
};
