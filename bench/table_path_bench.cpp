// What a script pays per reply and per request on the two paths:
//
// BM_TableReply/<case>    NetTable.decode(bytes) from Lua: the records
//                         written straight into Lua tables.
// BM_JsonReply/<case>     the JSON path as a script sees it: the reply
//                         decoded into its UTF-8 texts, then cjson.decode
//                         of each text in Lua.
//   case 0: login reply 0x0106; 1: character list 0x0104; 2: a bundle of
//   20 packets of different records.
// BM_TableRequest/<kind>  NetTable.encode(kind, table) from Lua.
// BM_JsonRequest/<kind>   cjson.encode(table) in Lua, then the packet from
//                         that text.
//   kind 0 and 1: the two login requests, with their records' own keys
//   (a key the record lacks costs both paths its warning); 43: selling ten items (a list
//   of records inside the request).
//
// What a script pays against cjson on LuaJIT, in the same run (the
// schema-driven binary protocol we measure against decodes at about 0.71 to
// 0.76x of cjson.decode here, so the targets are given against cjson):
// BM_TableDecode/<case>/<log>  NetTable.decode; log 0: the log at info (the
//                         decode's own lines are debug), 1: at its default
//                         level (every line) into a sink that keeps nothing.
// BM_CjsonDecode/<case>   cjson.decode of the same content's JSON texts.
// BM_CppDecode/<case>/<log>  the C++ decode into texts (NetData::initData);
//                         log 0: off, 1: at debug into a sink that keeps
//                         nothing.
//   case 0: 0x0106; 1: 0x0104 (3 characters); 2: a bundle of 5 x 0x0106
//   and 5 x 0x0104.
#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_log.h"
#include "Classes/LuaCustom/NetTable.h"
#include "Classes/NetUtils/CJsonParse.h"
#include "Classes/NetUtils/NetData.h"
#include "Classes/NetUtils/traffic/RecordLayout.h"
#include "Classes/Protocol/Records/RecordTables.h"
#include "Classes/NetUtils/codec/WireCodec.h"
#include "engine/core/Log.h"
#include "engine/script/Script.h"

namespace {

// Both paths run with the engine log off, so writing log lines is not part of the measured time.
void quietLog() { eng::setLogEnabled(false); }

using LogInto = benchlog::LogOnAt;

// Returns the script engine's own Lua state and opens NetTable only when that global is not yet a
// table, so benchmarks that run one after another share one registration. The stack is left as it
// was found.
lua_State* luaWithTables() {
    lua_State* L = eng::ScriptEngine::mainEngine()->state();
    lua_getglobal(L, "NetTable");
    const bool open = lua_istable(L, -1);
    lua_pop(L, 1);
    if (!open) nettable::open(L);
    return L;
}

// The code goes in front high byte first, so 0x0106 becomes the bytes 01 06. The lengths made by
// le32 run the other way.
std::string withCode(int code, const std::string& body) {
    std::string out;
    out += static_cast<char>((code >> 8) & 0xff);
    out += static_cast<char>(code & 0xff);
    return out + body;
}

// Builds a packet by making an empty record for the code and letting its layout produce a body
// from the seed and list count. An unknown code gives an empty string, which bundleOf20 skips.
std::string samplePacket(int code, unsigned seed, int listCount) {
    const ResponseCode* c = findResponseCode(static_cast<int16_t>(code));
    if (!c) return std::string();
    std::unique_ptr<AnyRecord> probe = c->make();
    return withCode(code, layout::sampleBody(probe->record(), seed, listCount));
}

bool decodes(const std::string& p) {
    std::vector<char> bytes(p.begin(), p.end());
    codec::TextSink packets;
    return NetData::getInstance()->initData(&bytes, packets).isOk();
}

// Low byte first: 20 becomes 14 00 00 00.
std::string le32(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
}

// 20 packets of different records in one bundle.
std::string bundleOf20() {
    std::string packets;
    int count = 0;
    for (const ResponseCode* c : allResponseCodes()) {
        if (count == 20) break;
        const std::string p = samplePacket(c->code, 11u + static_cast<unsigned>(c->code), 2);
        // A single packet that does not decode would spoil the bundle for the benchmarks, so each
        // sample is tried alone first. Skipped codes do not count towards the 20.
        if (p.empty() || !decodes(p)) continue;
        // Each packet is preceded by its own size, which does not include the four size bytes.
        packets += le32(static_cast<uint32_t>(p.size())) + p;
        ++count;
    }
    // The head is 2 + 12 + 4 = 18 bytes, so the first packet's size starts at offset 18. A zero
    // size after the last packet closes the bundle.
    return std::string("\x14\x01", 2) + std::string(12, '\0') + le32(1) + packets + le32(0);
}

std::string replyCase(int which) {
    switch (which) {
        case 0: return samplePacket(0x0106, 1, 0);
        case 1: return samplePacket(0x0104, 1, 3);
        default: return bundleOf20();
    }
}

// 0x0106, 0x0104 with 3 characters, and a bundle of 5 of each.
std::string decodeCase(int which) {
    if (which < 2) return replyCase(which);
    std::string packets;
    for (int i = 0; i < 10; ++i) {
        const std::string p = i % 2 ? samplePacket(0x0104, 1u + static_cast<unsigned>(i), 3)
                                    : samplePacket(0x0106, 1u + static_cast<unsigned>(i), 0);
        packets += le32(static_cast<uint32_t>(p.size())) + p;
    }
    return std::string("\x14\x01", 2) + std::string(12, '\0') + le32(1) + packets + le32(0);
}

void tableDecode(benchmark::State& state, const std::string& body) {
    lua_State* L = luaWithTables();
    lua_getglobal(L, "NetTable");
    lua_getfield(L, -1, "decode");
    const int fn = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pop(L, 1);
    lua_pushlstring(L, body.data(), body.size());
    const int bytes = luaL_ref(L, LUA_REGISTRYINDEX);
    for (auto _ : state) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
        lua_rawgeti(L, LUA_REGISTRYINDEX, bytes);
        lua_call(L, 1, 1);
        if (!lua_istable(L, -1)) {
            state.SkipWithError("the reply does not decode");
            break;
        }
        lua_pop(L, 1);
    }
    luaL_unref(L, LUA_REGISTRYINDEX, fn);
    luaL_unref(L, LUA_REGISTRYINDEX, bytes);
    lua_gc(L, LUA_GCCOLLECT, 0);
}

void BM_TableDecode(benchmark::State& state) {
    quietLog();
    const std::string body = decodeCase(static_cast<int>(state.range(0)));
    LogInto on(state.range(1) == 0 ? eng::LogLevel::Info : eng::LogLevel::Debug);
    tableDecode(state, body);
}
BENCHMARK(BM_TableDecode)->ArgsProduct({{0, 1, 2}, {0, 1}});

void BM_CjsonDecode(benchmark::State& state) {
    quietLog();
    lua_State* L = luaWithTables();
    const std::string body = decodeCase(static_cast<int>(state.range(0)));
    std::vector<char> bytes(body.begin(), body.end());
    codec::TextSink packets;
    if (!NetData::getInstance()->initData(&bytes, packets).isOk()) {
        state.SkipWithError("the reply does not decode");
        return;
    }
    if (luaL_dostring(L, "return require('cjson').decode") != 0) {
        state.SkipWithError("no lua-cjson");
        return;
    }
    const int decode = luaL_ref(L, LUA_REGISTRYINDEX);
    std::vector<int> texts;
    for (const codec::ReplyText& p : packets.packets) {
        lua_pushlstring(L, p.text.data(), p.text.size());
        texts.push_back(luaL_ref(L, LUA_REGISTRYINDEX));
    }
    for (auto _ : state) {
        for (int t : texts) {
            lua_rawgeti(L, LUA_REGISTRYINDEX, decode);
            lua_rawgeti(L, LUA_REGISTRYINDEX, t);
            lua_call(L, 1, 1);
            lua_pop(L, 1);
        }
    }
    for (int t : texts) luaL_unref(L, LUA_REGISTRYINDEX, t);
    luaL_unref(L, LUA_REGISTRYINDEX, decode);
    lua_gc(L, LUA_GCCOLLECT, 0);
}
BENCHMARK(BM_CjsonDecode)->DenseRange(0, 2);

void BM_CppDecode(benchmark::State& state) {
    quietLog();
    const std::string body = decodeCase(static_cast<int>(state.range(0)));
    std::unique_ptr<LogInto> on;
    if (state.range(1) == 1) on.reset(new LogInto(eng::LogLevel::Debug));
    for (auto _ : state) {
        std::vector<char> bytes(body.begin(), body.end());
        codec::TextSink packets;
        if (!NetData::getInstance()->initData(&bytes, packets).isOk()) {
            state.SkipWithError("the reply does not decode");
            break;
        }
    }
}
BENCHMARK(BM_CppDecode)->ArgsProduct({{0, 1, 2}, {0, 1}});

void BM_TableReply(benchmark::State& state) {
    quietLog();
    tableDecode(state, replyCase(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_TableReply)->DenseRange(0, 2);

void BM_JsonReply(benchmark::State& state) {
    quietLog();
    lua_State* L = luaWithTables();
    const std::string body = replyCase(static_cast<int>(state.range(0)));
    if (luaL_dostring(L, "return require('cjson').decode") != 0) {
        state.SkipWithError("no lua-cjson");
        return;
    }
    const int decode = luaL_ref(L, LUA_REGISTRYINDEX);
    for (auto _ : state) {
        std::vector<char> bytes(body.begin(), body.end());
        codec::TextSink packets;
        if (!NetData::getInstance()->initData(&bytes, packets).isOk()) {
            state.SkipWithError("the reply does not decode");
            break;
        }
        for (const codec::ReplyText& p : packets.packets) {
            lua_rawgeti(L, LUA_REGISTRYINDEX, decode);
            lua_pushlstring(L, p.text.data(), p.text.size());
            lua_call(L, 1, 1);
            lua_pop(L, 1);
        }
    }
    luaL_unref(L, LUA_REGISTRYINDEX, decode);
    lua_gc(L, LUA_GCCOLLECT, 0);
}
BENCHMARK(BM_JsonReply)->DenseRange(0, 2);

// The login requests as a script's tables.
const char* kLoginTables = R"LUA(
return {
  [0] = {queryhistory = 0, tokenlogin = 0, force_login = 0, reserva3 = 0, ip_type = 0, fclientver = 300,
         szAccount = "player0001", dwTradeID = 0, tokencheck = 0,
         checkParam1 = "", szPassMd5Str = "0123456789abcdef0123456789abcdef", checkParam2 = ""},
  [1] = {svridtype = 1, tokencheck = {1, 2, 3, 4}, idtype = 255, clinetver = 300,
         logintoken = {1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24},
         gamesvridtype = 2, loginnewlytype = 0, account = "player0001", playername = "勇者无敌",
         dwOnlyID = 123456, subline = 1},
  [43] = {nErrorCode_tip = 0, itemlist = {
         {i64ID = "9007199254740993", nCount = 1}, {i64ID = "12", nCount = 2}, {i64ID = "13", nCount = 3},
         {i64ID = "14", nCount = 4}, {i64ID = "15", nCount = 5}, {i64ID = "16", nCount = 6},
         {i64ID = "17", nCount = 7}, {i64ID = "18", nCount = 8}, {i64ID = "19", nCount = 9},
         {i64ID = "20", nCount = 10}}},
}
)LUA";

// Returns a registry reference to one of the two request tables, or LUA_NOREF when the chunk does
// not run. The outer table is popped, and the reference alone keeps the chosen one alive, so
// callers must unref it.
int loginTable(lua_State* L, int kind) {
    if (luaL_dostring(L, kLoginTables) != 0) return LUA_NOREF;
    lua_rawgeti(L, -1, kind);
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pop(L, 1);
    return ref;
}

void BM_TableRequest(benchmark::State& state) {
    quietLog();
    lua_State* L = luaWithTables();
    const int kind = static_cast<int>(state.range(0));
    const int table = loginTable(L, kind);
    lua_getglobal(L, "NetTable");
    lua_getfield(L, -1, "encode");
    const int fn = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pop(L, 1);
    for (auto _ : state) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
        lua_pushinteger(L, kind);
        lua_rawgeti(L, LUA_REGISTRYINDEX, table);
        lua_call(L, 2, 1);
        if (!lua_isstring(L, -1)) {
            state.SkipWithError("the table gives no packet");
            break;
        }
        lua_pop(L, 1);
    }
    luaL_unref(L, LUA_REGISTRYINDEX, fn);
    luaL_unref(L, LUA_REGISTRYINDEX, table);
}
BENCHMARK(BM_TableRequest)->Arg(0)->Arg(1)->Arg(43);

void BM_JsonRequest(benchmark::State& state) {
    quietLog();
    lua_State* L = luaWithTables();
    const int kind = static_cast<int>(state.range(0));
    const int table = loginTable(L, kind);
    if (luaL_dostring(L, "return require('cjson').encode") != 0) {
        state.SkipWithError("no lua-cjson");
        return;
    }
    const int encode = luaL_ref(L, LUA_REGISTRYINDEX);
    for (auto _ : state) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, encode);
        lua_rawgeti(L, LUA_REGISTRYINDEX, table);
        lua_call(L, 1, 1);
        std::string packet;
        const bool made = CJsonParse::newBuffByJson(kind, lua_tostring(L, -1), packet).isOk();
        lua_pop(L, 1);
        if (!made) {
            state.SkipWithError("the text gives no packet");
            break;
        }
        benchmark::DoNotOptimize(packet.data());
    }
    luaL_unref(L, LUA_REGISTRYINDEX, encode);
    luaL_unref(L, LUA_REGISTRYINDEX, table);
}
BENCHMARK(BM_JsonRequest)->Arg(0)->Arg(1)->Arg(43);

}  // namespace
