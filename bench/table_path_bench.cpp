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
//   kind 0 and 1: the two login requests.
#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <map>
#include <string>
#include <vector>

#include "Classes/LuaCustom/NetTable.h"
#include "Classes/NetUtils/CJsonParse.h"
#include "Classes/NetUtils/NetData.h"
#include "Classes/NetUtils/inspect/RecordLayout.h"
#include "Classes/Protocol/Records/RecordTables.h"
#include "Classes/NetUtils/codec/WireCodec.h"
#include "engine/core/Log.h"
#include "engine/script/Script.h"

namespace {

void quietLog() { eng::setLogEnabled(false); }

lua_State* luaWithTables() {
    lua_State* L = eng::ScriptEngine::mainEngine()->state();
    lua_getglobal(L, "NetTable");
    const bool open = lua_istable(L, -1);
    lua_pop(L, 1);
    if (!open) nettable::open(L);
    return L;
}

std::string withCode(int code, const std::string& body) {
    std::string out;
    out += static_cast<char>((code >> 8) & 0xff);
    out += static_cast<char>(code & 0xff);
    return out + body;
}

std::string samplePacket(int code, unsigned seed, int listCount) {
    const ResponseCode* c = findResponseCode(static_cast<int16_t>(code));
    if (!c) return std::string();
    std::unique_ptr<AnyRecord> probe = c->make();
    return withCode(code, layout::sampleBody(probe->record(), seed, listCount));
}

bool decodes(const std::string& p) {
    std::vector<char> bytes(p.begin(), p.end());
    std::vector<std::map<int, char*>> packets;
    const bool ok = NetData::getInstance()->initData(&bytes, packets);
    for (auto& m : packets)
        for (auto& kv : m) delete[] kv.second;
    return ok;
}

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
        if (p.empty() || !decodes(p)) continue;
        packets += le32(static_cast<uint32_t>(p.size())) + p;
        ++count;
    }
    return std::string("\x14\x01", 2) + std::string(12, '\0') + le32(1) + packets + le32(0);
}

std::string replyCase(int which) {
    switch (which) {
        case 0: return samplePacket(0x0106, 1, 0);
        case 1: return samplePacket(0x0104, 1, 3);
        default: return bundleOf20();
    }
}

void BM_TableReply(benchmark::State& state) {
    quietLog();
    lua_State* L = luaWithTables();
    const std::string body = replyCase(static_cast<int>(state.range(0)));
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
        std::vector<std::map<int, char*>> packets;
        if (!NetData::getInstance()->initData(&bytes, packets)) {
            state.SkipWithError("the reply does not decode");
            break;
        }
        for (auto& m : packets) {
            for (auto& kv : m) {
                lua_rawgeti(L, LUA_REGISTRYINDEX, decode);
                lua_pushstring(L, kv.second);
                lua_call(L, 1, 1);
                lua_pop(L, 1);
                delete[] kv.second;
            }
        }
    }
    luaL_unref(L, LUA_REGISTRYINDEX, decode);
    lua_gc(L, LUA_GCCOLLECT, 0);
}
BENCHMARK(BM_JsonReply)->DenseRange(0, 2);

// The login requests as a script's tables.
const char* kLoginTables = R"LUA(
return {
  [0] = {szAccount = "player0001", szPassword = "secret", nServerID = 3, dwTradeID = 0, tokencheck = 0,
         checkParam1 = "", szPassMd5Str = "0123456789abcdef0123456789abcdef", checkParam2 = ""},
  [1] = {svridtype = 1, tokencheck = {1, 2, 3, 4}, idtype = 255, clinetver = 300,
         logintoken = {1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24},
         gamesvridtype = 2, loginnewlytype = 0, account = "player0001", playername = "勇者无敌",
         dwOnlyID = 123456, subline = 1},
}
)LUA";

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
BENCHMARK(BM_TableRequest)->Arg(0)->Arg(1);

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
    std::string packet;
    for (auto _ : state) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, encode);
        lua_rawgeti(L, LUA_REGISTRYINDEX, table);
        lua_call(L, 1, 1);
        const WireStatus st = codec::encodeRequest(kind, lua_tostring(L, -1), WireSession(), packet);
        lua_pop(L, 1);
        if (!st.isOk()) {
            state.SkipWithError("the text gives no packet");
            break;
        }
        benchmark::DoNotOptimize(packet.data());
    }
    luaL_unref(L, LUA_REGISTRYINDEX, encode);
    luaL_unref(L, LUA_REGISTRYINDEX, table);
}
BENCHMARK(BM_JsonRequest)->Arg(0)->Arg(1);

}  // namespace
