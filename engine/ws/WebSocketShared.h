// What the two forms of the client (WebSocket.cpp on a socket, web/ on the
// browser's WebSocket) share: the registry that closes a context's
// connections when it ends, and the events as the handlers get them on the
// main thread. Not for other code.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "engine/core/Context.h"
#include "engine/core/Loop.h"
#include "engine/ws/WebSocket.h"
#include "engine/ws/WsProtocol.h"

namespace eng {

// Every connection of one context, closed when the context ends. Made after
// the main-thread queue (it asks for it), so it ends before the queue does.
class WebSocketRegistry {
public:
    std::set<WebSocket*> open;

private:
    friend class Context;
    WebSocketRegistry() { MainQueue::get(); }
    ~WebSocketRegistry() {
        std::set<WebSocket*> left;
        left.swap(open);
        for (WebSocket* s : left) s->shutdown();
    }
};

struct WebSocketEvents {
    // A new connection's object and side, both forms alike; null with the
    // reason in `error` for a URL or bounds that are refused.
    template <class Link>
    static std::shared_ptr<Link> start(const std::string& url, WebSocket::Handlers& handlers,
                                       const WebSocket::Options& options, std::shared_ptr<WebSocket>& s,
                                       std::string& error) {
        WsUrl parsed;
        if (!parseWsUrl(url, parsed, error)) return nullptr;
        if (options.maxMessageBytes == 0 || options.maxQueuedBytes == 0) {
            error = "the message and queue bounds must be above 0";
            return nullptr;
        }
        s.reset(new WebSocket());
        s->handlers_ = std::move(handlers);
        auto link = std::make_shared<Link>();
        link->url = parsed;
        link->options = options;
        link->openTimeout =
            options.openTimeoutSeconds > 0 ? options.openTimeoutSeconds : WebSocket::openTimeoutSetting();
        link->queue = &MainQueue::get();
        link->owner = s;
        link->self = link;
        link->registry = &Context::current().service<WebSocketRegistry>();
        return link;
    }

    // Run on the main thread, from the queue, on the object while it lives.
    // Not after the script closed it: an attempt closed while connecting is
    // abandoned, even when the server took it meanwhile.
    static void open(WebSocket& s) {
        if (s.state_ != WebSocket::State::Connecting) return;
        s.state_ = WebSocket::State::Open;
        if (s.handlers_.open) s.handlers_.open();
    }
    static void message(WebSocket& s, const std::string& data, bool binary) {
        if (s.state_ == WebSocket::State::Open && s.handlers_.message) s.handlers_.message(data, binary);
    }
    static void error(WebSocket& s, const std::string& why) {
        if (s.handlers_.error) s.handlers_.error(why);
    }
    // The last event: the handlers are let go before the close handler runs.
    static void close(WebSocket& s, int code, const std::string& reason) {
        s.state_ = WebSocket::State::Closed;
        WebSocket::Handlers h = std::move(s.handlers_);
        s.handlers_ = WebSocket::Handlers();
        if (h.close) h.close(code, reason);
    }
};

}  // namespace eng
