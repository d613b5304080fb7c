#include "Classes/LuaCustom/NetTable.h"

#include <lua.hpp>

#include <climits>
#include <cmath>
#include <memory>
#include <string>

#include "Classes/NetUtils/LuaTables.h"
#include "Classes/NetUtils/NormalRequest.h"
#include "Classes/Protocol/FastJson.h"
#include "engine/script/Script.h"

namespace nettable {

namespace {

// An argument error's message, after the calling script's file:line (as
// the auxiliary library's argument errors have it).
void pushWhere(lua_State* L, const char* message) {
    luaL_where(L, 1);
    lua_pushstring(L, message);
    lua_concat(L, 2);
}

using luatables::encode;
using luatables::pushReply;

// NetTable.decode(bytes) -> {{code = "0106", value = t}, ...} | nil, message
int luaDecode(lua_State* L) {
    size_t n = 0;
    const char* bytes = lua_tolstring(L, 1, &n);
    if (!bytes || lua_type(L, 1) != LUA_TSTRING) {
        lua_pushnil(L);
        pushWhere(L, "NetTable.decode: argument #1 must be a string of reply bytes");
        return 2;
    }
    std::string error;
    if (!pushReply(L, bytes, n, error)) {
        lua_pushnil(L);
        lua_pushlstring(L, error.data(), error.size());
        return 2;
    }
    return 1;
}

// NetTable.encode(kind, table) -> packet | nil, message
int luaEncode(lua_State* L) {
    if (lua_type(L, 1) != LUA_TNUMBER) {
        lua_pushnil(L);
        pushWhere(L, "NetTable.encode: argument #1 must be a request kind (number)");
        return 2;
    }
    const double kind = lua_tonumber(L, 1);
    if (!(kind >= INT_MIN && kind <= INT_MAX) || kind != std::floor(kind)) {
        lua_pushnil(L);
        pushWhere(L, "NetTable.encode: argument #1 must be a whole request kind");
        return 2;
    }
    if (lua_type(L, 2) != LUA_TTABLE) {
        lua_pushnil(L);
        pushWhere(L, "NetTable.encode: argument #2 must be a table");
        return 2;
    }
    std::string packet;
    const std::string error = encode(L, static_cast<int>(kind), 2, packet);
    if (!error.empty()) {
        lua_pushnil(L);
        lua_pushlstring(L, error.data(), error.size());
        return 2;
    }
    lua_pushlstring(L, packet.data(), packet.size());
    return 1;
}


// Registers the function at `index` as a handler; 0 for anything else (no
// handler, as nil is on the JSON path's entry point).
int handlerAt(lua_State* L, int index) {
    if (!lua_isfunction(L, index)) return 0;
    eng::ScriptEngine* engine = eng::ScriptEngine::attach(L);
    if (!engine) return 0;
    lua_State* home = engine->state();
    lua_pushvalue(L, index);
    if (home != L) lua_xmove(L, home, 1);
    const int id = engine->luaStack().handlers().add(-1);
    lua_pop(home, 1);
    return id;
}

// LuaNetWork:sendGameTable(kind, request, url, onOk, onFail): request is a
// table (or a JSON text); the reply reaches onOk as
// {data = {{["0106"] = table}, ...}}. Returns true when queued, or nil and
// a message (nothing queued) when the arguments are wrong or the table is
// one cjson.encode refuses.
int luaSendGameTable(lua_State* L) {
    auto refuse = [L](const std::string& why) {
        lua_pushnil(L);
        pushWhere(L, ("LuaNetWork:sendGameTable: " + why).c_str());
        return 2;
    };
    // Called as LuaNetWork:sendGameTable(...) like the class's other
    // functions, or with a dot.
    const int b = lua_type(L, 1) == LUA_TTABLE ? 1 : 0;
    auto arg = [b](int i) { return b + i; };
    if (lua_type(L, arg(1)) != LUA_TNUMBER) return refuse("argument #1 must be a request kind (number)");
    const double kind = lua_tonumber(L, arg(1));
    if (!(kind >= INT_MIN && kind <= INT_MAX) || kind != std::floor(kind) || kind == -1)
        return refuse("argument #1 must be a whole request kind other than -1");
    const int type = lua_type(L, arg(2));
    if (type != LUA_TTABLE && type != LUA_TSTRING) return refuse("argument #2 must be a table or a JSON text");
    if (lua_type(L, arg(3)) != LUA_TSTRING) return refuse("argument #3 must be the URL (string)");
    for (int i = 4; i <= 5; ++i)
        if (!lua_isnoneornil(L, arg(i)) && !lua_isfunction(L, arg(i)))
            return refuse("argument #" + std::to_string(i) + " must be a function or nil");
    std::shared_ptr<fastjson::Document> doc;
    std::string json;
    if (type == LUA_TTABLE) {
        doc = std::make_shared<fastjson::Document>();
        std::string error;
        if (!luatables::toDocument(L, arg(2), *doc, error)) return refuse(error);
    } else {
        size_t n = 0;
        const char* s = lua_tolstring(L, arg(2), &n);
        json.assign(s, n);
    }
    const std::string url = lua_tostring(L, arg(3));
    const int ok = handlerAt(L, arg(4));
    const int fail = handlerAt(L, arg(5));
    NormalRequest::getInstance()->HttpPostTable(ok, fail, static_cast<int>(kind), std::move(doc), json, url);
    lua_pushboolean(L, 1);
    return 1;
}

}  // namespace

void open(lua_State* L) {
    static const luaL_Reg functions[] = {{"decode", luaDecode}, {"encode", luaEncode}, {nullptr, nullptr}};
    lua_newtable(L);
    for (const luaL_Reg* f = functions; f->name; ++f) {
        lua_pushcfunction(L, f->func);
        lua_setfield(L, -2, f->name);
    }
    lua_setglobal(L, "NetTable");
    lua_getglobal(L, "LuaNetWork");
    if (lua_istable(L, -1)) {
        lua_pushstring(L, "sendGameTable");
        lua_pushcfunction(L, luaSendGameTable);
        lua_rawset(L, -3);
    }
    lua_pop(L, 1);
}

}  // namespace nettable
