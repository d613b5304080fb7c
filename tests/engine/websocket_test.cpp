// The WebSocket client against a loopback server the test starts: echo,
// a server's close, an abrupt drop, a message past the bound, a consumer
// that does not keep up, TLS checks, redirects, and the scripts' module.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/script/Script.h"
#include "engine/ws/WebSocket.h"
#include "engine/ws/WebSocketModule.h"
#include "engine_test_util.h"
#include "WsTestServer.h"

namespace {

using testutil::pumpUntil;

const std::string kTls = std::string(TEST_SOURCE_DIR) + "/fixtures/tls/";

// Logs the socket's callbacks as strings, so a test can compare their order and content at once.
// The handlers capture this, so a Recorder must stay in place and outlive its socket; the tests
// declare it first for that reason.
struct Recorder {
    std::vector<std::string> events;
    std::vector<std::string> messages;

    eng::WebSocket::Handlers handlers() {
        eng::WebSocket::Handlers h;
        h.open = [this] { events.push_back("open"); };
        h.message = [this](const std::string& data, bool binary) {
            messages.push_back(data);
            // Only the first 12 bytes go into the event, which keeps expected lists short; the
            // whole payload is in messages.
            events.push_back(std::string(binary ? "binary " : "text ") + data.substr(0, 12));
        };
        h.error = [this](const std::string& why) { events.push_back("error " + why); };
        h.close = [this](int code, const std::string& reason) {
            events.push_back("close " + std::to_string(code) + " " + reason);
        };
        return h;
    }
    // Looks at the last event only, so an event arriving after the close would make this false
    // again. The rfind with position 0 is a prefix test.
    bool closed() const { return !events.empty() && events.back().rfind("close ", 0) == 0; }
    bool has(const std::string& prefix) const {
        for (const auto& e : events)
            if (e.rfind(prefix, 0) == 0) return true;
        return false;
    }
};

std::string url(const WsTestServer& server, const char* scheme = "ws", const char* host = "127.0.0.1") {
    return std::string(scheme) + "://" + host + ":" + std::to_string(server.port()) + "/chat";
}

// A null result is reported with EXPECT because gtest's fatal ASSERT macros need a function
// returning void. Callers that use the socket directly check it themselves.
std::shared_ptr<eng::WebSocket> open(const std::string& to, Recorder& r, eng::WebSocket::Options o = {}) {
    std::string error;
    std::shared_ptr<eng::WebSocket> s = eng::WebSocket::connect(to, r.handlers(), o, error);
    EXPECT_TRUE(s) << error;
    return s;
}

}  // namespace

TEST(WebSocketTest, EchoesTextAndBinaryInOrderThenClosesCleanly) {
    WsTestServer server;
    Recorder r;
    auto s = open(url(server), r);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->state(), eng::WebSocket::State::Connecting);
    // send reports failure through its return value: an empty string means accepted, anything else
    // is the reason for the refusal.
    EXPECT_EQ(s->send("early", false), "not open yet");
    // Waiting for open or closed lets a failed connect end the wait too; the state check that
    // follows then tells the two apart.
    ASSERT_TRUE(pumpUntil([&] { return r.has("open") || r.closed(); }));
    ASSERT_EQ(s->state(), eng::WebSocket::State::Open);
    EXPECT_EQ(s->send("hello", false), "");
    // The length is given explicitly because the payload starts with a NUL byte, at which a plain
    // C string would end.
    EXPECT_EQ(s->send(std::string("\0\x01\xff", 3), true), "");
    EXPECT_EQ(s->send(std::string(70000, 'z'), false), "");  // a 64-bit length on the wire
    ASSERT_TRUE(pumpUntil([&] { return r.messages.size() == 3; }));
    s->close(1000, "done");
    // close only starts the handshake: the state is Closing and sends are refused at once, but
    // Closed comes with the close event in a later frame.
    EXPECT_EQ(s->state(), eng::WebSocket::State::Closing);
    EXPECT_EQ(s->send("late", false), "closed");
    ASSERT_TRUE(pumpUntil([&] { return r.closed(); }));
    // Length 10 is the 7 characters of "binary " plus the 3 payload bytes, NUL included.
    EXPECT_EQ(r.events, (std::vector<std::string>{"open", "text hello", std::string("binary \0\x01\xff", 10),
                                                 "text zzzzzzzzzzzz", "close 1000 done"}));
    EXPECT_EQ(r.messages[2].size(), 70000u);
    EXPECT_EQ(s->state(), eng::WebSocket::State::Closed);
}

// How a connection ends, as the script sees it: close last and once, error
// before it when the end was not a clean close.
TEST(WebSocketTest, EndsAreReportedOnceWithTheirCode) {
    // Each row pairs what the server does after the first message with the full event list the
    // client must see. The echo "text ping" comes first in all rows, which shows the connection
    // worked before it ended.
    struct Case {
        const char* name;
        WsTestServer::Script script;
        eng::WebSocket::Options options;
        std::vector<std::string> events;
    };
    WsTestServer::Script serverClose;
    serverClose.after = WsTestServer::After::Close;
    WsTestServer::Script drop;
    drop.after = WsTestServer::After::Drop;
    WsTestServer::Script big;
    big.after = WsTestServer::After::Oversized;
    big.oversizedBytes = 5000;
    eng::WebSocket::Options small;
    // The 5000-byte message exceeds this limit while the echoed "ping" stays far below it, so only
    // the server's oversized message trips the check.
    small.maxMessageBytes = 4096;
    // Only the first row has a close frame from the server, so it carries the server's own code
    // and reason and no error. In the WebSocket protocol 1006 is never sent on the wire; it stands
    // for a connection that ended without a close frame. 1009 means a message too big to process.
    const Case cases[] = {
        {"server closes", serverClose, {}, {"open", "text ping", "close 4001 bye"}},
        {"server drops the connection", drop, {}, {"open", "text ping", "error connection lost", "close 1006 "}},
        {"message past the bound", big, small,
         {"open", "text ping", "error message larger than 4096 bytes", "close 1009 message too big"}},
    };
    for (const Case& c : cases) {
        WsTestServer server;
        server.setScript(c.script);
        Recorder r;
        auto s = open(url(server), r, c.options);
        ASSERT_TRUE(s) << c.name;
        ASSERT_TRUE(pumpUntil([&] { return r.has("open") || r.closed(); })) << c.name;
        s->send("ping", false);
        ASSERT_TRUE(pumpUntil([&] { return r.closed(); })) << c.name;
        // Nothing follows the close event.
        for (int i = 0; i < 20; ++i) eng::Loop::get().runFrame();
        EXPECT_EQ(r.events, c.events) << c.name;
        EXPECT_EQ(s->state(), eng::WebSocket::State::Closed) << c.name;
    }
}

// Backpressure: received messages wait for a frame to deliver them, so when no frames run the
// bound fills, reading stops, and the server's writes stall. Once frames run again, everything
// must still arrive, complete and in order.
TEST(WebSocketTest, AConsumerThatDoesNotKeepUpHoldsTheServerBack) {
    WsTestServer server;
    WsTestServer::Script flood;
    flood.after = WsTestServer::After::Flood;
    flood.floodCount = 256;
    flood.floodSize = 64 * 1024;  // 16 MiB: more than the socket buffers hold
    server.setScript(flood);
    eng::WebSocket::Options o;
    // Room for four of the 64 KiB flood messages, a small part of the 256 the server tries to
    // send.
    o.maxQueuedBytes = 256 * 1024;
    Recorder r;
    auto s = open(url(server), r, o);
    ASSERT_TRUE(s);
    ASSERT_TRUE(pumpUntil([&] { return r.has("open") || r.closed(); }));
    s->send("go", false);
    ASSERT_TRUE(pumpUntil([&] { return !r.messages.empty(); }));  // the echo, and the flood behind it

    // No frames run now: the worker stops reading once the bound waits.
    size_t last = 0;
    // Ends after five readings in a row, 100 ms apart, that equal the one before; any progress
    // resets the count. It must sleep rather than pump, since running frames would drain the queue
    // and let the server go on.
    for (int stable = 0; stable < 5;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const size_t now = server.floodWritten();
        stable = now == last ? stable + 1 : 0;
        last = now;
    }
    // The limit is not exact to the byte: two messages beyond it are tolerated, so at most 256 + 2
    // * 64 = 384 KiB may wait here.
    EXPECT_LE(s->receivedBytes(), o.maxQueuedBytes + 2 * flood.floodSize);
    EXPECT_LT(server.floodWritten(), 256u * 64 * 1024) << "the server was never held back";

    // 257 is the echo of "go" plus the 256 flood messages; pumping resumes delivery and with it
    // the reading.
    ASSERT_TRUE(pumpUntil([&] { return r.messages.size() == 257; }));
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(r.messages[i + 1].size(), flood.floodSize);
        // Flood message i is expected to start with letter i modulo 26, so i = 27 gives 'b'; a
        // lost or swapped neighbour shows up as a wrong letter. The index is i + 1 because the
        // echo holds slot 0.
        ASSERT_EQ(r.messages[i + 1][0], static_cast<char>('a' + i % 26)) << i;
    }
    // The counter covers only bytes waiting for delivery, so it returns to zero when the last
    // message has been handed over.
    EXPECT_EQ(s->receivedBytes(), 0u);
}

TEST(WebSocketTest, SendsPastTheQueueBoundAreRefused) {
    WsTestServer server;
    eng::WebSocket::Options o;
    o.maxQueuedBytes = 1000;
    Recorder r;
    auto s = open(url(server), r, o);
    ASSERT_TRUE(s);
    ASSERT_TRUE(pumpUntil([&] { return r.has("open") || r.closed(); }));
    // The bound is inclusive: 1001 bytes are refused even with an empty queue, while exactly 1000
    // are accepted. The reason names what was already waiting, not the size of the refused
    // message.
    EXPECT_EQ(s->send(std::string(1001, 'q'), false), "send queue full (0 bytes wait)");
    EXPECT_EQ(s->send(std::string(1000, 'q'), false), "");
    ASSERT_TRUE(pumpUntil([&] { return r.messages.size() == 1; }));
    // The echo can only return after the message has left the queue, so nothing may still be
    // counted as waiting.
    EXPECT_EQ(s->queuedBytes(), 0u);
}

TEST(WebSocketTest, UrlsThatAreNotWebSocketsAreRefused) {
    // Among these are other schemes, a missing scheme, a missing host with and without a port, a
    // scheme lacking its colon, and a port above 65535. Each must fail inside connect itself, with
    // a null result and a reason, before there is a socket to report events.
    for (const char* bad : {"", "http://127.0.0.1/", "ftp://a/b", "127.0.0.1:80", "ws://", "ws://:80/", "wss//host/",
                            "ws://host:99999/"}) {
        Recorder r;
        std::string error;
        EXPECT_FALSE(eng::WebSocket::connect(bad, r.handlers(), {}, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

TEST(WebSocketTest, TlsChecksTheCertificate) {
    WsTestServer server(kTls + "server.pem", kTls + "server.key");
    {
        // Signed by a CA the system does not know: refused.
        Recorder r;
        // No caFile is given here, so the certificate is judged by the system's CAs.
        auto s = open(url(server, "wss"), r);
        ASSERT_TRUE(pumpUntil([&] { return r.closed(); }));
        // Exactly two events: a failed handshake gives an error and then the close, and open is
        // never reported.
        ASSERT_EQ(r.events.size(), 2u);
        EXPECT_EQ(r.events[0].rfind("error cannot connect", 0), 0u) << r.events[0];
        EXPECT_EQ(r.events[1], "close 1006 ");
    }
    eng::WebSocket::Options trusted;
    trusted.caFile = kTls + "ca.pem";
    {
        // Trusted, but the name in the URL is not the certificate's.
        WsTestServer other(kTls + "server.pem", kTls + "server.key", "127.0.0.2");
        Recorder r;
        auto s = open("wss://127.0.0.2:" + std::to_string(other.port()) + "/", r, trusted);
        ASSERT_TRUE(pumpUntil([&] { return r.closed(); }));
        EXPECT_FALSE(r.has("open"));
        EXPECT_TRUE(r.has("error cannot connect")) << r.events[0];
        EXPECT_EQ(other.connections(), 1) << "reached the server, refused by the name check";
    }
    Recorder r;
    // Same CA file, but the host is now localhost, which the certificate has to cover; url() would
    // otherwise default to 127.0.0.1.
    auto s = open(url(server, "wss", "localhost"), r, trusted);
    ASSERT_TRUE(pumpUntil([&] { return r.has("open") || r.closed(); }));
    ASSERT_EQ(r.events, std::vector<std::string>{"open"});
    s->send("secret", false);
    ASSERT_TRUE(pumpUntil([&] { return r.messages.size() == 1; }));
    EXPECT_EQ(r.messages[0], "secret");
}

TEST(WebSocketTest, RedirectsAreNotFollowed) {
    WsTestServer target;
    WsTestServer server;
    WsTestServer::Script redirect;
    redirect.after = WsTestServer::After::Redirect;
    // The redirect points at a real listening server, so a client that followed it would connect
    // and be counted there; the zero count at the end means something only because of that.
    redirect.redirectTo = url(target);
    server.setScript(redirect);
    Recorder r;
    auto s = open(url(server), r);
    ASSERT_TRUE(pumpUntil([&] { return r.closed(); }));
    EXPECT_FALSE(r.has("open"));
    EXPECT_TRUE(r.has("error cannot connect")) << (r.events.empty() ? "" : r.events[0]);
    EXPECT_EQ(target.connections(), 0);
}

TEST(WebSocketTest, DroppingTheLastReferenceEndsTheConnectionSilently) {
    WsTestServer server;
    Recorder r;
    auto s = open(url(server), r);
    ASSERT_TRUE(pumpUntil([&] { return r.has("open") || r.closed(); }));
    // The echo of this message may be on its way when the socket goes. The twenty frames after the
    // reset give it, or a close event, the chance to be delivered, and neither may show up.
    s->send("bye", false);
    s.reset();
    for (int i = 0; i < 20; ++i) eng::Loop::get().runFrame();
    EXPECT_EQ(r.events, std::vector<std::string>{"open"});
}

TEST(WebSocketTest, ScriptsUseTheModule) {
    WsTestServer server;
    eng::ScriptEngine* engine = eng::ScriptEngine::mainEngine();
    lua_State* L = engine->state();
    ASSERT_TRUE(eng::openWebSocket(L));
    const std::string setup = "log = {}\n"
                              "local ws = WebSocket.open('" + url(server) + "', {\n"
                              "  open = function() log[#log + 1] = 'open' end,\n"
                              "  message = function(data, binary) log[#log + 1] = data .. tostring(binary) end,\n"
                              "  close = function(code, reason) log[#log + 1] = code .. reason end,\n"
                              "})\n"
                              "socket = ws\n";
    ASSERT_TRUE(engine->runString(setup));
    // Joins the Lua log into one string with ';' after each entry. Reading by length keeps NUL
    // bytes in the entries, and the pops leave the Lua stack as it was, which matters because this
    // runs again on every poll.
    auto logged = [&] {
        lua_getglobal(L, "log");
        std::string all;
        for (int i = 1; i <= static_cast<int>(lua_objlen(L, -1)); ++i) {
            lua_rawgeti(L, -1, i);
            size_t n = 0;
            const char* text = lua_tolstring(L, -1, &n);
            all += std::string(text, n) + ";";
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        return all;
    };
    ASSERT_TRUE(pumpUntil([&] { return logged() == "open;"; }));
    // Kept alive by the connection itself until its close event.
    ASSERT_TRUE(engine->runString("assert(socket:state() == 'open') "
                                  "assert(socket:send('hi') == true) assert(socket:send('\\0b', true)) "
                                  "socket = nil collectgarbage() collectgarbage()"));
    // Each entry is the data followed by the binary flag: "hi" with false, then NUL and 'b' with
    // true. Both echoes arrive although the script dropped its only reference and ran the
    // collector twice.
    ASSERT_TRUE(pumpUntil([&] { return logged() == "open;hifalse;" + std::string("\0b", 2) + "true;"; }));
    // Two styles of failure: a bad URL returns nil and a message, while a handler of the wrong
    // type raises a Lua error and so needs pcall.
    ASSERT_TRUE(engine->runString(
        "local s, e = WebSocket.open('http://x/', {}) assert(s == nil and e == 'not a ws:// or wss:// URL: http://x/') "
        "local ok, err = pcall(WebSocket.open, 'ws://x/', {open = 5}) "
        "assert(not ok and err:find(\"handler 'open' is a number\"), err)"));
    WsTestServer second;  // the first connection still holds the first server
    // The open handler uses the global closing, which works because handlers run in a later frame,
    // after the assignment. Sending from inside the close handler must already fail with nil and
    // "closed", which logs "nilclosed".
    ASSERT_TRUE(engine->runString("closing = WebSocket.open('" + url(second) +
                                  "', {open = function() closing:close(4000, 'ok') end, "
                                  "close = function(code, reason) log[#log + 1] = code .. reason "
                                  "local s, e = closing:send('x') log[#log + 1] = tostring(s) .. e end})"));
    ASSERT_TRUE(pumpUntil([&] { return logged().find("4000ok;nilclosed;") != std::string::npos; }));

    // Opened from a coroutine that has ended: the handlers still run.
    WsTestServer third;
    // The wrapped coroutine is finished and unreferenced when the collector runs, so the handlers
    // cannot depend on the Lua thread that opened the socket.
    ASSERT_TRUE(engine->runString("coroutine.wrap(function() fromCoroutine = WebSocket.open('" + url(third) +
                                  "', {open = function() log[#log + 1] = 'coroutine open' "
                                  "fromCoroutine:send('c') end, "
                                  "message = function(data) log[#log + 1] = 'coroutine ' .. data end}) end)() "
                                  "collectgarbage()"));
    ASSERT_TRUE(pumpUntil([&] { return logged().find("coroutine open;coroutine c;") != std::string::npos; }));
}
// Connections overlap, each with its own TLS context; under the leak
// checker this shows that each is torn down whole.
TEST(WebSocketTest, TlsConnectionsAtOnceEachEndWhole) {
    WsTestServer server(kTls + "server.pem", kTls + "server.key");
    WsTestServer second(kTls + "server.pem", kTls + "server.key");
    eng::WebSocket::Options trusted;
    trusted.caFile = kTls + "ca.pem";
    // One recorder per connection: the refused attempt fails while the first connection is open,
    // and a third then succeeds against the same server that saw the refusal.
    Recorder r, refused, r2;
    auto s = open(url(server, "wss", "localhost"), r, trusted);
    ASSERT_TRUE(pumpUntil([&] { return r.has("open") || r.closed(); }));
    auto untrusted = open(url(second, "wss", "localhost"), refused);  // the system's CAs
    ASSERT_TRUE(pumpUntil([&] { return refused.closed(); }));
    auto s2 = open(url(second, "wss", "localhost"), r2, trusted);
    ASSERT_TRUE(pumpUntil([&] { return r2.has("open") || r2.closed(); }));
    s->send("one", false);
    s2->send("two", false);
    ASSERT_TRUE(pumpUntil([&] { return r.messages.size() == 1 && r2.messages.size() == 1; }));
    // Each recorder must hold its own socket's echo; crossed connections would give "twoone".
    EXPECT_EQ(r.messages[0] + r2.messages[0], "onetwo");
}
