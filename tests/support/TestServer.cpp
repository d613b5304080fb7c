/*
 * An HTTP server on the loopback address that answers tests from a queue of scripted replies and
 * records every request. The constructor binds a free port and runs httplib on its own thread;
 * each request is recorded, takes the next reply or the fallback, and may then be delayed, dropped
 * or trickled. One mutex guards the queue, the record and the stop flag. One condition variable
 * wakes both tests waiting for requests and handlers waiting out a delay.
 */
#include "TestServer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <httplib.h>

namespace testsrv {
namespace {

// httplib does not hand its connection to a handler. The connection is the
// one socket of this process whose local port is the server's and whose
// peer port is the client's; shutting it down (not closing: httplib still
// owns the descriptor) ends it with nothing sent.
void shutdownConnection(int serverPort, int peerPort) {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return;
    while (dirent* entry = readdir(dir)) {
        // Passes over the "." and ".." entries; the others are named after their descriptor
        // number.
        if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
        int fd = std::atoi(entry->d_name);
        sockaddr_in local{}, peer{};
        socklen_t len = sizeof local;
        // Fails for descriptors that are not sockets, which drops plain files and pipes.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.sin_family != AF_INET) continue;
        // A client in the same process has the two ports swapped. With the server on 8000 and the
        // client on 50000, its socket is local 50000 and is skipped here, so only the server's end
        // is shut down.
        if (ntohs(local.sin_port) != serverPort) continue;
        // Both calls overwrite len with the size they returned, so it is set again.
        len = sizeof peer;
        // The listening socket has the server's port too, but no peer, and drops out here.
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
        if (ntohs(peer.sin_port) != peerPort) continue;
        ::shutdown(fd, SHUT_RDWR);
    }
    closedir(dir);
}

}  // namespace

Reply Reply::body(std::string bytes, int status) {
    Reply r;
    r.code = status;
    r.content = std::move(bytes);
    return r;
}

Reply Reply::status(int status, std::string bytes) { return body(std::move(bytes), status); }

Reply Reply::empty() { return Reply(); }

Reply Reply::drop() {
    Reply r;
    r.dropConnection = true;
    return r;
}

// Works on a copy, so it can be chained. handle waits before it looks at the drop flag, so
// drop().after(d) ends the connection once d has passed.
Reply Reply::after(std::chrono::milliseconds delay) const {
    Reply r = *this;
    r.wait = delay;
    return r;
}

// The body has no end of its own: one byte per interval until the client leaves or the server
// stops.
Reply Reply::trickle(std::chrono::milliseconds every) {
    Reply r;
    r.trickleEvery = every;
    return r;
}

struct TestServer::Impl {
    httplib::Server server;
    std::thread thread;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::deque<Reply> replies;
    Reply fallback = Reply::status(500, "no scripted reply");
    std::vector<Received> received;
    bool stopping = false;
    // Atomic because the constructor reads it without the mutex while the server thread sets it.
    std::atomic<bool> listenEnded{false};

    // Recording and taking the reply happen under one lock, so the nth recorded request gets the
    // nth queued reply even when requests overlap.
    void handle(int port, const httplib::Request& req, httplib::Response& res) {
        Reply reply;
        {
            std::lock_guard<std::mutex> lock(mutex);
            Received r;
            r.method = req.method;
            r.path = req.path;
            r.contentType = req.get_header_value("Content-Type");
            r.body = req.body;
            received.push_back(std::move(r));
            if (replies.empty()) {
                reply = fallback;
            } else {
                reply = replies.front();
                replies.pop_front();
            }
        }
        // Sent before any delay, so waitForRequests can return while the client is still waiting
        // for its answer.
        changed.notify_all();
        if (reply.wait.count() > 0) {
            std::unique_lock<std::mutex> lock(mutex);
            // The wait releases the mutex, so other requests go on meanwhile, and it ends early
            // once stopping is set.
            changed.wait_for(lock, reply.wait, [this] { return stopping; });
        }
        if (reply.dropConnection) {
            shutdownConnection(port, req.remote_port);
            res.status = 500;  // written into a dead socket
            return;
        }
        res.status = reply.code;
        if (reply.trickleEvery.count() > 0) {
            const auto every = reply.trickleEvery;
            // httplib calls this after handle has returned, when reply no longer exists, so the
            // interval is captured by value.
            res.set_chunked_content_provider("application/octet-stream",
                                             [this, every](size_t, httplib::DataSink& sink) {
                                                 std::unique_lock<std::mutex> lock(mutex);
                                                 changed.wait_for(lock, every, [this] { return stopping; });
                                                 if (stopping) return false;
                                                 // Released before writing, so a slow client cannot
                                                 // hold up other requests or the test's own queries.
                                                 lock.unlock();
                                                 return sink.write("x", 1);
                                             });
            return;
        }
        res.set_content(reply.content, "application/octet-stream");
    }
};

TestServer::TestServer() : impl_(new Impl) {
    // Writing into a dropped connection must not end the test process.
    signal(SIGPIPE, SIG_IGN);
    Impl* impl = impl_.get();
    // One request per connection, so dropping a connection affects that single request.
    impl->server.set_keep_alive_max_count(1);
    port_ = impl->server.bind_to_any_port("127.0.0.1");
    int port = port_;
    auto handler = [impl, port](const httplib::Request& req, httplib::Response& res) { impl->handle(port, req, res); };
    impl->server.Post(".*", handler);
    impl->server.Get(".*", handler);
    // Without a port no thread is started; the destructor checks joinable for this case.
    if (port_ <= 0) return;
    impl->thread = std::thread([impl] {
        impl->server.listen_after_bind();
        impl->listenEnded = true;
    });
    // stop() only acts on a running accept loop, so wait for it to start;
    // otherwise a server destroyed at once would never stop.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!impl->server.is_running() && !impl->listenEnded && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The order matters: handlers in a delay or a trickle are woken first, since they would otherwise
// hold up the join. Then the accept loop is stopped, and its thread is joined before Impl goes
// away.
TestServer::~TestServer() {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->changed.notify_all();
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

// The path is appended as it is and needs its leading slash.
std::string TestServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void TestServer::enqueue(Reply reply) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->replies.push_back(std::move(reply));
}

void TestServer::setFallback(Reply reply) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->fallback = std::move(reply);
}

size_t TestServer::repliesLeft() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->replies.size();
}

// Returns a copy, which stays valid while further requests arrive.
std::vector<Received> TestServer::requests() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->received;
}

size_t TestServer::requestCount() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->received.size();
}

// Counts from the server's construction, not from this call, so it returns at once when n requests
// have already come in. False means the time ran out first.
bool TestServer::waitForRequests(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->received.size() >= n; });
}

}  // namespace testsrv
