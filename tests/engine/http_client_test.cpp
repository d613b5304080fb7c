// The engine's HTTP client against a scripted local server: what reaches
// the callback, on which thread, and what a broken transfer looks like.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>
#include <string>
#include <thread>

#include "TestServer.h"
#include "engine/core/Context.h"
#include "engine/core/Files.h"
#include "engine/net/Http.h"
#include "engine/core/Log.h"
#include "engine/core/Loop.h"
#include "engine/core/Settings.h"
#include "engine_test_util.h"

using testsrv::Reply;
using namespace std::chrono_literals;

namespace {

// What the callback saw, copied out because the checks run after it has returned. The code starts
// at -1, which differs from a real status and from the 0 of a transfer that got no reply.
struct Result {
    bool called = false;
    bool onMainThread = false;
    bool succeed = false;
    long code = -1;
    std::string body;
    std::string error;
    std::string tag;
};

// Builds a request whose callback writes into `out`. The callback holds a reference, so the Result
// has to outlive the request.
std::shared_ptr<eng::HttpRequest> makeRequest(eng::HttpRequest::Method type, const std::string& url,
                                              const std::string& body, Result& out) {
    auto request = std::make_shared<eng::HttpRequest>();
    request->setMethod(type);
    request->setUrl(url);
    // Pointer and length are passed together, so a body may hold NUL bytes.
    request->setBody(body.data(), body.size());
    request->setTag("test");
    // Taken here, on the thread that builds the request. Asked for inside the callback it would
    // name the thread running the callback, and the comparison would always hold.
    std::thread::id mainThread = std::this_thread::get_id();
    request->setCallback([&out, mainThread](eng::HttpClient*, eng::HttpResponse* r) {
        out.called = true;
        out.onMainThread = std::this_thread::get_id() == mainThread;
        out.succeed = r->ok();
        out.code = r->status();
        // The bytes are copied by range, which keeps embedded NULs.
        out.body.assign(r->body()->begin(), r->body()->end());
        out.error = r->error();
        out.tag = r->request()->getTag();
    });
    return request;
}

using testutil::pumpUntil;

// Sends one request and runs frames until its callback has fired. The pumping is needed because
// callbacks are delivered by the frame loop; merely sleeping here would never see the result.
Result roundTrip(eng::HttpRequest::Method type, const std::string& url, const std::string& body = "x") {
    Result result;
    eng::HttpClient::shared()->send(makeRequest(type, url, body, result));
    EXPECT_TRUE(pumpUntil([&] { return result.called; }));
    return result;
}

TEST(HttpClientTest, RepliesReachTheCallbackOnTheMainThread) {
    testsrv::TestServer server;
    struct Case {
        const char* name;
        eng::HttpRequest::Method type;
        Reply reply;
        bool succeed;
        long code;
        std::string body;
    };
    // The explicit length of 4 keeps the third byte, a NUL, and the one after it.
    const std::string binary("\x01\x06\x00\xff", 4);
    const Case cases[] = {
        {"binary body", eng::HttpRequest::Method::Post, Reply::body(binary), true, 200, binary},
        {"empty body", eng::HttpRequest::Method::Post, Reply::empty(), true, 200, ""},
        {"GET", eng::HttpRequest::Method::Get, Reply::body("got"), true, 200, "got"},
        {"status outside 2xx keeps its body", eng::HttpRequest::Method::Post, Reply::body("nope", 404), false, 404,
         "nope"},
        {"dropped connection", eng::HttpRequest::Method::Post, Reply::drop(), false, 0, ""},
    };
    // The cases share one server, and each reply is queued just before its request, so replies and
    // requests pair up in order. That is also what makes the indexes into `got` below match the
    // table.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        server.enqueue(k.reply);
        Result r = roundTrip(k.type, server.url("/x"));
        EXPECT_TRUE(r.onMainThread);
        EXPECT_EQ(r.succeed, k.succeed);
        EXPECT_EQ(r.code, k.code);
        EXPECT_EQ(r.body, k.body);
        EXPECT_EQ(r.tag, "test");
        // The error text is empty exactly when the request succeeded. A 404 therefore carries a
        // text too, although its code and body arrive; the dropped connection has a text, code 0
        // and no body.
        EXPECT_EQ(r.error.empty(), k.succeed);
    }
    std::vector<testsrv::Received> got = server.requests();
    // The dropped connection counts as well: the server had received that request before it hung
    // up.
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].body, "x");
    EXPECT_EQ(got[0].contentType, "application/octet-stream");
    // Index 2 is the third row of the table, the GET.
    EXPECT_EQ(got[2].method, "GET");
    EXPECT_EQ(eng::HttpClient::shared()->inFlight(), 0u);
}

TEST(HttpClientTest, CallbacksRunOnlyInsideAFrame) {
    testsrv::TestServer server;
    server.enqueue(Reply::body("done"));
    Result r;
    eng::HttpClient::shared()->send(makeRequest(eng::HttpRequest::Method::Post, server.url(), "", r));
    // A request counts as in flight as soon as send returns, before any frame has run.
    EXPECT_EQ(eng::HttpClient::shared()->inFlight(), 1u);
    ASSERT_TRUE(server.waitForRequests(1, 20s));
    // The transfer finishes on the worker; the callback waits for a frame.
    std::this_thread::sleep_for(100ms);
    // The server has long had the request and 100 ms have passed, but this thread has run no
    // frame, so nothing may have been delivered.
    EXPECT_FALSE(r.called);
    ASSERT_TRUE(pumpUntil([&] { return r.called; }));
    EXPECT_EQ(server.requests()[0].body, "");
    EXPECT_EQ(r.body, "done");
}

TEST(HttpClientTest, TransfersRunSideBySide) {
    // Declared outside the block: the callbacks write here while frames are pumped, after the
    // server has gone.
    Result results[3];
    {
        testsrv::TestServer server;
        // Each reply is held for 30 s, longer than the 20 s the server waits for requests below.
        // Three requests can arrive in that time only if none of them waits for another's reply.
        for (int i = 0; i < 3; ++i) server.enqueue(Reply::body(std::to_string(i)).after(30s));
        for (Result& r : results)
            eng::HttpClient::shared()->send(makeRequest(eng::HttpRequest::Method::Post, server.url(), "", r));
        EXPECT_EQ(eng::HttpClient::shared()->inFlight(), 3u);
        // One at a time, the second request would wait for the first reply.
        EXPECT_TRUE(server.waitForRequests(3, 20s));
    }  // the server answers the held replies as it stops
    // No frame ran inside the block, so all three callbacks are still due here and come out of the
    // queue now.
    EXPECT_TRUE(pumpUntil([&] { return results[0].called && results[1].called && results[2].called; }));
    EXPECT_EQ(eng::HttpClient::shared()->inFlight(), 0u);
}

TEST(HttpClientTest, RefusedConnectionForeignSchemeAndTimeOutFail) {
    // The address outlives its server: once the block ends nobody listens on that port, and
    // connecting to it is refused.
    std::string closedUrl;
    {
        testsrv::TestServer gone;
        closedUrl = gone.url();
    }
    Result refused = roundTrip(eng::HttpRequest::Method::Post, closedUrl);
    EXPECT_FALSE(refused.succeed);
    EXPECT_EQ(refused.code, 0);
    EXPECT_FALSE(refused.error.empty());

    // The empty body shows that nothing of the local file was handed over under a scheme that is
    // not HTTP.
    Result notHttp = roundTrip(eng::HttpRequest::Method::Get, "file:///etc/hostname");
    EXPECT_FALSE(notHttp.succeed);
    EXPECT_EQ(notHttp.body, "");

    testsrv::TestServer slow;
    slow.enqueue(Reply::body("late").after(10s));
    // Both limits are 1 s against a reply held for 10 s, so the wait ends on the client's side.
    // The result looks like that of a refused connection: code 0, an error text and no body.
    eng::HttpClient::shared()->setTimeouts(1, 1);
    Result timedOut = roundTrip(eng::HttpRequest::Method::Post, slow.url());
    EXPECT_FALSE(timedOut.succeed);
    EXPECT_EQ(timedOut.code, 0);
    EXPECT_FALSE(timedOut.error.empty());
    EXPECT_EQ(timedOut.body, "");
}

// Needs a fresh client (ctest runs each test in its own process).
TEST(HttpClientTest, TransferDefaultsComeFromStoredSettings) {
    testutil::TempDir dir;
    // The order matters: first the folder, then the reload, then the values, and only then the
    // first call to shared(), since the client reads its settings when it is made. The temporary
    // folder keeps the test away from the user's own settings.
    eng::Files::get().setWritableFolder(dir.path());
    eng::Settings::get().reload();
    eng::Settings::get().setInt(eng::HttpClient::kConnectTimeoutKey, 0);  // not a usable value: default kept
    eng::Settings::get().setInt(eng::HttpClient::kTimeoutKey, 7);
    eng::Settings::get().setString(eng::HttpClient::kContentTypeKey, "application/x-game");

    eng::HttpClient* client = eng::HttpClient::shared();
    // Each key is judged by itself: the 0 is turned down and 10 s stays, while the 7 and the
    // content type stored beside it are taken.
    EXPECT_EQ(client->connectTimeoutSeconds(), 10);
    EXPECT_EQ(client->timeoutSeconds(), 7);
    EXPECT_EQ(client->contentType(), "application/x-game");

    testsrv::TestServer server;
    server.enqueue(Reply::empty());
    roundTrip(eng::HttpRequest::Method::Post, server.url());
    ASSERT_EQ(server.requestCount(), 1u);
    // The stored type must reach the wire, not just the getter.
    EXPECT_EQ(server.requests()[0].contentType, "application/x-game");
}

// A stored content type goes into every POST: one with control characters
// (CR/LF would add headers, a second Host included) is refused once and the
// default kept.
TEST(HttpClientTest, StoredContentTypeWithControlCharactersIsRefused) {
    // In turn: CR LF, a lone LF, a NUL, DEL (0x7f) and a CR at the very end. The NUL case needs
    // its length of 12, ten for "text/plain" and two for what follows, or the string would end
    // before the byte under test.
    const std::string values[] = {"text/plain\r\nHost: elsewhere.example", "text/plain\nX-Extra: 1",
                                  std::string("text/plain\0x", 12), "text/\x7fplain", "text/plain\r"};
    for (const std::string& stored : values) {
        SCOPED_TRACE(stored);
        // Declared first in each pass and so destroyed last, after the server and the temporary
        // folder. It takes its client and settings along, which lets the next value be read
        // afresh.
        eng::Context context;  // a fresh client reads the settings again
        testutil::TempDir dir;
        eng::Files::get().setWritableFolder(dir.path());
        eng::Settings::get().reload();
        eng::Settings::get().setString(eng::HttpClient::kContentTypeKey, stored);
        // Capturing starts before shared() is called, because the refusal is logged while the
        // client is being made.
        eng::LogCapture log;
        eng::HttpClient* client = eng::HttpClient::shared();
        EXPECT_EQ(client->contentType(), "application/octet-stream");
        // The log line names the key, and one line is enough: reading contentType() again adds
        // none.
        EXPECT_EQ(log.count(eng::HttpClient::kContentTypeKey), 1u);

        testsrv::TestServer server;
        server.enqueue(Reply::empty());
        roundTrip(eng::HttpRequest::Method::Post, server.url());
        ASSERT_EQ(server.requestCount(), 1u);
        EXPECT_EQ(server.requests()[0].contentType, "application/octet-stream");
    }
}

TEST(HttpClientDeathTest, ProcessExitWithATransferPendingIsClean) {
    // In this style GoogleTest starts the test program anew for the child instead of going on from
    // a bare fork, which is unreliable once other threads are running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code tells what happened: 3 means the listening socket could not be set up, 4 that
    // the callback ran although no frame did, 0 that the process ended with the transfer still
    // pending.
    EXPECT_EXIT(
        {
            // A peer that accepts the connection (backlog) but never answers.
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof addr;
            if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 4) != 0 ||
                getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
                std::exit(3);
            std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
            static Result never;
            eng::HttpClient::shared()->send(makeRequest(eng::HttpRequest::Method::Post, url, "x", never));
            std::this_thread::sleep_for(200ms);
            std::exit(never.called ? 4 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace

// What the resource updater relies on: a body streamed into a file, progress
// on the way, the response's headers, and a transfer awaited off the queue.
TEST(HttpClientTest, SinkFileTransfersStreamWithProgressAndHeaders) {
    testutil::TempDir dir;
    testsrv::TestServer server;
    std::string body(300000, '\0');
    // Since 7 is odd, the pattern runs through all 256 byte values before it repeats: 0, 7, 14 and
    // so on, with index 37 giving 259 - 256 = 3. NUL, CR and LF are among them, so a sink that
    // altered text would be noticed.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
    struct Case {
        const char* name;
        std::string sink;
        uint64_t maxBytes;
        bool abortInProgress;
        bool ok, sinkFailed;
    };
    // A limit of 0 means none, as the first row passes 300000 bytes with it. The limit is
    // inclusive: 300000 is accepted and 299999 fails. Only the missing folder counts as a failure
    // of the sink.
    const Case cases[] = {
        {"streamed", dir.file("out.bin"), 0, false, true, false},
        {"within its limit", dir.file("out2.bin"), 300000, false, true, false},
        {"past its limit", dir.file("out3.bin"), 299999, false, false, false},
        {"folder missing", dir.file("missing/out.bin"), 0, false, false, true},
        {"aborted by progress", dir.file("out4.bin"), 0, true, false, false},
    };
    for (const Case& c : cases) {
        server.enqueue(Reply::body(body));
        auto request = std::make_shared<eng::HttpRequest>();
        request->setUrl(server.url("/pkg.zip"));
        request->setSinkFile(c.sink);
        request->setMaxBodyBytes(c.maxBytes);
        // Guards `seen`, which the progress callback fills from whichever thread reports and this
        // thread reads afterwards.
        std::mutex m;
        std::vector<std::pair<uint64_t, uint64_t>> seen;
        bool abort = c.abortInProgress;
        // Returning false ends the transfer. Reports with no bytes yet are let through, so the
        // abort case stops only after part of the body has come in.
        request->setProgress([&](uint64_t got, uint64_t total) {
            std::lock_guard<std::mutex> lock(m);
            seen.emplace_back(got, total);
            return !(abort && got > 0);
        });
        // Blocks until the response is there without any frame being pumped. The locals captured
        // by reference above stay alive meanwhile.
        auto response = eng::HttpClient::shared()->sendAndWait(request);
        ASSERT_TRUE(response) << c.name;
        EXPECT_EQ(response->ok(), c.ok) << c.name << ": " << response->error();
        EXPECT_EQ(response->sinkFailed(), c.sinkFailed) << c.name;
        // True for the 299999 row alone: the 300000 row has a limit but succeeds, and the other
        // failures have no limit.
        EXPECT_EQ(response->tooLarge(), c.maxBytes != 0 && !c.ok) << c.name;
        // With a sink file the body in memory stays empty, on success as on failure.
        EXPECT_TRUE(response->body()->empty()) << c.name;
        if (!c.ok) continue;
        EXPECT_EQ(testutil::readFile(c.sink), body) << c.name;
        bool length = false;
        // Headers are kept as whole "Name: value" lines without their line break, so the
        // comparison is exact.
        for (const std::string& h : response->headers()) length = length || h == "Content-Length: 300000";
        EXPECT_TRUE(length) << c.name;
        std::lock_guard<std::mutex> lock(m);
        ASSERT_FALSE(seen.empty()) << c.name;
        // Two reports may give the same count, but the count must not fall. The last one has to be
        // complete, with the total known: 300000 of 300000.
        for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].first, seen[i - 1].first) << c.name;
        EXPECT_EQ(seen.back(), std::make_pair(uint64_t(300000), uint64_t(300000))) << c.name;
    }
    EXPECT_EQ(eng::HttpClient::shared()->inFlight(), 0u);
}
