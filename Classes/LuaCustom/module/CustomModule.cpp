// Entry point of Custom.so, the Custom module for a stand-alone Lua
// interpreter (Debian's luajit):
//   package.cpath = "BUILD/lib/?.so;" .. package.cpath
//   require("Custom")
// The module's classes and functions land in the global table, as in the
// game; require returns that table.
//
// The generated opener has C++ linkage (the host calls it from C++);
// require looks for an unmangled luaopen_Custom, defined here. The C++
// declarations of lua_Custom.h cannot share this file with it.
#include <lua.hpp>

#include "engine/bind/EngineBinding.h"
#include "engine/script/Script.h"

int tolua_Custom_open(lua_State* L);

extern "C" __attribute__((visibility("default"))) int luaopen_Custom(lua_State* L) {
    const int top = lua_gettop(L);
    // Script handlers live in this interpreter's registry; the engine types
    // binding opens with it.
    eng::ScriptEngine::attach(L);
    eng::openEngineBinding(L);
    tolua_Custom_open(L);
    lua_settop(L, top);
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    return 1;
}
