// Reply decoding: any bytes the server may send go through NetData::initData,
// and every text it produces through the GBK -> UTF-8 conversion that the
// scripts' handler sees. Besides the sanitizers, the texts must be
// NUL-terminated inside the text buffer size and parse as JSON. The
// annotated dump of the same bytes must reach the end whenever the decoder
// did (it may stop where the decoder refuses only an oversized text). The
// table path must decode exactly when the JSON path does, into what
// cjson.decode makes of the JSON path's texts.
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include <lua.hpp>

#include "Classes/AppShell/wire/TextConvert.h"
#include "Classes/LuaCustom/NetTable.h"
#include "Classes/NetUtils/NetData.h"
#include "Classes/NetUtils/traffic/PacketAnnotator.h"
#include "Classes/Protocol/CJsonSerialize.h"
#include "Classes/Protocol/FastJson.h"
#include "FuzzSupport.h"
#include "engine/script/Script.h"

namespace {

const char* kCompare = R"LUA(
local ok, cjson = pcall(require, "cjson")
local function same(a, b)
  if type(a) ~= type(b) then return false end
  if type(a) ~= "table" then return a == b or (a ~= a and b ~= b) end
  for k, v in pairs(a) do if not same(v, b[k]) then return false end end
  for k in pairs(b) do if a[k] == nil then return false end end
  return true
end
-- texts: the JSON path's {code, text} list, or false when it refused
return function(body, texts)
  local got = NetTable.decode(body)
  if not texts then return got == nil end
  if not got or #got ~= #texts then return false end
  if not ok then return true end  -- no cjson for this machine: decoding alone
  for i, t in ipairs(texts) do
    if got[i].code ~= t[1] or not same(got[i].value, cjson.decode(t[2])) then return false end
  end
  return true
end
)LUA";

// The state and the comparing function, made once.
lua_State* tableState(int& fn) {
    static lua_State* L = nullptr;
    static int ref = LUA_NOREF;
    if (!L) {
        L = eng::ScriptEngine::mainEngine()->state();
        nettable::open(L);
        if (luaL_loadstring(L, kCompare) == 0 && lua_pcall(L, 0, 1, 0) == 0) ref = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    fn = ref;
    return L;
}

bool tablePathAgrees(const uint8_t* data, size_t size, bool ok, const std::vector<codec::ReplyText>& packets) {
    int fn = LUA_NOREF;
    lua_State* L = tableState(fn);
    if (fn == LUA_NOREF) return false;
    const int top = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
    lua_pushlstring(L, reinterpret_cast<const char*>(data), size);
    if (ok) {
        lua_createtable(L, static_cast<int>(packets.size()), 0);
        int i = 0;
        for (const codec::ReplyText& p : packets) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%04x", static_cast<unsigned>(p.code) & 0xffffu);
            lua_createtable(L, 2, 0);
            lua_pushstring(L, hex);
            lua_rawseti(L, -2, 1);
            lua_pushlstring(L, p.text.data(), p.text.size());
            lua_rawseti(L, -2, 2);
            lua_rawseti(L, -2, ++i);
        }
    } else {
        lua_pushboolean(L, 0);
    }
    const bool agrees = lua_pcall(L, 2, 1, 0) == 0 && lua_toboolean(L, -1);
    lua_settop(L, top);
    // Every input starts from the same state: what this one made in Lua is
    // freed now, so the fuzzer's per-input leak check sees as many frees as
    // allocations and stays on.
    lua_gc(L, LUA_GCCOLLECT, 0);
    return agrees;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::quietLog();
    std::vector<char> bytes(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
    const bool bundle = size >= 2 && data[0] == 0x14 && data[1] == 0x01;
    codec::TextSink sink;
    const bool ok = NetData::getInstance()->initData(&bytes, sink).isOk();
    const std::vector<codec::ReplyText>& packets = sink.packets;
    if (!bundle) FUZZ_CHECK(packets.size() == (ok ? 1u : 0u), "single packet: one text on success, none on failure");
    FUZZ_CHECK(tablePathAgrees(data, size, ok, packets), "the table path disagrees with the JSON path");
    for (const codec::ReplyText& p : packets) {
        const std::string& text = p.text;
        FUZZ_CHECK(text.find('\0') == std::string::npos, "no NUL inside a text");
        FUZZ_CHECK(text.size() < static_cast<size_t>(NetData::kTextSize), "text inside the text limit");
        // The quick check accepts only what jsoncpp accepts; what it
        // declines (reals, say) jsoncpp judges.
        static fastjson::Document quick;
        if (!quick.check(text.data(), text.size())) {
            FUZZ_CHECK(fastjson::Document().readClassic(text.data(), text.size()), text);
        }
    }
    const std::vector<char> again(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
    const annotate::Result a = annotate::reply(again);
    if (ok) FUZZ_CHECK(a.complete, "the annotation stopped where the decoder did not:\n" + a.text);
    return 0;
}
