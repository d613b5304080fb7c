/*
 * Runs each WebSocket connection on a worker thread of its own, with its own libwebsockets
 * context. The main thread leaves frames and close requests in the shared Link under its mutex and
 * wakes the worker, which acts on them inside library callbacks. Events travel back as functions
 * posted to the main queue, where the handlers run. A close event is posted at most once and ends
 * the worker's loop; shutdown() stops the worker without one and joins it. Received and unsent
 * bytes are both counted against bounds, to pause reading and to refuse sends.
 */
#include "engine/ws/WebSocket.h"

#include <libwebsockets.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "engine/core/Context.h"
#include "engine/core/Log.h"
#include "engine/core/Loop.h"

namespace eng {

// Every connection of one context, closed when the context ends. Made after
// the main-thread queue (it asks for it), so it ends before the queue does.
class WebSocketRegistry {
public:
    // Plain pointers, not owned: connect() adds a socket and its shutdown() takes it out.
    std::set<WebSocket*> open;

private:
    friend class Context;
    WebSocketRegistry() { MainQueue::get(); }
    ~WebSocketRegistry() {
        // shutdown() erases its socket from `open`. Swapping the set out first lets the loop walk
        // a set that nothing changes meanwhile.
        std::set<WebSocket*> left;
        left.swap(open);
        for (WebSocket* s : left) s->shutdown();
    }
};

// What a socket and its worker share. The socket owns it, and each posted event holds it too, so
// it can outlive the socket until the last event has run. The fields are grouped by who may touch
// them; a field moved between groups needs its locking changed as well.
struct WebSocket::Link {
    struct Frame {
        std::string data;
        bool binary;
    };

    // Set before the worker starts, then read-only.
    std::string host, path, origin;
    int port = 0;
    bool tls = false;
    Options options;
    MainQueue* queue = nullptr;
    // Weak, so a running connection does not keep its socket alive: dropping the last reference
    // destroys the socket, and its destructor stops the worker.
    std::weak_ptr<WebSocket> owner;
    // Lets post() take a shared reference; a strong one here would keep the Link alive for good.
    std::weak_ptr<Link> self;
    WebSocketRegistry* registry = nullptr;  // main thread
    std::thread worker;

    // Shared with the main thread.
    std::mutex m;
    lws_context* ctx = nullptr;  // only while the worker services it
    std::deque<Frame> out;
    // The sum of the data sizes in `out`; it changes together with `out`, under `m`.
    size_t outBytes = 0;
    bool closeRequested = false;
    int closeCode = 1000;
    std::string closeReason;
    bool stop = false;
    bool resumeReading = false;
    // Bytes of complete messages posted but not yet taken by the main thread; a message still
    // being assembled in `partial` does not count. Atomic, as the worker adds and the main thread
    // subtracts.
    std::atomic<size_t> inBytes{0};

    // The worker's own.
    lws* wsi = nullptr;
    std::string partial;
    bool established = false;
    std::atomic<bool> paused{false};  // reading stopped at the bound; read by the main thread
    bool peerClosed = false;
    // 1005 is the WebSocket code for a close frame that carried no status; it stands unless the
    // peer sends one.
    int peerCode = 1005;
    std::string peerReason;
    bool localClose = false;
    int localCode = 1000;
    std::string localReason;
    bool ended = false;  // the close event is posted: nothing more is

    // Queues an event for the main thread. The bytes are given back first and in any case, even
    // when the socket is gone by then and the event itself is dropped.
    void post(std::function<void(WebSocket&)> event, size_t bytes = 0) {
        std::weak_ptr<WebSocket> to = owner;
        std::shared_ptr<Link> keep = self.lock();
        queue->post([to, keep, bytes, event = std::move(event)] {
            if (bytes) keep->taken(bytes);
            if (std::shared_ptr<WebSocket> s = to.lock()) event(*s);
        });
    }
    void postError(const std::string& why) {
        post([why](WebSocket& s) {
            if (s.handlers_.error) s.handlers_.error(why);
        });
    }
    // The first call wins: `ended` is set on the worker at once, before the main thread has seen
    // the event, and later calls do nothing.
    void postClose(int code, const std::string& reason) {
        if (ended) return;
        ended = true;
        post([code, reason](WebSocket& s) {
            s.state_ = State::Closed;
            // Moving the handlers out means none is called after the close, and whatever they
            // captured, perhaps the socket itself, is released when `h` goes.
            Handlers h = std::move(s.handlers_);
            s.handlers_ = Handlers();
            if (h.close) h.close(code, reason);
        });
    }
    // Main thread: received bytes handed over; reading resumes below half.
    void taken(size_t bytes) {
        const size_t left = inBytes -= bytes;
        // Pausing and resuming have different thresholds so that reading does not flip at each
        // message: with a bound of 1000 it pauses at 1000 and is resumed below 500.
        if (!paused || left >= options.maxQueuedBytes / 2) return;
        std::lock_guard<std::mutex> lock(m);
        if (ctx) {
            // Flow control belongs to the worker's thread, so only a flag is set here, and the
            // cancelled wait makes the worker look at it.
            resumeReading = true;
            lws_cancel_service(ctx);
        }
    }
    // The caller must hold `m`. The worker clears `ctx` under the same lock before it destroys the
    // context, so a non-null `ctx` is still alive here. lws_cancel_service() is the call the
    // library allows from other threads.
    void wake() {
        if (ctx) lws_cancel_service(ctx);
    }

    // The error goes first, because the close event empties the handlers. 1006 is the code for a
    // connection that ended without a close frame; it is never sent on the wire.
    void ended_abnormally(const std::string& why) {
        postError(why);
        postClose(1006, "");
    }

    int callback(lws* w, lws_callback_reasons reason, void* in, size_t len);
    void run();
};

namespace {

// The library calls a plain function; the Link is found through the context's user pointer, which
// run() sets to it.
int protocolCallback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
    (void)user;
    lws_context* ctx = lws_get_context(wsi);
    auto* link = ctx ? static_cast<WebSocket::Link*>(lws_context_user(ctx)) : nullptr;
    if (!link) return 0;
    return link->callback(wsi, reason, in, len);
}

// No session data is asked for, as the Link holds the state. The 16 KiB is the receive buffer, so
// a longer message arrives in pieces. The empty entry ends the table.
const lws_protocols kProtocols[] = {
    {"idle-ws", protocolCallback, 0, 16 * 1024, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

void lwsLog(int level, const char* line) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (level & LLL_ERR) logWarning("WebSocket: %s", text.c_str());
}

// Setting bit 0x20 makes ASCII capitals small, so "WSS" equals "wss". The last line wants both
// strings to end together: "ws" against "wss" is false.
bool lowerEquals(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if ((*a | 0x20) != (*b | 0x20)) return false;
    return *a == *b;
}

}  // namespace

// Runs on the worker's thread, called by the library. Returning -1 makes the library close the
// connection; once `ended` is set, no case posts anything more.
int WebSocket::Link::callback(lws* w, lws_callback_reasons reason, void* in, size_t len) {
    switch (reason) {
        case LWS_CALLBACK_CLIENT_ESTABLISHED:
            if (ended) return -1;
            established = true;
            post([](WebSocket& s) {
                // close() may have set Closing while this event waited in the queue; the state
                // must not go back to Open.
                if (s.state_ == State::Connecting) s.state_ = State::Open;
                if (s.handlers_.open) s.handlers_.open();
            });
            {
                // Sends queued by the open handler's caller come later; a close
                // asked for meanwhile is served now.
                std::lock_guard<std::mutex> lock(m);
                if (!out.empty() || closeRequested) lws_callback_on_writable(w);
            }
            return 0;

        case LWS_CALLBACK_CLIENT_CONNECTION_ERROR: {
            // The library discards the connection after this callback, so the pointer must not be
            // used again.
            wsi = nullptr;
            if (ended) return 0;
            const char* text = static_cast<const char*>(in);
            // The text need not end in a zero byte, so its length is bounded by `len`, or by 512
            // when none is given.
            const std::string why = text ? std::string(text, strnlen(text, len ? len : 512)) : "connection failed";
            ended_abnormally("cannot connect: " + why);
            return 0;
        }

        case LWS_CALLBACK_CLIENT_RECEIVE: {
            if (ended) return -1;
            // Checked before appending, so `partial` never grows past the bound: with a bound of
            // 10 and 8 bytes held, 4 more are refused.
            if (partial.size() + len > options.maxMessageBytes) {
                partial.clear();
                partial.shrink_to_fit();
                postError("message larger than " + std::to_string(options.maxMessageBytes) + " bytes");
                // Remembered for LWS_CALLBACK_CLIENT_CLOSED, which comes later and reports how the
                // connection ended.
                localClose = true;
                localCode = LWS_CLOSE_STATUS_MESSAGE_TOO_LARGE;
                localReason = "message too big";
                lws_close_reason(w, LWS_CLOSE_STATUS_MESSAGE_TOO_LARGE,
                                 reinterpret_cast<unsigned char*>(&localReason[0]), localReason.size());
                return -1;
            }
            partial.append(static_cast<const char*>(in), len);
            // A message can span several frames, and a frame several callbacks. It is complete
            // only when this is the last frame and none of its payload is still to come.
            if (lws_is_final_fragment(w) && lws_remaining_packet_payload(w) == 0) {
                const bool binary = lws_frame_is_binary(w) != 0;
                std::string data;
                data.swap(partial);
                const size_t n = data.size();
                // Added before posting: the main thread may run the event at once, and its
                // subtraction must not come first, or the unsigned count would wrap.
                inBytes += n;
                post(
                    [data = std::move(data), binary](WebSocket& s) {
                        // Messages that reach the main thread after close() was called are
                        // dropped, though their bytes are still given back.
                        if (s.state_ == State::Open && s.handlers_.message) s.handlers_.message(data, binary);
                    },
                    n);
                if (inBytes >= options.maxQueuedBytes && !paused) {
                    paused = true;
                    // Unread data stays in the socket, so TCP slows the sender down. The message
                    // that reaches the bound is itself kept: 900 bytes waiting and 300 more make
                    // 1200 before the pause.
                    lws_rx_flow_control(w, 0);
                }
            }
            return 0;
        }

        // Sends one frame per call, as the library wants a single write per writable callback, and
        // asks for another call while frames remain.
        case LWS_CALLBACK_CLIENT_WRITEABLE: {
            if (ended) return -1;
            Frame frame;
            bool more = false;
            {
                // Held only to pick the work; the frame is moved out and written after the lock is
                // released, so send() on the main thread does not wait for the network.
                std::lock_guard<std::mutex> lock(m);
                // A close request goes before the queued frames; those still in `out` are not
                // sent.
                if (closeRequested) {
                    localClose = true;
                    localCode = closeCode;
                    localReason = closeReason;
                } else if (!out.empty()) {
                    frame = std::move(out.front());
                    out.pop_front();
                    outBytes -= frame.data.size();
                    more = !out.empty();
                } else {
                    return 0;
                }
            }
            if (localClose) {
                lws_close_reason(w, static_cast<lws_close_status>(localCode),
                                 reinterpret_cast<unsigned char*>(&localReason[0]), localReason.size());
                return -1;
            }
            // The library writes the frame header into the LWS_PRE bytes in front of the payload,
            // so that room must exist and lws_write() gets the address behind it.
            std::vector<unsigned char> buf(LWS_PRE + frame.data.size());
            if (!frame.data.empty()) std::memcpy(buf.data() + LWS_PRE, frame.data.data(), frame.data.size());
            const int wrote = lws_write(w, buf.data() + LWS_PRE, frame.data.size(),
                                        frame.binary ? LWS_WRITE_BINARY : LWS_WRITE_TEXT);
            // A failed write gives -1, which is below even the size 0 of an empty frame.
            if (wrote < static_cast<int>(frame.data.size())) return -1;
            if (more) lws_callback_on_writable(w);
            return 0;
        }

        case LWS_CALLBACK_WS_PEER_INITIATED_CLOSE: {
            peerClosed = true;
            const unsigned char* p = static_cast<const unsigned char*>(in);
            if (p && len >= 2) {
                // The code comes high byte first: 03 E8 is 1000. A payload too short for a code
                // keeps the 1005.
                peerCode = (p[0] << 8) | p[1];
                peerReason.assign(reinterpret_cast<const char*>(p) + 2, len - 2);
            }
            return 0;  // the library answers the close
        }

        case LWS_CALLBACK_CLIENT_CLOSED:
            wsi = nullptr;
            if (ended) return 0;
            // The peer's close counts first, then one begun here; with neither, the connection
            // broke, which gives an error as well as a close.
            if (peerClosed)
                postClose(peerCode, peerReason);
            else if (localClose && localCode != LWS_CLOSE_STATUS_MESSAGE_TOO_LARGE)
                postClose(localCode, localReason);
            else if (localClose)
                postClose(1009, localReason);
            else
                ended_abnormally("connection lost");
            return 0;

        case LWS_CALLBACK_WSI_DESTROY:
            // Keeps run() from setting a timeout on a connection that is already gone.
            if (w == wsi) wsi = nullptr;
            return 0;

        // Follows lws_cancel_service(), now on the worker's thread: the flags left by the main
        // thread become library calls here.
        case LWS_CALLBACK_EVENT_WAIT_CANCELLED: {
            std::lock_guard<std::mutex> lock(m);
            // Before the handshake is done no close frame can be sent. The close is reported right
            // away, and `ended` makes run() leave its loop and tear the attempt down.
            if (closeRequested && !established && !ended) {
                postClose(1006, "closed before it opened");
                return 0;
            }
            if (wsi && established && (closeRequested || !out.empty())) lws_callback_on_writable(wsi);
            if (wsi && paused && resumeReading) {
                paused = false;
                resumeReading = false;
                lws_rx_flow_control(wsi, 1);
            }
            return 0;
        }

        default:
            return 0;
    }
}

// The worker's whole life: set up TLS and the context, connect, serve until the connection ended
// or a stop was asked for, then tear down. A failure on the way is posted as an error and a close.
void WebSocket::Link::run() {
    // The client TLS context is ours, not the library's: the library keeps
    // the bookkeeping of the contexts it makes in process-wide slots, which
    // two connections' contexts alive at once overwrite (and then leak).
    SSL_CTX* tlsContext = nullptr;
    if (tls) {
        tlsContext = SSL_CTX_new(TLS_client_method());
        if (!tlsContext) {
            ended_abnormally("cannot start TLS");
            return;
        }
        SSL_CTX_set_min_proto_version(tlsContext, TLS1_2_VERSION);
        // Without a file of its own the connection uses OpenSSL's default certificate locations.
        const bool cas = options.caFile.empty()
                             ? SSL_CTX_set_default_verify_paths(tlsContext) == 1
                             : SSL_CTX_load_verify_locations(tlsContext, options.caFile.c_str(), nullptr) == 1;
        if (!cas) {
            SSL_CTX_free(tlsContext);
            ended_abnormally("cannot read the certificate authorities" +
                             (options.caFile.empty() ? std::string() : " in " + options.caFile));
            return;
        }
        // The handshake fails when the server's certificate does not verify against the
        // authorities loaded above.
        SSL_CTX_set_verify(tlsContext, SSL_VERIFY_PEER, nullptr);
    }
    lws_context_creation_info info;
    std::memset(&info, 0, sizeof info);
    info.port = CONTEXT_PORT_NO_LISTEN;
    info.protocols = kProtocols;
    // -1 asks for no change of group or user; the zeros left by memset would be ids themselves.
    info.gid = static_cast<gid_t>(-1);
    info.uid = static_cast<uid_t>(-1);
    info.user = this;
    info.options = tls ? LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT : 0;
    info.provided_client_ssl_ctx = tlsContext;
    lws_context* made = lws_create_context(&info);
    if (!made) {
        if (tlsContext) SSL_CTX_free(tlsContext);
        ended_abnormally("cannot start the connection");
        return;
    }
    {
        // Until this point wake() does nothing. A stop asked for earlier is still seen, as the
        // loop reads the flag before its first wait.
        std::lock_guard<std::mutex> lock(m);
        ctx = made;
    }

    lws_client_connect_info ci;
    std::memset(&ci, 0, sizeof ci);
    ci.context = made;
    ci.address = host.c_str();
    ci.port = port;
    ci.path = path.c_str();
    ci.host = host.c_str();
    ci.origin = origin.c_str();
    ci.local_protocol_name = kProtocols[0].name;
    // A redirect could lead anywhere, another scheme included: refused.
    ci.ssl_connection = LCCSCF_HTTP_NO_FOLLOW_REDIRECT | (tls ? LCCSCF_USE_SSL : 0);
    // The library stores the connection here early, so callbacks that run during the connect call
    // already find `wsi` set.
    ci.pwsi = &wsi;
    // A failed attempt may already have been reported through the connection error callback;
    // `ended` tells, and prevents a second report.
    if (!lws_client_connect_via_info(&ci) && !ended) ended_abnormally("cannot connect to " + host);

    while (!ended) {
        {
            std::lock_guard<std::mutex> lock(m);
            if (stop) break;
        }
        lws_service(made, 0);
    }
    {
        std::lock_guard<std::mutex> lock(m);
        // From here wake() and taken() leave the context alone; it must happen before the context
        // is destroyed.
        ctx = nullptr;
    }
    ended = true;  // whatever the destruction reports is not delivered
    // Stopped with the connection open (its object was dropped): it goes
    // at once, so that the context is torn down whole.
    if (wsi) lws_set_timeout(wsi, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_SYNC);
    lws_context_destroy(made);
    // Freed after the library's context, whose connections use it; the library does not free a TLS
    // context it was given.
    if (tlsContext) SSL_CTX_free(tlsContext);
}

// Checks the URL and the bounds, then starts the worker and returns without waiting for the
// connection. A null result comes with a reason in `error`; later failures reach the handlers.
std::shared_ptr<WebSocket> WebSocket::connect(const std::string& url, Handlers handlers, const Options& options,
                                              std::string& error) {
    // The log level is one setting for the whole process, so the static sets it on the first call
    // only.
    static const bool quiet = [] {
        lws_set_log_level(LLL_ERR, lwsLog);
        return true;
    }();
    (void)quiet;
    // lws_parse_uri() writes into the string it parses, and its results point into it. The copy
    // must live until host and path are stored, and `url` stays whole for the messages.
    std::string copy = url;
    const char* scheme = nullptr;
    const char* address = nullptr;
    const char* path = nullptr;
    int port = 0;
    if (copy.empty() || lws_parse_uri(&copy[0], &scheme, &address, &port, &path) || !scheme || !address ||
        !*address) {
        error = "not a WebSocket URL: " + url;
        return nullptr;
    }
    const bool tls = lowerEquals(scheme, "wss");
    if (!tls && !lowerEquals(scheme, "ws")) {
        error = "not a ws:// or wss:// URL: " + url;
        return nullptr;
    }
    if (url.find("://") == std::string::npos) {
        error = "not a WebSocket URL: " + url;
        return nullptr;
    }
    if (port <= 0 || port > 65535) {
        error = "bad port in " + url;
        return nullptr;
    }
    // A message bound of 0 would refuse each non-empty message, and a queue bound of 0 each
    // non-empty send.
    if (options.maxMessageBytes == 0 || options.maxQueuedBytes == 0) {
        error = "the message and queue bounds must be above 0";
        return nullptr;
    }

    std::shared_ptr<WebSocket> s(new WebSocket());
    s->handlers_ = std::move(handlers);
    auto link = std::make_shared<Link>();
    link->host = address;
    link->path = std::string("/") + path;
    link->port = port;
    link->tls = tls;
    link->origin = address;
    link->options = options;
    link->queue = &MainQueue::get();
    link->owner = s;
    link->self = link;
    link->registry = &Context::current().service<WebSocketRegistry>();
    s->link_ = link;
    try {
        // Everything the worker reads without a lock is set by now. It gets a plain pointer, which
        // holds because shutdown() joins the thread before the socket lets go of the Link.
        link->worker = std::thread([raw = link.get()] { raw->run(); });
    } catch (...) {
        error = "cannot start a worker thread";
        return nullptr;
    }
    link->registry->open.insert(s.get());
    return s;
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

// Returns an empty string when the frame is queued, else the reason it was not. Success does not
// mean sent: the worker writes the frame later.
std::string WebSocket::send(const std::string& data, bool binary) {
    if (state_ != State::Open) return state_ == State::Connecting ? "not open yet" : "closed";
    std::lock_guard<std::mutex> lock(link_->m);
    // The bound itself is allowed: with 1000 as the bound and 900 waiting, 100 more bytes fit and
    // 101 do not.
    if (link_->outBytes + data.size() > link_->options.maxQueuedBytes)
        return "send queue full (" + std::to_string(link_->outBytes) + " bytes wait)";
    link_->out.push_back(Link::Frame{data, binary});
    link_->outBytes += data.size();
    link_->wake();
    return std::string();
}

// Only asks for the close; the state becomes Closed when the worker's close event runs. Further
// calls are ignored, so the first code and reason stand.
void WebSocket::close(int code, const std::string& reason) {
    if (state_ == State::Closing || state_ == State::Closed) return;
    state_ = State::Closing;
    std::lock_guard<std::mutex> lock(link_->m);
    link_->closeRequested = true;
    // 1005 and 1006 are reserved for reporting and may not be sent. They and codes outside 1000 to
    // 4999 become 1000: 200 gives 1000, 4001 stays.
    link_->closeCode = code >= 1000 && code <= 4999 && code != 1005 && code != 1006 ? code : 1000;
    // A control frame carries at most 125 bytes, two of them the code, which leaves 123 for the
    // reason.
    link_->closeReason = reason.substr(0, 123);
    link_->wake();
}

size_t WebSocket::queuedBytes() const {
    std::lock_guard<std::mutex> lock(link_->m);
    return link_->outBytes;
}

// Needs no lock, as the counter is atomic; the worker may change it right after.
size_t WebSocket::receivedBytes() const { return link_->inBytes; }

}  // namespace eng
