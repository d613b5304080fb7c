// HTTP client of the browser build, on the browser's fetch (Emscripten's
// fetch library). The browser transfers in the background and reports on
// the main thread between frames; the result is handed to the request's
// callback through MainQueue like the native client's, so callbacks run at
// the start of the next frame in both builds. The browser cannot block the
// main thread for a transfer: sendAndWait fails at once, saying so.
#include "engine/net/Http.h"

#include <emscripten/fetch.h>

#include <cstdio>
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
    size_t pending = 0;

    struct Transfer {
        Impl* impl;
        std::shared_ptr<bool> alive;
        std::shared_ptr<HttpRequest> request;
        std::string method;
        std::vector<std::string> headerStore;  // name, value, name, value...
        std::vector<const char*> headerPointers;
    };

    static void deliver(Transfer* t, std::shared_ptr<HttpResponse> response) {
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

    static void finished(emscripten_fetch_t* fetch) {
        Transfer* t = static_cast<Transfer*>(fetch->userData);
        auto response = std::make_shared<HttpResponse>(t->request);
        const long status = fetch->status;
        response->setStatus(status);
        const uint64_t limit = t->request->maxBodyBytes();
        const uint64_t size = fetch->numBytes;
        bool tooLarge = t->request->sinkFile().empty() ? size > kMaxBodyBytes : (limit > 0 && size > limit);
        if (!tooLarge && fetch->data && size > 0) {
            if (t->request->sinkFile().empty()) {
                response->body()->assign(fetch->data, fetch->data + size);
            } else {
                FILE* f = std::fopen(t->request->sinkFile().c_str(), "wb");
                bool written = f && std::fwrite(fetch->data, 1, size, f) == size;
                if (f && std::fclose(f) != 0) written = false;
                if (!written) response->setSinkFailed(true);
            }
        } else if (!tooLarge && !t->request->sinkFile().empty()) {
            FILE* f = std::fopen(t->request->sinkFile().c_str(), "wb");
            if (!f || std::fclose(f) != 0) response->setSinkFailed(true);
        }
        size_t headerLength = emscripten_fetch_get_response_headers_length(fetch);
        if (headerLength > 0) {
            std::string raw(headerLength + 1, '\0');
            emscripten_fetch_get_response_headers(fetch, &raw[0], raw.size());
            raw.resize(headerLength);
            size_t start = 0;
            while (start < raw.size() && response->headers().size() < 200) {
                size_t end = raw.find('\n', start);
                if (end == std::string::npos) end = raw.size();
                std::string line = raw.substr(start, end - start);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (!line.empty()) response->mutableHeaders()->push_back(line);
                start = end + 1;
            }
        }
        if (response->sinkFailed()) {
            response->setOk(false);
            response->setError("cannot write " + t->request->sinkFile());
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
        emscripten_fetch_close(fetch);
        deliver(t, response);
    }

    // Progress is reported; a transfer is not aborted from here (the
    // browser's abort also ends in the error callback, which would deliver
    // twice), so a false return only stops further reports' effects.
    static void progressed(emscripten_fetch_t* fetch) {
        Transfer* t = static_cast<Transfer*>(fetch->userData);
        const HttpRequest::Progress& progress = t->request->progress();
        if (progress) progress(fetch->dataOffset + fetch->numBytes, fetch->totalBytes);
    }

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

HttpClient::~HttpClient() { *impl_->alive = false; }

void HttpClient::send(std::shared_ptr<HttpRequest> request) {
    if (!request) return;
    ++impl_->pending;
    auto* t = new Impl::Transfer{impl_.get(), impl_->alive, request, {}, {}, {}};
    const bool post = request->method() == HttpRequest::Method::Post;
    bool hasContentType = false;
    for (const std::string& h : request->getHeaders()) {
        size_t colon = h.find(':');
        if (colon == std::string::npos || colon == 0 || hasControlCharacters(h)) continue;
        std::string value = h.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
        if (startsWithNoCase(h, "content-type:")) hasContentType = true;
        t->headerStore.push_back(h.substr(0, colon));
        t->headerStore.push_back(value);
    }
    if (post && !hasContentType && !contentType_.empty()) {
        t->headerStore.push_back("Content-Type");
        t->headerStore.push_back(contentType_);
    }
    for (const std::string& s : t->headerStore) t->headerPointers.push_back(s.c_str());
    t->headerPointers.push_back(nullptr);

    emscripten_fetch_attr_t attr;
    emscripten_fetch_attr_init(&attr);
    std::strcpy(attr.requestMethod, post ? "POST" : "GET");
    attr.attributes = EMSCRIPTEN_FETCH_LOAD_TO_MEMORY;
    attr.userData = t;
    attr.onsuccess = &Impl::finished;
    attr.onerror = &Impl::finished;
    if (request->progress()) attr.onprogress = &Impl::progressed;
    attr.requestHeaders = t->headerPointers.data();
    // The request (held by the transfer) outlives the call that reads it.
    if (post) {
        attr.requestData = request->body().data();
        attr.requestDataSize = request->body().size();
    }
    const long total = request->totalTimeout() != 0 ? request->totalTimeout() : timeout_;
    attr.timeoutMSecs = total > 0 ? static_cast<unsigned long>(total) * 1000u : 0;
    if (!emscripten_fetch(&attr, request->getUrl().c_str())) {
        delete t;
        impl_->fail(request, "cannot start the transfer");
    }
}

std::shared_ptr<HttpResponse> HttpClient::sendAndWait(std::shared_ptr<HttpRequest> request) {
    if (!request) return nullptr;
    log("HttpClient: %s: a transfer that blocks the caller is not possible on the browser's main thread",
        request->getTag().c_str());
    auto response = std::make_shared<HttpResponse>(request);
    response->setError("blocking transfers are not available in the browser");
    return response;
}

size_t HttpClient::inFlight() const { return impl_->pending; }

void HttpClient::setTimeouts(long connectSeconds, long totalSeconds) {
    if (connectSeconds > 0) connectTimeout_ = connectSeconds;
    if (totalSeconds > 0) timeout_ = totalSeconds;
}

}  // namespace eng
