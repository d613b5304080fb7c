#include "Classes/LuaCustom/NetTable.h"

#include <lua.hpp>

#include <climits>
#include <cmath>
#include <string>

#include "Classes/NetUtils/CJsonParse.h"
#include "Classes/NetUtils/LuaNetWork.h"
#include "Classes/NetUtils/LuaTables.h"

namespace nettable {

namespace {

using luatables::pushWhere;
using luatables::encode;
using luatables::pushReply;

// NetTable.decode(bytes) -> {{code = "0106", value = t}, ...} | nil, message
// Upvalue 1: the state's decode cache.
int luaDecode(lua_State* L) {
    size_t n = 0;
    const char* bytes = lua_tolstring(L, 1, &n);
    if (!bytes || lua_type(L, 1) != LUA_TSTRING) {
        lua_pushnil(L);
        pushWhere(L, "NetTable.decode: argument #1 must be a string of reply bytes");
        return 2;
    }
    const WireStatus st = pushReply(L, lua_upvalueindex(1), bytes, n);
    if (!st.isOk()) {
        lua_pushnil(L);
        lua_pushlstring(L, st.message().data(), st.message().size());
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
    // The packet is written into one kept string, whose room stays for the
    // next call; a call made while it is in use (a finaliser that encodes,
    // run by the collector as the result is pushed) gets its own.
    static std::string kept;
    static bool busy = false;
    std::string own;
    std::string& packet = busy ? own : kept;
    const bool mine = !busy;
    busy = true;
    const WireStatus st = encode(L, static_cast<int>(kind), 2, packet);
    if (!st.isOk()) {
        if (mine) busy = false;
        lua_pushnil(L);
        lua_pushlstring(L, st.message().data(), st.message().size());
        return 2;
    }
    lua_pushlstring(L, packet.data(), packet.size());
    if (mine) busy = false;
    return 1;
}

// NetTable.check(kind, table) -> true | nil, message: the check that
// sendGameTable makes in development (an unknown or missing top-level key,
// a value of the wrong type, a request its record or cjson.encode refuses),
// for tests. Logs nothing and raises nothing.
int luaCheck(lua_State* L) {
    if (lua_type(L, 1) != LUA_TNUMBER || lua_type(L, 2) != LUA_TTABLE) {
        lua_pushnil(L);
        pushWhere(L, "NetTable.check: arguments must be a request kind (number) and a table");
        return 2;
    }
    const double kind = lua_tonumber(L, 1);
    if (!(kind >= INT_MIN && kind <= INT_MAX) || kind != std::floor(kind)) {
        lua_pushnil(L);
        pushWhere(L, "NetTable.check: argument #1 must be a whole request kind");
        return 2;
    }
    bool refused = false, encodable = true;
    const std::string mistake = luatables::check(L, static_cast<int>(kind), 2, refused, encodable);
    if (mistake.empty()) {
        lua_pushboolean(L, 1);
        return 1;
    }
    lua_pushnil(L);
    lua_pushlstring(L, mistake.data(), mistake.size());
    return 2;
}

// LuaNetWork:sendGameData in development: the JSON text is checked first,
// as sendGameTable checks its table, and a mistake raises at the calling
// line; then (and outside development always) the binding's own function
// (upvalue 1, a plain C function) runs on the same arguments.
int luaCheckedSendGameData(lua_State* L) {
    if (CJsonParse::development() && lua_type(L, 2) == LUA_TNUMBER && lua_type(L, 3) == LUA_TSTRING) {
        const double kind = lua_tonumber(L, 2);
        if (kind >= INT_MIN && kind <= INT_MAX && kind == std::floor(kind) && kind != -1) {
            const std::string mistake = CJsonParse::checkRequest(static_cast<int>(kind), lua_tostring(L, 3));
            if (!mistake.empty()) {
                pushWhere(L, ("LuaNetWork:sendGameData: " + mistake).c_str());
                return lua_error(L);
            }
        }
    }
    // Called in this frame, so its own argument errors still name the
    // script's line.
    const lua_CFunction binding = lua_tocfunction(L, lua_upvalueindex(1));
    return binding(L);
}

}  // namespace

void open(lua_State* L) {
    static const luaL_Reg functions[] = {{"encode", luaEncode}, {"check", luaCheck}, {nullptr, nullptr}};
    lua_newtable(L);
    for (const luaL_Reg* f = functions; f->name; ++f) {
        lua_pushcfunction(L, f->func);
        lua_setfield(L, -2, f->name);
    }
    luatables::pushDecodeCache(L);
    lua_pushcclosure(L, luaDecode, 1);
    lua_setfield(L, -2, "decode");
    lua_setglobal(L, "NetTable");
    lua_getglobal(L, "LuaNetWork");
    if (lua_istable(L, -1)) {
        lua_pushstring(L, "sendGameTable");
        lua_pushcfunction(L, LuaNetWork::sendGameTable);
        lua_rawset(L, -3);
        lua_pushstring(L, "sendGameData");
        lua_rawget(L, -2);
        if (lua_iscfunction(L, -1) && lua_tocfunction(L, -1) != luaCheckedSendGameData) {
            lua_pushstring(L, "sendGameData");
            lua_insert(L, -2);
            lua_pushcclosure(L, luaCheckedSendGameData, 1);
            lua_rawset(L, -3);
        } else {
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
}

}  // namespace nettable
