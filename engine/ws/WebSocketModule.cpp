/*
 * Exposes the WebSocket client to Lua as a userdata whose Box owns the connection and a ScriptSide
 * with the script's callbacks. wsOpen checks the arguments, gives the connection handlers that
 * reach the ScriptSide through a weak pointer, then anchors the userdata in the Lua registry. The
 * close event removes that anchor, after which Lua may collect the userdata and wsGc ends the Box.
 * openWebSocket must have run first, since it registers the metatable that wsOpen attaches and
 * check looks for.
 */
#include "engine/ws/WebSocketModule.h"

#include <lua.hpp>

#include <memory>
#include <new>
#include <string>

#include "engine/script/Script.h"
#include "engine/script/ScriptCallback.h"
#include "engine/ws/WebSocket.h"

namespace eng {

namespace {

const char* const kMeta = "eng.WebSocket";
// The position is the event's number everywhere: it indexes ScriptSide::handlers and is what the
// lambdas in wsOpen pass to stackFor, so the order must stay the same in all three places.
const char* const kEvents[] = {"open", "message", "error", "close"};

// The script's side of one connection: its handlers and the reference that
// keeps the userdata alive until the close event. Everything is called on
// the engine's own Lua state (the connection may outlive a coroutine that
// opened it).
struct ScriptSide {
    ScriptEngine* engine = nullptr;  // whose registry holds selfRef
    ScriptCallback handlers[4];
    int selfRef = LUA_NOREF;

    // The stack to push a call's arguments on; null when nothing is called.
    lua_State* stackFor(int which) const {
        // Callers ask this before they push, so no arguments are left behind on a stack when there
        // is nothing to call.
        ScriptStack* stack = handlers[which].stack();
        return handlers[which] && stack ? stack->state() : nullptr;
    }
    // After the close event: the script may let the object go now.
    void release() {
        for (ScriptCallback& cb : handlers) cb.drop();
        // engine is a raw pointer that this struct does not keep alive, so exists is asked before
        // anything is read through it.
        if (selfRef != LUA_NOREF && ScriptEngine::exists(engine) && engine->state())
            luaL_unref(engine->state(), LUA_REGISTRYINDEX, selfRef);
        // Lets release run again without harm: a second luaL_unref could free a slot that luaL_ref
        // has since given to another value.
        selfRef = LUA_NOREF;
    }
    // The userdata is collected: either its reference went with the close
    // event, or its state is closing (a reload, the context's end). Nothing
    // is asked of Lua, and no engine is looked up or made for that state.
    void forget() {
        for (ScriptCallback& cb : handlers) cb.drop();
        selfRef = LUA_NOREF;
    }
};

// Lives in memory that Lua allocates and frees, so Lua runs no C++ code for it: wsOpen constructs
// it with placement new and wsGc calls the destructor by hand.
struct Box {
    std::shared_ptr<WebSocket> socket;
    std::shared_ptr<ScriptSide> side;
};

Box* check(lua_State* L) { return static_cast<Box*>(luaL_checkudata(L, 1, kMeta)); }

size_t optBound(lua_State* L, int options, const char* key, size_t fallback) {
    lua_getfield(L, options, key);
    size_t v = fallback;
    if (!lua_isnil(L, -1)) {
        const lua_Number n = luaL_checknumber(L, -1);
        // Written as a negated range so that NaN, for which every comparison is false, is refused
        // too. A fraction is cut by the cast below: 1.5 gives 1.
        if (!(n >= 1 && n <= 1024.0 * 1024 * 1024)) luaL_error(L, "WebSocket.open: %s must be 1 to 2^30", key);
        v = static_cast<size_t>(n);
    }
    lua_pop(L, 1);
    return v;
}

int wsOpen(lua_State* L) {
    const char* url = luaL_checkstring(L, 1);
    luaL_checktype(L, 2, LUA_TTABLE);
    WebSocket::Options options;
    if (!lua_isnoneornil(L, 3)) {
        luaL_checktype(L, 3, LUA_TTABLE);
        options.maxMessageBytes = optBound(L, 3, "maxMessageBytes", options.maxMessageBytes);
        options.maxQueuedBytes = optBound(L, 3, "maxQueuedBytes", options.maxQueuedBytes);
        lua_getfield(L, 3, "caFile");
        if (!lua_isnil(L, -1)) options.caFile = luaL_checkstring(L, -1);
        lua_pop(L, 1);
    }
    ScriptEngine* engine = ScriptEngine::attach(L);
    if (!engine) return luaL_error(L, "WebSocket.open: no script engine");

    auto side = std::make_shared<ScriptSide>();
    side->engine = engine;
    for (int i = 0; i < 4; ++i) {
        lua_getfield(L, 2, kEvents[i]);
        // nil is accepted, so a script may name just the events it wants.
        if (!lua_isnil(L, -1) && !lua_isfunction(L, -1)) {
            side->release();
            return luaL_error(L, "WebSocket.open: handler '%s' is a %s, not a function", kEvents[i],
                              luaL_typename(L, -1));
        }
        side->handlers[i] = ScriptCallback::fromStack(L, -1);
        lua_pop(L, 1);
    }

    std::weak_ptr<ScriptSide> weak = side;
    WebSocket::Handlers h;
    h.open = [weak] {
        // lock() also holds the ScriptSide for the length of the call, whatever the script does to
        // its own reference meanwhile.
        if (auto s = weak.lock())
            if (s->stackFor(0)) s->handlers[0].call(0);
    };
    h.message = [weak](const std::string& data, bool binary) {
        if (auto s = weak.lock())
            if (lua_State* S = s->stackFor(1)) {
                lua_pushlstring(S, data.data(), data.size());
                lua_pushboolean(S, binary);
                s->handlers[1].call(2);
            }
    };
    h.error = [weak](const std::string& why) {
        if (auto s = weak.lock())
            if (lua_State* S = s->stackFor(2)) {
                lua_pushlstring(S, why.data(), why.size());
                s->handlers[2].call(1);
            }
    };
    h.close = [weak](int code, const std::string& reason) {
        if (auto s = weak.lock()) {
            if (lua_State* S = s->stackFor(3)) {
                lua_pushinteger(S, code);
                lua_pushlstring(S, reason.data(), reason.size());
                s->handlers[3].call(2);
            }
            // Comes after the call because release drops handlers[3] along with the others.
            s->release();  // the last event: the script may let it go now
        }
    };

    std::string error;
    // Events arrive through the main-thread queue, so none can run between this call and the
    // luaL_ref below that sets selfRef.
    std::shared_ptr<WebSocket> socket = WebSocket::connect(url, std::move(h), options, error);
    if (!socket) {
        side->release();
        lua_pushnil(L);
        lua_pushlstring(L, error.data(), error.size());
        return 2;
    }
    void* mem = lua_newuserdata(L, sizeof(Box));
    Box* box = new (mem) Box{std::move(socket), side};
    (void)box;
    // The metatable goes on after the Box is constructed, so __gc can't meet raw memory.
    luaL_getmetatable(L, kMeta);
    lua_setmetatable(L, -2);
    // luaL_ref pops the value it stores, so a copy is pushed for it and the original stays as the
    // return value.
    lua_pushvalue(L, -1);
    side->selfRef = luaL_ref(L, LUA_REGISTRYINDEX);  // the registry is the engine's, shared by its coroutines
    return 1;
}

int wsSend(lua_State* L) {
    Box* box = check(L);
    size_t n = 0;
    // Taken with its length, so zero bytes inside the data are kept. A missing third argument
    // reads as false, which sends text.
    const char* data = luaL_checklstring(L, 2, &n);
    const bool binary = lua_toboolean(L, 3) != 0;
    if (!box->socket) {
        lua_pushnil(L);
        lua_pushliteral(L, "closed");
        return 2;
    }
    const std::string why = box->socket->send(std::string(data, n), binary);
    if (!why.empty()) {
        lua_pushnil(L);
        lua_pushlstring(L, why.data(), why.size());
        return 2;
    }
    lua_pushboolean(L, 1);
    return 1;
}

int wsClose(lua_State* L) {
    Box* box = check(L);
    // Neither value is checked here: WebSocket::close replaces a code that may not be sent and
    // shortens the reason.
    const int code = static_cast<int>(luaL_optinteger(L, 2, 1000));
    size_t n = 0;
    const char* reason = luaL_optlstring(L, 3, "", &n);
    if (box->socket) box->socket->close(code, std::string(reason, n));
    return 0;
}

int wsState(lua_State* L) {
    Box* box = check(L);
    // In the order of WebSocket::State, whose value is the index; 3 is Closed.
    static const char* const names[] = {"connecting", "open", "closing", "closed"};
    const int s = box->socket ? static_cast<int>(box->socket->state()) : 3;
    lua_pushstring(L, names[s]);
    return 1;
}

int wsQueuedBytes(lua_State* L) {
    Box* box = check(L);
    lua_pushnumber(L, box->socket ? static_cast<lua_Number>(box->socket->queuedBytes()) : 0);
    return 1;
}

int wsGc(lua_State* L) {
    Box* box = static_cast<Box*>(luaL_checkudata(L, 1, kMeta));
    if (box->side) box->side->forget();
    box->~Box();  // closes the connection; no events follow
    return 0;
}

int wsToString(lua_State* L) {
    Box* box = check(L);
    lua_pushfstring(L, "WebSocket (%p)", static_cast<void*>(box->socket.get()));
    return 1;
}

}  // namespace

bool openWebSocket(lua_State* L) {
    if (!L) return false;
    const int top = lua_gettop(L);
    static const luaL_Reg methods[] = {{"send", wsSend},   {"close", wsClose}, {"state", wsState},
                                       {"queuedBytes", wsQueuedBytes}, {nullptr, nullptr}};
    luaL_newmetatable(L, kMeta);
    // The methods get a table of their own, so that a script indexing the userdata finds them but
    // not __gc.
    lua_newtable(L);
    luaL_register(L, nullptr, methods);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, wsGc);
    lua_setfield(L, -2, "__gc");
    lua_pushcfunction(L, wsToString);
    lua_setfield(L, -2, "__tostring");
    lua_pushliteral(L, "WebSocket");
    // getmetatable in a script now gives this string and setmetatable raises an error, which keeps
    // __gc out of reach that way as well.
    lua_setfield(L, -2, "__metatable");
    lua_settop(L, top);

    static const luaL_Reg functions[] = {{"open", wsOpen}, {nullptr, nullptr}};
    // Leaves the module table on the stack at top + 1, where the lines below pick it up.
    luaL_register(L, "WebSocket", functions);
    lua_getglobal(L, "package");
    // The package library may not be open in this state; the global table works without it.
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, "loaded");
        if (lua_istable(L, -1)) {
            lua_pushvalue(L, top + 1);
            lua_setfield(L, -2, "websocket");
        }
    }
    lua_settop(L, top);
    return true;
}

}  // namespace eng
