// End to end: Lua handler functions, the request queue, the real HTTP client
// and a scripted local server. Handlers record what they receive in the Lua
// global `calls`; the tests pump frames until the expected calls arrived.
#include <gtest/gtest.h>
#include <json/json.h>
#include <lua.hpp>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Classes/AppShell/session/LuaCppGlobal.h"
#include "Classes/LuaCustom/lua_Custom.h"
#include "Classes/NetUtils/CJsonParse.h"
#include "Classes/NetUtils/LuaNetWork.h"
#include "Classes/NetUtils/NormalRequest.h"
#include "TestServer.h"
#include "engine/net/Http.h"
#include "engine/core/Log.h"
#include "engine/core/Loop.h"
#include "engine/script/Script.h"
#include "engine_test_util.h"
#include "hex.h"

using testsrv::Reply;
using namespace std::chrono_literals;

namespace {

// --- reply fixtures (little-endian after the big-endian command code) ---

std::string head(unsigned onlyId, unsigned hashKey, int serverId) {
    // Twelve bytes. Decoding a packet with this header writes its hash key and server id into the
    // session, which later requests then send.
    return le32(onlyId) + le32(hashKey) + le32(serverId);
}

// RGetSeverTime: header, int64 time.
std::string serverTime(long long t, unsigned hashKey = 42) {
    return std::string("\x02\x15", 2) + head(7, hashKey, 5) + le64(t);
}

// RLoginNewly: no header; 38 bytes.
std::string loginNewly() {
    // The key bytes run from 0xf0 to 0xff, all above the ASCII range, so they must pass through as
    // numbers rather than text.
    std::string mkey;
    for (int i = 0; i < 16; ++i) mkey += static_cast<char>(0xf0 + i);
    return std::string("\x01\x06", 2) + le32(0) + le32(100) + le16(1) + le16(-1) + le16(0) + le16(0) + le32(0) + mkey;
}

// UserAuthDecoder with one character named `gbkName`; no header.
std::string userAuth(const std::string& gbkName) {
    // Lengths are given explicitly for pieces with a NUL inside: without the 2, "\x01\x00" would
    // become one byte and move the fields behind it. The character takes 94 bytes, and 10001 is
    // its dwUserOnlyId.
    std::string player = padded(gbkName, 48) + le32(35) + le32(1001) + std::string("\x01\x00", 2) +
                         std::string("\x01\x02\x03", 3) + le32(7) + le32(5) + le32(9) + le32(10001) +
                         std::string(1, '\0') + le32(0) + le32(0) + le32(0) + std::string("\x7f\x00\x00\x01", 4);
    return std::string("\x01\x04", 2) + le32(0) + le32(1) + le32(100) + le16(1) + le16(1) + le16(0) + le16(0) +
           le32(0) + le32(1) + player;
}

// Bundle 0x1401: header (7, 42, 5), bundle length, then length + packet
// for each packet, then a zero length.
std::string bundle(const std::vector<std::string>& packets) {
    // The bundle length is 1 however many packets follow. It has to be non-zero, since 0 would
    // make the decoder reject the reply.
    std::string b = std::string("\x14\x01", 2) + head(7, 42, 5) + le32(1);
    for (const std::string& p : packets) b += le32(static_cast<long long>(p.size())) + p;
    return b + le32(0);
}

// The same three characters in both encodings, written as bytes so that the compiler's source
// charset has no influence: two bytes each in GBK, three each in UTF-8.
const char* const kZhangSanFengGbk = "\xd5\xc5\xc8\xfd\xb7\xe1";
const char* const kZhangSanFengUtf8 = "\xe5\xbc\xa0\xe4\xb8\x89\xe4\xb8\xb0";

// The parse result isn't checked here; a text that is no valid JSON shows up as a mismatch in the
// comparison that uses the value.
Json::Value parseJson(const std::string& text) {
    Json::Value v;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    reader->parse(text.data(), text.data() + text.size(), &v, &errors);
    return v;
}

// --- what a Lua handler received ---

struct Call {
    // The tests add ".ok" or ".fail" to the request's name, so this tells both which request was
    // answered and how.
    std::string name;
    int resultKeys = 0;       // keys of the result table (always 1: "data")
    bool inFlight = false;    // queue state while the handler ran
    int queued = 0;
    int type = LUA_TNIL;      // type of result.data
    // Set when data is a number, as the failure handler gets it: an HTTP status, 0 for a dropped
    // connection or -2 for a bundle without packets.
    long long number = 0;
    // Set when data is a string, the answer to a raw JSON request. It may contain NUL bytes.
    std::string text;
    std::vector<std::vector<std::pair<std::string, std::string>>> packets;  // one key/value list per element
};

// recorder(name) makes a handler that appends one entry to `calls`, so the list is in the order in
// which handlers ran. `calls` and `probe` are globals looked up when the handler runs: a test can
// empty the list with "calls = {}" and handlers made earlier will use the new one.
const char* const kRecorder = R"lua(
calls = {}
function recorder(name)
  return function(result)
    local keys = 0
    for _ in pairs(result) do keys = keys + 1 end
    local inFlight, queued = probe()
    calls[#calls + 1] = { name = name, keys = keys, data = result.data, inFlight = inFlight, queued = queued }
  end
end
)lua";

// Lets a handler see the queue at the moment it runs.
int probe(lua_State* L) {
    lua_pushboolean(L, NormalRequest::getInstance()->isInFlight());
    lua_pushinteger(L, static_cast<lua_Integer>(NormalRequest::getInstance()->queueSize()));
    // The number of values pushed above; the recorder unpacks them as inFlight and queued.
    return 2;
}

class TransportTest : public ::testing::Test {
protected:
    // Running the recorder script also replaces `calls` with an empty table, so nothing recorded
    // by an earlier test is left. The hash key -1 and server 0 are what a first request is
    // expected to carry as ffffffff and 00000000.
    void SetUp() override {
        engine_ = eng::ScriptEngine::mainEngine();
        eng::ScriptEngine::makeCurrent(engine_);
        L_ = engine_->state();
        lua_register(L_, "probe", probe);
        // The session values that request headers carry before any reply.
        LuaCppGlobal::getInstance()->setHashKey(-1);
        LuaCppGlobal::getInstance()->setServerId(0);
        ASSERT_TRUE(engine_->runString(kRecorder));
    }

    // A fresh Lua function that records its calls under `name`: what the
    // Lua global `factory` makes of the name.
    int handler(const std::string& name, const char* factory = "recorder") {
        int top = lua_gettop(L_);
        lua_getglobal(L_, factory);
        lua_pushstring(L_, name.c_str());
        if (lua_pcall(L_, 1, 1, 0) != 0) {
            lua_settop(L_, top);
            ADD_FAILURE() << "recorder failed";
            return 0;
        }
        int id = engine_->luaStack().handlers().add(lua_gettop(L_));
        lua_settop(L_, top);
        return id;
    }

    // Every request gets two handlers of its own, which adds two entries to the registry. Tests
    // that compare registrySize() before and after depend on both being released together.
    void send(int kind, std::string json, const std::string& name) {
        std::string url = server_.url();
        LuaNetWork::sendGameData(kind, json, url, handler(name + ".ok"), handler(name + ".fail"));
    }
    void sendJson(std::string json, const std::string& name) {
        std::string url = server_.url();
        LuaNetWork::sendJsonData(json, url, handler(name + ".ok"), handler(name + ".fail"));
    }

    // Copies the Lua list into C++ values, so the result stays valid while later frames run more
    // handlers. It reads a snapshot: call it again after pumping.
    std::vector<Call> calls() {
        std::vector<Call> out;
        int top = lua_gettop(L_);
        lua_getglobal(L_, "calls");
        int n = static_cast<int>(lua_objlen(L_, -1));
        for (int i = 1; i <= n; ++i) {
            lua_rawgeti(L_, -1, i);
            Call c;
            // Each getfield pushes one value, so the entry's table moves from -1 to -2, -3 and -4
            // as the reads go on. The pop of 4 brings it back to the top before `data` is read.
            lua_getfield(L_, -1, "name");
            c.name = lua_tostring(L_, -1);
            lua_getfield(L_, -2, "keys");
            c.resultKeys = static_cast<int>(lua_tointeger(L_, -1));
            lua_getfield(L_, -3, "inFlight");
            c.inFlight = lua_toboolean(L_, -1) != 0;
            lua_getfield(L_, -4, "queued");
            c.queued = static_cast<int>(lua_tointeger(L_, -1));
            lua_pop(L_, 4);
            lua_getfield(L_, -1, "data");
            c.type = lua_type(L_, -1);
            if (c.type == LUA_TNUMBER) {
                c.number = static_cast<long long>(lua_tonumber(L_, -1));
            } else if (c.type == LUA_TSTRING) {
                // The length comes from Lua, because a reply may hold NUL bytes at which a C
                // string would end.
                size_t len = 0;
                const char* s = lua_tolstring(L_, -1, &len);
                c.text.assign(s, len);
            } else if (c.type == LUA_TTABLE) {
                int m = static_cast<int>(lua_objlen(L_, -1));
                for (int j = 1; j <= m; ++j) {
                    lua_rawgeti(L_, -1, j);
                    std::vector<std::pair<std::string, std::string>> entry;
                    if (lua_istable(L_, -1)) {
                        lua_pushnil(L_);
                        while (lua_next(L_, -2) != 0) {
                            size_t len = 0;
                            // A value that is no string or number is recorded as an empty text.
                            // That is the case for decoded packets on the table path, which is why
                            // its test compares them in Lua.
                            const char* v = lua_isstring(L_, -1) ? lua_tolstring(L_, -1, &len) : "";
                            std::string value(v, len);
                            lua_pushvalue(L_, -2);  // copy the key: tostring on it would confuse lua_next
                            entry.emplace_back(lua_tostring(L_, -1), value);
                            // Removes the key's copy and the value but leaves the original key,
                            // which lua_next needs to find the following pair.
                            lua_pop(L_, 2);
                        }
                    }
                    c.packets.push_back(entry);
                    lua_pop(L_, 1);
                }
            }
            // Drops `data` and the entry, so that `calls` is on top again for the next
            // lua_rawgeti.
            lua_pop(L_, 2);
            out.push_back(c);
        }
        lua_settop(L_, top);
        return out;
    }

    bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
        return testutil::pumpUntil(done, limit);
    }

    // Until every reply posted so far has been handled.
    bool settle() {
        // Both conditions are needed. A request dropped by clearPacketList has left the queue, but
        // its transfer goes on in the HTTP client until the reply arrives. The queue itself may
        // still hold a failed request when this returns true.
        return pumpUntil(
            [] { return eng::HttpClient::shared()->inFlight() == 0 && !NormalRequest::getInstance()->isInFlight(); });
    }

    // Number of Lua functions held for requests. A test notes it first and compares at the end to
    // find handlers that were not released.
    size_t registrySize() { return engine_->luaStack().handlers().size(); }
    size_t queued() { return NormalRequest::getInstance()->queueSize(); }

    // The Custom module's tables, opened once in this state.
    void openCustom() {
        lua_getglobal(L_, "LuaNetWork");
        const bool open = lua_istable(L_, -1);
        lua_pop(L_, 1);
        if (!open) tolua_Custom_open(L_);
    }
    // Runs `chunk` with the test server's URL as its `...`.
    void runChunk(const std::string& chunk) {
        ASSERT_EQ(luaL_loadstring(L_, chunk.c_str()), 0);
        lua_pushstring(L_, server_.url().c_str());
        ASSERT_EQ(lua_pcall(L_, 1, 0, 0), 0) << lua_tostring(L_, -1);
    }
    // A global as text: a string or number as Lua writes it, a boolean as
    // true or false, anything else "nil".
    std::string global(const char* name) {
        lua_getglobal(L_, name);
        std::string v = lua_isstring(L_, -1)    ? lua_tostring(L_, -1)
                        : lua_isboolean(L_, -1) ? (lua_toboolean(L_, -1) ? "true" : "false")
                                                : "nil";
        lua_pop(L_, 1);
        return v;
    }

    // A member, so every test starts its own server with no replies scripted and a request count
    // of 0. Scripted replies are handed out in the order they were enqueued.
    testsrv::TestServer server_;
    eng::ScriptEngine* engine_ = nullptr;
    lua_State* L_ = nullptr;
};

TEST_F(TransportTest, QueuedRequestsArePostedOneAfterAnother) {
    // The delay keeps the first request unanswered for a while, so a queue that posted without
    // waiting would show a second request at the server.
    server_.enqueue(Reply::body(serverTime(111)).after(100ms));
    server_.enqueue(Reply::body(userAuth(kZhangSanFengGbk)));
    server_.enqueue(Reply::body("{\"ok\":3}"));

    send(2, "{}", "first");
    send(52, "{}", "second");
    sendJson("{\"n\":3}", "third");
    // A request keeps its place in the queue until its reply is handled, so the first one counts
    // here although it may already be on its way.
    EXPECT_EQ(queued(), 3u);

    // Posts happen only inside a frame, so between frames the server can
    // never have more than one request beyond those already handled.
    ASSERT_TRUE(pumpUntil([&] {
        // The number of handled replies is read before the server's count, and no frame runs
        // between the two. At most one request, the one now in flight, may exceed it.
        size_t handled = calls().size();
        EXPECT_LE(server_.requestCount(), handled + 1);
        return handled == 3;
    }));

    std::vector<testsrv::Received> got = server_.requests();
    ASSERT_EQ(got.size(), 3u);
    // Code 03ff, only id 0, hash key -1 and server 0, the session values that SetUp left.
    EXPECT_EQ(toHex(got[0].body), "03ff" "00000000" "ffffffff" "00000000");
    // Encoded only after the first reply's header set hash key 42, server 5.
    EXPECT_EQ(toHex(got[1].body), "0214" "00000000" "2a000000" "05000000");
    EXPECT_EQ(got[2].body, "{\"n\":3}");
    for (const auto& r : got) EXPECT_EQ(r.method, "POST");

    std::vector<Call> c = calls();
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].name, "first.ok");
    EXPECT_EQ(c[1].name, "second.ok");
    EXPECT_EQ(c[2].name, "third.ok");
    for (const Call& call : c) EXPECT_EQ(call.resultKeys, 1);

    // The next request was already posted when each handler ran.
    EXPECT_TRUE(c[0].inFlight);
    // The first request is gone; the second, now in flight, and the third remain. After the third
    // reply nothing is left, so it reports 0 and no flight.
    EXPECT_EQ(c[0].queued, 2);
    EXPECT_TRUE(c[1].inFlight);
    EXPECT_FALSE(c[2].inFlight);
    EXPECT_EQ(c[2].queued, 0);

    // Game replies arrive as a list with one table per packet, whose key is the command code as
    // four hex digits and whose value is the JSON text.
    ASSERT_EQ(c[0].type, LUA_TTABLE);
    ASSERT_EQ(c[0].packets.size(), 1u);
    ASSERT_EQ(c[0].packets[0].size(), 1u);
    EXPECT_EQ(c[0].packets[0][0].first, "0215");
    EXPECT_EQ(parseJson(c[0].packets[0][0].second)["i64Time"].asString(), "111");

    // The GBK name reaches the script as UTF-8.
    ASSERT_EQ(c[1].packets.size(), 1u);
    ASSERT_EQ(c[1].packets[0].size(), 1u);
    EXPECT_EQ(c[1].packets[0][0].first, "0104");
    EXPECT_EQ(parseJson(c[1].packets[0][0].second)["stPlayerInfo"][0]["szName"].asString(), kZhangSanFengUtf8);

    EXPECT_EQ(c[2].type, LUA_TSTRING);
    EXPECT_EQ(c[2].text, "{\"ok\":3}");
}

TEST_F(TransportTest, FailedReplyStaysQueuedUntilPostedAgain) {
    // Four posts are expected for two requests: the first request fails with 503 and 500, then
    // succeeds, and the last reply belongs to the request appended behind it.
    server_.enqueue(Reply::status(503, "busy"));
    server_.enqueue(Reply::status(500));
    server_.enqueue(Reply::body(serverTime(333)));
    server_.enqueue(Reply::body("{}"));

    send(52, "{}", "time");
    ASSERT_TRUE(pumpUntil([&] { return calls().size() == 1; }));
    // Waits for the flight to end. repeatNet does nothing while a request is in flight, so without
    // this the repost below might not happen.
    ASSERT_TRUE(settle());
    EXPECT_EQ(calls()[0].name, "time.fail");
    EXPECT_EQ(calls()[0].number, 503);
    EXPECT_EQ(queued(), 1u);
    EXPECT_EQ(server_.requestCount(), 1u);  // nothing is retried by itself

    LuaNetWork::repeatNet();
    LuaNetWork::repeatNet();  // in flight: does nothing
    ASSERT_TRUE(pumpUntil([&] { return server_.requestCount() == 2; }));
    ASSERT_TRUE(settle());
    // The handlers stay registered while the request is queued: the second
    // failure reaches the failure handler too.
    ASSERT_EQ(calls().size(), 2u);
    EXPECT_EQ(calls()[1].name, "time.fail");
    EXPECT_EQ(calls()[1].number, 500);
    EXPECT_EQ(queued(), 1u);

    // Appending posts the waiting front request again; the new one waits.
    sendJson("{\"next\":1}", "next");
    ASSERT_TRUE(pumpUntil([&] { return calls().size() == 4; }));
    std::vector<testsrv::Received> got = server_.requests();
    ASSERT_EQ(got.size(), 4u);
    // Failed replies change no session value, so each repost carries the same bytes as the first
    // attempt.
    EXPECT_EQ(got[1].body, got[0].body);
    EXPECT_EQ(got[2].body, got[0].body);
    EXPECT_EQ(got[3].body, "{\"next\":1}");
    std::vector<Call> c = calls();
    EXPECT_EQ(c[2].name, "time.ok");
    ASSERT_EQ(c[2].packets.size(), 1u);
    EXPECT_EQ(parseJson(c[2].packets[0][0].second)["i64Time"].asString(), "333");
    EXPECT_EQ(c[3].name, "next.ok");
    EXPECT_EQ(queued(), 0u);
}

// A script that posts again from its failure handler sees every failure and
// finally the answer, for game and raw JSON requests alike.
TEST_F(TransportTest, EveryFailureOfAQueuedRequestReachesItsFailureHandler) {
    lua_register(L_, "retry", [](lua_State*) -> int {
        LuaNetWork::repeatNet();
        return 0;
    });
    ASSERT_TRUE(engine_->runString(R"lua(
function retrying(name)
  local record = recorder(name)
  return function(result) record(result); retry() end
end
)lua"));
    auto retrying = [&](const std::string& name) { return handler(name, "retrying"); };
    struct Case {
        const char* name;
        int kind;
        std::string answer;
    };
    const Case cases[] = {{"game", 52, serverTime(9)}, {"json", -1, "{\"ok\":1}"}};
    const int failures = 4;
    size_t before = registrySize();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        engine_->runString("calls = {}");
        for (int i = 0; i < failures; ++i) server_.enqueue(Reply::status(500 + i));
        server_.enqueue(Reply::body(k.answer));
        std::string json = "{}", url = server_.url();
        if (k.kind == -1)
            LuaNetWork::sendJsonData(json, url, handler("ok"), retrying("fail"));
        else
            LuaNetWork::sendGameData(k.kind, json, url, handler("ok"), retrying("fail"));
        ASSERT_TRUE(pumpUntil([&] { return calls().size() == failures + 1u; }));
        ASSERT_TRUE(settle());
        std::vector<Call> c = calls();
        ASSERT_EQ(c.size(), failures + 1u);
        for (int i = 0; i < failures; ++i) {
            EXPECT_EQ(c[i].name, "fail");
            EXPECT_EQ(c[i].number, 500 + i);
        }
        EXPECT_EQ(c[failures].name, "ok");
        EXPECT_EQ(queued(), 0u);
        // Released once the request left the queue.
        EXPECT_EQ(registrySize(), before);
    }
}

TEST_F(TransportTest, ClearingTheQueueDuringAFlightMakesTheLateReplyCallNothing) {
    eng::LogCapture log;
    server_.enqueue(Reply::body(serverTime(1)));
    // Taken before send() registers its two handlers, so the same value after clearing means that
    // both were released while the reply was still on its way.
    size_t before = registrySize();

    send(52, "{}", "late");
    LuaNetWork::clearPacketList();
    EXPECT_EQ(queued(), 0u);
    EXPECT_EQ(registrySize(), before);  // both handles released with the request

    // The late reply has to be received and processed before the checks, otherwise an empty call
    // list would prove nothing.
    ASSERT_TRUE(settle());
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(log.count("packetList.size() <= 0"), 1u);
    EXPECT_TRUE(log.contains("NormalRequest"));
    // Logged like every reply, with its status and tag.
    EXPECT_EQ(log.count("@@HTTP@@ Net Error :  HTTP Status Code: 200, tag = POST httpPostRequest"), 1u);

    // The queue is usable again.
    server_.enqueue(Reply::body(serverTime(2)));
    send(52, "{}", "after");
    ASSERT_TRUE(pumpUntil([&] { return calls().size() == 1; }));
    EXPECT_EQ(calls()[0].name, "after.ok");
}

TEST_F(TransportTest, ARequestAppendedAfterClearingIsPostedAtOnceAndGetsItsOwnReply) {
    eng::LogCapture log;
    server_.enqueue(Reply::body(serverTime(1)).after(std::chrono::milliseconds(300)));
    server_.enqueue(Reply::body(serverTime(2)));
    send(52, "{}", "dropped");
    // Replies go out in arrival order: the dropped request must arrive first.
    ASSERT_TRUE(server_.waitForRequests(1, std::chrono::seconds(10)));
    LuaNetWork::clearPacketList();
    send(52, "{}", "fresh");
    // Posted while the dropped one is still in flight.
    ASSERT_TRUE(server_.waitForRequests(2, std::chrono::seconds(10)));
    ASSERT_TRUE(pumpUntil([&] { return calls().size() == 1; }));
    ASSERT_TRUE(settle());
    std::vector<Call> c = calls();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].name, "fresh.ok");
    EXPECT_EQ(parseJson(c[0].packets[0][0].second)["i64Time"].asString(), "2");
    // The dropped request's reply causes this line, and the fresh one causes none. Both replies
    // still log their HTTP status, hence the 2 below.
    EXPECT_EQ(log.count("packetList.size() <= 0"), 1u);
    EXPECT_EQ(log.count("@@HTTP@@ Net Error :  HTTP Status Code: 200, tag = POST httpPostRequest"), 2u);
    EXPECT_EQ(queued(), 0u);
}

TEST_F(TransportTest, BundleDeliversItsPacketsInWireOrder) {
    // The inner packets carry hash key 99 and the bundle 42, so the session afterwards tells which
    // header was applied last. The code 0215 occurs twice and must give two list elements.
    server_.enqueue(Reply::body(bundle({serverTime(10, 99), loginNewly(), serverTime(20, 99)})));
    send(52, "{}", "bundle");
    ASSERT_TRUE(pumpUntil([&] { return calls().size() == 1; }));

    Call c = calls()[0];
    EXPECT_EQ(c.name, "bundle.ok");
    ASSERT_EQ(c.packets.size(), 3u);
    for (const auto& entry : c.packets) ASSERT_EQ(entry.size(), 1u);
    EXPECT_EQ(c.packets[0][0].first, "0215");
    EXPECT_EQ(c.packets[1][0].first, "0106");
    EXPECT_EQ(c.packets[2][0].first, "0215");
    EXPECT_EQ(parseJson(c.packets[0][0].second)["i64Time"].asString(), "10");
    EXPECT_EQ(parseJson(c.packets[2][0].second)["i64Time"].asString(), "20");
    Json::Value login = parseJson(c.packets[1][0].second);
    EXPECT_EQ(login["svrver"].asInt(), 100);
    EXPECT_EQ(login["mkey"].size(), 16u);
    // The bundle header's session values win over those of its packets.
    EXPECT_EQ(LuaCppGlobal::getInstance()->getHashKey(), 42);
    EXPECT_EQ(LuaCppGlobal::getInstance()->getServerId(), 5);
}

TEST_F(TransportTest, UndeliverableRepliesReachTheFailureHandler) {
    struct Case {
        const char* name;
        int kind;
        Reply reply;
        long long expected;  // value of result.data
        bool staysQueued;
    };
    // A reply that arrives but can't be decoded reports its HTTP status, so the failure handler
    // can receive 200. The bundle cut at 30 ends 8 bytes into its 22-byte packet, after 18 bytes
    // of bundle header and 4 of length. The bundle without packets differs from the rest: it
    // decodes, reports -2 and leaves the queue, while the others stay queued for a repost.
    const Case cases[] = {
        {"unknown command code", 52, Reply::body(std::string("\x7f\x7f\x00\x00", 4)), 200, true},
        {"empty body", 52, Reply::empty(), 200, true},
        {"packet cut short", 52, Reply::body(serverTime(5).substr(0, 10)), 200, true},
        {"bundle cut inside a packet", 52, Reply::body(bundle({serverTime(5)}).substr(0, 30)), 200, true},
        {"HTTP error with a valid packet", 52, Reply::body(serverTime(5), 404), 404, true},
        {"dropped connection", 52, Reply::drop(), 0, true},
        {"raw JSON with an empty body", -1, Reply::empty(), 200, true},
        {"bundle without packets", 52, Reply::body(bundle({})), -2, false},
    };
    size_t before = registrySize();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        engine_->runString("calls = {}");
        server_.enqueue(k.reply);
        if (k.kind == -1)
            sendJson("{}", "req");
        else
            send(k.kind, "{}", "req");
        ASSERT_TRUE(pumpUntil([&] { return !calls().empty(); }));
        // Waiting for the end of the flight before counting would reveal a second handler call for
        // the same reply.
        ASSERT_TRUE(settle());
        std::vector<Call> c = calls();
        ASSERT_EQ(c.size(), 1u);
        EXPECT_EQ(c[0].name, "req.fail");
        EXPECT_EQ(c[0].type, LUA_TNUMBER);
        EXPECT_EQ(c[0].number, k.expected);
        EXPECT_EQ(queued(), k.staysQueued ? 1u : 0u);
        // Drops the request that stayed queued and releases its handlers, so the next case starts
        // with an empty queue. After the -2 case there is nothing left to drop.
        LuaNetWork::clearPacketList();
        EXPECT_EQ(registrySize(), before);
    }
}

TEST_F(TransportTest, RawJsonIsPostedAndAnsweredByteForByte) {
    static const char kReply[] = "{\"name\":\"\xd5\xc5\xc8\xfd\xb7\xe1\"}\0tail";  // GBK and a NUL
    // sizeof counts the literal's closing NUL, which is taken off. The NUL in the middle and
    // "tail" after it stay part of the reply.
    const std::string reply(kReply, sizeof kReply - 1);
    server_.enqueue(Reply::body(reply));
    sendJson("{\"a\":1}", "json");
    ASSERT_TRUE(pumpUntil([&] { return calls().size() == 1; }));

    std::vector<testsrv::Received> got = server_.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, "{\"a\":1}");
    EXPECT_EQ(got[0].contentType, "application/octet-stream");
    Call c = calls()[0];
    EXPECT_EQ(c.name, "json.ok");
    EXPECT_EQ(c.type, LUA_TSTRING);
    // Compared as hex so that the NUL and the GBK bytes stay readable when the test fails. No
    // conversion to UTF-8 takes place on this path.
    EXPECT_EQ(toHex(c.text), toHex(reply));
}

TEST_F(TransportTest, RequestWithoutAPacketIsPostedWithAnEmptyBody) {
    server_.enqueue(Reply::body(serverTime(4)));
    // newBuffByJson refuses the kind, but the request is queued and posted all the same, and a
    // valid reply reaches the success handler.
    send(4, "{}", "nothing");  // kind 4 has no record
    ASSERT_TRUE(pumpUntil([&] { return calls().size() == 1; }));
    ASSERT_EQ(server_.requestCount(), 1u);
    EXPECT_EQ(server_.requests()[0].body, "");
    EXPECT_EQ(calls()[0].name, "nothing.ok");
}

// A handler may clear the queue that holds it, or get a request whose two
// handler ids are one: the call ends cleanly, the queue is usable after, and
// every id is released once.
TEST_F(TransportTest, HandlersThatClearTheQueueOrShareAnIdEndCleanly) {
    lua_register(L_, "clearQueue", [](lua_State*) -> int {
        LuaNetWork::clearPacketList();
        return 0;
    });
    ASSERT_TRUE(engine_->runString(R"lua(
function clearing(name)
  local record = recorder(name)
  return function(result) clearQueue(); record(result) end
end
)lua"));
    auto clearing = [&](const std::string& name) { return handler(name, "clearing"); };
    struct Case {
        const char* name;
        Reply reply;
        bool sameId;        // one id for both handlers
        const char* called;
        long long data;     // result.data when it is a number
    };
    const Case cases[] = {
        {"a failure handler clears its own queue", Reply::status(500), false, "fail", 500},
        {"a success handler clears the queue", Reply::body(serverTime(3)), false, "ok", 0},
        {"one id for both, a failure", Reply::status(503), true, "both", 503},
        {"one id for both, a success", Reply::body(serverTime(4)), true, "both", 0},
    };
    const size_t before = registrySize();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine_->runString("calls = {}");
        server_.enqueue(c.reply);
        std::string json = "{}", url = server_.url();
        if (c.sameId) {
            const int both = clearing("both");
            LuaNetWork::sendGameData(52, json, url, both, both);
        } else {
            LuaNetWork::sendGameData(52, json, url, clearing("ok"), clearing("fail"));
        }
        send(52, "{}", "second");  // queued behind it; cleared by the handler
        ASSERT_TRUE(pumpUntil([&] { return calls().size() == 1; }));
        ASSERT_TRUE(settle());
        std::vector<Call> got = calls();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].name, c.called);
        if (c.data != 0) {
            EXPECT_EQ(got[0].number, c.data);
        }
        EXPECT_EQ(queued(), 0u);
        EXPECT_EQ(registrySize(), before);
        // Usable again.
        server_.enqueue(Reply::body(serverTime(9)));
        send(52, "{}", "after");
        ASSERT_TRUE(pumpUntil([&] { return calls().size() == 2; }));
        EXPECT_EQ(calls()[1].name, "after.ok");
        ASSERT_TRUE(settle());
        EXPECT_EQ(registrySize(), before);
    }
}

TEST_F(TransportTest, HandlerRegistryDoesNotGrow) {
    size_t before = registrySize();
    const int rounds = 20;
    // All 60 requests are queued before the first frame is pumped here. Replies match them because
    // both the server's script and the queue keep their order.
    for (int i = 0; i < rounds; ++i) {
        server_.enqueue(Reply::body(serverTime(i)));  // success handler called
        send(52, "{}", "time");
        server_.enqueue(Reply::body(bundle({})));  // failure handler called with -2
        send(52, "{}", "empty");
        server_.enqueue(Reply::body("{}"));  // raw JSON success
        sendJson("{}", "json");
    }
    ASSERT_TRUE(pumpUntil([&] { return calls().size() == 3u * rounds; }));
    // A request that keeps failing, then is dropped.
    server_.enqueue(Reply::status(500));
    send(52, "{}", "failing");
    // 60 calls from the rounds and one failure make 61. The failed request still holds its
    // handlers until the queue is cleared.
    ASSERT_TRUE(pumpUntil([&] { return calls().size() == 3u * rounds + 1; }));
    ASSERT_TRUE(settle());
    LuaNetWork::clearPacketList();
    EXPECT_EQ(registrySize(), before);
}

#ifdef DEMO_SERVER_PATH
// The demo server is an independent peer with its own byte writer: logging
// in against it checks the decoders of the login exchange, and the tool's
// options and clean stop.
TEST_F(TransportTest, LoginExchangeAgainstTheDemoServer) {
    testutil::TempDir dir;
    const std::string portFile = dir.file("port");
    const std::string logFile = dir.file("server.log");
    std::string path = DEMO_SERVER_PATH;
    // Port 0 lets the system choose a free port, which the server then writes to the port file, so
    // parallel runs don't collide.
    std::vector<std::string> args = {path, "--host", "127.0.0.1", "--port", "0", "--port-file", portFile};
    std::vector<char*> argv;
    // The pointers refer to the strings in `args`, which must not change or go away before the
    // spawn. The list ends with a null pointer, as exec requires.
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Sends descriptor 2, the server's error output, to a file whose text is attached to failures
    // below.
    posix_spawn_file_actions_addopen(&actions, 2, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    std::string port;
    // Polls for up to 10 seconds (2000 times 5 ms) until the file exists and has a first line.
    for (int i = 0; i < 2000 && port.empty(); ++i) {
        std::ifstream in(portFile);
        std::getline(in, port);
        if (port.empty()) std::this_thread::sleep_for(5ms);
    }
    ASSERT_FALSE(port.empty()) << testutil::readFile(logFile);
    std::string url = "http://127.0.0.1:" + port + "/game";

    // Queued at once: each is encoded only when the previous reply was
    // handled, so the time request carries the hash key of the login bundle.
    auto sendTo = [&](int kind, std::string json, const std::string& name) {
        LuaNetWork::sendGameData(kind, json, url, handler(name + ".ok"), handler(name + ".fail"));
    };
    sendTo(0, "{\"szAccount\":\"demo\"}", "account");
    sendTo(1, std::string("{\"account\":\"demo\",\"playername\":\"") + kZhangSanFengUtf8 + "\"}", "game");
    sendTo(52, "{}", "time");
    // The result is kept and asserted after the server has been stopped, because an ASSERT here
    // would leave the test with the process still running.
    bool done = pumpUntil([&] { return calls().size() == 3; });

    kill(pid, SIGTERM);
    int status = 0;
    // Collects the child so that no zombie remains. Ending by the signal itself would fail the
    // next check: the server must handle SIGTERM and exit with 0.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(std::ifstream(portFile).good());  // removed on exit
    std::string serverLog = testutil::readFile(logFile);
    EXPECT_EQ(serverLog.find("hash key"), std::string::npos) << serverLog;
    ASSERT_TRUE(done) << serverLog;

    std::vector<Call> c = calls();
    ASSERT_EQ(c[0].name, "account.ok");
    ASSERT_EQ(c[0].packets.size(), 1u);
    EXPECT_EQ(c[0].packets[0][0].first, "0104");
    Json::Value account = parseJson(c[0].packets[0][0].second);
    EXPECT_EQ(account["stPlayerInfo"][0]["szName"].asString(), kZhangSanFengUtf8);
    EXPECT_EQ(account["stPlayerInfo"][0]["dwUserOnlyId"].asUInt(), 10001u);

    ASSERT_EQ(c[1].name, "game.ok");
    ASSERT_EQ(c[1].packets.size(), 1u);
    EXPECT_EQ(c[1].packets[0][0].first, "0106");
    EXPECT_EQ(parseJson(c[1].packets[0][0].second)["svrver"].asInt(), 100);
    // The login packet 0106 has no header of its own, so these session values must come from the
    // bundle around it.
    EXPECT_EQ(LuaCppGlobal::getInstance()->getHashKey(), 0x13572468);
    EXPECT_EQ(LuaCppGlobal::getInstance()->getServerId(), 1);

    ASSERT_EQ(c[2].name, "time.ok");
    ASSERT_EQ(c[2].packets.size(), 1u);
    EXPECT_EQ(c[2].packets[0][0].first, "0215");
    // Any present-day Unix time in seconds is above this bound, so a zero or misread field would
    // fail.
    EXPECT_GT(std::stoll(parseJson(c[2].packets[0][0].second)["i64Time"].asString()), 1600000000LL);
}
#endif

}  // namespace

// The table path through the queue: a request from a table posts the bytes
// of its JSON text, and the reply reaches the handler as the tables that
// cjson.decode makes of the JSON path's texts.
TEST_F(TransportTest, TablePathPostsTheSameBytesAndHandsOverTables) {
    openCustom();
    const std::string reply = bundle({serverTime(10, 99), loginNewly(), userAuth(kZhangSanFengGbk)});
    server_.enqueue(Reply::body(reply));
    server_.enqueue(Reply::body(reply));
    const std::string script = R"lua(
      local cjson = require "cjson"
      local url = ...
      local request = {szAccount = "ab", szPassword = "cd", nServerID = 3}
      LuaNetWork:sendGameData(0, cjson.encode(request), url, recorder("json.ok"), recorder("json.fail"))
      queuedTable = LuaNetWork:sendGameTable(0, request, url, recorder("table.ok"), recorder("table.fail"))
      refused, why = pcall(LuaNetWork.sendGameTable, LuaNetWork, 0, {f = print}, url)
    )lua";
    ASSERT_EQ(luaL_loadstring(L_, script.c_str()), 0);
    lua_pushstring(L_, server_.url().c_str());
    ASSERT_EQ(lua_pcall(L_, 1, 0, 0), 0) << lua_tostring(L_, -1);
    ASSERT_TRUE(pumpUntil([&] { return calls().size() == 2; }));
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(toHex(requests[1].body.data(), requests[1].body.size()),
              toHex(requests[0].body.data(), requests[0].body.size()));
    const std::string check = R"lua(
      local cjson = require "cjson"
      local function same(a, b)
        if type(a) ~= type(b) then return false end
        if type(a) ~= "table" then return a == b end
        for k, v in pairs(a) do if not same(v, b[k]) then return false end end
        for k in pairs(b) do if a[k] == nil then return false end end
        return true
      end
      local json, tables = calls[1], calls[2]
      if json.name ~= "json.ok" or tables.name ~= "table.ok" then return "names: " .. json.name .. " " .. tables.name end
      if #tables.data ~= 3 then return "packets: " .. #tables.data end
      for i, p in ipairs(json.data) do
        local decoded = {}
        for code, text in pairs(p) do decoded[code] = cjson.decode(text) end
        if not same(decoded, tables.data[i]) then return "packet " .. i .. " differs" end
      end
      local players = tables.data[3]["0104"].stPlayerInfo
      if type(players) ~= "table" or players[1].szName ~= "\229\188\160\228\184\137\228\184\176" then
        return "the character's name in UTF-8"
      end
      if queuedTable ~= true or refused ~= false or not tostring(why):find("argument #3: Cannot serialise function") then
        return "sendGameTable results: " .. tostring(why)
      end
      return ""
    )lua";
    ASSERT_EQ(luaL_loadstring(L_, check.c_str()), 0);
    ASSERT_EQ(lua_pcall(L_, 0, 1, 0), 0) << lua_tostring(L_, -1);
    EXPECT_STREQ(lua_tostring(L_, -1), "");
    lua_pop(L_, 1);
    EXPECT_EQ(queued(), 0u);
}

// A request mistake in development (--watch, --strict, net.strictRequests)
// raises at the script's calling line with the kind, the field and the
// nearest key, and nothing is queued; outside development the request is
// queued as the road says (a refused one posted empty) and the result tells
// which tables its record refuses, as NetTable.encode does.
TEST_F(TransportTest, RequestMistakesRaiseAtTheCallInDevelopment) {
    openCustom();
    const char* whole = "nBigType = 1, nErrorCode_tip = 0, nType = 2, nCount = 3";
    struct Case {
        const char* what;
        int kind;
        std::string table;
        const char* message;  // nullptr: no mistake
        bool refused;         // no packet comes of it
    };
    std::string ids;
    for (int i = 0; i < 101; ++i) ids += std::to_string(i + 1) + ",";  // one past what one request deletes
    const Case cases[] = {
        {"a whole request", 62, std::string("{") + whole + ", nItemID = 5}", nullptr, false},
        {"a misspelt key", 62, std::string("{") + whole + ", nItemId = 5}",
         "kind 62 (SGBuySTHFromStore): unknown key \"nItemId\" (did you mean nItemID?)", false},
        {"a key far from any", 62, std::string("{") + whole + ", nItemID = 5, zzzzzzzzz = 1}",
         "kind 62 (SGBuySTHFromStore): unknown key \"zzzzzzzzz\"", false},
        {"a missing key", 62, std::string("{") + whole + "}",
         "kind 62 (SGBuySTHFromStore): missing key \"nItemID\" (an omitted key sends its type's zero)", false},
        {"a wrong type", 62, std::string("{") + whole + ", nItemID = 'five'}",
         "kind 62 (SGBuySTHFromStore) refused: field \"nItemID\" expects a number, got a string", true},
        {"a request its record refuses", 42, "{nErrorCode_tip = 0, mailIDlist = {" + ids + "}}",
         "kind 42 (SDelMailVO) refused: the record refused its content", true},
    };
    for (bool development : {true, false}) {
        CJsonParse::setDevelopment(development);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (development ? ", in development" : ", outside development"));
            eng::LogCapture quiet;
            const size_t before = queued();
            const std::string script = "local url = ...\n"
                                       "ok, first, second = pcall(function() local a, b = LuaNetWork:sendGameTable(" +
                                       std::to_string(c.kind) + ", " + c.table +
                                       ", url) return a, b end)\n"
                                       "checked, why = NetTable.check(" +
                                       std::to_string(c.kind) + ", " + c.table + ")\n";
            runChunk(script);
            // The same check for tests, raising nothing.
            EXPECT_EQ(global("checked"), c.message ? "nil" : "true");
            EXPECT_EQ(global("why"), c.message ? c.message : "nil");
            if (development && c.message) {
                EXPECT_EQ(global("ok"), "false");
                EXPECT_EQ(global("first"), std::string("[string \"local url = ......\"]:2: LuaNetWork:sendGameTable: ") + c.message);
                EXPECT_EQ(queued(), before);
                continue;
            }
            EXPECT_EQ(global("ok"), "true") << global("first");
            EXPECT_EQ(global("first"), c.refused ? "false" : "true");
            EXPECT_EQ(global("second"), c.refused ? c.message : "nil");
            // A request whose packet NetTable.encode would not give is still
            // queued (and posted empty).
            EXPECT_TRUE(settle());
        }
    }
    CJsonParse::setDevelopment(false);
    NormalRequest::getInstance()->clearPacketList();
}

// The JSON path's call checks its text the same way in development; its
// own argument errors still name the script's line.
TEST_F(TransportTest, SendGameDataRaisesForAMistakeInDevelopment) {
    openCustom();
    struct Case {
        const char* call;
        const char* message;  // nullptr: queued
    };
    const Case cases[] = {
        {"LuaNetWork:sendGameData(62, '{\"nBigType\":1,\"nErrorCode_tip\":0,\"nType\":2,\"nCount\":3,\"nItemId\":5}', url, print, print)",
         "LuaNetWork:sendGameData: kind 62 (SGBuySTHFromStore): unknown key \"nItemId\" (did you mean nItemID?)"},
        {"LuaNetWork:sendGameData(62, '{\"nItemID\":\"5\"}', url, print, print)",
         "LuaNetWork:sendGameData: kind 62 (SGBuySTHFromStore) refused: field \"nItemID\" expects a number, got a string"},
        {"LuaNetWork:sendGameData(62, '{', url, print, print)", "LuaNetWork:sendGameData: kind 62 (SGBuySTHFromStore) refused: the text is not JSON"},
        {"LuaNetWork:sendGameData(62, '{\"nBigType\":1,\"nErrorCode_tip\":0,\"nType\":2,\"nCount\":3,\"nItemID\":5}', url, print, print)",
         nullptr},
        {"LuaNetWork:sendGameData('x', '{}', url, print, print)", "error in function 'sendGameData'"},
    };
    CJsonParse::setDevelopment(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        eng::LogCapture quiet;
        const size_t before = queued();
        const std::string script = std::string("local url = ...\nok, msg = pcall(function()\n") + c.call + "\nend)";
        runChunk(script);
        const std::string msg = global("msg");
        if (!c.message) {
            EXPECT_EQ(queued(), before + 1) << msg;
            continue;
        }
        EXPECT_EQ(msg.rfind("[string \"local url = ......\"]:3: ", 0), 0u) << msg;
        EXPECT_NE(msg.find(c.message), std::string::npos) << msg;
        EXPECT_EQ(queued(), before);
    }
    CJsonParse::setDevelopment(false);
    NormalRequest::getInstance()->clearPacketList();
}

// Wrong arguments raise like every other native function's, self counted
// as argument #1.
TEST_F(TransportTest, SendGameTableRaisesForWrongArguments) {
    openCustom();
    struct Case {
        const char* call;
        const char* message;
    };
    const Case cases[] = {
        {"LuaNetWork:sendGameTable(62, {}, nil)", "argument #4 must be the URL (string)"},
        {"LuaNetWork:sendGameTable(62, {}, 'u', 'onOk')", "argument #5 must be a function or nil"},
        {"LuaNetWork:sendGameTable(62, {}, 'u', nil, 7)", "argument #6 must be a function or nil"},
        {"LuaNetWork:sendGameTable('bag', {}, 'u')", "argument #2 must be a request kind (number)"},
        {"LuaNetWork:sendGameTable(0.5, {}, 'u')", "argument #2 must be a whole request kind other than -1"},
        {"LuaNetWork:sendGameTable(62, 5, 'u')", "argument #3 must be a table or a JSON text"},
        {"LuaNetWork:sendGameTable(62, {nItemID = print}, 'u')",
         "argument #3: Cannot serialise function: type not supported"},
        {"LuaNetWork:sendGameTable(62, {}, 'u', nil, nil, 1)", "no argument #7 is taken"},
        {"LuaNetWork.sendGameTable(62, {}, nil)", "argument #4 must be the URL (string)"},  // a dot call counts the same
        {"LuaNetWork.sendGameTable()", "argument #1 must be LuaNetWork (call it with a colon)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        const size_t before = queued();
        const std::string script = std::string("ok, msg = pcall(function()\n") + c.call + "\nend)";
        runChunk(script);
        const std::string msg = global("msg");
        EXPECT_EQ(msg, std::string("[string \"ok, msg = pcall(function()...\"]:2: LuaNetWork:sendGameTable: ") + c.message);
        EXPECT_EQ(queued(), before);
    }
}
