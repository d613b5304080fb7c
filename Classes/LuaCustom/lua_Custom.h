// Opener of the Custom Lua module: every native class, function and constant
// the game scripts reach. Opened once at launch on the script engine's state.
#pragma once

struct lua_State;

int tolua_Custom_open(lua_State* L);
