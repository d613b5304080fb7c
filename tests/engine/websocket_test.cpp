// The WebSocket client against a loopback server the test starts: echo,
// a server's close, an abrupt drop, a message past the bound, a consumer
// that does not keep up, TLS checks, redirects, and the scripts' module.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Classes/AppShell/app/GameApp.h"
#include "Classes/AppShell/app/NativeEntry.h"
#include "engine/core/Files.h"
#include "engine/core/Log.h"
#include "engine/core/Settings.h"
#include "engine/core/SettingsTable.h"
#include "engine/script/Script.h"
#include "engine/ws/WebSocket.h"
#include "engine/ws/WebSocketModule.h"
#include "engine/ws/WsProtocol.h"
#include "engine_test_util.h"
#include "WsTestServer.h"

namespace {

using testutil::pumpUntil;

// The trailing slash lets a file name be appended directly, as in kTls + "ca.pem".
const std::string kTls = std::string(TEST_SOURCE_DIR) + "/fixtures/tls/";

// Writes down each handler call as one line of text, so a test can compare a connection's whole
// history with a single vector. The messages are kept a second time in full, because the line in
// events holds only their first 12 bytes.
struct Recorder {
    std::vector<std::string> events;
    std::vector<std::string> messages;

    // The handlers hold this, so a Recorder must not move or be destroyed while its connection can
    // still report. Declared before the socket in the same scope, it is destroyed after it. A test
    // with many recorders sizes their vector up front for the same reason.
    eng::WebSocket::Handlers handlers() {
        eng::WebSocket::Handlers h;
        h.open = [this] { events.push_back("open"); };
        h.message = [this](const std::string& data, bool binary) {
            messages.push_back(data);
            // The cut is in bytes: a message of 70000 z shows as "text " and 12 z, so a check of
            // its length has to use messages instead.
            events.push_back(std::string(binary ? "binary " : "text ") + data.substr(0, 12));
        };
        h.error = [this](const std::string& why) { events.push_back("error " + why); };
        h.close = [this](int code, const std::string& reason) {
            // The space before the reason stays when the reason is empty, which is why expected
            // lines such as "close 1006 " end in a space.
            events.push_back("close " + std::to_string(code) + " " + reason);
        };
        return h;
    }
    // Looks at the last event only. If anything were recorded after the close, this would turn
    // false again, and a wait on it would go on rather than pass.
    bool closed() const { return !events.empty() && events.back().rfind("close ", 0) == 0; }
    // Compares beginnings, so has("error cannot connect") holds whatever detail follows, and
    // has("open") finds the open event.
    bool has(const std::string& prefix) const {
        for (const auto& e : events)
            if (e.rfind(prefix, 0) == 0) return true;
        return false;
    }
};

// The host is a parameter because the TLS tests depend on the name in the URL: their connections
// that open use "localhost", while the plain ones can use the address. The port comes from the
// running server, so the server must exist first.
std::string url(const WsTestServer& server, const char* scheme = "ws", const char* host = "127.0.0.1") {
    return std::string(scheme) + "://" + host + ":" + std::to_string(server.port()) + "/chat";
}

// Starts a connection that the recorder listens to. When connect refuses, it returns null and
// fills error; that is recorded as a failure here and the null is passed on, so a caller that goes
// on to use the socket should stop on it first.
std::shared_ptr<eng::WebSocket> open(const std::string& to, Recorder& r, eng::WebSocket::Options o = {}) {
    std::string error;
    std::shared_ptr<eng::WebSocket> s = eng::WebSocket::connect(to, r.handlers(), o, error);
    EXPECT_TRUE(s) << error;
    return s;
}

}  // namespace

// Follows one socket through its four states. State and the results of send are checked right
// after the calls, between pumps, while the events are compared once at the end, because they are
// recorded only as the pump runs the loop.
TEST(WebSocketTest, EchoesTextAndBinaryInOrderThenClosesCleanly) {
    WsTestServer server;
    Recorder r;
    auto s = open(url(server), r);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->state(), eng::WebSocket::State::Connecting);
    // send answers with the reason it refused, and an empty string means the message was taken.
    EXPECT_EQ(s->send("early", false), "not open yet");
    // Waiting for a close as well ends the wait as soon as a connection fails, instead of at the
    // pump's time limit. The assertion after it then tells the two outcomes apart.
    ASSERT_TRUE(pumpUntil([&] { return r.has("open") || r.closed(); }));
    ASSERT_EQ(s->state(), eng::WebSocket::State::Open);
    EXPECT_EQ(s->send("hello", false), "");
    // The length 3 is given because the literal begins with a zero byte, which would otherwise
    // make an empty string of it.
    EXPECT_EQ(s->send(std::string("\0\x01\xff", 3), true), "");
    EXPECT_EQ(s->send(std::string(70000, 'z'), false), "");  // a 64-bit length on the wire
    // The byte e9 begins a three-byte character in UTF-8 and nothing follows it. The message is
    // refused by send itself, so three echoes are awaited below and not four.
    EXPECT_EQ(s->send("caf\xe9", false), "text that is not UTF-8 (send it as binary)");
    ASSERT_TRUE(pumpUntil([&] { return r.messages.size() == 3; }));
    s->close(1000, "done");
    // close changes the state before another frame runs, and from then on send refuses, though the
    // close event is still to come.
    EXPECT_EQ(s->state(), eng::WebSocket::State::Closing);
    EXPECT_EQ(s->send("late", false), "closed");
    ASSERT_TRUE(pumpUntil([&] { return r.closed(); }));
    // The length 10 is the 7 characters of "binary " and the 3 bytes of the payload, needed again
    // because of the zero byte inside.
    EXPECT_EQ(r.events, (std::vector<std::string>{"open", "text hello", std::string("binary \0\x01\xff", 10),
                                                  "text zzzzzzzzzzzz", "close 1000 done"}));
    EXPECT_EQ(r.messages[2].size(), 70000u);
    EXPECT_EQ(s->state(), eng::WebSocket::State::Closed);
}

// How a connection ends, as the script sees it: close last and once, error
// before it when the end was not a clean close.
TEST(WebSocketTest, EndsAreReportedOnceWithTheirCode) {
    // One way for a connection to end: what the server does, the client's bounds, and the complete
    // history expected. In each row the echo of "ping" comes before the end, so the fault happens
    // on a connection that already worked.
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
    // With a bound of 4096 the server's message of 5000 bytes is too large. The client then ends
    // the connection itself with 1009, while a connection that is merely lost gives 1006, the code
    // WebSocket reserves for an end without a close frame.
    eng::WebSocket::Options small;
    small.maxMessageBytes = 4096;
    const Case cases[] = {
        {"server closes", serverClose, {}, {"open", "text ping", "close 4001 bye"}},
        {"server drops the connection", drop, {}, {"open", "text ping", "error connection lost", "close 1006 "}},
        {"message past the bound",
         big,
         small,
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

// A main thread that does not keep up: the worker stops reading at the
// queue bound, whether the flood is of large messages or of empty ones (each
// message costs a task in the queue whatever its size).
TEST(WebSocketTest, AConsumerThatDoesNotKeepUpHoldsTheServerBack) {
    // One flood: how many messages, and the payload size of each. Both the byte total and the
    // number of waiting tasks must stay bounded, so one row is heavy in bytes and the other in
    // count.
    struct Case {
        const char* name;
        int count;
        size_t size;
        bool takeAll;  // then every message arrives, in order
    };
    const Case cases[] = {
        {"256 messages of 64 KiB (16 MiB: more than the socket buffers hold)", 256, 64 * 1024, true},
        {"3 million empty messages (6 MB of frames)", 3000000, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WsTestServer server;
        WsTestServer::Script flood;
        flood.after = WsTestServer::After::Flood;
        flood.floodCount = c.count;
        flood.floodSize = c.size;
        server.setScript(flood);
        eng::WebSocket::Options o;
        o.maxQueuedBytes = 256 * 1024;
        Recorder r;
        auto s = open(url(server), r, o);
        ASSERT_TRUE(s);
        ASSERT_TRUE(pumpUntil([&] { return r.has("open") || r.closed(); }));
        // The flood starts once the server has a message from the client, so the connection is
        // known to be open before the queue fills.
        s->send("go", false);
        ASSERT_TRUE(pumpUntil([&] { return !r.messages.empty(); }));  // the echo, and the flood behind it

        // No frames run now: the worker stops reading once the bound waits.
        int last = -1;
        for (int stable = 0; stable < 5;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const int now = server.floodFrames();
            stable = now == last ? stable + 1 : 0;
            last = now;
        }
        // Past the bound by at most what one read of 64 KiB ends.
        const size_t perRead = 64 * 1024 / (c.size + 2) + 1;
        // Each message is counted as its size plus 256, so that empty ones use up the bound too.
        // The limit is 262144 + 1 * 65792 = 327936 for the large messages and 262144 + 32769 * 256
        // = 8651008 for the empty ones.
        EXPECT_LE(s->receivedBytes(), o.maxQueuedBytes + perRead * (c.size + 256));
        // The same limit in tasks: 262144 / 256 = 1024 messages fill the bound when they are
        // empty, and one read may add perRead more. That gives 1025 for the large messages and
        // 33793 for the empty ones.
        EXPECT_LE(eng::MainQueue::get().pending(), o.maxQueuedBytes / 256 + perRead);
        EXPECT_LT(server.floodFrames(), c.count) << "the server was never held back";
        // The row of empty messages ends here, with most of its flood unread; leaving the scope
        // drops the socket and then the server.
        if (!c.takeAll) continue;

        // The extra one is the echo of "go", which stands at index 0 and shifts the flood's
        // messages by one in the loop below.
        ASSERT_TRUE(pumpUntil([&] { return r.messages.size() == static_cast<size_t>(c.count) + 1; }));
        for (int i = 0; i < c.count; ++i) {
            // The size is asserted first, so that reading the first byte below cannot run past an
            // empty message. Both checks stop at the first failure instead of repeating it for the
            // rest of the flood.
            ASSERT_EQ(r.messages[i + 1].size(), c.size);
            // The flood's messages begin with letters that go round the alphabet: message 0 with
            // 'a', 25 with 'z', 26 with 'a' again. A lost or swapped message shows as the wrong
            // letter.
            ASSERT_EQ(r.messages[i + 1][0], static_cast<char>('a' + i % 26)) << i;
        }
        // The count goes down again as messages are handled. If it did not reach 0, the reading
        // would sooner or later stop for good at the bound.
        EXPECT_EQ(s->receivedBytes(), 0u);
    }
}

namespace {

// Counts the entries of /proc/self/fd, leaving out "." and "..". Without that folder the result is
// -1, so only the difference between two calls means anything.
int openDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n - 1;  // the listing's own
}

// Reads the address space in use, in KiB, from the VmSize line. A thread's stack counts there with
// its whole reserved range even if little of it was touched, which resident memory would not show.
// Returns 0 when the file or the line is not there.
long virtualKiB() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmSize: %ld", &kib) == 1) break;
    std::fclose(f);
    return kib;
}

// Whether the process's size follows its mappings here: under an emulator
// (qemu-user) it is the emulator's, which keeps a freed stack's range.
bool virtualSizeFollowsMappings() {
    // Maps 64 MiB without access rights, which takes address space and no memory, so the probe
    // itself is cheap.
    const size_t size = 64u << 20;
    const long before = virtualKiB();
    void* p = ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    const long mapped = virtualKiB();
    ::munmap(p, size);
    // The second reading is taken after the unmapping, so growth and shrinking are both checked.
    // 64 MiB is 65536 KiB and 61440 are asked for, which leaves 4 MiB for whatever else changes in
    // the process meanwhile.
    return mapped - before >= 60 * 1024 && mapped - virtualKiB() >= 60 * 1024;
}

}  // namespace

// Connections that have ended while the caller keeps them (a script that
// holds its old sockets until the collector runs): no descriptor stays
// open, no unsent message is kept, and the ended workers are joined at the
// next opening, so their stacks do not pile up (a 32-bit build runs out of
// address space).
TEST(WebSocketTest, EndedConnectionsThatAreKeptHoldNoDescriptorsOrStacks) {
    // Bound and not listening: every connection is refused.
    const int refusing = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the system picks a free one at bind, and getsockname reads it back into
    // the same structure. The socket is kept to the test's end, as closing it would let another
    // program take the port.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(refusing, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(refusing, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string refused = "ws://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";
    WsTestServer server;

    struct Case {
        const char* name;
        int count;
        bool opens;  // else refused
    };
    const Case cases[] = {{"1000 refused connections", 1000, false}, {"200 opened and closed by us", 200, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Counted before this row opens anything, so the listening server and the refusing socket
        // are part of the baseline.
        const int fds = openDescriptors();
        // Sized once and not grown afterwards: the handlers point into its elements, and a
        // reallocation would leave them pointing at freed memory.
        std::vector<Recorder> r(static_cast<size_t>(c.count));
        std::vector<std::shared_ptr<eng::WebSocket>> kept;
        for (Recorder& one : r) kept.push_back(open(c.opens ? url(server) : refused, one));
        // The condition does work as well as look: it sends on and closes each connection it finds
        // open. It returns at the first one that has not ended, so a later connection is closed by
        // us only after those before it have closed. Since close leaves the Open state at once, no
        // connection is sent to twice.
        ASSERT_TRUE(pumpUntil([&] {
            for (size_t i = 0; i < r.size(); ++i) {
                if (c.opens && kept[i]->state() == eng::WebSocket::State::Open) {
                    kept[i]->send(std::string(100000, 'q'), true);  // most never leave: the close goes first
                    kept[i]->close();
                }
                if (!r[i].closed()) return false;
            }
            return true;
        }));
        // A descriptor may be released a little after the close event was handled, so the count
        // gets up to five seconds to come back down.
        EXPECT_TRUE(pumpUntil([&] { return openDescriptors() <= fds; }, std::chrono::seconds(5)))
            << openDescriptors() - fds << " descriptors left open";
        // The opened ones all ended together: their stacks (at least 1 MiB
        // each) go at the next opening. Refused ones end as fast as they
        // start, so each opening already joins those before it.
        const long vm = virtualKiB();
        // A recorder of its own, since the ones above must keep their histories and their places.
        // The refused address is enough to trigger the joining, as the attempt to open is what
        // does it.
        Recorder next;
        kept.push_back(open(refused, next));
        if (c.opens && virtualSizeFollowsMappings()) {
            // Half of the stacks must be gone: 200 / 2 * 1024 = 102400 KiB, or 100 MiB out of at
            // least 200 MiB. The other half is room for allocations that grow meanwhile.
            EXPECT_GT(vm - virtualKiB(), c.count / 2 * 1024L) << "the ended workers' stacks were not let go";
        }
        // Each opened connection was given 100000 bytes just before its close, so anything still
        // held would show in this sum.
        size_t unsent = 0;
        for (const auto& one : kept) unsent += one->queuedBytes();
        EXPECT_EQ(unsent, 0u) << "ended connections still hold what they never sent";
        // next is destroyed before kept, which still holds its socket. The wait lets the last
        // event arrive while the recorder is there to take it.
        ASSERT_TRUE(pumpUntil([&] { return next.closed(); }));
    }
    ::close(refusing);
}

// Pings sent faster than their pongs are taken: the reading stops while
// pongs wait, so the client's memory does not grow with the flood.
TEST(WebSocketTest, APingFloodThatTakesNoPongIsHeldBack) {
    WsTestServer server;
    WsTestServer::Script flood;
    flood.after = WsTestServer::After::Flood;
    // Opcode 9 is a ping, and 125 bytes is the largest payload a control frame may carry, so each
    // one asks for the largest pong there is.
    flood.floodOpcode = 9;
    flood.floodCount = 400000;
    flood.floodSize = 125;  // 50 MB of pings: far more than the socket buffers hold
    server.setScript(flood);
    Recorder r;
    auto s = open(url(server), r);
    ASSERT_TRUE(s);
    ASSERT_TRUE(pumpUntil([&] { return r.has("open") || r.closed(); }));
    s->send("go", false);
    size_t last = 0;
    // The same wait for five unchanged samples as in the flood of messages, measured in bytes
    // written. A frame runs in each round, so a main thread that stands still cannot be the cause.
    for (int stable = 0; stable < 5;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        eng::Loop::get().runFrame();
        const size_t now = server.floodWritten();
        stable = now == last ? stable + 1 : 0;
        last = now;
    }
    EXPECT_LT(server.floodWritten(), 400000u * 125) << "the server was never held back";
    // Being held back must not count as a failure: the connection stays open.
    EXPECT_FALSE(r.closed());
}

TEST(WebSocketTest, SendsPastTheQueueBoundAreRefused) {
    WsTestServer server;
    eng::WebSocket::Options o;
    // The bound covers what waits plus the new message. With nothing waiting, 1001 bytes are
    // refused whole and 1000 fit exactly.
    o.maxQueuedBytes = 1000;
    Recorder r;
    auto s = open(url(server), r, o);
    ASSERT_TRUE(s);
    ASSERT_TRUE(pumpUntil([&] { return r.has("open") || r.closed(); }));
    EXPECT_EQ(s->send(std::string(1001, 'q'), false), "send queue full (0 bytes wait)");
    EXPECT_EQ(s->send(std::string(1000, 'q'), false), "");
    ASSERT_TRUE(pumpUntil([&] { return r.messages.size() == 1; }));
    // The echo shows that the message left, and its bytes must then be free for the next send.
    EXPECT_EQ(s->queuedBytes(), 0u);
}

TEST(WebSocketTest, UrlsThatAreNotWebSocketsAreRefused) {
    // The list covers a missing or wrong scheme, an empty host, ports that are empty, 0, past
    // 65535 or not a number, broken IPv6 brackets, and a user name or fragment. Line breaks,
    // spaces and bytes outside ASCII are refused because the URL ends up in the request line,
    // where they would split or garble the request.
    for (const char* bad :
         {"", "http://127.0.0.1/", "ftp://a/b", "127.0.0.1:80", "ws://", "ws://:80/", "wss//host/", "ws://host:99999/",
          "ws://host:0/", "ws://host:/", "ws://host:8o/", "ws://host/\r\nX: y", "ws://host/a b", "ws://user@host/",
          "ws://host/#part", "ws://[::1/", "ws://[::1]x/", "ws://a:b:c/", "ws://host/\xc3\xa9"}) {
        Recorder r;
        std::string error;
        // A bad URL is reported by the call itself, through null and the error text, and not by an
        // error event later.
        EXPECT_FALSE(eng::WebSocket::connect(bad, r.handlers(), {}, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

// What the request line and Host header are made of.
TEST(WebSocketTest, UrlsAreTakenApart) {
    struct Case {
        const char* url;
        bool tls;
        const char* host;
        int port;
        const char* path;
        const char* hostHeader;
    };
    // The port defaults to 80 or 443 by scheme, and the Host header leaves out a port that equals
    // the default: ":80" is dropped for ws, ":8443" is kept. A missing path becomes "/", also in
    // front of a query, so "?x" turns into "/?x". IPv6 brackets are taken off the host to connect
    // to but stay in the header.
    const Case cases[] = {
        {"ws://example.test/chat", false, "example.test", 80, "/chat", "example.test"},
        {"WSS://example.test", true, "example.test", 443, "/", "example.test"},
        {"wss://example.test:8443/a?b=1", true, "example.test", 8443, "/a?b=1", "example.test:8443"},
        {"ws://example.test?x", false, "example.test", 80, "/?x", "example.test"},
        {"ws://[::1]:9000/", false, "::1", 9000, "/", "[::1]:9000"},
        {"ws://127.0.0.1:80/", false, "127.0.0.1", 80, "/", "127.0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // A fresh result for each row, so a field that parsing left unset cannot pass with the
        // value of the row before.
        eng::WsUrl u;
        std::string error;
        ASSERT_TRUE(eng::parseWsUrl(c.url, u, error)) << error;
        EXPECT_EQ(u.tls, c.tls);
        EXPECT_EQ(u.host, c.host);
        EXPECT_EQ(u.port, c.port);
        EXPECT_EQ(u.path, c.path);
        EXPECT_EQ(u.hostHeader, c.hostHeader);
    }
}

TEST(WebSocketTest, TlsChecksTheCertificate) {
    WsTestServer server(kTls + "server.pem", kTls + "server.key");
    {
        // Signed by a CA the system does not know: refused.
        Recorder r;
        // No caFile is given here, so the certificate is checked against the system's authorities.
        auto s = open(url(server, "wss"), r);
        ASSERT_TRUE(pumpUntil([&] { return r.closed(); }));
        // Exactly an error and a close, with no open before them. Asserting the count also
        // protects the two index accesses below.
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
        // The authority and the certificate are the same as for the connection to localhost
        // further down, which opens. Only the name differs, so only the name check can refuse this
        // one.
        auto s = open("wss://127.0.0.2:" + std::to_string(other.port()) + "/", r, trusted);
        ASSERT_TRUE(pumpUntil([&] { return r.closed(); }));
        EXPECT_FALSE(r.has("open"));
        EXPECT_TRUE(r.has("error cannot connect")) << r.events[0];
        EXPECT_EQ(other.connections(), 1) << "reached the server, refused by the name check";
    }
    Recorder r;
    // The counterpart to the two refusals: known authority and matching name. The echo then shows
    // that data passes both ways over TLS.
    auto s = open(url(server, "wss", "localhost"), r, trusted);
    ASSERT_TRUE(pumpUntil([&] { return r.has("open") || r.closed(); }));
    ASSERT_EQ(r.events, std::vector<std::string>{"open"});
    s->send("secret", false);
    ASSERT_TRUE(pumpUntil([&] { return r.messages.size() == 1; }));
    EXPECT_EQ(r.messages[0], "secret");
}

TEST(WebSocketTest, RedirectsAreNotFollowed) {
    // A real server that would accept the client. Its connection count staying at 0 therefore
    // proves that the redirect was not followed, where a dead address would only prove that it
    // failed.
    WsTestServer target;
    WsTestServer server;
    WsTestServer::Script redirect;
    redirect.after = WsTestServer::After::Redirect;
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
    s->send("bye", false);
    // With this the socket is gone while its echo may be on the way. The recorder is still there,
    // so a late message or close would be written down and break the comparison.
    s.reset();
    for (int i = 0; i < 20; ++i) eng::Loop::get().runFrame();
    EXPECT_EQ(r.events, std::vector<std::string>{"open"});
}

TEST(WebSocketTest, ScriptsUseTheModule) {
    WsTestServer server;
    eng::ScriptEngine* engine = eng::ScriptEngine::mainEngine();
    lua_State* L = engine->state();
    ASSERT_TRUE(eng::openWebSocket(L));
    // The table has no error handler, so the script also shows that handlers may be left out. A
    // message is logged with its binary flag behind it: the text "hi" becomes "hifalse".
    const std::string setup =
        "log = {}\n"
        "local ws = WebSocket.open('" +
        url(server) +
        "', {\n"
        "  open = function() log[#log + 1] = 'open' end,\n"
        "  message = function(data, binary) log[#log + 1] = data .. tostring(binary) end,\n"
        "  close = function(code, reason) log[#log + 1] = code .. reason end,\n"
        "})\n"
        "socket = ws\n";
    ASSERT_TRUE(engine->runString(setup));
    // Joins the script's log into one string, with a semicolon after each entry. It leaves the Lua
    // stack as it found it, which matters because the pump calls it over and over.
    auto logged = [&] {
        lua_getglobal(L, "log");
        std::string all;
        for (int i = 1; i <= static_cast<int>(lua_objlen(L, -1)); ++i) {
            lua_rawgeti(L, -1, i);
            size_t n = 0;
            // The pointer belongs to the Lua value and is good only while that is on the stack, so
            // the text is copied before the pop. The length is passed along because an entry may
            // contain a zero byte.
            const char* text = lua_tolstring(L, -1, &n);
            all += std::string(text, n) + ";";
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        return all;
    };
    ASSERT_TRUE(pumpUntil([&] { return logged() == "open;"; }));
    // Kept alive by the connection itself until its close event.
    ASSERT_TRUE(
        engine->runString("assert(socket:state() == 'open') "
                          "assert(socket:send('hi') == true) assert(socket:send('\\0b', true)) "
                          "socket = nil collectgarbage() collectgarbage()"));
    // Both echoes arrive though the script gave up its only reference and ran the collector twice.
    // The escape reaches Lua as \0b, a zero byte and the letter b, hence the explicit length of 2.
    ASSERT_TRUE(pumpUntil([&] { return logged() == "open;hifalse;" + std::string("\0b", 2) + "true;"; }));
    // Two kinds of failure: a bad URL comes back as nil and a message, for the script to handle,
    // while a handler of the wrong type is a mistake in the script and raises a Lua error, which
    // needs pcall.
    ASSERT_TRUE(engine->runString(
        "local s, e = WebSocket.open('http://x/', {}) assert(s == nil and e == 'not a ws:// or wss:// URL: http://x/') "
        "local ok, err = pcall(WebSocket.open, 'ws://x/', {open = 5}) "
        "assert(not ok and err:find(\"handler 'open' is a number\"), err)"));
    WsTestServer second;  // the first connection still holds the first server
    // The open handler can use the global closing because events are delivered in a later frame,
    // after the assignment. The close handler then sends on the ended socket and gets nil and
    // "closed", logged as "nilclosed".
    ASSERT_TRUE(engine->runString("closing = WebSocket.open('" + url(second) +
                                  "', {open = function() closing:close(4000, 'ok') end, "
                                  "close = function(code, reason) log[#log + 1] = code .. reason "
                                  "local s, e = closing:send('x') log[#log + 1] = tostring(s) .. e end})"));
    ASSERT_TRUE(pumpUntil([&] { return logged().find("4000ok;nilclosed;") != std::string::npos; }));

    // Opened from a coroutine that has ended: the handlers still run.
    WsTestServer third;
    // The coroutine runs to its end inside this call, and the collector runs before any event is
    // delivered. A handler tied to the coroutine's own Lua thread would have lost it by then; the
    // echo shows that the calls go elsewhere.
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
    Recorder r, refused, r2;
    auto s = open(url(server, "wss", "localhost"), r, trusted);
    ASSERT_TRUE(pumpUntil([&] { return r.has("open") || r.closed(); }));
    // This one fails its certificate check while the first connection stays open, so tearing down
    // its TLS context must leave the other's untouched.
    auto untrusted = open(url(second, "wss", "localhost"), refused);  // the system's CAs
    ASSERT_TRUE(pumpUntil([&] { return refused.closed(); }));
    auto s2 = open(url(second, "wss", "localhost"), r2, trusted);
    ASSERT_TRUE(pumpUntil([&] { return r2.has("open") || r2.closed(); }));
    s->send("one", false);
    s2->send("two", false);
    ASSERT_TRUE(pumpUntil([&] { return r.messages.size() == 1 && r2.messages.size() == 1; }));
    // Joined in a fixed order, the echoes also show that each reached its own connection: swapped,
    // they would read "twoone".
    EXPECT_EQ(r.messages[0] + r2.messages[0], "onetwo");
}

namespace {

using Chunk = WsTestServer::Chunk;
// The top bit of a frame's first byte marks the last fragment of a message; the low four bits hold
// the opcode.
const int kFin = 0x80;

// Short builders for what the server sends. The first byte is given whole, so a case can also
// build one that breaks the rules.
std::string frame(int first, const std::string& payload) { return WsTestServer::frame(first, payload); }
// 0x81 for a whole text message or 0x01 for a first fragment, whose rest follows in frames made by
// more.
std::string text(const std::string& s, bool fin = true) { return frame((fin ? kFin : 0) | 1, s); }
std::string binary(const std::string& s, bool fin = true) { return frame((fin ? kFin : 0) | 2, s); }
// Opcode 0 continues the message begun before, text or binary, so the frame does not say which it
// is.
std::string more(const std::string& s, bool fin) { return frame((fin ? kFin : 0) | 0, s); }
std::string ping(const std::string& s) { return frame(kFin | 9, s); }
// A close payload starts with its code in two bytes, high byte first: 1000 is 0x03e8 and goes out
// as 03 e8. The reason follows directly. Codes that are not allowed are packed the same way, so
// the client is what must refuse them.
std::string closing(int code, const std::string& reason = std::string()) {
    std::string p;
    p += static_cast<char>(code >> 8);
    p += static_cast<char>(code & 0xff);
    return frame(kFin | 8, p + reason);
}

// What the script sees, long messages by their size.
eng::WebSocket::Handlers recordInto(std::vector<std::string>& events) {
    eng::WebSocket::Handlers h;
    h.open = [&events] { events.push_back("open"); };
    h.message = [&events](const std::string& data, bool binary) {
        const std::string shown = data.size() <= 40 ? data : std::to_string(data.size()) + " bytes";
        events.push_back(std::string(binary ? "binary " : "text ") + shown);
    };
    h.error = [&events](const std::string& why) { events.push_back("error " + why); };
    h.close = [&events](int code, const std::string& reason) {
        events.push_back("close " + std::to_string(code) + " " + reason);
    };
    return h;
}

// One exchange, seen from both ends. The rows fill the fields by position and may leave off the
// last ones, so a row that sets ownClose has to state maxMessageBytes before it. A new field
// belongs at the end.
struct Conformance {
    std::string name;
    std::vector<Chunk> send;           // a clean close (1000) follows unless `ownClose`
    std::vector<std::string> events;   // what the script sees after "open"
    std::vector<std::string> answers;  // the client's frames, as the server logs them
    size_t maxMessageBytes = 1 << 20;
    bool ownClose = false;
    size_t maxQueuedBytes = 4 << 20;
};

// The pair of events for a connection the client ended over a fault: the error explains, and the
// close carries the code and reason that the client also puts on the wire.
std::vector<std::string> failed(const std::string& why, int code, const std::string& reason) {
    return {"error " + why, "close " + std::to_string(code) + " " + reason};
}

std::vector<Conformance> conformanceCases() {
    const std::vector<std::string> clean = {"close 1000 "};
    // Adds the event for the server's final clean close, so a row lists just what comes before it.
    // The list is taken by value, as the caller's is a temporary.
    const auto ok = [&](std::vector<std::string> events) {
        events.push_back("close 1000 ");
        return events;
    };
    const auto protocol = [](const std::string& why) { return failed(why, 1002, "protocol error"); };
    const std::vector<std::string> answered1002 = {"close 1002 protocol error"};
    const std::vector<std::string> answered1007 = {"close 1007 invalid UTF-8"};
    const std::vector<std::string> answered1009 = {"close 1009 message too big"};
    const auto notUtf8 = failed("text message that is not UTF-8", 1007, "invalid UTF-8");
    const auto tooBig = failed("message larger than 1048576 bytes", 1009, "message too big");
    std::string tenPings, tenPongs;
    std::vector<std::string> pongs;
    // Expects a pong for each ping, in order and with its own payload, and the answer to the close
    // after them. A client that answered only the latest ping, or closed before the last pong was
    // sent, would differ.
    for (int i = 0; i < 10; ++i) {
        tenPings += ping("p" + std::to_string(i));
        pongs.push_back("pong p" + std::to_string(i));
    }
    pongs.push_back("close 1000 ");
    std::string bytewise;
    std::vector<Chunk> oneByteEach;
    // Each byte becomes a chunk of its own: 2 of header and 5 of "Hello" make 7. The parser must
    // then keep a half-read header from one read to the next.
    for (char c : text("Hello")) oneByteEach.push_back({std::string(1, c)});
    // One first fragment and 15 more of 65536 bytes make 1048576, exactly the default bound, so
    // this message must still pass. Only the last fragment carries the final bit.
    std::string sixteenFragments = binary(std::string(65536, 'a'), false);
    for (int i = 1; i < 16; ++i) sixteenFragments += more(std::string(65536, 'a'), i == 15);
    // 48 fragments of 65536 bytes. The bound of 1 MiB is passed at the 17th, so the client has to
    // refuse long before the final fragment.
    std::vector<Chunk> threeMegabytes = {{text(std::string(65536, 'm'), false)}};
    for (int i = 1; i < 48; ++i) threeMegabytes.push_back({more(std::string(65536, 'm'), i == 47)});

    // Some rows spell out the bytes, because the builders write regular frames. In 81 7e 00 05 the
    // first byte is a whole text message, 7e is 126 and says that a 16-bit length follows, and
    // that length is 5. kFin | 0x40 | 1 is likewise a normal text frame with the first reserved
    // bit added. Rows that break a rule expect the client's own close as its only answer, since
    // the server's closing frame comes too late to be read.
    std::vector<Conformance> cases = {
        // Framing.
        {"a text message reaches the script", {{text("Hello")}}, ok({"text Hello"}), clean},
        {"a binary message of any bytes",
         {{binary(std::string("\0\xff", 2))}},
         ok({std::string("binary \0\xff", 9)}),
         clean},
        {"empty text and binary messages", {{text("") + binary("")}}, ok({"text ", "binary "}), clean},
        {"lengths of 125, 126, 65535 and 65536 bytes",
         {{text(std::string(125, 'a')) + text(std::string(126, 'b')) + text(std::string(65535, 'c')) +
           text(std::string(65536, 'd'))}},
         ok({"text 125 bytes", "text 126 bytes", "text 65535 bytes", "text 65536 bytes"}),
         clean},
        {"a frame that arrives a byte at a time", oneByteEach, ok({"text Hello"}), clean},
        {"a length in 16 bits that 7 would hold (not minimal) is taken",
         {{std::string("\x81\x7e\x00\x05", 4) + "Hello"}},
         ok({"text Hello"}),
         clean},
        {"a length in 64 bits that 16 would hold is taken",
         {{std::string("\x82\x7f\x00\x00\x00\x00\x00\x00\x00\x03", 10) + "abc"}},
         ok({"binary abc"}),
         clean},
        {"reserved bit 1 set",
         {{frame(kFin | 0x40 | 1, "x")}},
         protocol("frame with a reserved bit set"),
         answered1002},
        {"reserved bit 2 set",
         {{frame(kFin | 0x20 | 1, "x")}},
         protocol("frame with a reserved bit set"),
         answered1002},
        {"reserved bit 3 set on a ping",
         {{frame(kFin | 0x10 | 9, "x")}},
         protocol("frame with a reserved bit set"),
         answered1002},
        {"reserved opcode 3", {{frame(kFin | 3, "x")}}, protocol("frame with the reserved opcode 3"), answered1002},
        {"reserved opcode 7", {{frame(kFin | 7, "")}}, protocol("frame with the reserved opcode 7"), answered1002},
        {"reserved opcode 11", {{frame(kFin | 11, "x")}}, protocol("frame with the reserved opcode 11"), answered1002},
        {"reserved opcode 15", {{frame(kFin | 15, "")}}, protocol("frame with the reserved opcode 15"), answered1002},
        {"a frame masked by the server",
         {{WsTestServer::frame(kFin | 1, "Hello", true)}},
         protocol("frame masked by the server"),
         answered1002},
        {"a 64-bit length with its top bit set",
         {{WsTestServer::header(kFin | 2, 1ull << 63)}},
         protocol("frame length with its top bit set"),
         answered1002},
        {"a message before a bad frame is delivered first",
         {{text("first") + frame(kFin | 5, "")}},
         {"text first", "error frame with the reserved opcode 5", "close 1002 protocol error"},
         answered1002},
        // Pings.
        {"a ping is answered with its payload", {{ping("hi")}}, ok({}), {"pong hi", "close 1000 "}},
        {"an empty ping is answered", {{ping("")}}, ok({}), {"pong ", "close 1000 "}},
        {"10 pings back to back are each answered, the last included", {{tenPings}}, ok({}), pongs},
        {"a ping of 125 bytes is answered whole",
         {{ping(std::string(125, 'p'))}},
         ok({}),
         {"pong " + std::string(125, 'p'), "close 1000 "}},
        {"a ping of 126 bytes",
         {{frame(kFin | 9, std::string(126, 'p'))}},
         protocol("control frame longer than 125 bytes"),
         answered1002},
        {"a fragmented ping", {{frame(9, "a")}}, protocol("fragmented control frame"), answered1002},
        {"an unsolicited pong is ignored", {{frame(kFin | 10, "u") + text("after")}}, ok({"text after"}), clean},
        {"a ping between the fragments of a message",
         {{text("Hel", false) + ping("p") + more("lo", true)}},
         ok({"text Hello"}),
         {"pong p", "close 1000 "}},
        // Fragmentation.
        {"a text message in three fragments",
         {{text("He", false)}, {more("l", false)}, {more("lo", true)}},
         ok({"text Hello"}),
         clean},
        {"empty fragments around the data",
         {{text("", false) + more("Hi", false) + more("", true)}},
         ok({"text Hi"}),
         clean},
        {"a binary message in sixteen fragments of 64 KiB (exactly the bound)",
         {{sixteenFragments}},
         ok({"binary 1048576 bytes"}),
         clean},
        {"a continuation with no message begun",
         {{more("x", true)}},
         protocol("continuation frame with no message begun"),
         answered1002},
        {"a new message inside a fragmented one",
         {{text("a", false) + text("b")}},
         protocol("new message inside a fragmented one"),
         answered1002},
        {"a fragmented close",
         {{frame(8, std::string("\x03\xe8", 2))}},
         protocol("fragmented control frame"),
         answered1002},
        // UTF-8.
        {"characters of 1 to 4 bytes",
         {{text("a\xc2\xa9\xe2\x82\xac\xf0\x9f\x98\x80")}},
         ok({"text a\xc2\xa9\xe2\x82\xac\xf0\x9f\x98\x80"}),
         clean},
        {"a character split across fragments",
         {{text("\xe2\x82", false)}, {more("\xac", true)}},
         ok({"text \xe2\x82\xac"}),
         clean},
        {"a byte that is not UTF-8", {{text("caf\xe9")}}, notUtf8, answered1007},
        {"a surrogate (U+D800)", {{text("\xed\xa0\x80")}}, notUtf8, answered1007},
        {"an overlong form", {{text("\xc0\xaf")}}, notUtf8, answered1007},
        {"a code point past U+10FFFF", {{text("\xf4\x90\x80\x80")}}, notUtf8, answered1007},
        {"a later fragment that is not UTF-8", {{text("ok", false) + more("\xff", true)}}, notUtf8, answered1007},
        {"a character cut at the message's end", {{text("\xe2\x82")}}, notUtf8, answered1007},
        {"failed fast, before the rest of its frame comes",
         {{WsTestServer::header(kFin | 1, 10) + "ab\xff"}, {"cdefghi", 2000}},
         notUtf8,
         answered1007},
        {"failed fast, before the next fragment comes",
         {{text("a\xff", false)}, {more("b", true), 2000}},
         notUtf8,
         answered1007},
        {"binary data need not be UTF-8", {{binary("\xff\xfe")}}, ok({"binary \xff\xfe"}), clean},
        // Close handling.
        {"a close without a code: the script sees 1005",
         {{frame(kFin | 8, "")}},
         {"close 1005 "},
         {"close none"},
         1 << 20,
         true},
        {"a close with a code and a reason",
         {{closing(4001, "bye")}},
         {"close 4001 bye"},
         {"close 4001 "},
         1 << 20,
         true},
        {"a close of 125 bytes",
         {{closing(1000, std::string(123, 'r'))}},
         {"close 1000 " + std::string(123, 'r')},
         clean,
         1 << 20,
         true},
        {"a close of 1 byte",
         {{frame(kFin | 8, "\x03")}},
         protocol("close frame of 1 byte"),
         answered1002,
         1 << 20,
         true},
        {"a close reason that is not UTF-8",
         {{closing(1000, "\xff")}},
         failed("close reason that is not UTF-8", 1007, "invalid UTF-8"),
         answered1007,
         1 << 20,
         true},
        {"a close inside a fragmented message: the part is dropped",
         {{text("par", false) + closing(4001)}},
         {"close 4001 "},
         {"close 4001 "},
         1 << 20,
         true},
        {"a second close after the close is not read",
         {{closing(4001) + closing(4002, "again")}},
         {"close 4001 "},
         {"close 4001 "},
         1 << 20,
         true},
        {"a pong of 126 bytes",
         {{frame(kFin | 10, std::string(126, 'p'))}},
         protocol("control frame longer than 125 bytes"),
         answered1002},
        {"frames after the close are not read",
         {{closing(1000) + text("late") + ping("late")}},
         {"close 1000 "},
         clean,
         1 << 20,
         true},
        // Limits.
        {"a message of the bound", {{text(std::string(16, 'x'))}}, ok({"text xxxxxxxxxxxxxxxx"}), clean, 16},
        {"one byte past the bound in one frame",
         {{text(std::string(17, 'x'))}},
         failed("message larger than 16 bytes", 1009, "message too big"),
         answered1009,
         16},
        {"past the bound across fragments",
         {{text(std::string(10, 'x'), false) + more(std::string(7, 'x'), true)}},
         failed("message larger than 16 bytes", 1009, "message too big"),
         answered1009,
         16},
        // Large messages against the default bound (1 MiB).
        {"1 MiB + 32 KiB in one frame", {{text(std::string((1 << 20) + 32 * 1024, 'l'))}}, tooBig, answered1009},
        {"2 MB in one frame", {{binary(std::string(2000000, 'l'))}}, tooBig, answered1009},
        {"3 MB in fragments of 64 KiB", threeMegabytes, tooBig, answered1009},
        {"a frame header claiming 2^62 bytes", {{WsTestServer::header(kFin | 2, 1ull << 62)}}, tooBig, answered1009},
    };
    // The smallest queue bound: reading stops after every message and
    // resumes once it is handled.
    cases.push_back({"a queue bound of 1 byte", {{text("one") + text("") + binary("three")}},
                     ok({"text one", "text ", "binary three"}), clean, 1 << 20, false, 1});
    // Codes below 1000, the reserved 1004, 1005, 1006 and 1015, unassigned ones up to 2999, and
    // those from 5000 up. Code 0 is still a code, sent as two zero bytes, and is refused, unlike
    // the empty close frame above.
    for (int code : {0, 999, 1004, 1005, 1006, 1015, 1016, 1100, 2000, 2999, 5000, 65535})
        cases.push_back({"close code " + std::to_string(code),
                         {{closing(code)}},
                         protocol("close code " + std::to_string(code) + " is not one to send"),
                         answered1002,
                         1 << 20,
                         true});
    // The other side of those limits: the assigned codes and both ends of the ranges 3000 to 3999
    // and 4000 to 4999. The client answers with the same code and no reason.
    for (int code : {1000, 1001, 1002, 1003, 1007, 1008, 1009, 1010, 1011, 1012, 1013, 1014, 3000, 3999, 4000, 4999})
        cases.push_back({"close code " + std::to_string(code) + " reaches the script",
                         {{closing(code)}},
                         {"close " + std::to_string(code) + " "},
                         {"close " + std::to_string(code) + " "},
                         1 << 20,
                         true});
    return cases;
}

// What a script hears from a server that answers the opening with
// `answer` ("{accept}": the answer to the client's key); empty when the
// connection never ended.
std::vector<std::string> eventsOfAnswer(const std::string& answer) {
    WsTestServer server;
    WsTestServer::Script script;
    script.after = WsTestServer::After::Answer;
    script.answer = answer;
    server.setScript(script);
    Recorder r;
    auto s = open(url(server), r);
    // The empty list equals none of the expected histories, so a connection that hangs fails the
    // comparison in the caller.
    if (!pumpUntil([&] { return r.closed(); })) return {};
    return r.events;
}

}  // namespace

// The client against the protocol's client rules, as a hostile server
// plays them, plain and over TLS: what the script sees, and what the client
// answers (every frame masked, a close frame before TCP ends).
TEST(WebSocketTest, ConformanceToTheClientRules) {
    eng::WebSocket::Options trusted;
    trusted.caFile = kTls + "ca.pem";
    int failures = 0, runs = 0;
    for (const bool tls : {false, true}) {
        for (const Conformance& c : conformanceCases()) {
            SCOPED_TRACE(std::string(tls ? "wss: " : "ws: ") + c.name);
            // A new server for each row, so its log holds this exchange alone. The pointer is
            // there because the plain and the TLS server are constructed differently.
            std::unique_ptr<WsTestServer> server =
                tls ? std::make_unique<WsTestServer>(kTls + "server.pem", kTls + "server.key")
                    : std::make_unique<WsTestServer>();
            WsTestServer::Script script;
            script.after = WsTestServer::After::Send;
            script.send = c.send;
            // Gives an ordinary row a clean end, so that the wait below finishes. Rows marked
            // ownClose test the close itself, where a second one would get in the way.
            if (!c.ownClose) script.send.push_back({closing(1000)});
            server->setScript(script);
            std::vector<std::string> events;
            eng::WebSocket::Options o = trusted;
            o.maxMessageBytes = c.maxMessageBytes;
            o.maxQueuedBytes = c.maxQueuedBytes;
            std::string error;
            auto s =
                eng::WebSocket::connect(url(*server, tls ? "wss" : "ws", "localhost"), recordInto(events), o, error);
            ASSERT_TRUE(s) << error;
            // Both ends must be done: the script's close event can come before the server has read
            // and logged the client's last frame, and comparing the log then would fail at random.
            const bool ended = pumpUntil(
                [&] { return !events.empty() && events.back().rfind("close ", 0) == 0 && server->finished(); });
            std::vector<std::string> expected = {"open"};
            expected.insert(expected.end(), c.events.begin(), c.events.end());
            // Collected for the totals beside the checks below, which do not stop the loop: one
            // failing row still lets the rest run and be counted.
            const bool pass = ended && events == expected && server->log() == c.answers;
            EXPECT_TRUE(ended);
            EXPECT_EQ(events, expected);
            EXPECT_EQ(server->log(), c.answers);
            ++runs;
            failures += pass ? 0 : 1;
        }
    }
    std::printf("WebSocket conformance: %d passed, %d failed\n", runs - failures, failures);
}

// Overlapping openings, each on its own worker and TLS context: every one
// opens and echoes, plain and over TLS, round after round.
TEST(WebSocketTest, EightOpeningsAtOnceAllOpen) {
    eng::WebSocket::Options trusted;
    trusted.caFile = kTls + "ca.pem";
    for (const bool tls : {false, true}) {
        std::unique_ptr<WsTestServer> server =
            tls ? std::make_unique<WsTestServer>(kTls + "server.pem", kTls + "server.key")
                : std::make_unique<WsTestServer>();
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::string(tls ? "wss" : "ws") + " round " + std::to_string(round));
            // Created with all 8 elements, as the handlers point into them and the vector must not
            // grow.
            std::vector<Recorder> r(8);
            std::vector<std::shared_ptr<eng::WebSocket>> s;
            // All eight are started before any frame runs, so the openings really overlap.
            for (Recorder& one : r) s.push_back(open(url(*server, tls ? "wss" : "ws", "localhost"), one, trusted));
            ASSERT_TRUE(pumpUntil([&] {
                for (const Recorder& one : r)
                    if (!one.has("open") && !one.closed()) return false;
                return true;
            }));
            for (size_t i = 0; i < s.size(); ++i) {
                // The wait above also ends for a connection that closed; this comparison is what
                // turns such an end into a failure, with its error text shown.
                EXPECT_EQ(r[i].events, std::vector<std::string>{"open"}) << i;
                // Each connection sends a text of its own, n0 to n7, so an echo delivered to the
                // wrong socket would show.
                if (s[i]->state() == eng::WebSocket::State::Open) s[i]->send("n" + std::to_string(i), false);
            }
            ASSERT_TRUE(pumpUntil([&] {
                for (const Recorder& one : r)
                    if (one.messages.empty() && !one.closed()) return false;
                return true;
            }));
            for (size_t i = 0; i < s.size(); ++i)
                EXPECT_EQ(r[i].messages, std::vector<std::string>{"n" + std::to_string(i)}) << i;
        }
    }
}

// An opening that never ends: error and close 1006 once the open time-out
// has passed, whatever stage the server stalls in.
TEST(WebSocketTest, AnOpeningThatNeverEndsEndsAtTheOpenTimeOut) {
    // The server and the client choose TLS separately: a TLS client against a plain, silent server
    // is how a handshake without an answer is made.
    struct Case {
        const char* name;
        bool tlsServer, tlsClient;
        WsTestServer::Script script;
    };
    WsTestServer::Script silent;
    silent.after = WsTestServer::After::Silent;
    WsTestServer::Script trickle;
    trickle.after = WsTestServer::After::Answer;
    // A valid answer, only slow. With its 28-character accept value it has 129 bytes, about 12.9 s
    // at 100 ms each. The gaps are shorter than the 0.4 s limit, so a time-out that started anew
    // with each byte would not fire; the limit has to cover the opening as a whole.
    trickle.answer =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: {accept}\r\n\r\n";
    trickle.trickleMs = 100;
    const Case cases[] = {
        {"a server that reads the upgrade request and says nothing", false, false, silent},
        {"a server that answers a byte at a time", false, false, trickle},
        {"a TLS server that says nothing after the TLS handshake", true, true, silent},
        {"a server that never answers the TLS handshake", false, true, silent},
    };
    eng::WebSocket::Options o;
    o.caFile = kTls + "ca.pem";
    o.openTimeoutSeconds = 0.4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<WsTestServer> server =
            c.tlsServer ? std::make_unique<WsTestServer>(kTls + "server.pem", kTls + "server.key")
                        : std::make_unique<WsTestServer>();
        server->setScript(c.script);
        Recorder r;
        const auto start = std::chrono::steady_clock::now();
        auto s = open(url(*server, c.tlsClient ? "wss" : "ws", "localhost"), r, o);
        ASSERT_TRUE(pumpUntil([&] { return r.closed(); }, std::chrono::seconds(10)));
        // The clock starts before the connection does, so the time measured cannot be shorter than
        // the limit. The 10 ms below 400 allow for rounding in the timers.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(390));
        EXPECT_EQ(r.events, (std::vector<std::string>{"error cannot connect: not open after 0.4 s", "close 1006 "}));
        EXPECT_EQ(s->state(), eng::WebSocket::State::Closed);
    }
    // Closed by the script meanwhile: the attempt ends at once.
    {
        WsTestServer server;
        WsTestServer::Script silentServer;
        silentServer.after = WsTestServer::After::Silent;
        server.setScript(silentServer);
        eng::WebSocket::Options slow;
        // Long enough that an end within the 5 seconds checked below can only come from the close.
        slow.openTimeoutSeconds = 30;
        Recorder r;
        const auto start = std::chrono::steady_clock::now();
        auto s = open(url(server), r, slow);
        // Waits until the server has the connection, so that close meets an opening in progress
        // and not one that has yet to start.
        ASSERT_TRUE(pumpUntil([&] { return server.connections() == 1; }));
        s->close();
        ASSERT_TRUE(pumpUntil([&] { return r.closed(); }, std::chrono::seconds(10)));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        // A close asked for by the script is no failure, so there is no error event, though the
        // code is 1006 since no closing handshake took place.
        EXPECT_EQ(r.events, std::vector<std::string>{"close 1006 closed before it opened"});
    }
    // Closed by the script after the server took it, before the open event
    // was handled: abandoned all the same, so `open` never reaches it.
    {
        WsTestServer server;
        Recorder r;
        auto s = open(url(server), r);
        ASSERT_TRUE(pumpUntil([&] { return server.connections() == 1; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the open is posted, not yet run
        // The close must win over an open event that is already waiting in the queue: a script
        // that has closed its socket should not be told that it opened.
        s->close();
        ASSERT_TRUE(pumpUntil([&] { return r.closed(); }));
        EXPECT_FALSE(r.has("open"));
        EXPECT_EQ(s->state(), eng::WebSocket::State::Closed);
    }
    // The stored setting, read when a connection starts.
    eng::Settings::get().setInt(eng::setting::kWsOpenTimeoutSeconds.key, 3);
    EXPECT_EQ(eng::WebSocket::openTimeoutSetting(), 3);
    // Leaves the store with a value that reads as the default of 10, so the 3 does not carry over
    // to later readers of the setting.
    eng::Settings::get().setInt(eng::setting::kWsOpenTimeoutSeconds.key, 0);
    EXPECT_EQ(eng::WebSocket::openTimeoutSetting(), 10) << "below 1: the default";
}

// A server that reads our close and never answers it: error and close
// 1006 once the time-out has passed, and TCP ends.
TEST(WebSocketTest, AClosingHandshakeThatNeverEndsEndsAtTheTimeOut) {
    WsTestServer server;
    WsTestServer::Script script;
    script.after = WsTestServer::After::Send;
    script.answerClose = false;
    server.setScript(script);
    eng::WebSocket::Options o;
    // The same option limits the closing handshake, which is what this test measures.
    o.openTimeoutSeconds = 0.4;
    Recorder r;
    auto s = open(url(server), r, o);
    ASSERT_TRUE(pumpUntil([&] { return r.has("open") || r.closed(); }));
    // Taken after the opening, so the time spent connecting does not count towards the 390 ms.
    const auto start = std::chrono::steady_clock::now();
    s->close(4000, "bye");
    ASSERT_TRUE(pumpUntil([&] { return r.closed() && server.finished(); }, std::chrono::seconds(10)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(390));
    // The script gets 1006 and not its own 4000, because the code it asked for was not confirmed
    // by the server.
    EXPECT_EQ(r.events, (std::vector<std::string>{"open", "error the closing handshake did not end within the time-out",
                                                  "close 1006 "}));
    // The server did get the close as the script gave it, and then the end of the connection: the
    // client gives up TCP instead of holding it open for an answer.
    EXPECT_EQ(server.log(), (std::vector<std::string>{"close 4000 bye", "eof"}));
}

// Answers to the upgrade that are not the one a client may take.
TEST(WebSocketTest, AnswersThatAreNotAnUpgradeAreRefused) {
    // The valid start of an answer, without the accept header and the blank line, so a row can
    // append what it needs. Rows that change the status line or repeat a header use the two parts
    // below.
    const std::string head = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n";
    const std::string upgrade = "Upgrade: websocket\r\nConnection: Upgrade\r\n";
    const std::string accept = "Sec-WebSocket-Accept: {accept}\r\n";
    struct Case {
        const char* name;
        std::string answer;
        std::string error;
    };
    // A row breaks one rule and keeps the rest of what it sends in order where it can, so that the
    // error text names the rule meant. The endless head has 20000 bytes and no blank line, past
    // the limit of 16384. In the folded row the space before the accept header makes it a
    // continuation of X-Note.
    const Case cases[] = {
        {"a wrong Sec-WebSocket-Accept", head + "Sec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n",
         "the server's Sec-WebSocket-Accept is wrong"},
        {"no Sec-WebSocket-Accept", head + "\r\n", "the server's Sec-WebSocket-Accept is wrong"},
        {"no Upgrade header",
         "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: {accept}\r\n\r\n",
         "the server's answer is not a WebSocket upgrade"},
        {"status 200", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "the server answered 200"},
        {"a redirect", "HTTP/1.1 307 Temporary Redirect\r\nLocation: ws://127.0.0.1:1/\r\n\r\n",
         "redirect not followed (307)"},
        {"an extension that was not offered",
         head + "Sec-WebSocket-Accept: {accept}\r\nSec-WebSocket-Extensions: permessage-deflate\r\n\r\n",
         "the server chose sec-websocket-extensions that was not offered"},
        {"a subprotocol that was not offered",
         head + "Sec-WebSocket-Accept: {accept}\r\nSec-WebSocket-Protocol: chat\r\n\r\n",
         "the server chose sec-websocket-protocol that was not offered"},
        {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", "not an HTTP answer"},
        {"a head that never ends", head + "X: " + std::string(20000, 'x'),
         "the server's answer has a head past 16 KiB"},
        {"a status of four digits", "HTTP/1.1 1010 Switching\r\n" + upgrade + accept + "\r\n", "not an HTTP answer"},
        {"a status with a letter after its digits", "HTTP/1.1 101x\r\n" + upgrade + accept + "\r\n", "not an HTTP answer"},
        {"a 101 in HTTP/1.0", "HTTP/1.0 101 Switching Protocols\r\n" + upgrade + accept + "\r\n",
         "a 101 answer that is not HTTP/1.1"},
        {"a 101 in HTTP/1.9", "HTTP/1.9 101 Switching Protocols\r\n" + upgrade + accept + "\r\n",
         "a 101 answer that is not HTTP/1.1"},
        {"a wrong Sec-WebSocket-Accept before the right one",
         head + "Sec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n" + accept + "\r\n",
         "the server's answer repeats sec-websocket-accept"},
        {"the right Sec-WebSocket-Accept twice", head + accept + accept + "\r\n",
         "the server's answer repeats sec-websocket-accept"},
        {"another Upgrade before websocket",
         "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n" + upgrade + accept + "\r\n",
         "the server's answer repeats upgrade"},
        {"the Accept folded into another header", head + "X-Note: a\r\n " + accept + "\r\n",
         "the server's answer has a folded header line"},
        {"a 200 with a body and frames after it",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello" + WsTestServer::frame(0x81, "x"),
         "the server answered 200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The history has no open in it, also where frames follow the answer: nothing after a
        // refused head reaches the script.
        EXPECT_EQ(eventsOfAnswer(c.answer),
                  (std::vector<std::string>{"error cannot connect: " + c.error, "close 1006 "}));
    }
}

// Answers a client may take, however the server writes them: the frames
// that come in the same read as the head reach the script after `open`.
TEST(WebSocketTest, UpgradeAnswersTheClientMayTakeOpen) {
    const std::string accept = "Sec-WebSocket-Accept: {accept}\r\n";
    // A message and a close glued to the head. Bytes read past the blank line belong to the first
    // frames, and a client that dropped them would wait for a message that had already come.
    const std::string frames = WsTestServer::frame(0x81, "same read") + closing(4000, "now");
    struct Case {
        const char* name;
        std::string answer;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"frames in the same read as the head",
         "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + accept + "\r\n" +
             frames,
         {"open", "text same read", "close 4000 now"}},
        {"no reason phrase, names in any case, Connection with more tokens",
         "HTTP/1.1 101\r\nuPGRADE: WebSocket\r\nconnection: keep-alive, Upgrade\r\nSEC-WEBSOCKET-ACCEPT: {accept}\r\n\r\n" +
             frames,
         {"open", "text same read", "close 4000 now"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The order matters as much as the content: the frames were read together with the head,
        // yet open has to be reported before them.
        EXPECT_EQ(eventsOfAnswer(c.answer), c.events);
    }
}

// What the client sends in its close: a code an endpoint may send (else
// 1000) and the reason cut to 123 bytes at a character's end.
TEST(WebSocketTest, TheClientsCloseFrameIsOneTheServerMayTake) {
    const std::string e = "\xc3\xa9";  // é, two bytes
    struct Case {
        const char* name;
        int code;
        std::string reason, sent;
    };
    // A control frame holds 125 bytes and the code takes 2, which leaves 123 for the reason. After
    // 122 r a two-byte character would end at byte 124, so it is dropped whole; after 121 it ends
    // at 123 and stays. Cutting through it would make the reason invalid UTF-8, which the other
    // end may treat as an error.
    const Case cases[] = {
        {"a reason of 123 bytes is sent whole", 4000, std::string(123, 'r'), "close 4000 " + std::string(123, 'r')},
        {"a longer one is cut at 123 bytes", 1000, std::string(200, 'r'), "close 1000 " + std::string(123, 'r')},
        {"a two-byte character across byte 123 is left out", 1000, std::string(122, 'r') + e + "tail",
         "close 1000 " + std::string(122, 'r')},
        {"a character that ends at byte 123 stays", 1000, std::string(121, 'r') + e + "tail",
         "close 1000 " + std::string(121, 'r') + e},
        {"a reason that is not UTF-8 is cut where it stops being", 1000,
         "ok\xff"
         "after",
         "close 1000 ok"},
        {"a reserved code goes as 1000", 1005, "x", "close 1000 x"},
        {"an unassigned code goes as 1000", 2000, "x", "close 1000 x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WsTestServer server;
        WsTestServer::Script script;
        // With nothing listed to send, the server only reads, logs and answers the close.
        script.after = WsTestServer::After::Send;
        server.setScript(script);
        Recorder r;
        auto s = open(url(server), r);
        ASSERT_TRUE(pumpUntil([&] { return r.has("open") || r.closed(); }));
        s->close(c.code, c.reason);
        ASSERT_TRUE(pumpUntil([&] { return r.closed() && server.finished(); }));
        // The comparison is with the log as a whole, so the close must be the only thing the
        // client sent.
        EXPECT_EQ(server.log(), std::vector<std::string>{c.sent});
    }
}

// Reloads while each generation's socket connects or is open: the old
// state's connections go with it, silently, and nothing is left pointing at
// a state that was closed (no engine is made for it as it closes).
TEST(WebSocketReloadTest, AReloadStormWithASocketPerGeneration) {
    WsTestServer server;
    testutil::TempDir scripts, writable;
    // Puts the temporary folder ahead of the others, so the main.lua written below is the one the
    // app finds.
    eng::Files::get().prependSearchFolder(scripts.path());
    eng::Files::get().setWritableFolder(writable.path());
    // Writes the script of one generation, with its number both in a global and in what it sends.
    // The message and close handlers create a node, which needs the engine of their own state: a
    // handler run while that state closes would reveal itself in the log.
    auto writeMain = [&](int generation) {
        testutil::writeFile(scripts.file("luaEnter/main.lua"),
                            "generation = " + std::to_string(generation) +
                                "\n"
                                "local scene = Scene:create(); scene:addChild(Node:create()); Engine.runScene(scene)\n"
                                "sock = WebSocket.open('" +
                                url(server) +
                                "', {\n"
                                "  open = function() sock:send('generation ' .. generation) end,\n"
                                "  message = function(data) echoed = data; Node:create() end,\n"
                                "  close = function() Node:create() end})\n");
    };
    // Starts before the app does, so the messages of the first state and of each reload are
    // caught.
    eng::LogCapture log;
    writeMain(0);
    rendererInit(360, 640);
    GameApp* app = GameApp::current();
    ASSERT_NE(app, nullptr);
    const int generations = 16;
    for (int g = 1; g <= generations; ++g) {
        // Runs 0 to 3 frames before a reload, by the remainder of g by 4: none at 4, three at 3.
        // The sockets are thereby cut off at different stages.
        for (int i = 0; i < g % 4; ++i) eng::Loop::get().runFrame();  // some open, some still connecting
        writeMain(g);
        app->reloadScripts();
        ASSERT_TRUE(app->entryScriptFound());
    }
    // Fetched after the last reload. A state taken earlier would have been closed by the reloads
    // that followed.
    lua_State* L = eng::ScriptEngine::current()->state();
    // Gives an empty string while the global is still nil, which the wait below takes as not yet.
    // The text is copied before the pop, since Lua may free it afterwards.
    auto echoed = [&] {
        lua_getglobal(L, "echoed");
        const std::string s = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
        lua_pop(L, 1);
        return s;
    };
    ASSERT_TRUE(pumpUntil([&] { return !echoed().empty(); }));
    // Only the last generation's echo may reach the current state. An older number here would mean
    // that an event of a replaced connection was delivered to the new scripts.
    EXPECT_EQ(echoed(), "generation " + std::to_string(generations));
    // Extra frames, so that late events of the dropped connections have a chance to show up in the
    // log before it is checked.
    for (int i = 0; i < 10; ++i) eng::Loop::get().runFrame();
    EXPECT_FALSE(log.contains("attached to another Lua state")) << "an engine was made for a closing state";
    EXPECT_EQ(eng::ScriptEngine::current(), eng::ScriptEngine::mainEngine());
}
