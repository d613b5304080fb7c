// Lua 5.1 for C++ in the browser build (PUC Lua, no JIT), with the one
// auxiliary function of the 5.2 API that the engine uses and the native
// build's Lua has (defined in engine/script/web/LuaCompat.cpp).
#pragma once

#include <lua5.1/lua.hpp>

extern "C" void luaL_traceback(lua_State* L, lua_State* L1, const char* msg, int level);
