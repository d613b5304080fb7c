#include "engine/script/lua_objects.h"

#include <lua.hpp>

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/core/Files.h"
#include "engine/core/Log.h"

namespace eng {
namespace {

// A tolua++ object: a userdata large enough for a pointer whose metatable is
// one that tolua++ registered (the registry maps it back to its type name).
bool isBoxedObject(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TUSERDATA || lua_objlen(L, index) < sizeof(void*)) return false;
    if (!lua_getmetatable(L, index)) return false;
    lua_rawget(L, LUA_REGISTRYINDEX);
    const bool named = lua_type(L, -1) == LUA_TSTRING;
    lua_pop(L, 1);
    return named;
}

// Pushes the table that maps object pointers to their boxes for the object
// at `index` (its class chain's own, else tolua++'s global one), or nil.
void pushBoxTable(lua_State* L, int index) {
    if (lua_getmetatable(L, index)) {
        lua_pushliteral(L, "tolua_ubox");
        lua_rawget(L, -2);
        lua_remove(L, -2);
        if (lua_istable(L, -1)) return;
        lua_pop(L, 1);
    }
    lua_pushliteral(L, "tolua_ubox");
    lua_rawget(L, LUA_REGISTRYINDEX);
}

// The registry key of the set of box tables (pointer -> box) that the
// classes opened so far use; tolua++ shares one per class tree.
const char kBoxTables[] = "eng.boxTables";

void noteBoxTable(lua_State* L, int table) {
    if (!lua_istable(L, table)) return;
    table = table < 0 ? lua_gettop(L) + table + 1 : table;
    lua_pushstring(L, kBoxTables);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushstring(L, kBoxTables);
        lua_pushvalue(L, -2);
        lua_rawset(L, LUA_REGISTRYINDEX);
    }
    lua_pushvalue(L, table);
    lua_pushboolean(L, 1);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

enum Event { kGc, kIndex, kNewIndex, kOperator };

const struct {
    const char* name;
    Event event;
} kEvents[] = {
    {"__gc", kGc},        {"__index", kIndex},   {"__newindex", kNewIndex}, {"__add", kOperator},
    {"__sub", kOperator}, {"__mul", kOperator},  {"__div", kOperator},      {"__lt", kOperator},
    {"__le", kOperator},  {"__eq", kOperator},   {"__unm", kOperator},      {"__concat", kOperator},
};

// True when the object's pointer is registered for collection (freeing it
// is what tolua++'s __gc does).
bool ownedByLua(lua_State* L, void* object) {
    lua_pushliteral(L, "tolua_gc");
    lua_rawget(L, LUA_REGISTRYINDEX);
    bool owned = false;
    if (lua_istable(L, -1)) {
        lua_pushlightuserdata(L, object);
        lua_rawget(L, -2);
        owned = !lua_isnil(L, -1);
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return owned;
}

// Upvalues: 1 the original event function, 2 the event kind.
int guardedEvent(lua_State* L) {
    const Event event = static_cast<Event>(lua_tointeger(L, lua_upvalueindex(2)));
    const bool objectOrTable = lua_istable(L, 1) || isBoxedObject(L, 1);
    switch (event) {
        case kGc: {
            if (!isBoxedObject(L, 1)) return luaL_error(L, "__gc expects an object of the binding");
            lua_settop(L, 1);
            void* object = *static_cast<void**>(lua_touserdata(L, 1));
            if (!object) return 0;  // deleted: nothing left to collect
            const bool freed = ownedByLua(L, object);
            lua_pushvalue(L, lua_upvalueindex(1));
            lua_pushvalue(L, 1);
            lua_call(L, 1, 0);
            if (freed) releaseLuaObject(L, 1);
            return 0;
        }
        case kIndex:
            if (lua_gettop(L) < 2 || !objectOrTable) return luaL_error(L, "__index expects an object and a key");
            lua_settop(L, 2);
            break;
        case kNewIndex:
            if (lua_gettop(L) < 3 || !objectOrTable)
                return luaL_error(L, "__newindex expects an object, a key and a value");
            lua_settop(L, 3);
            break;
        case kOperator:
            if (lua_gettop(L) < 2) return luaL_error(L, "an operator expects two operands");
            lua_settop(L, 2);
            break;
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    return 1;
}

// Wraps the events of the metatable on top of the stack.
void guardMetatable(lua_State* L) {
    lua_pushliteral(L, "tolua_ubox");
    lua_rawget(L, -2);
    noteBoxTable(L, -1);
    lua_pop(L, 1);
    for (const auto& e : kEvents) {
        lua_pushstring(L, e.name);
        lua_rawget(L, -2);
        const bool wrap = lua_iscfunction(L, -1) && lua_tocfunction(L, -1) != guardedEvent;
        if (!wrap) {
            lua_pop(L, 1);
            continue;
        }
        lua_pushinteger(L, e.event);
        lua_pushcclosure(L, guardedEvent, 2);
        lua_pushstring(L, e.name);
        lua_insert(L, -2);
        lua_rawset(L, -3);
    }
}

}  // namespace

void releaseLuaObject(lua_State* L, int index) {
    if (!lua_checkstack(L, 4)) return;
    if (index < 0) index = lua_gettop(L) + index + 1;
    if (!isBoxedObject(L, index)) return;
    void** box = static_cast<void**>(lua_touserdata(L, index));
    void* object = *box;
    if (!object) return;
    *box = nullptr;
    // Not Lua's to collect any more.
    lua_pushliteral(L, "tolua_gc");
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_istable(L, -1)) {
        lua_pushlightuserdata(L, object);
        lua_pushnil(L);
        lua_rawset(L, -3);
    }
    lua_pop(L, 1);
    // The pointer no longer leads to this box.
    pushBoxTable(L, index);
    if (lua_istable(L, -1)) {
        lua_pushlightuserdata(L, object);
        lua_rawget(L, -2);
        const bool ours = lua_rawequal(L, -1, index);
        lua_pop(L, 1);
        if (ours) {
            lua_pushlightuserdata(L, object);
            lua_pushnil(L);
            lua_rawset(L, -3);
        }
    }
    lua_pop(L, 1);
}

void forgetLuaObject(lua_State* L, void* object) {
    if (!L || !object || !lua_checkstack(L, 6)) return;
    const int top = lua_gettop(L);
    lua_pushstring(L, kBoxTables);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_istable(L, -1)) {
        const int tables = lua_gettop(L);
        lua_pushnil(L);
        while (lua_next(L, tables)) {
            lua_pop(L, 1);  // keep the key (a box table)
            lua_pushlightuserdata(L, object);
            lua_rawget(L, -2);
            if (lua_isuserdata(L, -1)) releaseLuaObject(L, -1);
            lua_pop(L, 1);
        }
    }
    lua_settop(L, top);
}

int isNilOrDeleted(lua_State* L, int lo, tolua_Error* err) {
    if (lua_gettop(L) < (lo < 0 ? -lo : lo)) return 0;  // the no-object check reports it
    const bool nil = lua_isnil(L, lo);
    const bool deleted = !nil && isBoxedObject(L, lo) && !*static_cast<void**>(lua_touserdata(L, lo));
    if (!nil && !deleted) return 0;
    err->index = lo;
    err->array = 0;
    err->type = "value";
    return 1;
}

namespace {

// The name scripts called the running function by, or "?".
const char* calledName(lua_State* L) {
    lua_Debug ar;
    if (lua_getstack(L, 0, &ar) && lua_getinfo(L, "n", &ar) && ar.name) return ar.name;
    return "?";
}

}  // namespace

int isRequiredObject(lua_State* L, int lo, const char* type, int def, tolua_Error* err) {
    const int position = lo < 0 ? lua_gettop(L) + lo + 1 : lo;
    if (def && lua_gettop(L) < position) return 1;
    if (position > 1 && isBoxedObject(L, position) && !*static_cast<void**>(lua_touserdata(L, position)))
        return luaL_error(L, "error in function '%s'. argument #%d is an object that has ended; '%s' expected.",
                          calledName(L), position, type);
    if (position > 1 && lua_isnoneornil(L, position)) {
        err->index = position;
        err->array = 0;
        err->type = type;
        return 0;
    }
    return tolua_isusertype(L, lo, type, def, err);
}

int isRequiredString(lua_State* L, int lo, int def, tolua_Error* err) {
    const int position = lo < 0 ? lua_gettop(L) + lo + 1 : lo;
    if (def && lua_gettop(L) < position) return 1;
    if (lua_type(L, position) == LUA_TSTRING || lua_type(L, position) == LUA_TNUMBER) return 1;
    err->index = position;
    err->array = 0;
    err->type = "string";
    return 0;
}

void raiseScriptError(lua_State* L, const char* msg, tolua_Error* err) {
    if (!msg) msg = "";
    lua_checkstack(L, 4);
    {
        // The nearest frame with a line: the script that made the call.
        // (In a block: nothing of it may be left to destroy when lua_error
        // jumps away.)
        std::string where;
        lua_Debug ar;
        for (int level = 1; lua_getstack(L, level, &ar); ++level) {
            if (lua_getinfo(L, "Sl", &ar) && ar.currentline > 0) {
                where = std::string(ar.short_src) + ":" + std::to_string(ar.currentline) + ": ";
                break;
            }
        }
        if (msg[0] == '#' && (msg[1] == 'f' || msg[1] == 'v') && err) {
            const char* provided = tolua_typename(L, err->index);
            const char* expected = err->type ? err->type : "?";
            const std::string what = msg[1] == 'f' ? "argument #" + std::to_string(err->index) : "value";
            if (err->array)
                lua_pushfstring(L, "%s%s\n     %s is array of '%s'; array of '%s' expected.\n", where.c_str(), msg + 2,
                                what.c_str(), provided, expected);
            else
                lua_pushfstring(L, "%s%s\n     %s is '%s'; '%s' expected.\n", where.c_str(), msg + 2, what.c_str(),
                                provided, expected);
        } else {
            lua_pushfstring(L, "%s%s", where.c_str(), msg);
        }
    }
    lua_error(L);
    std::abort();  // lua_error does not return
}

void logMissingFile(lua_State* L, const char* function, const char* name) {
    std::string where = "?";
    if (lua_checkstack(L, 1)) {
        luaL_where(L, 1);  // "file:line:" of the script that called
        if (const char* w = lua_tostring(L, -1)) {
            // luaL_where gives "file:line: ": the place without its ": ".
            std::string place = w;
            while (!place.empty() && (place.back() == ' ' || place.back() == ':')) place.pop_back();
            if (!place.empty()) where = place;
        }
        lua_pop(L, 1);
    }
    std::string tried;
    const std::string file = name ? name : "";
    if (!file.empty() && file[0] == '/') {
        tried = file;
    } else {
        for (const std::string& folder : Files::get().searchFolders()) {
            if (!tried.empty()) tried += ", ";
            tried += folder + file;
        }
        if (tried.empty()) tried = file;
    }
    logWarning("%s: no file \"%s\" (called at %s; tried %s)", function, file.c_str(), where.c_str(), tried.c_str());
}

int isFunction(lua_State* L, int lo, tolua_Error* err) {
    if (lua_isfunction(L, lo)) return 1;
    err->index = lo;
    err->array = 0;
    err->type = "function";
    return 0;
}

void guardClassEvents(lua_State* L) {
    if (!L || !lua_checkstack(L, 8)) return;
    const int top = lua_gettop(L);
    lua_pushliteral(L, "tolua_ubox");
    lua_rawget(L, LUA_REGISTRYINDEX);
    noteBoxTable(L, -1);
    lua_pop(L, 1);
    // tolua++ keeps each class's metatable in the registry under its type
    // name, and the name under the metatable.
    lua_pushnil(L);
    while (lua_next(L, LUA_REGISTRYINDEX)) {
        if (lua_type(L, -2) == LUA_TSTRING && lua_istable(L, -1)) {
            lua_pushvalue(L, -1);
            lua_rawget(L, LUA_REGISTRYINDEX);
            const bool isClass = lua_rawequal(L, -1, -3);
            lua_pop(L, 1);
            if (isClass) guardMetatable(L);
        }
        lua_pop(L, 1);
    }
    lua_settop(L, top);
}

}  // namespace eng
