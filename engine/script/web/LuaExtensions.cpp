// The Lua extensions of the browser build: lua-cjson is linked in (there is
// no dynamic loading), so require "cjson" finds it in package.preload.
#include <lua.hpp>

#include "engine/core/Log.h"
#include "engine/script/Script.h"

extern "C" int luaopen_cjson(lua_State* L);

namespace eng {

bool openLuaExtensions(lua_State* L) {
    if (!L) return false;
    int top = lua_gettop(L);
    lua_getglobal(L, "package");
    if (!lua_istable(L, -1)) {
        lua_settop(L, top);
        log("Lua extensions: the package library is not open");
        return false;
    }
    lua_getfield(L, -1, "preload");
    if (!lua_istable(L, -1)) {
        lua_settop(L, top);
        log("Lua extensions: package.preload is missing");
        return false;
    }
    lua_pushcfunction(L, luaopen_cjson);
    lua_setfield(L, -2, "cjson");
    lua_settop(L, top);
    return true;
}

}  // namespace eng
