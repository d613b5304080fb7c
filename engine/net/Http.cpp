// HTTP client on libcurl. One worker thread drives a curl multi handle, so
// several transfers may run at once even though the game queue only ever
// has one outstanding. Finished transfers are handed to the main thread
// through MainQueue, where the request's callback runs.
#include "engine/net/Http.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <thread>

#include "engine/core/Context.h"
#include "engine/core/Log.h"
#include "engine/core/Loop.h"
#include "engine/core/Settings.h"
#include "engine/net/HeaderText.h"

namespace eng {

using http::hasControlCharacters;
using http::kMaxBodyBytes;
using http::startsWithNoCase;

// Runs HTTP transfers on one worker thread that owns a curl multi handle. send() and sendAndWait()
// put a Job into incoming under the mutex and wake the worker, which turns it into a Transfer,
// lets curl drive it through the static callbacks, and passes the outcome to finish(). From there
// a response goes one of two ways: to a blocked caller through its Waiter, or to the main thread
// through the queue, where deliver() runs the request's callback. The mutex guards incoming and
// stopping, while active belongs to the worker. The destructor has to set stopping, wake and join
// the worker before it frees the multi handle.
struct HttpClient::Impl {
    // A caller of sendAndWait blocked until its transfer ends.
    struct Waiter {
        std::mutex mutex;
        std::condition_variable cv;
        // Null until the outcome is known. The blocked caller tests this field, so it is written
        // under the mutex, and a null response must never be passed to wake().
        std::shared_ptr<HttpResponse> response;
    };

    // What send() hands to the worker; the transfer settings are taken at
    // send time so a later setTimeouts() does not race with the worker.
    struct Job {
        std::shared_ptr<HttpRequest> request;
        std::shared_ptr<Waiter> waiter;
        long connectTimeout = 10;
        long timeout = 30;
        std::string contentType;
    };

    // One running transfer. It stays at a fixed heap address from start() to release(), because
    // curl keeps raw pointers to it and to its error buffer. There is no destructor that closes
    // the handles, so whoever drops a Transfer must free easy, headers and sink first.
    struct Transfer {
        std::shared_ptr<HttpRequest> request;
        std::shared_ptr<HttpResponse> response;
        CURL* easy = nullptr;
        curl_slist* headers = nullptr;
        // Tells a body cut off by the byte limit from other write failures: curl reports the same
        // write error for both.
        bool tooLarge = false;
        std::shared_ptr<Waiter> waiter;
        std::FILE* sink = nullptr;
        // Bytes written to the sink, used for the limit check. It stays 0 for a body held in
        // memory, where the vector's size serves instead.
        uint64_t received = 0;
        char error[CURL_ERROR_SIZE] = {0};
    };

    HttpClient* owner = nullptr;
    MainQueue* queue = nullptr;  // of the client's context; outlives the worker
    std::mutex mutex;
    std::deque<Job> incoming;
    // Guarded by the mutex. Once set, send() and sendAndWait() queue nothing more and fail their
    // requests at once.
    bool stopping = false;
    bool curlReady = false;
    CURLM* multi = nullptr;
    std::thread worker;
    // Shared with the delivery tasks, which may outlive nothing in practice
    // but must never touch a destroyed client.
    std::shared_ptr<std::atomic<size_t>> pending = std::make_shared<std::atomic<size_t>>(0);
    std::map<CURL*, Transfer*> active;  // worker thread only

    // Curl's write callback, called once per chunk on the worker thread. Returning anything other
    // than the chunk's size makes curl end the transfer, and finish() then works out the reason
    // from the flags set here.
    static size_t onBody(char* ptr, size_t size, size_t nmemb, void* user) {
        auto* t = static_cast<Transfer*>(user);
        size_t n = size * nmemb;
        if (t->sink) {
            uint64_t limit = t->request->maxBodyBytes();
            // Checked before writing, so a chunk that would pass the limit is dropped whole. With
            // a limit of 1000 and 900 bytes received, a chunk of 200 gives 1100 and fails, while
            // one of 100 reaches exactly 1000 and is accepted.
            if (limit && t->received + n > limit) {
                t->tooLarge = true;
                return 0;
            }
            if (std::fwrite(ptr, 1, n, t->sink) != n) {
                t->response->setSinkFailed(true);
                return 0;
            }
            t->received += n;
            return n;
        }
        std::vector<char>* body = t->response->body();
        uint64_t limit = t->request->maxBodyBytes();
        // The request can lower the cap but not raise it: 0 and 100 MiB both become 64 MiB, while
        // 1 MiB stays 1 MiB.
        if (limit == 0 || limit > kMaxBodyBytes) limit = kMaxBodyBytes;
        if (body->size() + n > limit) {
            t->tooLarge = true;
            return 0;  // makes curl fail the transfer with a write error
        }
        // An exception must not unwind through curl's C frames, so running out of memory is turned
        // into a failed transfer.
        try {
            body->insert(body->end(), ptr, ptr + n);
        } catch (...) {
            return 0;
        }
        return n;
    }

    // Curl calls this once per header line, including the status line and the blank line that ends
    // the block. The status line is stored as well, so it comes first in the list: after "HTTP/1.1
    // 100 Continue" and then "HTTP/1.1 200 OK", the list starts with the second.
    static size_t onHeader(char* ptr, size_t size, size_t nmemb, void* user) {
        auto* t = static_cast<Transfer*>(user);
        size_t n = size * nmemb;
        std::string line(ptr, n);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        std::vector<std::string>* headers = t->response->mutableHeaders();
        try {
            // Only the last response's headers count (after a 100 Continue).
            if (startsWithNoCase(line, "HTTP/")) headers->clear();
            // Lines past the 200th are dropped but still reported to curl as consumed, so a server
            // sending too many headers costs bounded entries and does not fail the transfer.
            if (!line.empty() && headers->size() < 200) headers->push_back(line);
        } catch (...) {
            return 0;
        }
        return n;
    }

    // Curl goes on when this returns 0 and aborts on any other value, so the callback's true maps
    // to 0 and its false to 1. An exception from the callback counts as an abort too.
    static int onProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
        auto* t = static_cast<Transfer*>(user);
        const HttpRequest::Progress& p = t->request->progress();
        if (!p) return 0;
        // The body of an error status is not the resource: its bytes are
        // not reported (the callback still runs, so it can stop the transfer).
        long status = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
        // Status 0 means no status line has arrived yet, which is not treated as an error status.
        if (status != 0 && (status < 200 || status > 299)) dlnow = dltotal = 0;
        try {
            return p(static_cast<uint64_t>(dlnow < 0 ? 0 : dlnow), static_cast<uint64_t>(dltotal < 0 ? 0 : dltotal))
                       ? 0
                       : 1;
        } catch (...) {
            return 1;
        }
    }

    // Stores the response under the waiter's lock, so the caller cannot test for null, miss the
    // notification and then sleep on. The Waiter is shared, so it survives even if the caller
    // returns first.
    static void wake(const std::shared_ptr<Waiter>& w, std::shared_ptr<HttpResponse> response) {
        std::lock_guard<std::mutex> lock(w->mutex);
        w->response = std::move(response);
        w->cv.notify_all();
    }

    // Main thread (through MainQueue): runs the request's callback.
    static void deliver(HttpClient* client, std::shared_ptr<std::atomic<size_t>> counter,
                        std::shared_ptr<HttpResponse> response) {
        // Lowered before the callback runs, so a callback that asks inFlight() no longer finds its
        // own request counted.
        --*counter;
        HttpRequest* req = response->request();
        if (!response->ok()) {
            log("HttpClient: %s %s failed (status %ld): %s", req->getTag().c_str(), req->getUrl().c_str(),
                response->status(), response->error().c_str());
        }
        const HttpRequest::Callback& cb = req->callback();
        if (!cb) return;
        try {
            cb(client, response.get());
        } catch (const std::exception& e) {
            log("HttpClient: response callback of %s threw: %s", req->getTag().c_str(), e.what());
        } catch (...) {
            log("HttpClient: response callback of %s threw", req->getTag().c_str());
        }
    }

    // The task holds its own references to the counter and the response. The client is a bare
    // pointer that deliver() passes on to the callback without using it itself.
    void post(std::shared_ptr<HttpResponse> response) {
        HttpClient* client = owner;
        auto counter = pending;
        queue->post([client, counter, response]() { deliver(client, counter, response); });
    }

    // Hands back a request that never reached the network.
    void failNow(const std::shared_ptr<HttpRequest>& request, const std::string& why,
                 const std::shared_ptr<Waiter>& waiter = nullptr) {
        auto response = std::make_shared<HttpResponse>(request);
        response->setOk(false);
        response->setStatus(0);
        response->setError(why);
        // A waiting caller bypasses deliver(), so the count that send-time code raised has to be
        // lowered here. Without a waiter, deliver() lowers it.
        if (waiter) {
            --*pending;
            wake(waiter, std::move(response));
        } else {
            post(std::move(response));
        }
    }

    // Runs on the worker thread. Each failure path frees what has been acquired so far and reports
    // exactly one outcome; on success the Transfer passes to active, and finish() or the shutdown
    // loop in run() disposes of it.
    void start(Job& job) {
        auto t = std::make_unique<Transfer>();
        t->request = job.request;
        t->response = std::make_shared<HttpResponse>(job.request);
        t->waiter = job.waiter;
        const HttpRequest& req = *job.request;
        if (!req.sinkFile().empty()) {
            // Created here, never opened: a link planted at the name is not
            // followed and a FIFO does not block the worker (both fail).
            int fd = ::open(req.sinkFile().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                            0600);
            if (fd >= 0) {
                // On success the FILE owns the descriptor and fclose() closes both, so the
                // descriptor is closed by hand only when fdopen() fails.
                t->sink = ::fdopen(fd, "wb");
                if (!t->sink) ::close(fd);
            }
            // Built by hand instead of through failNow(), because the response must carry the
            // sinkFailed() mark. Its ok and status keep their defaults of false and 0.
            if (!t->sink) {
                auto response = t->response;
                response->setSinkFailed(true);
                response->setError("cannot create " + req.sinkFile());
                if (t->waiter) {
                    --*pending;
                    wake(t->waiter, std::move(response));
                } else {
                    post(std::move(response));
                }
                return;
            }
        }
        CURL* easy = curl_easy_init();
        if (!easy) {
            if (t->sink) std::fclose(t->sink);
            failNow(job.request, "cannot create a transfer", job.waiter);
            return;
        }
        t->easy = easy;
        curl_easy_setopt(easy, CURLOPT_URL, req.getUrl().c_str());
        // Curl may otherwise use signals for name lookup time-outs, which does not work in a
        // program with several threads.
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        // Scripts supply the URLs: nothing but HTTP(S), and no redirects.
#if LIBCURL_VERSION_NUM >= 0x075500
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
#else
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        // Update packages trust HTTPS: never let a build default turn it off.
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        // A positive value on the request wins, otherwise the client's value captured at send time
        // applies: a request left at 0 with a client value of 10 gets 10 seconds.
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, req.connectTimeout() > 0 ? req.connectTimeout() : job.connectTimeout);
        if (req.totalTimeout() < 0) {
            // No limit on the whole transfer, but a stalled one fails.
            curl_easy_setopt(easy, CURLOPT_TIMEOUT, 0L);
            curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
            // Fails the transfer once its speed has stayed below 1 byte per second for this long.
            // With a client time-out of 30, a download may run for hours but not sit idle for 30
            // seconds.
            curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, job.timeout);
        } else {
            curl_easy_setopt(easy, CURLOPT_TIMEOUT, req.totalTimeout() > 0 ? req.totalTimeout() : job.timeout);
        }
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, t.get());
        if (req.progress()) {
            curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Impl::onProgress);
            curl_easy_setopt(easy, CURLOPT_XFERINFODATA, t.get());
            // Curl leaves progress reports off by default; without this line the callback set
            // above would not be called.
            curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        }
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->error);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::onBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, t.get());
        // Every pointer handed to curl here is the Transfer's own address, which does not change
        // when the unique_ptr gives up ownership below.
        curl_easy_setopt(easy, CURLOPT_PRIVATE, t.get());

        bool hasContentType = false;
        for (const std::string& h : req.getHeaders()) {
            if (startsWithNoCase(h, "content-type:")) hasContentType = true;
            t->headers = curl_slist_append(t->headers, h.c_str());
        }
        if (req.method() == HttpRequest::Method::Post) {
            const std::vector<char>& body = req.body();
            // The request outlives the transfer (the Transfer holds it), so
            // curl may read the bytes in place.
            static const char kEmpty[1] = {0};
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            // The explicit size lets the body contain zero bytes; without it curl would measure
            // the data with strlen().
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            // A null pointer here would make curl fetch the body from its read callback, so an
            // empty body needs a real address along with its size of 0.
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.empty() ? kEmpty : body.data());
            // The request's own Content-Type header takes precedence over the client's. If neither
            // gives one, curl adds its form-encoded default to the POST.
            if (!hasContentType && !job.contentType.empty()) {
                std::string h = "Content-Type: " + job.contentType;
                t->headers = curl_slist_append(t->headers, h.c_str());
            }
            // No "100 continue" round trip for larger bodies.
            t->headers = curl_slist_append(t->headers, "Expect:");
        } else {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        }
        // Curl keeps the pointer and does not copy the list, so the list must live until the easy
        // handle is cleaned up.
        if (t->headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->headers);

        if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
            curl_slist_free_all(t->headers);
            curl_easy_cleanup(easy);
            if (t->sink) std::fclose(t->sink);
            failNow(job.request, "cannot start the transfer", job.waiter);
            return;
        }
        active[easy] = t.release();
    }

    // The order matters: the easy handle leaves the multi handle before it is cleaned up, the
    // header list it points to is freed after it, and the map entry goes while t can still supply
    // the key. The caller's pointer is dangling afterwards.
    void release(Transfer* t) {
        curl_multi_remove_handle(multi, t->easy);
        curl_easy_cleanup(t->easy);
        curl_slist_free_all(t->headers);
        if (t->sink) std::fclose(t->sink);
        active.erase(t->easy);
        delete t;
    }

    // Settles the outcome of a transfer that curl has ended. The causes are tested from most to
    // least specific: a sink failure or an exceeded limit also shows up as a curl write error, so
    // testing the curl result first would hide the real reason.
    void finish(CURL* easy, CURLcode result) {
        auto it = active.find(easy);
        if (it == active.end()) return;
        Transfer* t = it->second;
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        HttpResponse& r = *t->response;
        r.setStatus(status);
        if (t->sink) {
            // Closed here so that a write the OS deferred still counts.
            if (std::fclose(t->sink) != 0) r.setSinkFailed(true);
            // Cleared so that release() does not close the file a second time.
            t->sink = nullptr;
        }
        if (r.sinkFailed()) {
            r.setOk(false);
            r.setError("cannot write " + t->request->sinkFile());
        } else if (result != CURLE_OK) {
            r.setOk(false);
            r.setTooLarge(t->tooLarge);
            if (t->tooLarge)
                r.setError("reply larger than the client accepts");
            else
                r.setError(t->error[0] ? t->error : curl_easy_strerror(result));
        } else if (status < 200 || status > 299) {
            r.setOk(false);
            r.setError("HTTP status " + std::to_string(status));
        } else {
            r.setOk(true);
        }
        // Copied out because release() deletes the Transfer. The file is already closed and the
        // curl handles are gone by the time anyone sees the response.
        std::shared_ptr<HttpResponse> response = t->response;
        std::shared_ptr<Waiter> waiter = t->waiter;
        release(t);
        if (waiter) {
            --*pending;
            wake(waiter, std::move(response));
        } else {
            post(std::move(response));
        }
    }

    void run() {
        std::deque<Job> jobs;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (stopping) break;
                // Takes the whole batch at once, so that the lock is not held while start()
                // creates files and sets up curl, and callers of send() are not held up by it.
                // jobs is empty here, so incoming becomes empty.
                jobs.swap(incoming);
            }
            for (Job& job : jobs) start(job);
            jobs.clear();

            int running = 0;
            curl_multi_perform(multi, &running);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                // The handle and result are passed by value, which matters because finish()
                // removes the handle and curl's message is invalid from then on.
                if (msg->msg == CURLMSG_DONE) finish(msg->easy_handle, msg->data.result);
            }
            // Woken early by send() and by the destructor.
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
        // Process exit: abandon what is still running, without callbacks;
        // a blocked sendAndWait gets a failed response.
        while (!active.empty()) {
            Transfer* t = active.begin()->second;
            if (t->waiter) abandon(t->request, t->waiter);
            release(t);
        }
    }

    // Answers a blocked caller at shutdown. The response keeps its defaults, so ok is false and
    // status is 0.
    void abandon(const std::shared_ptr<HttpRequest>& request, const std::shared_ptr<Waiter>& waiter) {
        auto response = std::make_shared<HttpResponse>(request);
        response->setError("HTTP client stopped");
        wake(waiter, std::move(response));
    }

    void workerMain() {
        try {
            run();
        } catch (...) {
            // Nothing may escape a thread; the client stops serving.
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
    }
};

HttpClient* HttpClient::shared() { return &Context::current().service<HttpClient>(); }

HttpClient::HttpClient() : impl_(new Impl) {
    impl_->owner = this;
    // Constructed first so that they are destroyed after the client, whose
    // destructor still joins a worker that posts to the queue.
    impl_->queue = &MainQueue::get();

    // Done before the worker exists, so the settings are in place before any job can be queued.
    readStoredSettings();

    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        log("HttpClient: cannot initialise libcurl");
        // The client stays usable as an object after a failed start: without a multi handle and a
        // running worker, requests are answered with "HTTP client unavailable".
        return;
    }
    impl_->curlReady = true;
    impl_->multi = curl_multi_init();
    if (!impl_->multi) {
        log("HttpClient: cannot create the transfer set");
        return;
    }
    try {
        impl_->worker = std::thread([this]() { impl_->workerMain(); });
    } catch (...) {
        log("HttpClient: cannot start the worker thread");
        curl_multi_cleanup(impl_->multi);
        // Null tells send() that there is no transfer set and keeps the destructor from cleaning
        // it up twice.
        impl_->multi = nullptr;
    }
}

HttpClient::~HttpClient() {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->stopping = true;
        // Jobs the worker has not picked up are answered here; those already started are answered
        // by the worker as it leaves run(). Taking a waiter's lock while holding this one cannot
        // deadlock, since sendAndWait() lets go of this lock before it takes the waiter's.
        for (Impl::Job& job : impl_->incoming)
            if (job.waiter) impl_->abandon(job.request, job.waiter);
        impl_->incoming.clear();
    }
    if (impl_->multi) curl_multi_wakeup(impl_->multi);
    // The worker uses the multi handle until it ends, so the cleanup calls below have to come
    // after the join.
    if (impl_->worker.joinable()) impl_->worker.join();
    if (impl_->multi) curl_multi_cleanup(impl_->multi);
    if (impl_->curlReady) curl_global_cleanup();
}

void HttpClient::send(std::shared_ptr<HttpRequest> request) {
    if (!request) return;
    try {
        Impl::Job job;
        job.request = request;
        bool running = false;
        {
            std::lock_guard<std::mutex> lock(impl_->mutex);
            job.connectTimeout = connectTimeout_;
            job.timeout = timeout_;
            job.contentType = contentType_;
            running = impl_->multi && impl_->worker.joinable() && !impl_->stopping;
            if (running) impl_->incoming.push_back(std::move(job));
            // Raised under the same lock that the worker needs to take the job, so the count
            // cannot be lowered before it has been raised. Requests that fail at once are counted
            // as well, because their delivery lowers the count too.
            ++*impl_->pending;
        }
        if (running)
            curl_multi_wakeup(impl_->multi);
        else
            impl_->failNow(request, "HTTP client unavailable");
    } catch (...) {
        log("HttpClient: cannot queue %s", request->getTag().c_str());
    }
}

std::shared_ptr<HttpResponse> HttpClient::sendAndWait(std::shared_ptr<HttpRequest> request) {
    if (!request) return nullptr;
    std::shared_ptr<Impl::Waiter> waiter;
    try {
        waiter = std::make_shared<Impl::Waiter>();
        Impl::Job job;
        job.request = request;
        job.waiter = waiter;
        bool running = false;
        {
            std::lock_guard<std::mutex> lock(impl_->mutex);
            job.connectTimeout = connectTimeout_;
            job.timeout = timeout_;
            job.contentType = contentType_;
            running = impl_->multi && impl_->worker.joinable() && !impl_->stopping;
            if (running) impl_->incoming.push_back(std::move(job));
            ++*impl_->pending;
        }
        if (running)
            curl_multi_wakeup(impl_->multi);
        else
            impl_->failNow(request, "HTTP client unavailable", waiter);
        // The response may already be there, from failNow() or a fast transfer, in which case the
        // wait returns at once; the test also covers spurious wake-ups. The worker wakes the
        // caller directly and not through MainQueue, so blocking the main thread here does not
        // block the answer.
        std::unique_lock<std::mutex> lock(waiter->mutex);
        waiter->cv.wait(lock, [&] { return waiter->response != nullptr; });
        return waiter->response;
    } catch (...) {
        log("HttpClient: cannot transfer %s", request->getTag().c_str());
        auto response = std::make_shared<HttpResponse>(request);
        response->setError("cannot queue the transfer");
        return response;
    }
}

size_t HttpClient::inFlight() const { return impl_->pending->load(); }

// Zero or negative values leave the current setting alone: (0, 60) changes only the total. Jobs
// already queued keep the values they were given.
void HttpClient::setTimeouts(long connectSeconds, long totalSeconds) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (connectSeconds > 0) connectTimeout_ = connectSeconds;
    if (totalSeconds > 0) timeout_ = totalSeconds;
}

}  // namespace eng
