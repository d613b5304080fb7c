// Opener of the Custom Lua module: every native class, function and constant
// the game scripts reach. Opened once at launch on the script engine's state,
// after the engine types binding. The binding itself is generated from
// Custom.pkg; Custom.so (module/CustomModule.cpp) has the unmangled
// luaopen_Custom that a stand-alone luajit's require looks for.
#pragma once

struct lua_State;

// Both return 1.
int tolua_Custom_open(lua_State* L);
int luaopen_Custom(lua_State* L);
