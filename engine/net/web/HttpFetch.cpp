// HTTP client of the browser build, on the browser's fetch (Emscripten's
// fetch library). The browser transfers in the background and reports on
// the main thread between frames; the result is handed to the request's
// callback through MainQueue like the native client's, so callbacks run at
// the start of the next frame in both builds. A request's progress is
// called as bytes arrive and about once a second while none do, as the
// native client calls it; its false, or a body past the request's limit,
// aborts the transfer. sendAndWait is a synchronous request of the page
// (the main thread cannot wait for a transfer otherwise): it blocks the page
// until the transfer ends and has no time-out of its own there, the browser
// allowing none; only the version list of the updater uses it.
#include "engine/net/Http.h"

#include <emscripten/emscripten.h>
#include <emscripten/fetch.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/core/Context.h"
#include "engine/core/Log.h"
#include "engine/core/Loop.h"
#include "engine/core/Settings.h"
#include "engine/net/HeaderText.h"

namespace eng {

using http::hasControlCharacters;
using http::kMaxBodyBytes;
using http::startsWithNoCase;

struct HttpClient::Impl {
    HttpClient* owner = nullptr;
    MainQueue* queue = nullptr;
    // Shared with transfers in flight: false once the client has ended, so
    // a late browser callback delivers nothing.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    // Raised once in send() and lowered in the queued task that deliver() or fail() posts, so a
    // new way out of send() must lower it too.
    size_t pending = 0;

    struct Transfer {
        Impl* impl;
        std::shared_ptr<bool> alive;
        std::shared_ptr<HttpRequest> request;
        std::string method;
        std::vector<std::string> headerStore;  // name, value, name, value...
        std::vector<const char*> headerPointers;
        emscripten_fetch_t* fetch = nullptr;
        long ticker = 0;  // the interval that reports progress while no byte comes
        uint64_t received = 0, total = 0;
        bool stopped = false;
    };

    static void deliver(Transfer* t, std::shared_ptr<HttpResponse> response) {
        if (t->ticker) emscripten_clear_interval(t->ticker);
        if (*t->alive) {
            Impl* impl = t->impl;
            std::shared_ptr<bool> alive = t->alive;
            impl->queue->post([impl, alive, response]() {
                if (!*alive) return;
                --impl->pending;
                const HttpRequest::Callback& cb = response->request()->callback();
                if (cb) cb(impl->owner, response.get());
            });
        }
        delete t;
    }

    // The request's headers as name, value, name, value...: lines without a
    // name or with control characters left out, a POST's content type
    // added when it names none.
    static std::vector<std::string> headerList(const HttpRequest& request, const std::string& contentType) {
        std::vector<std::string> list;
        bool hasContentType = false;
        for (const std::string& h : request.getHeaders()) {
            size_t colon = h.find(':');
            if (colon == std::string::npos || colon == 0 || hasControlCharacters(h)) continue;
            std::string value = h.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
            if (startsWithNoCase(h, "content-type:")) hasContentType = true;
            list.push_back(h.substr(0, colon));
            list.push_back(value);
        }
        if (request.method() == HttpRequest::Method::Post && !hasContentType && !contentType.empty()) {
            list.push_back("Content-Type");
            list.push_back(contentType);
        }
        return list;
    }

    // The request's byte limit: its own for a sink, else the client's (which
    // the request's can only lower).
    static uint64_t limitOf(const HttpRequest& request) {
        const uint64_t own = request.maxBodyBytes();
        if (!request.sinkFile().empty()) return own;
        return own > 0 && own < kMaxBodyBytes ? own : kMaxBodyBytes;
    }

    // The response to `request` from what arrived: the status, the body
    // (written to the sink when there is one) and the raw header block.
    static std::shared_ptr<HttpResponse> respond(const std::shared_ptr<HttpRequest>& request, long status,
                                                 const char* data, uint64_t size, const std::string& raw) {
        auto response = std::make_shared<HttpResponse>(request);
        response->setStatus(status);
        const uint64_t limit = limitOf(*request);
        const bool tooLarge = limit > 0 && size > limit;
        if (!tooLarge && request->sinkFile().empty()) {
            if (data && size > 0) response->body()->assign(data, data + size);
        } else if (!tooLarge) {
            FILE* f = std::fopen(request->sinkFile().c_str(), "wb");
            bool written = f && (size == 0 || std::fwrite(data, 1, size, f) == size);
            if (f && std::fclose(f) != 0) written = false;
            if (!written) response->setSinkFailed(true);
        }
        size_t start = 0;
        while (start < raw.size() && response->headers().size() < 200) {
            size_t end = raw.find('\n', start);
            if (end == std::string::npos) end = raw.size();
            std::string line = raw.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) response->mutableHeaders()->push_back(line);
            start = end + 1;
        }
        if (response->sinkFailed()) {
            response->setOk(false);
            response->setError("cannot write " + request->sinkFile());
        } else if (tooLarge) {
            response->setOk(false);
            response->setTooLarge(true);
            response->setError("reply larger than the client accepts");
        } else if (status == 0) {
            response->setOk(false);
            response->setError("no response (refused, dropped or timed out)");
        } else if (status < 200 || status > 299) {
            response->setOk(false);
            response->setError("HTTP status " + std::to_string(status));
        } else {
            response->setOk(true);
        }
        return response;
    }

    static void finished(emscripten_fetch_t* fetch) {
        Transfer* t = static_cast<Transfer*>(fetch->userData);
        if (t->stopped) return;  // stop() delivers
        std::string raw;
        size_t headerLength = emscripten_fetch_get_response_headers_length(fetch);
        if (headerLength > 0) {
            raw.assign(headerLength + 1, '\0');
            emscripten_fetch_get_response_headers(fetch, &raw[0], raw.size());
            raw.resize(headerLength);
        }
        auto response = respond(t->request, fetch->status, fetch->data, fetch->numBytes, raw);
        emscripten_fetch_close(fetch);
        deliver(t, response);
    }

    // Ends a transfer before its end: the browser's request is aborted (no
    // callback of the fetch library follows an abort), and the failure is
    // delivered from the queue, where the fetch is also closed (not here,
    // inside the library's own callback).
    static void stop(Transfer* t, bool tooLarge) {
        if (t->stopped) return;
        t->stopped = true;
        if (t->ticker) emscripten_clear_interval(t->ticker);
        t->ticker = 0;
        EM_ASM({
            var xhr = Fetch.xhrs[$0 - 1];
            if (xhr) xhr.abort();
        }, t->fetch->id);
        t->impl->queue->post([t, tooLarge]() {
            emscripten_fetch_close(t->fetch);
            auto response = std::make_shared<HttpResponse>(t->request);
            response->setTooLarge(tooLarge);
            response->setError(tooLarge ? "reply larger than the client accepts" : "transfer stopped");
            deliver(t, response);
        });
    }

    // Progress goes to the request's callback as bytes arrive (and from the
    // ticker while none do); a body that passes the limit, or a false
    // return, stops the transfer.
    static bool report(Transfer* t) {
        const uint64_t limit = limitOf(*t->request);
        if (limit > 0 && (t->received > limit || t->total > limit)) {
            stop(t, true);
            return false;
        }
        const HttpRequest::Progress& progress = t->request->progress();
        if (progress && !progress(t->received, t->total)) {
            stop(t, false);
            return false;
        }
        return true;
    }

    static void progressed(emscripten_fetch_t* fetch) {
        Transfer* t = static_cast<Transfer*>(fetch->userData);
        if (t->stopped) return;
        t->received = fetch->dataOffset + fetch->numBytes;
        t->total = fetch->totalBytes;
        report(t);
    }

    static void tick(void* data) {
        Transfer* t = static_cast<Transfer*>(data);
        if (!t->stopped) report(t);
    }

    // Queues the failure instead of calling back directly, so the callback never runs inside the
    // caller's send().
    void fail(const std::shared_ptr<HttpRequest>& request, const std::string& why) {
        auto response = std::make_shared<HttpResponse>(request);
        response->setError(why);
        std::shared_ptr<bool> token = alive;
        queue->post([this, token, response]() {
            if (!*token) return;
            --pending;
            const HttpRequest::Callback& cb = response->request()->callback();
            if (cb) cb(owner, response.get());
        });
    }
};

HttpClient* HttpClient::shared() { return &Context::current().service<HttpClient>(); }

HttpClient::HttpClient() : impl_(new Impl) {
    impl_->owner = this;
    impl_->queue = &MainQueue::get();
    readStoredSettings();
}

// Transfers still running are not aborted; they finish later, find the flag false and only free
// their Transfer.
HttpClient::~HttpClient() { *impl_->alive = false; }

void HttpClient::send(std::shared_ptr<HttpRequest> request) {
    if (!request) return;
    ++impl_->pending;
    auto* t = new Impl::Transfer{impl_.get(), impl_->alive, request, {}, {}, {}};
    const bool post = request->method() == HttpRequest::Method::Post;
    t->headerStore = Impl::headerList(*request, contentType_);
    for (const std::string& s : t->headerStore) t->headerPointers.push_back(s.c_str());
    t->headerPointers.push_back(nullptr);

    emscripten_fetch_attr_t attr;
    emscripten_fetch_attr_init(&attr);
    std::strcpy(attr.requestMethod, post ? "POST" : "GET");
    attr.attributes = EMSCRIPTEN_FETCH_LOAD_TO_MEMORY;
    attr.userData = t;
    attr.onsuccess = &Impl::finished;
    attr.onerror = &Impl::finished;
    attr.onprogress = &Impl::progressed;
    attr.requestHeaders = t->headerPointers.data();
    // The request (held by the transfer) outlives the call that reads it.
    if (post) {
        attr.requestData = request->body().data();
        attr.requestDataSize = request->body().size();
    }
    const long total = request->totalTimeout() != 0 ? request->totalTimeout() : timeout_;
    attr.timeoutMSecs = total > 0 ? static_cast<unsigned long>(total) * 1000u : 0;
    t->fetch = emscripten_fetch(&attr, request->getUrl().c_str());
    if (!t->fetch) {
        delete t;
        impl_->fail(request, "cannot start the transfer");
        return;
    }
    if (request->progress()) t->ticker = emscripten_set_interval(&Impl::tick, 1000, t);
}

namespace {

// A synchronous request of the page. The body is read as bytes (the
// x-user-defined charset maps each byte to one character). Fills `body`
// and `headers` and returns the status, 0 when none came.
EM_JS(int, idle_fetch_and_wait, (const char* method, const char* url, const char* headers, const char* data,
                                 int dataLength, char** body, int* bodyLength, char** headerText), {
    HEAPU32[body >> 2] = 0;
    HEAP32[bodyLength >> 2] = 0;
    HEAPU32[headerText >> 2] = 0;
    try {
        var xhr = new XMLHttpRequest();
        xhr.open(UTF8ToString(method), UTF8ToString(url), false);
        xhr.overrideMimeType('text/plain; charset=x-user-defined');
        var lines = UTF8ToString(headers).split('\n');
        for (var i = 0; i + 1 < lines.length; i += 2) xhr.setRequestHeader(lines[i], lines[i + 1]);
        xhr.send(dataLength > 0 ? HEAPU8.slice(data, data + dataLength) : null);
        var text = xhr.responseText || "";
        var p = _malloc(text.length + 1);
        for (var j = 0; j < text.length; ++j) HEAPU8[p + j] = text.charCodeAt(j) & 0xff;
        HEAPU32[body >> 2] = p;
        HEAP32[bodyLength >> 2] = text.length;
        HEAPU32[headerText >> 2] = allocateUTF8(xhr.getAllResponseHeaders() || "");
        return xhr.status;
    } catch (e) {
        return 0;
    }
});

}  // namespace

std::shared_ptr<HttpResponse> HttpClient::sendAndWait(std::shared_ptr<HttpRequest> request) {
    if (!request) return nullptr;
    const bool post = request->method() == HttpRequest::Method::Post;
    std::string headers;
    for (const std::string& s : Impl::headerList(*request, contentType_)) headers += s + "\n";
    char* body = nullptr;
    int length = 0;
    char* headerText = nullptr;
    const int status = idle_fetch_and_wait(post ? "POST" : "GET", request->getUrl().c_str(), headers.c_str(),
                                           request->body().data(), static_cast<int>(request->body().size()), &body,
                                           &length, &headerText);
    auto response = Impl::respond(request, status, body, length > 0 ? static_cast<uint64_t>(length) : 0,
                                  headerText ? headerText : "");
    std::free(body);
    std::free(headerText);
    return response;
}

// Includes replies that have arrived but whose callbacks still wait in the queue.
size_t HttpClient::inFlight() const { return impl_->pending; }

// Zero or negative leaves that timeout unchanged. A new total applies to later sends, since send()
// copies it into each fetch.
void HttpClient::setTimeouts(long connectSeconds, long totalSeconds) {
    if (connectSeconds > 0) connectTimeout_ = connectSeconds;
    if (totalSeconds > 0) timeout_ = totalSeconds;
}

}  // namespace eng
