/*
 * Passes key presses to a Lua function and converts points between design and view coordinates.
 * setEngineInputFunctions adds the three functions to a table the caller has pushed; onKey then
 * leaves a handler with the stage, which calls it for later keys.
 */
#include "engine/bind/EngineInput.h"

#include <lua.hpp>

#include <memory>

#include "engine/render/View.h"
#include "engine/scene/Stage.h"
#include "engine/script/Script.h"
#include "engine/script/ScriptCallback.h"

namespace eng {
namespace {

int engineOnKey(lua_State* L) {
    // A missing argument counts as nil; the empty taker removes the script's handler from the
    // stage.
    if (lua_isnoneornil(L, 1)) {
        Stage::get().setKeyTaker(Stage::KeyTaker());
        return 0;
    }
    luaL_checktype(L, 1, LUA_TFUNCTION);
    // Shared: the stage's taker is a copyable function. The handler leaves
    // the registry with the last copy.
    auto handler = std::make_shared<ScriptCallback>(ScriptCallback::fromStack(L, 1));
    Stage::get().setKeyTaker([handler](const std::string& key, bool pressed) {
        // The engine may have ended (a reload) while the stage kept us.
        ScriptStack* stack = handler->stack();
        // Both are checked because the script stack may be gone, or may be there without this
        // handler's id.
        if (!stack || !stack->handlers().contains(handler->id())) return;
        stack->pushString(key.c_str(), key.size());
        stack->pushBool(pressed);
        handler->call(2);
    });
    return 0;
}

int engineDesignToView(lua_State* L) {
    Point p{static_cast<float>(luaL_checknumber(L, 1)), static_cast<float>(luaL_checknumber(L, 2))};
    if (const View* view = View::shared()) {
        p = view->pointsToPixels(p);
        // The vertical axis is flipped after scaling, as the surface height is in pixels: a scaled
        // y of 100 on a surface 720 high becomes 620. Without a view the point comes back
        // unchanged.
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
        // lua_setfield pops the function, so the table is at -2 again in each round.
        lua_pushcfunction(L, f->func);
        lua_setfield(L, -2, f->name);
    }
}

}  // namespace eng
