// A scripted HTTP server for tests, on 127.0.0.1 and an ephemeral port, with
// its own threads. Every request is recorded; each one takes the next
// scripted reply (or the fallback when none is left):
//
//   testsrv::TestServer server;
//   server.enqueue(testsrv::Reply::body(bytes));             // 200 + bytes
//   server.enqueue(testsrv::Reply::status(503));            // 503, empty body
//   server.enqueue(testsrv::Reply::body(bytes).after(std::chrono::milliseconds(200)));
//   server.enqueue(testsrv::Reply::drop());                 // close, no reply
//   post to server.url("/game"), then read server.requests().
//
// Connections are never kept alive, so one request is one connection and a
// client never retries a request on a reused connection. All members may be
// called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsrv {

struct Reply {
    int code = 200;
    std::string content;
    std::chrono::milliseconds wait{0};
    bool dropConnection = false;

    // Status 200 (or `status`) with these bytes as the body.
    static Reply body(std::string bytes, int status = 200);
    // This status with an optional body.
    static Reply status(int status, std::string bytes = std::string());
    // Status 200 with an empty body.
    static Reply empty();
    // Closes the connection without sending anything.
    static Reply drop();
    // The same reply, sent (or dropped) only after `delay`.
    Reply after(std::chrono::milliseconds delay) const;
    // Status 200, chunked, one byte every `every`, never ending (until the
    // client goes or the server stops).
    static Reply trickle(std::chrono::milliseconds every);
    std::chrono::milliseconds trickleEvery{0};
};

struct Received {
    std::string method;
    std::string path;
    std::string contentType;
    std::string body;
};

class TestServer {
public:
    TestServer();   // listening when it returns
    ~TestServer();  // wakes delayed replies, stops and joins
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path = "/game") const;

    void enqueue(Reply reply);
    // Used when no scripted reply is left (default: 500 "no scripted reply").
    void setFallback(Reply reply);
    size_t repliesLeft() const;

    std::vector<Received> requests() const;
    size_t requestCount() const;
    // Blocks until at least `n` requests arrived or `timeout` passed.
    bool waitForRequests(size_t n, std::chrono::milliseconds timeout) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

}  // namespace testsrv
