#include "engine/bind/EngineInput.h"

#include <lua.hpp>

#include <memory>

#include "engine/render/View.h"
#include "engine/scene/Stage.h"
#include "engine/script/Script.h"

namespace eng {
namespace {

// The key taker's handler id; it leaves the registry with the taker.
struct KeyHandler {
    KeyHandler(ScriptEngine* e, int i) : engine(e), id(i) {}
    KeyHandler(const KeyHandler&) = delete;
    KeyHandler& operator=(const KeyHandler&) = delete;
    ~KeyHandler() {
        if (ScriptEngine::exists(engine)) engine->luaStack().dropHandler(id);
    }
    ScriptEngine* engine;
    int id;
};

int engineOnKey(lua_State* L) {
    if (lua_isnoneornil(L, 1)) {
        Stage::get().setKeyTaker(Stage::KeyTaker());
        return 0;
    }
    luaL_checktype(L, 1, LUA_TFUNCTION);
    ScriptEngine* engine = ScriptEngine::attach(L);
    lua_State* home = engine->state();
    int id = 0;
    if (L == home) {
        id = engine->luaStack().handlers().add(1);
    } else {  // a coroutine's stack: the registry is the engine's
        lua_pushvalue(L, 1);
        lua_xmove(L, home, 1);
        id = engine->luaStack().handlers().add(-1);
        lua_pop(home, 1);
    }
    auto handler = std::make_shared<KeyHandler>(engine, id);
    Stage::get().setKeyTaker([handler](const std::string& key, bool pressed) {
        // The engine may have ended (a reload) while the stage kept us.
        if (!ScriptEngine::exists(handler->engine)) return;
        ScriptStack& stack = handler->engine->luaStack();
        if (!stack.handlers().contains(handler->id)) return;
        stack.pushString(key.c_str(), key.size());
        stack.pushBool(pressed);
        stack.invokeHandler(handler->id, 2);
    });
    return 0;
}

int engineDesignToView(lua_State* L) {
    Point p{static_cast<float>(luaL_checknumber(L, 1)), static_cast<float>(luaL_checknumber(L, 2))};
    if (const View* view = View::shared()) {
        p = view->pointsToPixels(p);
        p.y = view->surfaceSize().height - p.y;
    }
    lua_pushnumber(L, p.x);
    lua_pushnumber(L, p.y);
    return 2;
}

int engineViewToDesign(lua_State* L) {
    Point p{static_cast<float>(luaL_checknumber(L, 1)), static_cast<float>(luaL_checknumber(L, 2))};
    if (const View* view = View::shared()) p = view->viewToPoints(p);
    lua_pushnumber(L, p.x);
    lua_pushnumber(L, p.y);
    return 2;
}

}  // namespace

void setEngineInputFunctions(lua_State* L) {
    const luaL_Reg fns[] = {{"onKey", engineOnKey},
                            {"designToView", engineDesignToView},
                            {"viewToDesign", engineViewToDesign},
                            {nullptr, nullptr}};
    for (const luaL_Reg* f = fns; f->name; ++f) {
        lua_pushcfunction(L, f->func);
        lua_setfield(L, -2, f->name);
    }
}

}  // namespace eng
