// luaL_traceback for PUC Lua 5.1 (the browser build), as the native build's
// Lua provides it: msg, then "stack traceback:" and one line per level of
// L1 from `level` on (at most 22), pushed onto L.
#include <lua.hpp>

extern "C" void luaL_traceback(lua_State* L, lua_State* L1, const char* msg, int level) {
    const int top = lua_gettop(L);
    if (msg) {
        lua_pushstring(L, msg);
        lua_pushliteral(L, "\n");
    }
    lua_pushliteral(L, "stack traceback:");
    lua_Debug ar;
    // At most 22 levels: a runaway recursion's message stays readable.
    for (int shown = 0; shown < 22 && lua_getstack(L1, level++, &ar); ++shown) {
        lua_getinfo(L1, "Sln", &ar);
        lua_pushfstring(L, "\n\t%s:", ar.short_src);
        if (ar.currentline > 0) lua_pushfstring(L, "%d:", ar.currentline);
        if (*ar.namewhat != '\0') {
            lua_pushfstring(L, " in function '%s'", ar.name);
        } else if (*ar.what == 'm') {
            lua_pushliteral(L, " in main chunk");
        } else if (*ar.what == 'C') {
            lua_pushliteral(L, " ?");
        } else {
            lua_pushfstring(L, " in function <%s:%d>", ar.short_src, ar.linedefined);
        }
        lua_concat(L, lua_gettop(L) - top);
    }
    lua_concat(L, lua_gettop(L) - top);
}
