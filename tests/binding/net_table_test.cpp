// The table path against the JSON path, over every row of the kind and code
// tables: a reply read into script tables equals cjson.decode of its JSON
// texts, and a request table makes the packet that cjson.encode's text of it
// makes (or both make none).
#include <gtest/gtest.h>

#include <lua.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

#include "Classes/LuaCustom/NetTable.h"
#include "Classes/NetUtils/CJsonParse.h"
#include "Classes/NetUtils/LuaTables.h"
#include "Classes/Protocol/Records/RecordTables.h"
#include "Classes/NetUtils/traffic/RecordLayout.h"
#include "Classes/NetUtils/codec/WireCodec.h"
#include "Classes/Protocol/FastJson.h"
#include "engine/core/Log.h"
#include "engine/script/Script.h"
#include "record_fixtures.h"

namespace {

// Deep equality of two Lua values; the path of the first difference.
const char* kCompare = R"LUA(
cjson = require "cjson"
function same(a, b, path)
  if type(a) ~= type(b) then return false, path .. ": " .. type(a) .. " vs " .. type(b) end
  if type(a) ~= "table" then
    if a == b or (a ~= a and b ~= b) then return true end
    return false, path .. ": " .. tostring(a) .. " vs " .. tostring(b)
  end
  for k, v in pairs(a) do
    local ok, why = same(v, b[k], path .. "." .. tostring(k))
    if not ok then return false, why end
  end
  for k in pairs(b) do
    if a[k] == nil then return false, path .. "." .. tostring(k) .. ": only on the right" end
  end
  return true
end

-- texts: {{code = "0106", text = json}, ...} of the JSON path, or false
function checkReply(body, texts)
  local got, err = NetTable.decode(body)
  if not texts then
    if got then return false, "the table path decoded what the JSON path refused" end
    return true
  end
  if not got then return false, "the table path refused: " .. tostring(err) end
  local want = {}
  for i, t in ipairs(texts) do want[i] = {code = t.code, value = cjson.decode(t.text)} end
  return same(got, want, "reply")
end

-- The values a script may put in a field, beside the record's own.
-- 123.0000000000001 and 12345678901234.4 are not whole but cjson writes
-- them as whole numbers ("123"), which the text's reader takes as integers.
local oddValues = {0.5, -0.5, 1e14, 2^53, -0.0, 2^63, -2^31 - 1, 4294967296, 1/3, 123.0000000000001,
                   12345678901234.4, -0.99999999999999994, "7", "", "张", "a\0b",
                   "abcdefgh", "abcdefghé", "abcdefgh\128", string.rep("x", 300), string.rep("张", 100) .. "x",
                   true, false, cjson.null, {}, {1, 2}, {[3] = 1}, {x = 1}, {[1] = 1, [20] = 2}, 0/0, 1/0, print}
-- Lists whose keys are not 1 to n, or that live in other parts of the
-- table: a list is read by its count of keys and its elements 1 to n.
local function reversed(n)
  local t = {}
  for i = n, 1, -1 do t[i] = i end
  return t
end
local function counted(n)
  local t = {}
  for i = 1, n do t[i] = i % 256 end
  return t
end
local shrunk = {1, 2, 3, 4}
shrunk[4] = nil
local hashed = {}
hashed.x = 1
hashed[1], hashed[2] = 5, 6
hashed.x = nil
-- cjson stores a whole key past the int range (2^40, inf) in an int, which
-- C leaves undefined: x86 gives INT_MIN (the table is an object), ARM
-- saturates (an excessively sparse array). The reader takes x86's answer;
-- where cjson gives the other, those tables are not compared.
local pastInt = {}
if pcall(cjson.encode, {1, 2, [2^40] = 3}) then pastInt = {{1, 2, [2^40] = 3}, {[1/0] = 1}} end
for _, v in ipairs(pastInt) do oddValues[#oddValues + 1] = v end
for _, v in ipairs({{[0] = 1, 2, 3}, {1, 2, nil, 4}, {1, 2, x = 3}, reversed(4), reversed(30), {1, 2, [1.5] = 3},
                    {1, 2, [-1] = 3}, {1, 2, [4] = 4}, {[2] = 1, [3] = 2},
                    setmetatable({1, 2}, {__index = function() return 9 end}), setmetatable({}, {__index = {1, 2}}),
                    counted(255), counted(256), counted(257), counted(300), {cjson.null, cjson.null}, {1, 0/0},
                    {1, 1/0}, {1, print}, {{1}, {2}}, {{x = 1}, {y = 2}}, {{x = 1}, {1, 2}}, {"a", "b"}, {true, false},
                    {1, 2, [12] = 3}, shrunk, hashed, {1.5, -7, 2^53, 1e300}}) do
  oddValues[#oddValues + 1] = v
end

-- Tables to send for the record's own text: the text itself, then each of
-- the values above in place of its first scalar, of its first text, and of
-- a whole nested object.
function requestTables(text)
  local ok, own = pcall(cjson.decode, text)
  if not ok or type(own) ~= "table" then return {} end
  local out = {own}
  local first, firstText, nested
  for k, v in pairs(own) do
    if type(v) ~= "table" and not first then first = k end
    if type(v) == "string" and not firstText then firstText = k end
    if type(v) == "table" and not nested then nested = k end
  end
  for _, key in ipairs({first or "nX", firstText or "sX", nested or "head"}) do
    for _, v in ipairs(oddValues) do
      local t = {}
      for k2, v2 in pairs(own) do t[k2] = v2 end
      t[key] = v
      out[#out + 1] = t
    end
  end
  out[#out + 1] = {[1] = 1, [2] = 2}  -- an array, not an object
  out[#out + 1] = {unknownKey = 1}
  out[#out + 1] = {[true] = 1}
  -- Raw access only: a metatable's fields are not the table's, and its
  -- __pairs is not how cjson walks it.
  out[#out + 1] = setmetatable({}, {__index = own})
  local walked = {}
  for k2, v2 in pairs(own) do walked[k2] = v2 end
  out[#out + 1] = setmetatable(walked, {__index = function() return 1 end, __newindex = error,
                                        __pairs = function() return next, {} end})
  -- The same keys in another order, and one more that is a number: the
  -- places of the names last time must not decide what is found now.
  local reordered, numbered = {}, {}
  local keys = {}
  for k2 in pairs(own) do keys[#keys + 1] = k2 end
  for i = #keys, 1, -1 do reordered[keys[i]] = own[keys[i]] end
  out[#out + 1] = reordered
  for k2, v2 in pairs(own) do numbered[k2] = v2 end
  numbered[1] = first and own[first] or 1
  out[#out + 1] = numbered
  -- Beside its own keys, many that the key index cannot tell apart (the
  -- same length, the same first, middle and last bytes): found all the same.
  local crowded = {}
  for k2, v2 in pairs(own) do crowded[k2] = v2 end
  for i = 1, 300 do crowded[string.format("q%07dzzzzzzzq", i)] = i end
  out[#out + 1] = crowded
  return out
end

-- For the C++ side: cjson's text of t (or nil), the table path's packet
-- (or nil) and message, and cjson's error (or nil).
function bothPaths(kind, t)
  local ok, text = pcall(cjson.encode, t)
  local packet, err = NetTable.encode(kind, t)
  return ok and text or nil, packet, err, not ok and text or nil
end
)LUA";

// A Lua state of a test's own, with the standard libraries and NetTable,
// closed when the test ends (also when an assertion ends it early).
struct OwnState {
    lua_State* L = luaL_newstate();
    OwnState() {
        luaL_openlibs(L);
        nettable::open(L);
    }
    ~OwnState() { lua_close(L); }
    OwnState(const OwnState&) = delete;
    OwnState& operator=(const OwnState&) = delete;
};

// Ends the process, saying `what` still ran, unless it is destroyed within
// `seconds`.
class Watchdog {
public:
    Watchdog(int seconds, const char* what)
        : thread_([this, seconds, what] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) return;
              std::fprintf(stderr, "%s still ran after %d s\n", what, seconds);
              std::fflush(stderr);
              std::_Exit(1);
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        cv_.notify_one();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

// Pushes the JSON path's packets as {{code = "0106", text = "{...}"}, ...},
// or false for a reply that does not decode (null).
void pushTexts(lua_State* L, const std::vector<codec::ReplyText>* packets) {
    if (!packets) {
        lua_pushboolean(L, 0);
        return;
    }
    lua_newtable(L);
    int i = 0;
    for (const codec::ReplyText& p : *packets) {
        lua_newtable(L);
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04x", static_cast<unsigned>(p.code) & 0xffffu);
        lua_pushstring(L, hex);
        lua_setfield(L, -2, "code");
        lua_pushlstring(L, p.text.data(), p.text.size());
        lua_setfield(L, -2, "text");
        lua_rawseti(L, -2, ++i);
    }
}

class NetTablePaths : public ::testing::Test {
protected:
    void SetUp() override {
        engine = eng::ScriptEngine::mainEngine();
        L = engine->state();
        lua_getglobal(L, "NetTable");
        if (lua_isnil(L, -1)) nettable::open(L);
        lua_pop(L, 1);
        ASSERT_TRUE(engine->runString(kCompare));
    }
    // Runs global `fn` with the arguments pushed by `push`; the message of
    // a difference, or "".
    template <class Push>
    std::string call(const char* fn, int nargs, Push push) {
        lua_settop(L, 0);
        lua_getglobal(L, fn);
        push();
        if (lua_pcall(L, nargs, 2, 0) != 0) return std::string("error: ") + lua_tostring(L, -1);
        const bool ok = lua_toboolean(L, 1) != 0;
        std::string why = ok ? "" : (lua_isstring(L, 2) ? lua_tostring(L, 2) : "differs");
        lua_settop(L, 0);
        return why;
    }
    // Both paths over one reply body.
    std::string checkReply(const std::string& body) {
        std::vector<char> bytes(body.begin(), body.end());
        codec::TextSink packets;
        const bool ok = NetData::getInstance()->initData(&bytes, packets).isOk();
        return call("checkReply", 2, [&] {
            lua_pushlstring(L, body.data(), body.size());
            pushTexts(L, ok ? &packets.packets : nullptr);
        });
    }

    eng::ScriptEngine* engine = nullptr;
    lua_State* L = nullptr;
};

// Puts the code before the body as two bytes, high byte first: 0x0106 becomes 01 06.
std::string withCode(int code, const std::string& body) {
    std::string out;
    out += static_cast<char>((code >> 8) & 0xff);
    out += static_cast<char>(code & 0xff);
    return out + body;
}

// A bundle of the first `n` records (in the code table's order) that can
// sit inside one (a record whose reading takes the rest of the reply
// cannot), each a sample packet; `count` is how many it holds.
std::string bundleOf(int n, unsigned seedBase, int listCount, int& count) {
    std::string packets;
    count = 0;
    for (const ResponseCode* c : allResponseCodes()) {
        if (count == n) break;
        std::unique_ptr<AnyRecord> probe = c->make();
        const std::string p = withCode(
            c->code, layout::sampleBody(probe->record(), seedBase + static_cast<unsigned>(c->code), listCount));
        std::vector<char> bytes(p.begin(), p.end());
        codec::TextSink one;
        if (!NetData::getInstance()->initData(&bytes, one).isOk()) continue;
        const uint32_t len = static_cast<uint32_t>(p.size());
        for (int i = 0; i < 4; ++i) packets += static_cast<char>((len >> (8 * i)) & 0xff);
        packets += p;
        ++count;
    }
    std::string bundle = "\x14\x01";
    bundle += std::string(12, '\0');                  // header
    bundle += std::string("\x01\x00\x00\x00", 4);  // bundle length: not zero
    return bundle + packets;
}

}  // namespace

TEST_F(NetTablePaths, RepliesGiveWhatCjsonDecodesOfTheirTexts) {
    eng::LogCapture quiet;
    for (const ResponseCode* c : allResponseCodes()) {
        for (unsigned seed = 1; seed <= 6; ++seed) {
            std::unique_ptr<AnyRecord> probe = c->make();
            // Seeds 1 and 2 pass false for wild, 3 to 6 pass true. The argument seed % 3 below
            // runs 1, 2, 0, 1, 2, 0, so the value 0 comes only together with wild.
            const bool wild = seed > 2;
            // The sample's seed mixes the round and the code and is the same number in every run,
            // so the name and seed in a failure message lead back to it. For a code 0x0106 in
            // round 2 it is 2 * 7919 + 262 = 16100.
            const std::string body = withCode(
                c->code, layout::sampleBody(probe->record(), seed * 7919u + static_cast<unsigned>(c->code),
                                            static_cast<int>(seed % 3), wild));
            EXPECT_EQ(checkReply(body), "") << c->name << " seed " << seed;
            // Every strict prefix fails on both paths alike.
            if (seed == 1)
                for (size_t n : {size_t{0}, size_t{1}, body.size() / 2, body.size() - 1})
                    if (n < body.size()) {
                        // The cuts leave nothing, half of the code, half of the reply, and all but
                        // its last byte. The check itself asks for agreement between the paths,
                        // not for a refusal.
                        EXPECT_EQ(checkReply(body.substr(0, n)), "") << c->name << " cut at " << n;
                    }
        }
    }
}

// Each record with lists, at every list length up to past what one
// constructor call takes: a packet too large for one call is made in
// parts, and once the forms kept for the process (one for each record and
// list lengths) run out, new ones are made key by key. Every reply still
// gives what cjson.decode makes of its text.
TEST_F(NetTablePaths, ListsOfEveryLengthGiveWhatCjsonDecodesOfTheirTexts) {
    eng::LogCapture quiet;
    int records = 0;
    for (const ResponseCode* c : allResponseCodes()) {
        std::unique_ptr<AnyRecord> probe = c->make();
        if (layout::sampleBody(probe->record(), 1, 0) == layout::sampleBody(probe->record(), 1, 1)) continue;
        for (int n = 0; n <= 160; ++n) {
            const std::string body =
                withCode(c->code, layout::sampleBody(probe->record(), 17u + static_cast<unsigned>(n), n));
            ASSERT_EQ(checkReply(body), "") << c->name << " with lists of " << n;
        }
        if (++records == 10) break;
    }
    ASSERT_EQ(records, 10) << "fewer records with lists than the forms kept need";
}

// States taking turns, some closed and new ones made meanwhile: what a
// state compiled or kept serves only that state, and every decode in each
// gives what cjson.decode makes of the texts.
TEST_F(NetTablePaths, StatesTakingTurnsEachGiveWhatCjsonDecodes) {
    eng::LogCapture quiet;
    auto fresh = [] {
        lua_State* s = luaL_newstate();
        luaL_openlibs(s);
        nettable::open(s);
        if (luaL_dostring(s, kCompare) != 0) ADD_FAILURE() << lua_tostring(s, -1);
        return s;
    };
    std::vector<std::string> bodies;
    int count = 0;
    bodies.push_back(bundleOf(8, 11u, 2, count));
    for (int code : {0x0104, 0x0106, 0x0303})
        for (int n : {0, 3, 60}) {
            std::unique_ptr<AnyRecord> probe = findResponseCode(code)->make();
            bodies.push_back(withCode(code, layout::sampleBody(probe->record(), 3u + static_cast<unsigned>(n), n)));
        }
    lua_State* const main = L;
    lua_State* states[3] = {fresh(), main, fresh()};
    for (size_t round = 0; round < 3 * bodies.size(); ++round) {
        for (size_t i = 0; i < 3; ++i) {
            L = states[i];
            const std::string why = checkReply(bodies[(round + i) % bodies.size()]);
            L = main;
            ASSERT_EQ(why, "") << "state " << i << ", round " << round;
        }
        if (round % 4 == 1) {
            lua_State*& gone = states[round % 8 == 1 ? 0 : 2];
            lua_close(gone);
            gone = fresh();
        }
    }
    lua_close(states[0]);
    lua_close(states[2]);
}

TEST_F(NetTablePaths, BundleGivesOneEntryPerPacketInWireOrder) {
    eng::LogCapture quiet;
    int count = 0;
    const std::string bundle = bundleOf(20, 3u, 1, count);
    ASSERT_EQ(count, 20);
    ASSERT_EQ(checkReply(bundle), "");
    lua_settop(L, 0);
    lua_getglobal(L, "NetTable");
    lua_getfield(L, -1, "decode");
    lua_pushlstring(L, bundle.data(), bundle.size());
    ASSERT_EQ(lua_pcall(L, 1, 1, 0), 0);
    EXPECT_EQ(lua_objlen(L, -1), static_cast<size_t>(count));
    lua_settop(L, 0);
}

TEST_F(NetTablePaths, RequestTablesMakeThePacketsOfTheirCjsonTexts) {
    eng::LogCapture quiet;
    for (const RequestKind* k : allRequestKinds()) {
        std::unique_ptr<AnyRecord> probe = k->make();
        const std::string body = layout::sampleBody(probe->record(), static_cast<unsigned>(k->kind) + 5u, 2);
        std::vector<char> bytes(body.begin(), body.end());
        ByteReader r(bytes);
        if (!probe->record().readWire(&r)) continue;
        const std::string own = probe->record().Serialize();

        lua_settop(L, 0);
        lua_getglobal(L, "requestTables");
        lua_pushstring(L, own.c_str());
        ASSERT_EQ(lua_pcall(L, 1, 1, 0), 0) << lua_tostring(L, -1);
        const int tables = lua_gettop(L);
        const size_t n = lua_objlen(L, tables);
        ASSERT_GT(n, 0u) << k->name;
        for (size_t i = 1; i <= n; ++i) {
            lua_getglobal(L, "bothPaths");
            lua_pushinteger(L, k->kind);
            lua_rawgeti(L, tables, static_cast<int>(i));
            ASSERT_EQ(lua_pcall(L, 2, 4, 0), 0) << lua_tostring(L, -1);
            const bool haveText = lua_isstring(L, -4) != 0;
            const std::string text = haveText ? lua_tostring(L, -4) : "";
            const bool havePacket = lua_isstring(L, -3) != 0;
            size_t plen = 0;
            const char* p = havePacket ? lua_tolstring(L, -3, &plen) : nullptr;
            const std::string tablePacket = havePacket ? std::string(p, plen) : "";
            const std::string why = lua_isstring(L, -2) ? lua_tostring(L, -2) : "";
            const std::string cjsonError = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
            lua_pop(L, 4);
            // Where cjson refuses the table, the table path gives its message.
            if (!haveText) {
                EXPECT_EQ(why, cjsonError) << k->name << " table " << i;
            }

            // sendGameTable's verdict (its check when it queues) is the same.
            lua_rawgeti(L, tables, static_cast<int>(i));
            bool refused = false, encodable = true;
            const std::string mistake = luatables::check(L, k->kind, -1, refused, encodable);
            lua_pop(L, 1);
            EXPECT_EQ(refused, !havePacket) << k->name << " table " << i << ": " << (haveText ? text : "(cjson refuses)");
            EXPECT_EQ(encodable, haveText) << k->name << " table " << i;
            // And the mistake it names is the one the text's check names.
            EXPECT_EQ(mistake, haveText ? CJsonParse::checkRequest(k->kind, text.c_str()) : cjsonError)
                << k->name << " table " << i << ": " << text;

            std::string jsonPacket;
            const bool jsonOk = haveText && codec::encodeRequest(k->kind, text.c_str(), WireSession(), jsonPacket).isOk();
            ASSERT_EQ(havePacket, jsonOk) << k->name << " table " << i << ": " << (haveText ? text : "(cjson refuses)")
                                          << " / " << why;
            EXPECT_EQ(toHex(tablePacket.data(), tablePacket.size()), toHex(jsonPacket.data(), jsonPacket.size()))
                << k->name << " table " << i << ": " << text;

            // The document sendGameTable queues gives the same packet.
            if (!haveText) continue;
            lua_rawgeti(L, tables, static_cast<int>(i));
            fastjson::Document doc;
            ASSERT_TRUE(luatables::toDocument(L, -1, doc).isOk()) << k->name << " table " << i << ": " << text;
            lua_pop(L, 1);
            std::string docPacket;
            EXPECT_EQ(codec::encodeRequest(k->kind, doc, WireSession(), docPacket).isOk(), jsonOk)
                << k->name << " table " << i << ": " << text;
            EXPECT_EQ(toHex(docPacket.data(), docPacket.size()), toHex(jsonPacket.data(), jsonPacket.size()))
                << k->name << " table " << i << " as a document: " << text;
        }
    }
}

TEST_F(NetTablePaths, BadArgumentsGiveNilAndAMessage) {
    const char* checks = R"LUA(
      local cases = {
        {NetTable.decode, {nil}}, {NetTable.decode, {{}}}, {NetTable.decode, {""}}, {NetTable.decode, {"\255\255"}},
        {NetTable.encode, {"0", {}}}, {NetTable.encode, {0.5, {}}}, {NetTable.encode, {0, "{}"}},
        {NetTable.encode, {9999, {}}}, {NetTable.encode, {0, {x = print}}},
      }
      for i, c in ipairs(cases) do
        local v, msg = c[1](unpack(c[2], 1, 2))
        if v ~= nil or type(msg) ~= "string" or msg == "" then return false, "case " .. i end
        -- an argument error names the script's line and the function
        if (i <= 2 or (i >= 5 and i <= 7)) and not msg:find("^%[string .-%]:%d+: NetTable%.") then
          return false, "case " .. i .. " without the script's line: " .. msg
        end
      end
      local deep = {} local t = deep for i = 1, 1200 do t.x = {} t = t.x end
      local v, msg = NetTable.encode(0, deep)
      if v ~= nil or not msg:find("nesting") then return false, "deep: " .. tostring(msg) end
      return true
    )LUA";
    eng::LogCapture quiet;
    lua_settop(L, 0);
    // luaL_loadstring uses the source text as the chunk name, so messages start with [string ...],
    // the form the pattern in the chunk looks for. Cases 1, 2 and 5 to 7 must carry it; the others
    // need only nil and a non-empty message.
    ASSERT_EQ(luaL_loadstring(L, checks), 0);
    ASSERT_EQ(lua_pcall(L, 0, 2, 0), 0) << lua_tostring(L, -1);
    EXPECT_TRUE(lua_toboolean(L, 1)) << (lua_isstring(L, 2) ? lua_tostring(L, 2) : "");
    lua_settop(L, 0);
}

// A finaliser that decodes and encodes runs while another decode builds
// its tables (the collector runs inside the constructors' calls): each
// walk keeps its own place, and every result is whole.
TEST_F(NetTablePaths, ADecodeInsideAFinaliserDuringADecodeKeepsBothWhole) {
    eng::LogCapture quiet;
    int count = 0;
    const std::string bundle = bundleOf(12, 5u, 2, count);
    // The finaliser decodes and keeps what it got; the loop compares it.
    // LuaJIT cannot run a compiled pairs() loop inside a __gc: the loop's
    // trace starts at its iteration step, a guard failing there (an entry
    // of a type the trace has not seen) exits to that same step, and only
    // a side trace gets past it, which LuaJIT never records during a __gc.
    // `same` walking inside the finaliser spun for ever one run in eight.
    const char* storm = R"LUA(
      local body = ...
      local want = NetTable.decode(body)
      local inner, bad, running = 0, nil, true
      local kept, checked = {}, 0
      local function arm()
        local p = newproxy(true)
        getmetatable(p).__gc = function()
          -- The storm ends with the test (re-armed, it would run on in every
          -- later collection of the shared state).
          if not running then return end
          inner = inner + 1
          kept[#kept + 1] = NetTable.decode(body) or false
          if not NetTable.encode(62, {nItemID = 1}) then bad = "an inner encode failed" end
          arm()
        end
      end
      local function checkKept()
        while checked < #kept do
          checked = checked + 1
          local t = kept[checked]
          kept[checked] = true
          if not t then return false, "an inner decode failed" end
          local ok, why = same(t, want, "inner")
          if not ok then return false, why end
        end
        return true
      end
      arm()
      for i = 1, 3000 do
        local t = NetTable.decode(body)
        local ok, why = same(t, want, "outer")
        if not ok then running = false return false, why end
        local packet = NetTable.encode(43, {nErrorCode_tip = 0, itemlist = {{i64ID = "1", nCount = i}}})
        if not packet then running = false return false, "an outer encode failed" end
        ok, why = checkKept()
        if not ok then running = false return false, why end
        if bad then running = false return false, bad end
      end
      running = false
      collectgarbage()
      local ok, why = checkKept()
      if not ok then return false, why end
      if inner == 0 then return false, "no finaliser ran" end
      return true
    )LUA";
    lua_settop(L, 0);
    ASSERT_EQ(luaL_loadstring(L, storm), 0);
    lua_pushlstring(L, bundle.data(), bundle.size());
    {
        // A spin inside LuaJIT answers no hook: fail the run instead of
        // hanging until ctest's time-out.
        Watchdog bound(120, "ADecodeInsideAFinaliserDuringADecodeKeepsBothWhole: the finaliser storm");
        ASSERT_EQ(lua_pcall(L, 1, 2, 0), 0) << lua_tostring(L, -1);
    }
    EXPECT_TRUE(lua_toboolean(L, 1)) << (lua_isstring(L, 2) ? lua_tostring(L, 2) : "");
    lua_settop(L, 0);
}

// A script's finaliser may encode any table, also once the readers have
// been compiled for other shapes: a compiled key count meeting a key of
// another type inside a __gc exits to the step it started at, and LuaJIT
// records no way past it there (the process spun for ever).
TEST(NetTableFinalisers, RequestTablesOfNewShapesEncodeInsideAFinaliser) {
    eng::LogCapture quiet;
    OwnState own;
    lua_State* L = own.L;
    const char* run = R"LUA(
      local login = {szAccount = "player0001", fclientver = 300, tokencheck = 0,
                     szPassMd5Str = "0123456789abcdef0123456789abcdef"}
      local sell = {nErrorCode_tip = 0, itemlist = {{i64ID = "12", nCount = 1}, {i64ID = "13", nCount = 2}}}
      for _ = 1, 3000 do
        assert(NetTable.encode(0, login))
        assert(NetTable.encode(43, sell))
      end
      local function shapes()
        local t = {}
        local a = {} for k, v in next, login do a[k] = v end a[1] = 5
        local b = {} for k, v in next, login do b[k] = v end b[true] = 1
        local c = {} for k, v in next, login do c[k] = v end c[{}] = 1
        local d = {nErrorCode_tip = 0, itemlist = {{i64ID = "12", nCount = 1}, {i64ID = "13", nCount = 2, [3] = 1}}}
        local e = {nErrorCode_tip = 0, itemlist = {{i64ID = "12", nCount = 1}, x = 2}}
        local f = {nErrorCode_tip = 0, itemlist = {[1] = {i64ID = "12", nCount = 1}, [3] = {i64ID = "13", nCount = 2}}}
        for _, x in ipairs({{0, a}, {0, b}, {0, c}, {43, d}, {43, e}, {43, f}}) do
          local packet, err = NetTable.encode(x[1], x[2])
          t[#t + 1] = tostring(packet) .. "|" .. tostring(err)
        end
        return t
      end
      -- What they give outside is asked after: asked first, it would let
      -- LuaJIT record its way past the new shapes before the finaliser.
      local got
      local p = newproxy(true)
      getmetatable(p).__gc = function() got = shapes() end
      p = nil
      collectgarbage()
      collectgarbage()
      if not got then return false, "the finaliser did not run" end
      local want = shapes()
      for i = 1, #want do
        if got[i] ~= want[i] then return false, "shape " .. i .. ": " .. got[i] .. " in the finaliser, " .. want[i] .. " outside" end
      end
      return true
    )LUA";
    ASSERT_EQ(luaL_loadstring(L, run), 0);
    {
        Watchdog bound(60, "RequestTablesOfNewShapesEncodeInsideAFinaliser");
        ASSERT_EQ(lua_pcall(L, 0, 2, 0), 0) << lua_tostring(L, -1);
    }
    EXPECT_TRUE(lua_toboolean(L, 1)) << (lua_isstring(L, 2) ? lua_tostring(L, 2) : "");
}

// A reply whose forms the state has not made yet decodes inside a
// finaliser too (LuaJIT takes no mode change for a function there).
TEST(NetTableFinalisers, ARepliesFirstDecodeInsideAFinaliserGivesItsTables) {
    eng::LogCapture quiet;
    int count = 0;
    const std::string bundle = bundleOf(8, 77u, 3, count);
    OwnState own;
    lua_State* L = own.L;
    const char* run = R"LUA(
      local body = ...
      local got, why
      local p = newproxy(true)
      getmetatable(p).__gc = function()
        local ok, t = pcall(NetTable.decode, body)
        if ok then got = t else why = tostring(t) end
      end
      p = nil
      collectgarbage()
      collectgarbage()
      if why then return false, "the decode inside the finaliser raised: " .. why end
      if not got then return false, "the finaliser did not run" end
      local want = NetTable.decode(body)
      if #got ~= #want then return false, #got .. " packets inside, " .. #want .. " outside" end
      local cjson = require("cjson")
      for i = 1, #want do
        if cjson.encode(got[i]) ~= cjson.encode(want[i]) then return false, "packet " .. i .. " differs" end
      end
      return true
    )LUA";
    ASSERT_EQ(luaL_loadstring(L, run), 0);
    lua_pushlstring(L, bundle.data(), bundle.size());
    ASSERT_EQ(lua_pcall(L, 1, 2, 0), 0) << lua_tostring(L, -1);
    EXPECT_TRUE(lua_toboolean(L, 1)) << (lua_isstring(L, 2) ? lua_tostring(L, 2) : "");
}

// A request table is read by the library's own Lua functions, which hold
// the script's strings as they go: a script's hook never runs among them,
// so it cannot change or free what a read holds.
TEST(NetTableHooks, AHookDoesNotRunWhileARequestTableIsRead) {
    OwnState own;
    lua_State* L = own.L;
    const char* run = R"LUA(
      local inReader = 0
      local t = {nErrorCode_tip = 0, itemlist = {{i64ID = "1", nCount = 2}, {i64ID = "2", nCount = 3}}}
      local before = NetTable.encode(43, t)
      debug.sethook(function()
        local info = debug.getinfo(2, "S")
        if info and info.source == "=reader" then inReader = inReader + 1 end
      end, "", 1)
      local during = NetTable.encode(43, t)
      local checked = NetTable.check(43, t)
      debug.sethook()
      return inReader, before == during and checked == true
    )LUA";
    ASSERT_EQ(luaL_loadstring(L, run), 0);
    ASSERT_EQ(lua_pcall(L, 0, 2, 0), 0) << lua_tostring(L, -1);
    EXPECT_EQ(lua_tointeger(L, 1), 0) << "hook calls inside the readers";
    EXPECT_TRUE(lua_toboolean(L, 2)) << "the same packet and check with the hook set";
}

// A script's hook that raises while a constructor's chunk runs (or a
// finaliser that does) fails that compile only: the decode still gives its
// tables, made in C, and the form is compiled on a later decode instead of
// being given up on for the state.
TEST(NetTableHooks, AnErrorWhileAConstructorCompilesLeavesItToCompileLater) {
    eng::LogCapture quiet;
    int count = 0;
    const std::string bundle = bundleOf(6, 9u, 2, count);
    OwnState own;
    lua_State* L = own.L;
    const char* run = R"LUA(
      local body = ...
      local function marked()
        local _, cache = debug.getupvalue(NetTable.decode, 1)
        local functions, failed = 0, 0
        for _, v in pairs(cache) do
          if v == false then failed = failed + 1 elseif type(v) == "function" then functions = functions + 1 end
        end
        return functions, failed
      end
      debug.sethook(function()
        local info = debug.getinfo(2, "S")
        if info and info.source == "=record" and info.what == "main" then error("a hook") end
      end, "", 1)
      local first = NetTable.decode(body)
      debug.sethook()
      if not first or #first ~= 6 then return false, "the decode under the hook failed" end
      local functions, failed = marked()
      if functions ~= 0 or failed ~= 0 then return false, functions .. " compiled, " .. failed .. " given up on under the hook" end
      if #NetTable.decode(body) ~= 6 then return false, "the decode after the hook failed" end
      functions, failed = marked()
      if failed ~= 0 then return false, functions .. " compiled, " .. failed .. " given up on" end
      return true, functions
    )LUA";
    ASSERT_EQ(luaL_loadstring(L, run), 0);
    lua_pushlstring(L, bundle.data(), bundle.size());
    ASSERT_EQ(lua_pcall(L, 1, 2, 0), 0) << lua_tostring(L, -1);
    EXPECT_TRUE(lua_toboolean(L, 1)) << (lua_isstring(L, 2) ? lua_tostring(L, 2) : "");
    const bool compiled = lua_tointeger(L, 2) > 0;
    // Forms are kept for the process: after the other tests' (in one
    // process) these may be past the bound, made in C with none compiled.
    if (!compiled) GTEST_SKIP() << "the process keeps no more forms";
}

namespace {

// A Lua allocator that stops giving memory (it still frees and shrinks)
// once `left` allocations are spent; -1 is no limit. `live` counts the
// bytes the state holds.
struct FailingAllocator {
    long left = -1;
    long long live = 0;
    static void* alloc(void* ud, void* p, size_t old, size_t n) {
        FailingAllocator* a = static_cast<FailingAllocator*>(ud);
        const size_t had = p ? old : 0;
        if (n == 0) {
            a->live -= static_cast<long long>(had);
            std::free(p);
            return nullptr;
        }
        if (n > had) {
            if (a->left == 0) return nullptr;
            if (a->left > 0) --a->left;
        }
        void* q = std::realloc(p, n);
        if (q) a->live += static_cast<long long>(n) - static_cast<long long>(had);
        return q;
    }
};

}  // namespace

// Memory runs out at each point of a decode and an encode in turn: the
// call gives its whole result or raises a memory error, never crashes
// (LuaJIT's unwinder did, for an error inside a compiled constructor)
// and never fails otherwise; with memory back, the next call gives what
// the first gave, no constructor that a memory error interrupted stays marked
// as one that does not compile, and closing the state gives back every byte.
TEST(NetTableMemory, RunningOutOfMemoryRaisesAMemoryErrorAndLeavesNothingBehind) {
    eng::LogCapture quiet;
    int count = 0;
    std::vector<std::string> bodies = {bundleOf(12, 3u, 2, count)};
    std::unique_ptr<AnyRecord> probe = findResponseCode(0x0104)->make();
    for (int n : {40, 151})
        bodies.push_back(withCode(0x0104, layout::sampleBody(probe->record(), 5u + static_cast<unsigned>(n), n)));
    // The calls, and what each should give: the decode what cjson.decode
    // makes of the JSON path's texts (made anew each time), the encode
    // what it gave first.
    const char* calls = R"LUA(
      local body, texts = ...
      local cjson = require "cjson"
      local function want()
        local w = {}
        for i, t in ipairs(texts) do w[i] = {code = t.code, value = cjson.decode(t.text)} end
        return w
      end
      return function() return NetTable.decode(body) end, want,
             function() return NetTable.encode(43, {nErrorCode_tip = 0, itemlist = {{i64ID = "1", nCount = 2}}}) end
    )LUA";
    const char* same = R"LUA(
      local function same(a, b)
        if type(a) ~= "table" or type(b) ~= "table" then return a == b end
        for k, v in pairs(a) do if not same(v, b[k]) then return false end end
        for k in pairs(b) do if a[k] == nil then return false end end
        return true
      end
      local a, b = ...
      if type(b) == "function" then b = b() end
      return same(a, b)
    )LUA";
    for (const std::string& body : bodies) {
        for (int call = 1; call <= 2; ++call) {
            FailingAllocator memory;
            lua_State* L = lua_newstate(FailingAllocator::alloc, &memory);
            ASSERT_NE(L, nullptr);
            luaL_openlibs(L);
            nettable::open(L);
            ASSERT_EQ(luaL_loadstring(L, calls), 0);
            lua_pushlstring(L, body.data(), body.size());
            std::vector<char> bytes(body.begin(), body.end());
            codec::TextSink texts;
            ASSERT_TRUE(NetData::getInstance()->initData(&bytes, texts).isOk());
            pushTexts(L, &texts.packets);
            ASSERT_EQ(lua_pcall(L, 2, 3, 0), 0) << lua_tostring(L, -1);
            lua_pushvalue(L, call == 1 ? 1 : 3);
            const int fn = luaL_ref(L, LUA_REGISTRYINDEX);
            int want = LUA_NOREF;
            if (call == 1) {
                lua_pushvalue(L, 2);
                want = luaL_ref(L, LUA_REGISTRYINDEX);
            }
            lua_settop(L, 0);
            ASSERT_EQ(luaL_loadstring(L, same), 0);
            const int compare = luaL_ref(L, LUA_REGISTRYINDEX);
            // First cold (the constructors are compiled while memory runs
            // out), then with a call with memory after each (they run hot,
            // as traces where the JIT is on).
            for (bool warm : {false, true}) {
                int errors = 0;
                for (long budget = 0;; budget += budget < 1500 ? 1 : 13) {
                    ASSERT_LT(budget, 100000) << "never got through";
                    lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
                    memory.left = budget;
                    const int st = lua_pcall(L, 0, 1, 0);
                    memory.left = -1;
                    if (st != 0) {
                        ASSERT_EQ(st, LUA_ERRMEM) << "call " << call << " with " << budget << ": " << lua_tostring(L, -1);
                        ++errors;
                        lua_settop(L, 0);
                        if (!warm) continue;
                        lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
                        ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
                    }
                    ASSERT_FALSE(lua_isnil(L, 1)) << "call " << call << " after " << budget << ": refused";
                    if (want == LUA_NOREF) {
                        want = luaL_ref(L, LUA_REGISTRYINDEX);
                    } else {
                        lua_rawgeti(L, LUA_REGISTRYINDEX, compare);
                        lua_pushvalue(L, 1);
                        lua_rawgeti(L, LUA_REGISTRYINDEX, want);
                        ASSERT_EQ(lua_pcall(L, 2, 1, 0), 0);
                        ASSERT_TRUE(lua_toboolean(L, -1)) << "call " << call << " after " << budget << ": another result";
                    }
                    lua_settop(L, 0);
                    if (st == 0) break;
                }
                EXPECT_GT(errors, 0);
            }
            ASSERT_EQ(luaL_loadstring(L, R"LUA(
              local _, cache = debug.getupvalue(NetTable.decode, 1)
              for _, v in pairs(cache) do if v == false then return false end end
              return true
            )LUA"), 0);
            ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
            EXPECT_TRUE(lua_toboolean(L, -1)) << "a constructor stays marked as failing to compile";
            lua_close(L);
            EXPECT_EQ(memory.live, 0);
        }
    }
}

#if defined(__SANITIZE_ADDRESS__)
#define NET_TABLE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NET_TABLE_TEST_ASAN 1
#endif
#endif

// A table that memory runs out for while it is read (shared subtables read
// as every path through them, as cjson.encode writes it) gives nil and a
// message, as any refusal, for encode and check alike: nothing is thrown
// through the script, and the next call works. In a child with room for
// 256 MB more; the table reads as 16 million values. Exits 0 when it holds.
[[noreturn]] static void readATableTooLargeForMemory() {
    long pages = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (256u << 20);
    const rlimit r{limit, limit};
    if (pages == 0 || setrlimit(RLIMIT_AS, &r) != 0) std::_Exit(2);
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    nettable::open(L);
    const char* run = R"LUA(
      local t = {1}
      for i = 1, 24 do t = {t, t} end
      local ok, packet, msg = pcall(NetTable.encode, 0, {szAccount = "a", x = t})
      if not ok or packet ~= nil or type(msg) ~= "string" then return 3 end
      local ok, yes, msg = pcall(NetTable.check, 0, {szAccount = "a", x = t})
      if not ok or yes ~= nil or type(msg) ~= "string" then return 4 end
      t = nil
      collectgarbage()
      if not NetTable.encode(0, {szAccount = "a"}) then return 5 end
      return 0
    )LUA";
    if (luaL_loadstring(L, run) != 0 || lua_pcall(L, 0, 1, 0) != 0) std::_Exit(6);
    std::_Exit(static_cast<int>(lua_tointeger(L, -1)));
}

TEST(NetTableMemoryDeathTest, ATableThatDoesNotFitInMemoryIsRefused) {
#ifdef NET_TABLE_TEST_ASAN
    GTEST_SKIP() << "an address space limit leaves AddressSanitizer no room";
#else
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(readATableTooLargeForMemory(), ::testing::ExitedWithCode(0), "");
#endif
}
