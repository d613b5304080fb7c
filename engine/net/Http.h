// HTTP client: one client per engine context; each request is transferred on a
// worker thread, and its callback runs on the main thread (through MainQueue)
// with the response. Requests are handed over as shared pointers: the client
// keeps its own reference until the callback has run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/SettingsTable.h"

namespace eng {

class Context;
class HttpClient;
class HttpResponse;

class HttpRequest {
public:
    enum class Method { Get, Post };
    using Callback = std::function<void(HttpClient*, HttpResponse*)>;

    void setMethod(Method m) { method_ = m; }
    Method method() const { return method_; }
    void setUrl(const std::string& url) { url_ = url; }
    const std::string& getUrl() const { return url_; }
    // The body bytes are copied.
    void setBody(const char* data, size_t len) { data_.assign(data, data + len); }
    const std::vector<char>& body() const { return data_; }
    void setTag(const std::string& tag) { tag_ = tag; }
    const std::string& getTag() const { return tag_; }
    void setHeaders(const std::vector<std::string>& h) { headers_ = h; }
    const std::vector<std::string>& getHeaders() const { return headers_; }
    void setCallback(Callback cb) { callback_ = std::move(cb); }
    const Callback& callback() const { return callback_; }

    // Large transfers (update packages). With a sink file the body is
    // streamed into that file instead of the response. The transfer creates
    // it (owner-only) and never opens an existing one: anything already at
    // that name (a file, a link, a FIFO, a folder) fails the response with
    // sinkFailed(), as does a file that cannot be created. The client's body
    // limit does not apply to a sink, maxBodyBytes() does (0: none); for a
    // body held in memory maxBodyBytes() can only lower the client's limit.
    void setSinkFile(const std::string& path) { sinkFile_ = path; }
    const std::string& sinkFile() const { return sinkFile_; }
    void setMaxBodyBytes(uint64_t n) { maxBody_ = n; }
    uint64_t maxBodyBytes() const { return maxBody_; }
    // Called on the client's worker thread as bytes arrive, and about once a
    // second while none do: received so far and the length the server
    // announced (0 when unknown); both 0 while the status is not 2xx, whose
    // body is an error page, not the resource. It must not touch main-thread
    // state; returning false aborts the transfer.
    using Progress = std::function<bool(uint64_t received, uint64_t total)>;
    void setProgress(Progress p) { progress_ = std::move(p); }
    const Progress& progress() const { return progress_; }
    // Per-request time-outs in seconds (0: the client's). A total of -1
    // means none: the transfer then fails only when it stalls (no byte for
    // the client's total time-out).
    void setTimeouts(long connectSeconds, long totalSeconds) {
        connectTimeout_ = connectSeconds;
        totalTimeout_ = totalSeconds;
    }
    long connectTimeout() const { return connectTimeout_; }
    long totalTimeout() const { return totalTimeout_; }

private:
    Method method_ = Method::Get;
    std::string url_, tag_;
    std::vector<char> data_;
    std::vector<std::string> headers_;
    Callback callback_;
    std::string sinkFile_;
    uint64_t maxBody_ = 0;
    Progress progress_;
    long connectTimeout_ = 0;
    long totalTimeout_ = 0;
};

class HttpResponse {
public:
    explicit HttpResponse(std::shared_ptr<HttpRequest> req) : request_(std::move(req)) {}
    HttpRequest* request() const { return request_.get(); }
    bool ok() const { return succeed_; }
    long status() const { return code_; }
    std::vector<char>* body() { return &data_; }
    const std::string& error() const { return error_; }
    // The local sink file could not be created or written.
    bool sinkFailed() const { return sinkFailed_; }
    // The body passed the client's or the request's byte limit.
    bool tooLarge() const { return tooLarge_; }
    // Response header lines of the final response, without line ends.
    const std::vector<std::string>& headers() const { return headers_; }
    std::vector<std::string>* mutableHeaders() { return &headers_; }

    void setSinkFailed(bool v) { sinkFailed_ = v; }
    void setTooLarge(bool v) { tooLarge_ = v; }
    void setOk(bool v) { succeed_ = v; }
    void setStatus(long c) { code_ = c; }
    void setError(const std::string& e) { error_ = e; }

private:
    std::shared_ptr<HttpRequest> request_;
    bool succeed_ = false;
    long code_ = 0;
    std::vector<char> data_;
    std::string error_;
    bool sinkFailed_ = false;
    bool tooLarge_ = false;
    std::vector<std::string> headers_;
};

// Transfer settings, read from the stored settings when the client starts
// (HttpSettings.cpp, for the native and the browser client alike):
// "http.connectTimeoutSeconds" (default 10), "http.timeoutSeconds" (30),
// "http.contentType" ("application/octet-stream"); a value that is not a
// positive decimal or an empty content type keeps the default, and so does
// a content type with control characters (logged: CR/LF in it would add
// headers to every POST).
//
// A response succeeds when the transfer completed and the status is 200..299.
// Otherwise status() is the HTTP status the server sent, or 0 when
// none arrived (refused or dropped connection, time-out before the status
// line), and error() says what went wrong; the body is whatever
// arrived. send() and inFlight() may be called from any thread; the rest from
// the main thread. Pending transfers are abandoned (no callback) when the
// context (or the process) ends.
class HttpClient {
public:
    static constexpr const char* kConnectTimeoutKey = setting::kHttpConnectTimeoutSeconds.key;
    static constexpr const char* kTimeoutKey = setting::kHttpTimeoutSeconds.key;
    static constexpr const char* kContentTypeKey = setting::kHttpContentType.key;

    static HttpClient* shared();
    void send(std::shared_ptr<HttpRequest> request);
    // Transfers on the worker thread like send(), but blocks the calling
    // thread until the transfer ends and returns the response instead of
    // calling back (the request's callback is not used). Safe from any
    // thread; when the client ends meanwhile the response fails.
    std::shared_ptr<HttpResponse> sendAndWait(std::shared_ptr<HttpRequest> request);
    // Number of transfers not yet delivered to the main thread.
    size_t inFlight() const;

    long connectTimeoutSeconds() const { return connectTimeout_; }
    long timeoutSeconds() const { return timeout_; }
    const std::string& contentType() const { return contentType_; }
    void setTimeouts(long connectSeconds, long totalSeconds);

    ~HttpClient();

private:
    friend class Context;
    HttpClient();
    void readStoredSettings();
    struct Impl;
    std::unique_ptr<Impl> impl_;
    long connectTimeout_ = setting::kHttpConnectTimeoutSeconds.defaultInt;
    long timeout_ = setting::kHttpTimeoutSeconds.defaultInt;
    std::string contentType_ = setting::kHttpContentType.defaultText;
};

}  // namespace eng
