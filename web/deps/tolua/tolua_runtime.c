/* The runtime half of the tolua++ binding API (Debian's tolua++.h), for the
 * browser build: the source package of the runtime cannot be fetched there,
 * so this file provides the functions the generated bindings call, with the
 * registry layout the engine's own script code relies on
 * (engine/script/lua_objects.cpp):
 *   registry[type name] = class metatable, registry[metatable] = type name;
 *   registry.tolua_ubox   pointer -> box, weak values (a class chain may
 *                         keep its own under metatable.tolua_ubox);
 *   registry.tolua_gc     pointer -> metatable, for objects Lua collects;
 *   registry.tolua_super  metatable -> {base type name = true, ...}.
 * A box is a full userdata holding one pointer; its environment is the
 * registry (no peer) until a script stores a field of its own in it.
 * A class's metatable has the metatable of its base as metatable, so
 * lookups walk the class chain. Plain Lua 5.1 API only. */
#include <stdlib.h>
#include <string.h>

#include "tolua++.h"

/* Pushes exactly one value: the named table, or nil when tolua_open has not stored it yet. */
static void push_registry_table(lua_State* L, const char* name) {
    lua_pushstring(L, name);
    lua_rawget(L, LUA_REGISTRYINDEX);
}

/* Leaves one new table on the stack. With mode "v" an entry does not keep its value alive, so a
   box table finds existing boxes without preventing Lua from collecting them. */
static void new_weak_table(lua_State* L, const char* mode) {
    lua_newtable(L);
    lua_newtable(L);
    lua_pushliteral(L, "__mode");
    lua_pushstring(L, mode);
    lua_rawset(L, -3);
    lua_setmetatable(L, -2);
}

/* ---- type names and inheritance ---- */

/* super[registry[name]][base] = true, with everything base derives from. */
static void map_super(lua_State* L, const char* name, const char* base) {
    /* The base's set is copied as it stands now, not linked. Bases must therefore be registered
       before the classes derived from them, or the later additions are missing from the derived
       set. */
    push_registry_table(L, "tolua_super");            /* super */
    luaL_getmetatable(L, name);                       /* super mt */
    if (lua_isnil(L, -1)) {
        lua_pop(L, 2);
        return;
    }
    lua_pushvalue(L, -1);
    lua_rawget(L, -3);                                /* super mt table */
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -2);
        lua_pushvalue(L, -2);
        lua_rawset(L, -5);                            /* super[mt] = table */
    }
    lua_pushstring(L, base);
    lua_pushboolean(L, 1);
    lua_rawset(L, -3);
    /* For an unregistered base this is nil, and looking nil up gives nil, so the base's name alone
       is recorded. */
    luaL_getmetatable(L, base);                       /* super mt table basemt */
    lua_rawget(L, -4);                                /* super mt table super[basemt] */
    if (lua_istable(L, -1)) {
        lua_pushnil(L);
        while (lua_next(L, -2)) {
            /* rawset consumes a key and a value, but lua_next needs the key again. The copy
               slipped under the value leaves key, key, value, and one key remains for the next
               round. */
            lua_pushvalue(L, -2);
            lua_insert(L, -2);
            lua_rawset(L, -5);
        }
    }
    lua_pop(L, 4);
}

static int class_index_event(lua_State* L);
static int class_newindex_event(lua_State* L);
static int class_call_event(lua_State* L);

/* Finds the handler with a normal, not a raw, lookup, so __index runs and an operator of a base
   class is found too. Only the first operand is asked: obj + 2 reaches the handler of obj, while 2
   + obj ends in the error. */
static int call_operator(lua_State* L, const char* name) {
    if (lua_type(L, 1) == LUA_TUSERDATA || lua_istable(L, 1)) {
        lua_pushstring(L, name);
        lua_gettable(L, 1);
        if (lua_isfunction(L, -1)) {
            lua_pushvalue(L, 1);
            lua_pushvalue(L, 2);
            lua_call(L, 2, 1);
            return 1;
        }
    }
    return luaL_error(L, "attempt to perform operation %s on a %s value", name, luaL_typename(L, 1));
}

static int class_add_event(lua_State* L) { return call_operator(L, ".add"); }
static int class_sub_event(lua_State* L) { return call_operator(L, ".sub"); }
static int class_mul_event(lua_State* L) { return call_operator(L, ".mul"); }
static int class_div_event(lua_State* L) { return call_operator(L, ".div"); }
static int class_lt_event(lua_State* L) { return call_operator(L, ".lt"); }
static int class_le_event(lua_State* L) { return call_operator(L, ".le"); }

/* Comparison must not raise an error, so a class without ".eq" answers false. Lua does not call
   __eq for a value compared with itself, so a box still equals itself. */
static int class_eq_event(lua_State* L) {
    if (lua_type(L, 1) == LUA_TUSERDATA) {
        lua_pushliteral(L, ".eq");
        lua_gettable(L, 1);
        if (lua_isfunction(L, -1)) {
            lua_pushvalue(L, 1);
            lua_pushvalue(L, 2);
            lua_call(L, 2, 1);
            return 1;
        }
    }
    lua_pushboolean(L, 0);
    return 1;
}

/* Fills the metatable on top of the stack and leaves it there. All classes get the same functions;
   what differs between them lies in the tables those functions search. */
static void class_events(lua_State* L) {
    static const struct {
        const char* name;
        lua_CFunction fn;
    } events[] = {
        {"__index", class_index_event}, {"__newindex", class_newindex_event}, {"__add", class_add_event},
        {"__sub", class_sub_event},     {"__mul", class_mul_event},           {"__div", class_div_event},
        {"__lt", class_lt_event},       {"__le", class_le_event},             {"__eq", class_eq_event},
        {"__call", class_call_event},
    };
    size_t i;
    for (i = 0; i < sizeof events / sizeof events[0]; ++i) {
        lua_pushstring(L, events[i].name);
        lua_pushcfunction(L, events[i].fn);
        lua_rawset(L, -3);
    }
    lua_pushliteral(L, "__gc");
    /* Read from the registry at this moment, so tolua_open has to store tolua_gc_event before the
       first metatable is made; otherwise the class gets no __gc. */
    push_registry_table(L, "tolua_gc_event");
    lua_rawset(L, -3);
}

/* Creates registry[name] (and registry[mt] = name) unless it exists;
 * returns 1 when it was created. */
static int new_metatable(lua_State* L, const char* name) {
    /* luaL_newmetatable pushes the metatable whether it is new or not, so the pop at the end
       serves both cases. */
    int created = luaL_newmetatable(L, name);
    if (created) {
        /* The way back from metatable to name. The type checks, tolua_typename and
           tolua_pushusertype all learn a box's class through this entry. */
        lua_pushvalue(L, -1);
        lua_pushstring(L, name);
        lua_rawset(L, LUA_REGISTRYINDEX);
        class_events(L);
    }
    lua_pop(L, 1);
    return created;
}

/* The class chain: metatable(registry[name]) = registry[base]; a root class
 * gets a box table of its own, a derived one shares its base's. */
static void map_inheritance(lua_State* L, const char* name, const char* base) {
    luaL_getmetatable(L, name);                       /* mt */
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    /* With a base the link is set even if there was one before. Without a base an existing link is
       kept, so registering a class again as a root does not cut it off from its bases. */
    if (base && *base) {
        luaL_getmetatable(L, base);                   /* mt basemt */
    } else {
        if (lua_getmetatable(L, -1)) {                /* already chained */
            lua_pop(L, 2);
            return;
        }
        /* Every root hangs below tolua_commonclass, which gives class tables themselves a
           metatable with events: Class.name and Class(...) work through it. */
        luaL_getmetatable(L, "tolua_commonclass");    /* mt common */
    }
    /* The base must have been through this function already for its box table to be found.
       tolua_commonclass has none, which is why a root class gets a new one. Sharing means an
       object pushed first as the base and later as the derived class keeps one box. */
    lua_pushliteral(L, "tolua_ubox");
    lua_rawget(L, -2);                                /* mt base ubox? */
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        new_weak_table(L, "v");
    }
    /* The key is pushed after the value and then moved under it, since rawset wants the key first:
       mt base ubox becomes mt base "tolua_ubox" ubox. */
    lua_pushliteral(L, "tolua_ubox");
    lua_insert(L, -2);
    lua_rawset(L, -4);                                /* mt.tolua_ubox */
    lua_setmetatable(L, -2);
    lua_pop(L, 1);
}

/* True when the value at lo is a box whose class is `type` or derives from it. */
static int is_usertype(lua_State* L, int lo, const char* type) {
    /* lo is used before anything is pushed, so a negative index works here; the array check passes
       -1. */
    int result = 0;
    if (lua_type(L, lo) != LUA_TUSERDATA || !lua_getmetatable(L, lo)) return 0;
    lua_pushvalue(L, -1);
    lua_rawget(L, LUA_REGISTRYINDEX);                 /* mt name */
    if (lua_isstring(L, -1) && strcmp(lua_tostring(L, -1), type) == 0) {
        result = 1;
    } else {
        /* Not the class itself, so its flattened set of base names decides in one lookup, without
           walking the chain. */
        push_registry_table(L, "tolua_super");        /* mt name super */
        lua_pushvalue(L, -3);
        lua_rawget(L, -2);                            /* mt name super super[mt] */
        if (lua_istable(L, -1)) {
            lua_pushstring(L, type);
            lua_rawget(L, -2);
            result = lua_toboolean(L, -1);
            lua_pop(L, 1);
        }
        lua_pop(L, 2);
    }
    lua_pop(L, 2);
    return result;
}

/* Asks whether the class at mt_indexa is, or derives from, the one at mt_indexb. A super_index of
   0 means the tolua_super table is fetched from the registry. The metatable indices are used again
   after a push, so they must be absolute. */
TOLUA_API int tolua_fast_isa(lua_State* L, int mt_indexa, int mt_indexb, int super_index) {
    int result;
    if (lua_rawequal(L, mt_indexa, mt_indexb)) return 1;
    if (super_index) {
        lua_pushvalue(L, super_index);
    } else {
        push_registry_table(L, "tolua_super");
    }
    lua_pushvalue(L, mt_indexa);
    lua_rawget(L, -2);
    lua_pushvalue(L, mt_indexb);
    lua_rawget(L, LUA_REGISTRYINDEX);
    result = 0;
    /* The stack holds super, super[a] and the name of b. The lookup replaces the name with its
       result, so both branches have three values to drop. */
    if (lua_istable(L, -2) && lua_isstring(L, -1)) {
        lua_rawget(L, -2);
        result = lua_toboolean(L, -1);
        lua_pop(L, 3);
    } else {
        lua_pop(L, 3);
    }
    return result;
}

/* ---- events ---- */

/* Looks `key` (at index 2) up along the class chain starting with the
 * metatable on top; calls a getter with `self` when one is found. */
static int lookup_chain(lua_State* L, int self_is_object) {
    /* Each round tries the class's plain fields, then its ".get" table, then moves to its
       metatable, the base. For b.x with B derived from A the order is B, B's getters, A, A's
       getters and last tolua_commonclass. */
    for (;;) {
        lua_pushvalue(L, 2);
        lua_rawget(L, -2);
        if (!lua_isnil(L, -1)) return 1;
        lua_pop(L, 1);
        lua_pushliteral(L, ".get");
        lua_rawget(L, -2);
        if (lua_istable(L, -1)) {
            lua_pushvalue(L, 2);
            lua_rawget(L, -2);
            if (lua_iscfunction(L, -1)) {
                /* A getter for an object receives the object and the key; one reached through a
                   class table has no object and is called without arguments. */
                if (self_is_object) {
                    lua_pushvalue(L, 1);
                    lua_pushvalue(L, 2);
                    lua_call(L, 2, 1);
                } else {
                    lua_call(L, 0, 1);
                }
                return 1;
            }
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        if (!lua_getmetatable(L, -1)) break;
        /* Drops the class just searched, so that one table is on top again and the stack does not
           grow with the depth of the chain. */
        lua_remove(L, -2);
    }
    lua_pop(L, 1);
    lua_pushnil(L);
    return 1;
}

static int class_index_event(lua_State* L) {
    int t = lua_type(L, 1);
    lua_settop(L, 2);
    if (t == LUA_TUSERDATA) {
        /* The peer table comes first, so a field a script stored on the object hides a class
           member of the same name. The registry as environment stands for "no peer" and must be
           skipped, or registry entries would appear as fields. */
        lua_getfenv(L, 1);
        if (lua_istable(L, -1) && !lua_rawequal(L, -1, LUA_REGISTRYINDEX)) {
            lua_pushvalue(L, 2);
            lua_rawget(L, -2);
            if (!lua_isnil(L, -1)) return 1;
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        if (!lua_getmetatable(L, 1)) {
            lua_pushnil(L);
            return 1;
        }
        return lookup_chain(L, 1);
    }
    if (t == LUA_TTABLE) {
        /* A class table (or a module with variables): its own getters,
         * then its bases'. */
        lua_pushliteral(L, ".get");
        /* Lua comes here only after a raw lookup in the table has failed, so the plain fields need
           no second look. The getters of the table itself are tried before the chain above it. */
        lua_rawget(L, 1);
        if (lua_istable(L, -1)) {
            lua_pushvalue(L, 2);
            lua_rawget(L, -2);
            if (lua_iscfunction(L, -1)) {
                lua_call(L, 0, 1);
                return 1;
            }
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        if (!lua_getmetatable(L, 1)) {
            lua_pushnil(L);
            return 1;
        }
        return lookup_chain(L, 0);
    }
    lua_pushnil(L);
    return 1;
}

static int class_newindex_event(lua_State* L) {
    int t = lua_type(L, 1);
    lua_settop(L, 3);
    if (t == LUA_TUSERDATA || t == LUA_TTABLE) {
        if (t == LUA_TTABLE) {
            /* For a class table the search for a setter begins with the table itself, for an
               object with its class. From there both climb the same chain. */
            lua_pushvalue(L, 1);
        } else if (!lua_getmetatable(L, 1)) {
            return luaL_error(L, "cannot set a field of an object without a class");
        }
        for (;;) {
            lua_pushliteral(L, ".set");
            lua_rawget(L, -2);
            if (lua_istable(L, -1)) {
                lua_pushvalue(L, 2);
                lua_rawget(L, -2);
                /* A C setter takes over the assignment: it receives the object and the value, and
                   nothing is stored on the Lua side. */
                if (lua_iscfunction(L, -1)) {
                    lua_pushvalue(L, 1);
                    lua_pushvalue(L, 3);
                    lua_call(L, 2, 0);
                    return 0;
                }
                lua_pop(L, 1);
            }
            lua_pop(L, 1);
            if (!lua_getmetatable(L, -1)) break;
            lua_remove(L, -2);
        }
        lua_settop(L, 3);
        if (t == LUA_TTABLE) {
            /* Raw, because an ordinary store would call this event again without end. */
            lua_rawset(L, 1);
            return 0;
        }
        /* A field of the script's own on the object: kept in its peer. */
        lua_getfenv(L, 1);
        /* The first field of its own gives the box a peer table. Without this step the value would
           go into the registry, which every box without a peer has as its environment. The peer
           lives no longer than the box. */
        if (!lua_istable(L, -1) || lua_rawequal(L, -1, LUA_REGISTRYINDEX)) {
            lua_pop(L, 1);
            lua_newtable(L);
            lua_pushvalue(L, -1);
            lua_setfenv(L, 1);
        }
        /* Turns object, key, value, peer into object, peer, key, value, the order rawset needs. */
        lua_insert(L, 2);
        lua_rawset(L, 2);
        return 0;
    }
    return 0;
}

/* Class(...) calls the class's ".call" (the local constructor). */
static int class_call_event(lua_State* L) {
    if (lua_istable(L, 1)) {
        lua_pushliteral(L, ".call");
        /* Read raw, so a derived class does not pick up its base's constructor. */
        lua_rawget(L, 1);
        if (lua_isfunction(L, -1)) {
            /* Putting the function at the bottom makes the class its first argument. Class(5)
               turns from Class, 5, fn into fn, Class, 5 and is called with 3 - 1 = 2 arguments. */
            lua_insert(L, 1);
            lua_call(L, lua_gettop(L) - 1, 1);
            return 1;
        }
    }
    return luaL_error(L, "attempt to call a %s value", luaL_typename(L, 1));
}

/* Releases the object with free() and runs no destructor, which suits memory from malloc such as
   the blocks tolua_copy makes. */
TOLUA_API int tolua_default_collect(lua_State* L) {
    void* self = tolua_tousertype(L, 1, 0);
    free(self);
    return 0;
}

/* __gc of every box: collects the object when Lua owns it. */
TOLUA_API int class_gc_event(lua_State* L) {
    void* u;
    if (lua_type(L, 1) != LUA_TUSERDATA) return 0;
    u = *(void**)lua_touserdata(L, 1);
    if (!u) return 0;
    /* Ownership belongs to the pointer, not the box. A pointer without an entry in tolua_gc is the
       C++ side's to delete, and the collection of its box leaves it alone. */
    push_registry_table(L, "tolua_gc");
    lua_pushlightuserdata(L, u);
    lua_rawget(L, -2);                                /* gc mt? */
    if (lua_istable(L, -1)) {
        /* The class's collector (any function), else free(). */
        lua_pushliteral(L, ".collector");
        /* Raw lookup in the class recorded at registration: a collector set on a base class is not
           inherited, and free() is used instead. */
        lua_rawget(L, -2);                            /* gc mt collector */
        if (!lua_isfunction(L, -1)) {
            lua_pop(L, 1);
            lua_pushcfunction(L, tolua_default_collect);
        }
        lua_insert(L, -3);                            /* collector gc mt */
        lua_pop(L, 1);
        /* The entry goes before the collector runs. If it stayed, a later object at the same
           address would be taken for one that Lua owns. */
        lua_pushlightuserdata(L, u);
        lua_pushnil(L);
        lua_rawset(L, -3);                            /* not Lua's any more */
        lua_pop(L, 1);                                /* collector */
        lua_pushvalue(L, 1);
        lua_call(L, 1, 0);
        return 0;
    }
    lua_pop(L, 2);
    return 0;
}

/* ---- script-side tolua table ---- */

static int tolua_bnd_type(lua_State* L) {
    tolua_typename(L, lua_gettop(L));
    return 1;
}

static int tolua_bnd_cast(lua_State* L) {
    void* v;
    const char* s;
    /* A light userdata is the pointer itself, while a box holds the pointer inside;
       tolua_tousertype reads boxes only and gives NULL for the light kind. */
    if (lua_islightuserdata(L, 1)) {
        v = lua_touserdata(L, 1);
    } else {
        v = tolua_tousertype(L, 1, 0);
    }
    s = tolua_tostring(L, 2, NULL);
    if (!v || !s) {
        lua_pushnil(L);
        return 1;
    }
    /* The pointer is passed on unchanged. If it already has a box in that class chain, the same
       box comes back, and its class changes only towards a more derived one. */
    tolua_pushusertype(L, v, s);
    return 1;
}

TOLUA_API void tolua_open(lua_State* L) {
    /* The height is restored at the end, so the caller's stack is the same whether this was the
       first call or a later one. */
    int top = lua_gettop(L);
    lua_pushliteral(L, "tolua_opened");
    lua_rawget(L, LUA_REGISTRYINDEX);
    /* The flag lives in the registry, so the setup is done once per Lua state; a second run would
       replace tables that already hold boxes and ownership. */
    if (!lua_isboolean(L, -1)) {
        lua_pushliteral(L, "tolua_opened");
        lua_pushboolean(L, 1);
        lua_rawset(L, LUA_REGISTRYINDEX);

        /* The fallback for classes without a box table of their own in the metatable. */
        lua_pushliteral(L, "tolua_ubox");
        new_weak_table(L, "v");
        lua_rawset(L, LUA_REGISTRYINDEX);

        lua_pushliteral(L, "tolua_super");
        lua_newtable(L);
        lua_rawset(L, LUA_REGISTRYINDEX);

        lua_pushliteral(L, "tolua_gc");
        lua_newtable(L);
        lua_rawset(L, LUA_REGISTRYINDEX);

        /* Has to precede class_events below, which copies this entry into __gc. */
        lua_pushliteral(L, "tolua_gc_event");
        lua_pushcfunction(L, class_gc_event);
        lua_rawset(L, LUA_REGISTRYINDEX);

        /* Made directly rather than through new_metatable, so it gets the events but no entry
           leading from the table to a name. */
        luaL_newmetatable(L, "tolua_commonclass");
        class_events(L);
        lua_pop(L, 1);

        lua_newtable(L);
        lua_pushliteral(L, "type");
        lua_pushcfunction(L, tolua_bnd_type);
        lua_rawset(L, -3);
        lua_pushliteral(L, "cast");
        lua_pushcfunction(L, tolua_bnd_cast);
        lua_rawset(L, -3);
        lua_setglobal(L, "tolua");
    }
    lua_settop(L, top);
}

/* ---- registration ---- */

TOLUA_API void tolua_usertype(lua_State* L, const char* type) {
    /* "const " takes 6 characters and the terminator 1, so at most 121 characters of the name fit
       into the 128. */
    char ctype[128] = "const ";
    strncat(ctype, type, sizeof ctype - 7);
    /* The inheritance entry is made only when both metatables are new, so repeating a registration
       changes nothing. It lets a T pass where a "const T" is expected. */
    if (new_metatable(L, ctype) && new_metatable(L, type)) map_super(L, type, ctype);
}

/* Leaves the module's table on the stack, where the registration calls that follow expect it,
   until tolua_endmodule pops it. A nested module is looked up in the table on top; a null name
   opens the globals. */
TOLUA_API void tolua_beginmodule(lua_State* L, const char* name) {
    if (name) {
        lua_pushstring(L, name);
        lua_rawget(L, -2);
    } else {
        lua_pushvalue(L, LUA_GLOBALSINDEX);
    }
}

TOLUA_API void tolua_endmodule(lua_State* L) { lua_pop(L, 1); }

static int module_index_event(lua_State* L) {
    lua_settop(L, 2);
    lua_pushliteral(L, ".get");
    lua_rawget(L, 1);
    if (lua_istable(L, -1)) {
        lua_pushvalue(L, 2);
        lua_rawget(L, -2);
        if (lua_iscfunction(L, -1)) {
            lua_call(L, 0, 1);
            return 1;
        }
        /* A table stored under ".get" is handed out as it is; other values that are not C
           functions read as nil. */
        if (lua_istable(L, -1)) return 1;
    }
    lua_pushnil(L);
    return 1;
}

static int module_newindex_event(lua_State* L) {
    lua_settop(L, 3);
    lua_pushliteral(L, ".set");
    lua_rawget(L, 1);
    if (lua_istable(L, -1)) {
        lua_pushvalue(L, 2);
        lua_rawget(L, -2);
        if (lua_iscfunction(L, -1)) {
            lua_pushvalue(L, 1);
            lua_pushvalue(L, 3);
            lua_call(L, 2, 0);
            return 0;
        }
    }
    /* Clears what the search left behind, so the stack is module, key, value again. The raw store
       then keeps this event from calling itself. */
    lua_settop(L, 3);
    lua_rawset(L, 1);
    return 0;
}

TOLUA_API void tolua_module(lua_State* L, const char* name, int hasvar) {
    if (name) {
        lua_pushstring(L, name);
        lua_rawget(L, -2);
        /* An existing table is reused, so a module can be declared more than once and keeps its
           contents. */
        if (!lua_istable(L, -1)) {
            lua_pop(L, 1);
            lua_newtable(L);
            lua_pushstring(L, name);
            lua_pushvalue(L, -2);
            lua_rawset(L, -4);
        }
    } else {
        lua_pushvalue(L, LUA_GLOBALSINDEX);
    }
    /* A metatable already present is left untouched. lua_getmetatable pushes it in that case,
       which is why the other branch has one value to pop. */
    if (hasvar && !lua_getmetatable(L, -1)) {
        lua_newtable(L);
        lua_pushliteral(L, "__index");
        lua_pushcfunction(L, module_index_event);
        lua_rawset(L, -3);
        lua_pushliteral(L, "__newindex");
        lua_pushcfunction(L, module_newindex_event);
        lua_rawset(L, -3);
        lua_setmetatable(L, -2);
    } else if (hasvar) {
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
}

/* A null col removes the entry, and class_gc_event then falls back on free(). An unregistered type
   is passed over. */
static void set_collector(lua_State* L, const char* type, lua_CFunction col) {
    luaL_getmetatable(L, type);
    if (lua_istable(L, -1)) {
        lua_pushliteral(L, ".collector");
        if (col) {
            lua_pushcfunction(L, col);
        } else {
            lua_pushnil(L);
        }
        lua_rawset(L, -3);
    }
    lua_pop(L, 1);
}

/* Expects the module's table on top of the stack and stores the class there under lname; name and
   base are the registered type names. A root class passes an empty base, not a null one, because
   strncat reads it. */
TOLUA_API void tolua_cclass(lua_State* L, const char* lname, const char* name, const char* base, lua_CFunction col) {
    char cname[128] = "const ";
    char cbase[128] = "const ";
    strncat(cname, name, sizeof cname - 7);
    strncat(cbase, base, sizeof cbase - 7);
    /* Chains "const T" below T and T below its base, so a const object finds the members of T and
       all three share one box table. */
    map_inheritance(L, name, base);
    map_inheritance(L, cname, name);
    /* With B derived from A, B ends up passing for "const B", "A" and "const A", while "const B"
       passes for "const A" but not for "A" or "B". */
    map_super(L, cname, cbase);
    map_super(L, name, base);
    /* The name is pushed before set_collector, which leaves the stack as it found it, so the
       rawset below finds module, name and metatable in place. */
    lua_pushstring(L, lname);
    set_collector(L, name, col);
    luaL_getmetatable(L, name);
    lua_rawset(L, -3);
    set_collector(L, cname, col);
}

TOLUA_API void tolua_class(lua_State* L, const char* name, const char* base) {
    tolua_cclass(L, name, name, base, NULL);
}

/* Stores raw, like the other registration calls, so the __newindex event of the class or module on
   top is not triggered. */
TOLUA_API void tolua_function(lua_State* L, const char* name, lua_CFunction func) {
    lua_pushstring(L, name);
    lua_pushcfunction(L, func);
    lua_rawset(L, -3);
}

TOLUA_API void tolua_constant(lua_State* L, const char* name, lua_Number value) {
    lua_pushstring(L, name);
    tolua_pushnumber(L, value);
    lua_rawset(L, -3);
}

/* Puts the function into the ".get" or ".set" table of the class or module on top, making that
   table on first use. The index and newindex events look in these tables. */
static void accessor(lua_State* L, const char* table, const char* name, lua_CFunction fn) {
    lua_pushstring(L, table);
    lua_rawget(L, -2);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushstring(L, table);
        lua_pushvalue(L, -2);
        lua_rawset(L, -4);
    }
    lua_pushstring(L, name);
    lua_pushcfunction(L, fn);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

/* With a null set the variable has no setter: an assignment finds none and is stored as a plain
   field, which later reads find before the getter. */
TOLUA_API void tolua_variable(lua_State* L, const char* name, lua_CFunction get, lua_CFunction set) {
    if (get) accessor(L, ".get", name, get);
    if (set) accessor(L, ".set", name, set);
}

TOLUA_API void tolua_array(lua_State* L, const char* name, lua_CFunction get, lua_CFunction set) {
    tolua_variable(L, name, get, set);
}

/* ---- objects ---- */

TOLUA_API void* tolua_copy(lua_State* L, void* value, unsigned int size) {
    /* A byte-for-byte copy that runs no copy constructor. malloc is the counterpart of the free()
       in tolua_default_collect. */
    void* clone = malloc(size);
    if (!clone) {
        luaL_error(L, "insufficient memory");
        return NULL;
    }
    memcpy(clone, value, size);
    return clone;
}

/* Makes Lua the owner of the object in the box at lo. Returns 0 when there is no box, the box is
   null, or the pointer is already owned, so one pointer cannot be registered twice. lo is read
   again after pushes and must be absolute. */
TOLUA_API int tolua_register_gc(lua_State* L, int lo) {
    int success = 1;
    void* value;
    if (lua_type(L, lo) != LUA_TUSERDATA) return 0;
    value = *(void**)lua_touserdata(L, lo);
    if (!value) return 0;
    push_registry_table(L, "tolua_gc");
    lua_pushlightuserdata(L, value);
    lua_rawget(L, -2);
    if (!lua_isnil(L, -1)) {
        success = 0;
    } else if (lua_getmetatable(L, lo)) {
        /* The value kept is the metatable the box has now; class_gc_event later takes the
           collector from it. */
        lua_pushlightuserdata(L, value);
        lua_insert(L, -2);
        lua_rawset(L, -4);
    }
    lua_pop(L, 2);
    return success;
}

TOLUA_API void tolua_pushusertype(lua_State* L, void* value, const char* type) {
    /* Null becomes nil, so scripts can test for it. An unregistered type also gives nil rather
       than an error. */
    if (!value) {
        lua_pushnil(L);
        return;
    }
    luaL_getmetatable(L, type);                       /* mt */
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        lua_pushnil(L);
        return;
    }
    /* Box tables are kept per class chain because two unrelated objects can have the same address,
       for instance a struct and its first member. With a single table the second would receive the
       first one's box. */
    lua_pushliteral(L, "tolua_ubox");
    lua_rawget(L, -2);                                /* mt ubox */
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        push_registry_table(L, "tolua_ubox");
    }
    lua_pushlightuserdata(L, value);
    lua_rawget(L, -2);                                /* mt ubox box? */
    /* No box yet, or the old one has been collected. Otherwise the existing box is reused, so
       pushing an object twice gives equal values and keeps the fields scripts stored on it. */
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        lua_pushlightuserdata(L, value);
        *(void**)lua_newuserdata(L, sizeof(void*)) = value;
        /* One copy of the box goes below ubox and survives the store; the other is consumed as the
           value. */
        lua_pushvalue(L, -1);
        lua_insert(L, -4);                            /* mt box ubox key box */
        lua_rawset(L, -3);                            /* ubox[value] = box */
        lua_pop(L, 1);                                /* mt box */
        lua_insert(L, -2);                            /* box mt */
        lua_setmetatable(L, -2);
        /* A new userdata starts with the environment of the running C function. Setting the
           registry marks it as having no peer, the state both events test for. */
        lua_pushvalue(L, LUA_REGISTRYINDEX);
        lua_setfenv(L, -2);
        return;
    }
    /* The box exists: give it the requested class when that one is more
     * derived than the class it has. */
    lua_remove(L, -2);                                /* mt box */
    lua_getmetatable(L, -1);                          /* mt box boxmt */
    /* The box already has the requested class, so nothing needs changing. */
    if (!lua_rawequal(L, -1, -3)) {
        int more_derived;
        push_registry_table(L, "tolua_super");        /* mt box boxmt super */
        lua_pushvalue(L, -4);
        lua_rawget(L, -2);                            /* mt box boxmt super super[mt] */
        more_derived = 0;
        /* Looks for the box's present class among the bases of the requested one. An A box pushed
           as B is found and becomes B; a B box pushed as A is not and stays B, so no members are
           lost. */
        if (lua_istable(L, -1)) {
            lua_pushvalue(L, -3);
            lua_rawget(L, LUA_REGISTRYINDEX);         /* name of boxmt */
            if (lua_isstring(L, -1)) {
                lua_rawget(L, -2);
                more_derived = lua_toboolean(L, -1);
            }
            lua_pop(L, 1);
        }
        lua_pop(L, 2);
        if (more_derived) {
            lua_pushvalue(L, -3);
            lua_setmetatable(L, -3);
        }
    }
    lua_pop(L, 1);                                    /* mt box */
    lua_remove(L, -2);
}

TOLUA_API void tolua_pushusertype_and_takeownership(lua_State* L, void* value, const char* type) {
    tolua_pushusertype(L, value, type);
    /* Passes the absolute height because tolua_register_gc needs an index that pushes do not
       shift. If nil was pushed there is no box, and nothing is registered. */
    tolua_register_gc(L, lua_gettop(L));
}

/* ---- checks ---- */

static int absent(lua_State* L, int lo) { return lua_gettop(L) < abs(lo); }

/* Fills the error and returns 0, so a check can end with return fail(...). The type pointer is
   stored, not copied, and must stay valid until tolua_error has used it. */
static int fail(tolua_Error* err, int lo, const char* type) {
    err->index = lo;
    err->array = 0;
    err->type = type;
    return 0;
}

/* Pushes the name and returns a pointer into that string, so the caller must leave it on the stack
   while using the text. */
TOLUA_API const char* tolua_typename(lua_State* L, int lo) {
    int tag = lua_type(L, lo);
    if (tag == LUA_TNONE) {
        lua_pushliteral(L, "[no object]");
    } else if (tag != LUA_TUSERDATA && tag != LUA_TTABLE) {
        lua_pushstring(L, lua_typename(L, tag));
    } else if (tag == LUA_TUSERDATA) {
        if (!lua_getmetatable(L, lo)) {
            lua_pushstring(L, lua_typename(L, tag));
        } else {
            lua_rawget(L, LUA_REGISTRYINDEX);
            if (!lua_isstring(L, -1)) {
                lua_pop(L, 1);
                lua_pushliteral(L, "[undefined]");
            }
        }
    } else {
        /* A class table is itself a key in the registry and is reported as "class " and its name;
           any other table is just "table". */
        lua_pushvalue(L, lo);
        lua_rawget(L, LUA_REGISTRYINDEX);
        if (!lua_isstring(L, -1)) {
            lua_pop(L, 1);
            lua_pushliteral(L, "table");
        } else {
            lua_pushliteral(L, "class ");
            lua_insert(L, -2);
            lua_concat(L, 2);
        }
    }
    return lua_tostring(L, -1);
}

TOLUA_API void tolua_error(lua_State* L, const char* msg, tolua_Error* err) {
    /* "#f" marks a bad argument and "#v" a bad value assigned to a variable; the text after these
       two characters opens the message. Anything else goes out unchanged below. luaL_error does
       not return, so only one message is raised. */
    if (msg && msg[0] == '#' && err) {
        const char* expected = err->type ? err->type : "?";
        const char* provided = tolua_typename(L, err->index);
        if (msg[1] == 'f') {
            luaL_error(L, "%s\n     argument #%d is '%s'; '%s' expected.\n", msg + 2, err->index, provided, expected);
        } else if (msg[1] == 'v') {
            luaL_error(L, "%s\n     value is '%s'; '%s' expected.\n", msg + 2, provided, expected);
        }
    }
    luaL_error(L, "%s", msg ? msg : "tolua error");
}

/* Succeeds when the stack ends before lo. Asked about the place after the last parameter, it
   rejects a call with too many arguments. */
TOLUA_API int tolua_isnoobj(lua_State* L, int lo, tolua_Error* err) {
    if (absent(L, lo)) return 1;
    return fail(err, lo, "[no object]");
}

TOLUA_API int tolua_isvalue(lua_State* L, int lo, int def, tolua_Error* err) {
    if (def || abs(lo) <= lua_gettop(L)) return 1;
    return fail(err, lo, "value");
}

/* The sense is the reverse of the other checks: 1 means that a nil was found, and err is filled in
   that case. */
TOLUA_API int tolua_isvaluenil(lua_State* L, int lo, tolua_Error* err) {
    if (absent(L, lo) || !lua_isnil(L, lo)) return 0;
    err->index = lo;
    err->array = 0;
    err->type = "value";
    return 1;
}

TOLUA_API int tolua_isboolean(lua_State* L, int lo, int def, tolua_Error* err) {
    if (def && absent(L, lo)) return 1;
    /* A nil passes as a boolean and reads as false. def matters only for an argument that is not
       there at all. */
    if (lua_isnil(L, lo) || lua_isboolean(L, lo)) return 1;
    return fail(err, lo, "boolean");
}

TOLUA_API int tolua_isnumber(lua_State* L, int lo, int def, tolua_Error* err) {
    if (def && absent(L, lo)) return 1;
    /* lua_isnumber also accepts a string that converts, such as "12". Unlike the boolean and
       string checks, this one refuses nil. */
    if (lua_isnumber(L, lo)) return 1;
    return fail(err, lo, "number");
}

TOLUA_API int tolua_isstring(lua_State* L, int lo, int def, tolua_Error* err) {
    if (def && absent(L, lo)) return 1;
    /* Numbers count as strings here, and nil passes and reads as NULL. */
    if (lua_isnil(L, lo) || lua_isstring(L, lo)) return 1;
    return fail(err, lo, "string");
}

TOLUA_API int tolua_istable(lua_State* L, int lo, int def, tolua_Error* err) {
    if (def && absent(L, lo)) return 1;
    if (lua_istable(L, lo)) return 1;
    return fail(err, lo, "table");
}

TOLUA_API int tolua_isusertable(lua_State* L, int lo, const char* type, int def, tolua_Error* err) {
    int match = 0;
    if (def && absent(L, lo)) return 1;
    lua_pushvalue(L, lo);
    lua_rawget(L, LUA_REGISTRYINDEX);
    /* Exact name only: the table must be the class table of type itself, and that of a derived
       class does not match. */
    match = lua_isstring(L, -1) && strcmp(lua_tostring(L, -1), type) == 0;
    lua_pop(L, 1);
    if (match) return 1;
    return fail(err, lo, type);
}

TOLUA_API int tolua_isuserdata(lua_State* L, int lo, int def, tolua_Error* err) {
    if (def && absent(L, lo)) return 1;
    if (lua_isnil(L, lo) || lua_isuserdata(L, lo)) return 1;
    return fail(err, lo, "userdata");
}

TOLUA_API int tolua_isusertype(lua_State* L, int lo, const char* type, int def, tolua_Error* err) {
    if (def && absent(L, lo)) return 1;
    /* Nil passes as an object, so a binding can receive a null pointer even after the check
       succeeded. */
    if (lua_isnil(L, lo) || is_usertype(L, lo, type)) return 1;
    return fail(err, lo, type);
}

/* Checks elements 1 to dim with the given single-value check; with dim 3 it reads t[1], t[2] and
   t[3] and ignores the rest. An index is pushed before the table is read, so lo must be absolute. */
static int check_array(lua_State* L, int lo, int dim, int def, tolua_Error* err,
                       int (*check)(lua_State*, int, int, tolua_Error*)) {
    int i;
    if (!tolua_istable(L, lo, def, err)) return 0;
    if (absent(L, lo)) return 1;
    for (i = 1; i <= dim; ++i) {
        int ok;
        lua_pushnumber(L, i);
        lua_gettable(L, lo);
        ok = check(L, -1, 0, err);
        lua_pop(L, 1);
        if (!ok) {
            /* The element check recorded index -1, its place on the stack. The table's own index
               replaces it for the message, while the expected type stays that of the element. */
            err->index = lo;
            err->array = 1;
            return 0;
        }
    }
    return 1;
}

TOLUA_API int tolua_isvaluearray(lua_State* L, int lo, int dim, int def, tolua_Error* err) {
    return check_array(L, lo, dim, def, err, tolua_isvalue);
}
TOLUA_API int tolua_isbooleanarray(lua_State* L, int lo, int dim, int def, tolua_Error* err) {
    return check_array(L, lo, dim, def, err, tolua_isboolean);
}
TOLUA_API int tolua_isnumberarray(lua_State* L, int lo, int dim, int def, tolua_Error* err) {
    return check_array(L, lo, dim, def, err, tolua_isnumber);
}
TOLUA_API int tolua_isstringarray(lua_State* L, int lo, int dim, int def, tolua_Error* err) {
    return check_array(L, lo, dim, def, err, tolua_isstring);
}
TOLUA_API int tolua_istablearray(lua_State* L, int lo, int dim, int def, tolua_Error* err) {
    return check_array(L, lo, dim, def, err, tolua_istable);
}
TOLUA_API int tolua_isuserdataarray(lua_State* L, int lo, int dim, int def, tolua_Error* err) {
    return check_array(L, lo, dim, def, err, tolua_isuserdata);
}
/* Has a loop of its own because is_usertype needs the class name, which the check function of
   check_array has no parameter for. Nil elements pass. */
TOLUA_API int tolua_isusertypearray(lua_State* L, int lo, const char* type, int dim, int def, tolua_Error* err) {
    int i;
    if (!tolua_istable(L, lo, def, err)) return 0;
    if (absent(L, lo)) return 1;
    for (i = 1; i <= dim; ++i) {
        int ok;
        lua_pushnumber(L, i);
        lua_gettable(L, lo);
        ok = lua_isnil(L, -1) || is_usertype(L, -1, type);
        lua_pop(L, 1);
        if (!ok) {
            err->index = lo;
            err->array = 1;
            err->type = type;
            return 0;
        }
    }
    return 1;
}

/* ---- pushes and reads ---- */

TOLUA_API void tolua_pushvalue(lua_State* L, int lo) { lua_pushvalue(L, lo); }
TOLUA_API void tolua_pushboolean(lua_State* L, int value) { lua_pushboolean(L, value); }
TOLUA_API void tolua_pushnumber(lua_State* L, lua_Number value) { lua_pushnumber(L, value); }
TOLUA_API void tolua_pushstring(lua_State* L, const char* value) {
    if (value) {
        lua_pushstring(L, value);
    } else {
        lua_pushnil(L);
    }
}
TOLUA_API void tolua_pushuserdata(lua_State* L, void* value) {
    /* A light userdata holding null would count as true in a Lua condition, so null is pushed as
       nil. */
    if (value) {
        lua_pushlightuserdata(L, value);
    } else {
        lua_pushnil(L);
    }
}

static void set_field(lua_State* L, int lo, int index) {
    /* With the table at -1 before the push, it sits at -3 once value and index are on top.
       Pseudo-indices such as the registry do not move and are left alone. */
    if (lo < 0 && lo > LUA_REGISTRYINDEX) lo -= 2;  /* index and value pushed since */
    lua_pushnumber(L, index);
    lua_insert(L, -2);
    lua_settable(L, lo);
}

TOLUA_API void tolua_pushfieldvalue(lua_State* L, int lo, int index, int v) {
    /* Pushed before anything else, so a negative v still refers to the caller's view of the stack. */
    lua_pushvalue(L, v);
    set_field(L, lo, index);
}
TOLUA_API void tolua_pushfieldboolean(lua_State* L, int lo, int index, int v) {
    lua_pushboolean(L, v);
    set_field(L, lo, index);
}
TOLUA_API void tolua_pushfieldnumber(lua_State* L, int lo, int index, lua_Number v) {
    lua_pushnumber(L, v);
    set_field(L, lo, index);
}
TOLUA_API void tolua_pushfieldstring(lua_State* L, int lo, int index, const char* v) {
    tolua_pushstring(L, v);
    set_field(L, lo, index);
}
TOLUA_API void tolua_pushfielduserdata(lua_State* L, int lo, int index, void* v) {
    tolua_pushuserdata(L, v);
    set_field(L, lo, index);
}
TOLUA_API void tolua_pushfieldusertype(lua_State* L, int lo, int index, void* v, const char* type) {
    tolua_pushusertype(L, v, type);
    set_field(L, lo, index);
}
TOLUA_API void tolua_pushfieldusertype_and_takeownership(lua_State* L, int lo, int index, void* v, const char* type) {
    tolua_pushusertype_and_takeownership(L, v, type);
    set_field(L, lo, index);
}

/* The default stands in for a missing argument only; a nil that was passed gives 0, as
   lua_tonumber does. */
TOLUA_API lua_Number tolua_tonumber(lua_State* L, int narg, lua_Number def) {
    return absent(L, narg) ? def : lua_tonumber(L, narg);
}
TOLUA_API const char* tolua_tostring(lua_State* L, int narg, const char* def) {
    return absent(L, narg) ? def : lua_tostring(L, narg);
}
TOLUA_API void* tolua_touserdata(lua_State* L, int narg, void* def) {
    return absent(L, narg) ? def : lua_touserdata(L, narg);
}
TOLUA_API void* tolua_tousertype(lua_State* L, int narg, void* def) {
    void* u;
    if (absent(L, narg)) return def;
    /* Only full userdata are boxes holding a pointer. Anything else, nil and light userdata
       included, gives NULL rather than def. */
    if (lua_type(L, narg) != LUA_TUSERDATA) return NULL;
    u = lua_touserdata(L, narg);
    return u ? *(void**)u : NULL;
}
TOLUA_API int tolua_tovalue(lua_State* L, int narg, int def) { return absent(L, narg) ? def : narg; }
TOLUA_API int tolua_toboolean(lua_State* L, int narg, int def) {
    return absent(L, narg) ? def : lua_toboolean(L, narg);
}

static void get_field(lua_State* L, int lo, int index) {
    lua_pushnumber(L, index);
    /* One value, the index, has been pushed since, so a relative lo moves by 1, not by 2 as in
       set_field. */
    lua_gettable(L, lo < 0 && lo > LUA_REGISTRYINDEX ? lo - 1 : lo);
}

TOLUA_API lua_Number tolua_tofieldnumber(lua_State* L, int lo, int index, lua_Number def) {
    lua_Number v;
    get_field(L, lo, index);
    /* A nil element takes the default here, unlike in tolua_tonumber, where only a missing
       argument does. */
    v = lua_isnil(L, -1) ? def : lua_tonumber(L, -1);
    lua_pop(L, 1);
    return v;
}
TOLUA_API const char* tolua_tofieldstring(lua_State* L, int lo, int index, const char* def) {
    const char* v;
    get_field(L, lo, index);
    v = lua_isnil(L, -1) ? def : lua_tostring(L, -1);  /* kept alive by the table */
    lua_pop(L, 1);
    return v;
}
TOLUA_API void* tolua_tofielduserdata(lua_State* L, int lo, int index, void* def) {
    void* v;
    get_field(L, lo, index);
    v = lua_isnil(L, -1) ? def : lua_touserdata(L, -1);
    lua_pop(L, 1);
    return v;
}
TOLUA_API void* tolua_tofieldusertype(lua_State* L, int lo, int index, void* def) {
    void* v = def;
    get_field(L, lo, index);
    /* The default also covers elements of the wrong kind, since only a box has a pointer to read. */
    if (lua_type(L, -1) == LUA_TUSERDATA) v = *(void**)lua_touserdata(L, -1);
    lua_pop(L, 1);
    return v;
}
TOLUA_API int tolua_tofieldvalue(lua_State* L, int lo, int index, int def) {
    int v;
    get_field(L, lo, index);
    v = lua_isnil(L, -1) ? def : lo;
    lua_pop(L, 1);
    return v;
}
TOLUA_API int tolua_getfieldboolean(lua_State* L, int lo, int index, int def) {
    int v;
    get_field(L, lo, index);
    v = lua_isnil(L, -1) ? def : lua_toboolean(L, -1);
    lua_pop(L, 1);
    return v;
}

TOLUA_API void tolua_dobuffer(lua_State* L, char* B, unsigned int size, const char* name) {
    /* Runs the chunk in protected mode and drops its results. A syntax or run-time error is not
       raised to the caller; its message stays on the stack. */
    if (luaL_loadbuffer(L, B, size, name) == 0) lua_pcall(L, 0, 0, 0);
}
