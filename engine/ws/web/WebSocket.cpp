// The browser's form of the WebSocket client (WebSocket.h): the browser's
// own WebSocket, through the toolchain's API. The browser does the framing
// and the protocol's checks (a server that breaks them ends the connection,
// which the script sees as error and close 1006); everything here runs on
// the page's main thread, and every event still goes through the
// main-thread queue, so handlers run at the same place of a frame, in the
// same order, as natively.
//
// Differences the browser imposes: a message reaches us whole, so one past
// maxMessageBytes is refused when it has arrived (error, close 1009 for the
// script; the browser's own close goes as 1000, the only low code it
// sends); reading cannot be held back, so received messages are not bounded
// by maxQueuedBytes (they are handled at the next frame); the queue bound of
// sends counts the browser's buffered bytes; a close code the browser does
// not send (1001-1003, 1007-1014) goes as 1000; caFile does nothing (the
// browser trusts its own authorities), and redirects are the browser's.
#include "engine/ws/WebSocket.h"

#include <emscripten.h>
#include <emscripten/eventloop.h>
#include <emscripten/websocket.h>

#include <cstdio>

#include "engine/core/Context.h"
#include "engine/core/Loop.h"
#include "engine/core/Settings.h"
#include "engine/core/SettingsTable.h"
#include "engine/ws/WebSocketShared.h"
#include "engine/ws/WsProtocol.h"

// Text with every byte kept (the toolchain's text send stops at a NUL).
EM_JS(int, idle_ws_send_text, (int socket, const char* data, int size), {
    var s = WS.sockets[socket];
    if (!s) return 0;
    s.send(new TextDecoder().decode(HEAPU8.slice(data, data + size)));
    return 1;
});

namespace eng {

struct WebSocket::Link {
    WsUrl url;
    Options options;
    double openTimeout = 10;
    MainQueue* queue = nullptr;
    std::weak_ptr<WebSocket> owner;
    std::weak_ptr<Link> self;
    WebSocketRegistry* registry = nullptr;
    EMSCRIPTEN_WEBSOCKET_T socket = 0;
    int timer = 0;
    bool opened = false;
    bool ended = false;   // the close event is posted: nothing more is
    bool failed = false;  // an error was posted
    int failCode = 0;     // we failed it (1009): the code the script gets
    std::string failReason;

    void post(std::function<void(WebSocket&)> event) {
        std::weak_ptr<WebSocket> to = owner;
        std::shared_ptr<Link> keep = self.lock();
        queue->post([to, keep, event = std::move(event)] {
            if (std::shared_ptr<WebSocket> s = to.lock()) event(*s);
        });
    }
    void postError(const std::string& why) {
        failed = true;
        post([why](WebSocket& s) { WebSocketEvents::error(s, why); });
    }
    void postClose(int code, const std::string& reason) {
        if (ended) return;
        ended = true;
        release();
        post([code, reason](WebSocket& s) { WebSocketEvents::close(s, code, reason); });
    }
    // No callback reaches this link any more.
    void release() {
        if (timer) emscripten_clear_timeout(timer);
        timer = 0;
        if (socket > 0) {
            unsigned short state = 0;
            emscripten_websocket_get_ready_state(socket, &state);
            if (state <= 1) emscripten_websocket_close(socket, 1000, nullptr);
            emscripten_websocket_delete(socket);
        }
        socket = 0;
    }

    static EM_BOOL onOpen(int, const EmscriptenWebSocketOpenEvent*, void* user) {
        Link* l = static_cast<Link*>(user);
        if (l->ended) return EM_TRUE;
        l->opened = true;
        if (l->timer) emscripten_clear_timeout(l->timer);
        l->timer = 0;
        l->post([](WebSocket& s) { WebSocketEvents::open(s); });
        return EM_TRUE;
    }
    static EM_BOOL onMessage(int, const EmscriptenWebSocketMessageEvent* e, void* user) {
        Link* l = static_cast<Link*>(user);
        if (l->ended || l->failCode) return EM_TRUE;
        // Text comes with a terminating NUL.
        const size_t n = e->isText ? (e->numBytes > 0 ? e->numBytes - 1 : 0) : e->numBytes;
        if (n > l->options.maxMessageBytes) {
            l->postError("message larger than " + std::to_string(l->options.maxMessageBytes) + " bytes");
            l->failCode = 1009;
            l->failReason = "message too big";
            emscripten_websocket_close(l->socket, 1000, "message too big");
            return EM_TRUE;
        }
        std::string data(reinterpret_cast<const char*>(e->data), n);
        const bool binary = !e->isText;
        l->post([data = std::move(data), binary](WebSocket& s) { WebSocketEvents::message(s, data, binary); });
        return EM_TRUE;
    }
    static EM_BOOL onError(int, const EmscriptenWebSocketErrorEvent*, void* user) {
        Link* l = static_cast<Link*>(user);
        if (l->ended || l->failed) return EM_TRUE;
        l->postError(l->opened ? "connection lost" : "cannot connect to " + l->url.host);
        return EM_TRUE;
    }
    static EM_BOOL onClose(int, const EmscriptenWebSocketCloseEvent* e, void* user) {
        Link* l = static_cast<Link*>(user);
        if (l->ended) return EM_TRUE;
        if (l->failCode) {
            l->postClose(l->failCode, l->failReason);
            return EM_TRUE;
        }
        if (!e->wasClean || e->code == 1006) {
            if (!l->failed) l->postError(l->opened ? "connection lost" : "cannot connect to " + l->url.host);
            l->postClose(1006, "");
            return EM_TRUE;
        }
        l->postClose(e->code, e->reason);
        return EM_TRUE;
    }
    static void onTimeout(void* user) {
        Link* l = static_cast<Link*>(user);
        l->timer = 0;
        if (l->ended || l->opened) return;
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", l->openTimeout);
        l->postError(std::string("cannot connect: not open after ") + seconds + " s");
        l->postClose(1006, "");
    }
};

std::shared_ptr<WebSocket> WebSocket::connect(const std::string& url, Handlers handlers, const Options& options,
                                              std::string& error) {
    if (!emscripten_websocket_is_supported()) {
        error = "this browser has no WebSocket";
        return nullptr;
    }
    std::shared_ptr<WebSocket> s;
    std::shared_ptr<Link> link = WebSocketEvents::start<Link>(url, handlers, options, s, error);
    if (!link) return nullptr;

    EmscriptenWebSocketCreateAttributes attrs;
    emscripten_websocket_init_create_attributes(&attrs);
    attrs.url = url.c_str();
    attrs.protocols = nullptr;
    const EMSCRIPTEN_WEBSOCKET_T socket = emscripten_websocket_new(&attrs);
    if (socket <= 0) {
        error = "the browser refused the URL " + url;
        return nullptr;
    }
    link->socket = socket;
    emscripten_websocket_set_onopen_callback(socket, link.get(), &Link::onOpen);
    emscripten_websocket_set_onmessage_callback(socket, link.get(), &Link::onMessage);
    emscripten_websocket_set_onerror_callback(socket, link.get(), &Link::onError);
    emscripten_websocket_set_onclose_callback(socket, link.get(), &Link::onClose);
    link->timer = emscripten_set_timeout(&Link::onTimeout, link->openTimeout * 1000, link.get());
    s->link_ = link;
    link->registry->open.insert(s.get());
    return s;
}

double WebSocket::openTimeoutSetting() {
    return static_cast<double>(Settings::get().integer(setting::kWsOpenTimeoutSeconds));
}

WebSocket::~WebSocket() { shutdown(); }

void WebSocket::shutdown() {
    if (!link_) return;
    link_->ended = true;
    link_->release();
    if (link_->registry) link_->registry->open.erase(this);
    link_->registry = nullptr;
    state_ = State::Closed;
}

std::string WebSocket::send(const std::string& data, bool binary) {
    if (state_ != State::Open) return state_ == State::Connecting ? "not open yet" : "closed";
    if (!binary && !isUtf8(data)) return "text that is not UTF-8 (send it as binary)";
    const size_t waiting = queuedBytes();
    if (waiting + data.size() > link_->options.maxQueuedBytes)
        return "send queue full (" + std::to_string(waiting) + " bytes wait)";
    if (link_->socket <= 0) return "closed";
    if (binary)
        emscripten_websocket_send_binary(link_->socket, const_cast<char*>(data.data()), data.size());
    else
        idle_ws_send_text(link_->socket, data.data(), static_cast<int>(data.size()));
    return std::string();
}

void WebSocket::close(int code, const std::string& reason) {
    if (state_ == State::Closing || state_ == State::Closed) return;
    state_ = State::Closing;
    if (!link_->opened) {
        link_->postClose(1006, "closed before it opened");
        return;
    }
    const int sent = code == 1000 || (code >= 3000 && code <= 4999) ? code : 1000;
    const std::string cut = utf8Prefix(reason, 123);
    emscripten_websocket_close(link_->socket, static_cast<unsigned short>(sent), cut.c_str());
}

size_t WebSocket::queuedBytes() const {
    unsigned long long amount = 0;
    if (link_->socket > 0) emscripten_websocket_get_buffered_amount(link_->socket, &amount);
    return static_cast<size_t>(amount);
}

size_t WebSocket::receivedBytes() const { return 0; }

}  // namespace eng
