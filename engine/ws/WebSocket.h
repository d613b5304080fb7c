// WebSocket client: one connection per object, carried by a worker thread of
// its own (in the browser by the page's WebSocket, web/WebSocket.cpp).
// Every event reaches the main thread through the main-thread queue of the
// context that opened it, in the order it happened. Main thread only:
// connect, send, close and the accessors; the handlers run there too.
//
// The protocol is our own (WsProtocol.h), on a plain socket or OpenSSL.
//
// Events: `open` once the handshake is done; `message` for each whole
// message; `error` when the connection fails or ends abnormally (refused,
// TLS, a redirect, no open within the open time-out, a server that breaks
// the protocol, a message past the bound, a dropped connection); `close`
// last, exactly once, with the code the server closed with (1005 when its
// close had none), the code we failed the connection with (1002, 1007,
// 1009), or 1006 when no close was exchanged. After `close` the object
// sends nothing and calls nothing.
//
// Bounds: a received message larger than maxMessageBytes fails the
// connection (1009) from the frame header that would pass it; sends are
// refused while maxQueuedBytes wait to be written; received messages that
// the main thread has not yet taken stop the reading at maxQueuedBytes (the
// server is held back by TCP) until they are taken; each counts 256 bytes
// more than its size, so empty messages are held back too. The opening (name
// lookup aside, which the resolver bounds), and the closing handshake each
// end within openTimeoutSeconds. wss:// checks the server's certificate and
// name against the system's CAs (or caFile). Redirects are refused.
//
// Owned by shared_ptr; dropping the last reference closes the connection
// (no events follow). The context closes what is still open when it ends.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace eng {

class WebSocket {
public:
    enum class State { Connecting, Open, Closing, Closed };
    struct Handlers {
        std::function<void()> open;
        std::function<void(const std::string& data, bool binary)> message;
        std::function<void(const std::string& why)> error;
        std::function<void(int code, const std::string& reason)> close;
    };
    struct Options {
        size_t maxMessageBytes = 1 << 20;
        size_t maxQueuedBytes = 4 << 20;
        std::string caFile;  // PEM file of CAs to trust instead of the system's
        double openTimeoutSeconds = 0;  // 0: the stored setting ws.openTimeoutSeconds
    };
    // The stored open time-out (setting::kWsOpenTimeoutSeconds).
    static double openTimeoutSetting();

    // Starts connecting to a ws:// or wss:// URL. Null, with the reason in
    // `error`, when the URL is not one or no worker could be started.
    static std::shared_ptr<WebSocket> connect(const std::string& url, Handlers handlers, const Options& options,
                                              std::string& error);
    ~WebSocket();
    WebSocket(const WebSocket&) = delete;
    WebSocket& operator=(const WebSocket&) = delete;

    // Queues one message. "" when queued, else why not (not open, or the
    // queue would pass maxQueuedBytes).
    std::string send(const std::string& data, bool binary);
    // Starts the closing handshake (a code an endpoint may send, else 1000;
    // the reason cut to 123 bytes at a character's end);
    // `close` follows when it ends. Nothing when already closing or closed;
    // while connecting, the attempt is abandoned.
    void close(int code = 1000, const std::string& reason = std::string());

    State state() const { return state_; }
    size_t queuedBytes() const;    // sent, not yet written to the socket (0 from the close event on)
    // Received, not yet handed to the main thread's handlers: each message's
    // bytes and 256 more for its keeping (what the reading bound counts).
    size_t receivedBytes() const;

    struct Link;  // the worker's side

private:
    WebSocket() = default;
    void shutdown();

    Handlers handlers_;
    State state_ = State::Connecting;
    std::shared_ptr<Link> link_;
    friend struct Link;
    friend class WebSocketRegistry;
    friend struct WebSocketEvents;
};

}  // namespace eng
