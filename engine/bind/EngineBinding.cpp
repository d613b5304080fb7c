/*
 * Lua C functions written by hand that fill in what the tolua++ classes do not cover, plus the
 * global `Engine` table for calls that belong to no object. openEngineBinding ties them together:
 * it attaches the script engine, opens the tolua++ classes, and only then writes these functions
 * into the class metatables, which must already exist. Functions that take arguments check them
 * before calling into the engine, and a bad argument leaves by a Lua error jump. Those that store
 * a script function wrap it in a shared ScriptCallback, which later runs on the stack that
 * handler->stack() gives. Simulated touches and text go through InputQueue.
 */
#include "engine/bind/EngineBinding.h"
#include "engine/bind/EngineInput.h"

#include <lua.hpp>
#include <tolua++.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "engine/core/Input.h"
#include "engine/scene/Action.h"
#include "engine/scene/Touch.h"
#include "engine/scene/Layer.h"
#include "engine/core/Log.h"
#include "engine/script/lua_number.h"
#include "engine/script/lua_objects.h"
#include "engine/scene/Menu.h"
#include "engine/script/Script.h"
#include "engine/script/ScriptCallback.h"
#include "engine/scene/Sprite.h"
#include "engine/scene/Stage.h"
#include "engine/render/Texture.h"
#include "engine/text/Label.h"

namespace eng {
namespace {

int engineRunScene(lua_State* L) {
    // A scene is required: nil would leave the screen black.
    tolua_Error err;
    // tolua_isusertype accepts nil for any class, so nil and a missing argument are caught here.
    // The error record is filled by hand because tolua_error reads its index, array and type for a
    // message starting with "#f".
    if (lua_isnoneornil(L, 1)) {
        err.index = 1;
        err.array = 0;
        err.type = "eng::Scene";
        tolua_error(L, "#ferror in function 'runScene'.", &err);
        return 0;
    }
    if (!tolua_isusertype(L, 1, "eng::Scene", 0, &err)) {
        tolua_error(L, "#ferror in function 'runScene'.", &err);
        return 0;
    }
    Scene* scene = static_cast<Scene*>(tolua_tousertype(L, 1, nullptr));
    // An object that has ended still passes the type check above, but its userdata then holds a
    // null pointer.
    if (!scene)
        return luaL_error(L, "error in function 'runScene'. argument #1 is an object that has ended; 'eng::Scene' expected.");
    Stage::get().runScene(scene);
    return 0;
}

// Engine.setLogLevel("info"): the lines shown from now on ("error",
// "warning", "info" or "debug"); Engine.logLevel() gives the name.
int engineSetLogLevel(lua_State* L) {
    static const char* const names[] = {"error", "warning", "info", "debug", nullptr};
    // luaL_checkoption returns the position in names, so names must keep the order of LogLevel's
    // values: "info" gives 2. There is no default, so a missing or unknown name raises an error.
    const int level = luaL_checkoption(L, 1, nullptr, names);
    setLogLevel(static_cast<LogLevel>(level));
    return 0;
}

int engineLogLevel(lua_State* L) {
    lua_pushstring(L, logLevelName(logLevel()));
    return 1;
}

int engineRunningScene(lua_State* L) {
    // tolua++ pushes a null pointer as nil, so a script can test the result directly.
    tolua_pushusertype(L, Stage::get().runningScene(), "eng::Scene");
    return 1;
}

int engineTouch(lua_State* L) {
    static const char* const phases[] = {"began", "moved", "ended", "cancelled", nullptr};
    // Runs parallel to phases: "ended" is position 2 in both and picks TouchEnded. A phase added
    // to one array must be added at the same place in the other.
    static const InputEvent::Kind kinds[] = {InputEvent::TouchBegan, InputEvent::TouchMoved, InputEvent::TouchEnded,
                                             InputEvent::TouchCancelled};
    int phase = luaL_checkoption(L, 1, nullptr, phases);
    InputEvent e;
    e.kind = kinds[phase];
    e.x = static_cast<float>(luaL_checknumber(L, 2));
    e.y = static_cast<float>(luaL_checknumber(L, 3));
    // A script that plays a single finger can leave out the id; fingers that overlap need
    // different ones.
    e.touchId = static_cast<int>(luaL_optinteger(L, 4, 0));
    InputQueue::get().post(e);
    return 0;
}

int engineInsertText(lua_State* L) {
    size_t n = 0;
    const char* s = luaL_checklstring(L, 1, &n);
    InputEvent e;
    e.kind = InputEvent::InsertText;
    // Copied by length, so a NUL byte inside the text does not cut it short.
    e.text.assign(s, n);
    InputQueue::get().post(e);
    return 0;
}

int engineDeleteBackward(lua_State*) {
    InputEvent e;
    e.kind = InputEvent::DeleteBackward;
    InputQueue::get().post(e);
    return 0;
}

int engineScreenshot(lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    // A failed screenshot is reported as false and raises no error.
    lua_pushboolean(L, Stage::get().screenshot(path) ? 1 : 0);
    return 1;
}

// Engine.removeUnusedTextures() -> the number of cached pictures let go
int engineRemoveUnusedTextures(lua_State* L) {
    lua_pushinteger(L, static_cast<lua_Integer>(TextureCache::get().removeUnused()));
    return 1;
}

// node:getPosition() -> x, y
int nodeGetPosition(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertype(L, 1, "eng::Node", 0, &err)) {
        tolua_error(L, "#ferror in function 'getPosition'.", &err);
        return 0;
    }
    Node* n = static_cast<Node*>(tolua_tousertype(L, 1, nullptr));
    // Reached with nil as well as with an ended object, since both pass the class check above.
    if (!n) {
        tolua_error(L, "invalid 'self' in function 'getPosition'", nullptr);
        return 0;
    }
    lua_pushnumber(L, n->getPosition().x);
    lua_pushnumber(L, n->getPosition().y);
    return 2;
}

// Sprite:create(file) -> sprite, or nil (logged with the script's line and
// the paths tried) when there is no such picture.
int spriteCreate(lua_State* L) {
    tolua_Error err;
    // With the colon call the class table is argument 1, so the file name is argument 2. The first
    // check that fails fills err, and the later ones are skipped.
    if (!tolua_isusertable(L, 1, "eng::Sprite", 0, &err) || !isRequiredString(L, 2, 0, &err)) {
        tolua_error(L, "#ferror in function 'create'.", &err);
        return 0;
    }
    const char* file = lua_tostring(L, 2);
    Sprite* sprite = Sprite::create(file);
    // Only logged: the null sprite then reaches the script as nil, and the script goes on.
    if (!sprite) logMissingFile(L, "Sprite:create", file);
    tolua_pushusertype(L, sprite, "eng::Sprite");
    return 1;
}

// MenuItem:createWithSprites(normal, selected, callback) -> item; the
// callback gets the item.
int menuItemCreateWithSprites(lua_State* L) {
    tolua_Error err;
    // The 1 in the check of argument 3 makes the selected sprite optional: a script passes nil
    // there to reach the callback in argument 4, and selected is then null.
    if (!tolua_isusertable(L, 1, "eng::MenuItem", 0, &err) || !isRequiredObject(L, 2, "eng::Sprite", 0, &err) ||
        !tolua_isusertype(L, 3, "eng::Sprite", 1, &err) || !isFunction(L, 4, &err)) {
        tolua_error(L, "#ferror in function 'createWithSprites'.", &err);
        return 0;
    }
    Sprite* normal = static_cast<Sprite*>(tolua_tousertype(L, 2, nullptr));
    Sprite* selected = static_cast<Sprite*>(tolua_tousertype(L, 3, nullptr));
    // The item's callback is copyable (std::function); the one handler it
    // calls is shared by the copies and dropped with the last.
    auto handler = std::make_shared<ScriptCallback>(ScriptCallback::fromStack(L, 4));
    MenuItemSprite* item = MenuItemSprite::create(normal, selected, nullptr, [handler](MenuItem* it) {
        ScriptStack* stack = handler->stack();
        // Without a stack there is nowhere to push the item, so the click is dropped.
        if (!stack) return;
        tolua_pushusertype(stack->state(), it, "eng::MenuItemSprite");
        // The 1 is the number of arguments pushed just before and must match it.
        handler->call(1);
    });
    tolua_pushusertype(L, item, "eng::MenuItemSprite");
    return 1;
}

// The node of method `name` at index 1, or a raised argument error.
Node* selfNode(lua_State* L, const char* name) {
    // Never returns null: both failures go through tolua_error, which jumps out, so callers use
    // the result unchecked.
    tolua_Error err;
    if (!tolua_isusertype(L, 1, "eng::Node", 0, &err)) {
        char msg[96];  // no object to destroy when the error jumps away
        std::snprintf(msg, sizeof msg, "#ferror in function '%s'.", name);
        tolua_error(L, msg, &err);
    }
    Node* n = static_cast<Node*>(tolua_tousertype(L, 1, nullptr));
    if (!n) {
        char msg[96];
        std::snprintf(msg, sizeof msg, "invalid 'self' in function '%s'", name);
        // This message has no leading "#", so tolua_error does not read the error record and null
        // will do.
        tolua_error(L, msg, nullptr);
    }
    return n;
}

// node:setTouchListener(fn [, priority [, swallows]]): fn(phase, x, y, id)
// for every touch while the node runs (design points); true from "began"
// claims the touch. node:setTouchListener(nil) removes it.
int nodeSetTouchListener(lua_State* L) {
    tolua_Error err;
    // Only an explicit nil removes the listener; a missing second argument is not nil to lua_isnil
    // and goes on to isFunction. A fifth argument is refused.
    if (!tolua_isusertype(L, 1, "eng::Node", 0, &err) || (!lua_isnil(L, 2) && !isFunction(L, 2, &err)) ||
        !tolua_isnumber(L, 3, 1, &err) || !tolua_isboolean(L, 4, 1, &err) || !tolua_isnoobj(L, 5, &err)) {
        tolua_error(L, "#ferror in function 'setTouchListener'.", &err);
        return 0;
    }
    Node* node = selfNode(L, "setTouchListener");
    if (lua_isnil(L, 2)) {
        // An empty handler stands for no listener.
        node->setTouchListener(TouchListener::Handler());
        return 0;
    }
    const int priority = tolua_tonumber(L, 3, 0);  // wrapped into an int as every binding's numbers
    // Left out or nil means true, so only an explicit false lets touches through. lua_toboolean
    // alone would turn a missing argument into false.
    const bool swallows = lua_isnoneornil(L, 4) ? true : lua_toboolean(L, 4) != 0;
    auto handler = std::make_shared<ScriptCallback>(ScriptCallback::fromStack(L, 2));
    node->setTouchListener(
        [handler](TouchDispatcher::Phase phase, Touch* touch) {
            // Indexed by the phase's value, so it must follow the order of TouchDispatcher::Phase.
            static const char* const names[] = {"began", "moved", "ended", "cancelled"};
            ScriptStack* stack = handler->stack();
            // False leaves the touch unclaimed.
            if (!stack) return false;
            const Point p = touch->getLocation();
            stack->pushString(names[phase]);
            stack->pushNumber(p.x);
            stack->pushNumber(p.y);
            stack->pushInt(touch->getId());
            // Four values were pushed, in the order fn receives them; a nonzero result counts as
            // true.
            return handler->call(4) != 0;
        },
        priority, swallows);
    return 0;
}

// The node and the design point (x, y) of `node:name(x, y)`, or a raised
// argument error.
Node* nodeAndPoint(lua_State* L, const char* name, Point& p) {
    tolua_Error err;
    if (!tolua_isusertype(L, 1, "eng::Node", 0, &err) || !tolua_isnumber(L, 2, 0, &err) ||
        !tolua_isnumber(L, 3, 0, &err) || !tolua_isnoobj(L, 4, &err)) {
        char msg[96];  // no object to destroy when the error jumps away
        std::snprintf(msg, sizeof msg, "#ferror in function '%s'.", name);
        tolua_error(L, msg, &err);
    }
    p = Point{static_cast<float>(lua_tonumber(L, 2)), static_cast<float>(lua_tonumber(L, 3))};
    // The class was checked above, but nil and ended nodes pass that check; selfNode is what turns
    // them away.
    return selfNode(L, name);
}

// node:convertToNodeSpace(x, y) -> x, y: a design point in the node's own
// coordinates (origin at its bottom left, before its scale and rotation).
int nodeConvertToNodeSpace(lua_State* L) {
    Point p;
    Node* node = nodeAndPoint(L, "convertToNodeSpace", p);
    p = node->convertToNodeSpace(p);
    lua_pushnumber(L, p.x);
    lua_pushnumber(L, p.y);
    return 2;
}

// node:containsPoint(x, y) -> whether the design point lies on the node's
// rectangle (0, 0, content size) as drawn.
int nodeContainsPoint(lua_State* L) {
    Point p;
    Node* node = nodeAndPoint(L, "containsPoint", p);
    lua_pushboolean(L, node->containsWorldPoint(p) ? 1 : 0);
    return 1;
}

// CallFunc:create(fn) -> an action that calls fn(node) once when it runs.
int callFuncCreate(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertable(L, 1, "eng::CallFunc", 0, &err) || !isFunction(L, 2, &err) || !tolua_isnoobj(L, 3, &err)) {
        tolua_error(L, "#ferror in function 'create'.", &err);
        return 0;
    }
    auto handler = std::make_shared<ScriptCallback>(ScriptCallback::fromStack(L, 2));
    CallFunc* action = CallFunc::create([handler](Node* target) {
        ScriptStack* stack = handler->stack();
        if (!stack) return;
        tolua_pushusertype(stack->state(), target, "eng::Node");
        handler->call(1);
    });
    tolua_pushusertype(L, action, "eng::CallFunc");
    return 1;
}

}  // namespace

int luaLabelGetString(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertype(L, 1, "eng::TtfLabel", 0, &err)) {
        tolua_error(L, "#ferror in function 'getString'.", &err);
        return 0;
    }
    TtfLabel* label = static_cast<TtfLabel*>(tolua_tousertype(L, 1, nullptr));
    if (!label) {
        tolua_error(L, "invalid 'self' in function 'getString'", nullptr);
        return 0;
    }
    // Made after the checks that can raise, because an error jump may skip a C++ destructor.
    const std::string text = label->getString();
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

namespace {

void setMethod(lua_State* L, const char* klass, const char* name, lua_CFunction fn) {
    luaL_getmetatable(L, klass);
    // A class that is not registered gives nil here, and the method is silently not set; a
    // misspelt class name shows up only when a script calls the method.
    if (lua_istable(L, -1)) {
        lua_pushstring(L, name);
        lua_pushcfunction(L, fn);
        // The raw set replaces a method of the same name and bypasses metamethods. It takes the
        // name and the function off the stack, leaving the table for the pop below.
        lua_rawset(L, -3);
    }
    lua_pop(L, 1);
}

}  // namespace

void openEngineBinding(lua_State* L) {
    if (!L) return;
    int top = lua_gettop(L);
    ScriptEngine::attach(L);
    // Must come before the setMethod calls, which skip classes that do not exist yet.
    tolua_EngineScene_open(L);
    guardClassEvents(L);
    setMethod(L, "eng::Node", "getPosition", nodeGetPosition);
    setMethod(L, "eng::MenuItem", "createWithSprites", menuItemCreateWithSprites);
    setMethod(L, "eng::TtfLabel", "getString", luaLabelGetString);
    setMethod(L, "eng::Sprite", "create", spriteCreate);
    // The same function as for TtfLabel: its check asks for eng::TtfLabel, which a text field also
    // passes.
    setMethod(L, "eng::TextField", "getString", luaLabelGetString);
    setMethod(L, "eng::Node", "setTouchListener", nodeSetTouchListener);
    setMethod(L, "eng::Node", "convertToNodeSpace", nodeConvertToNodeSpace);
    setMethod(L, "eng::Node", "containsPoint", nodeContainsPoint);
    setMethod(L, "eng::CallFunc", "create", callFuncCreate);

    lua_getglobal(L, "Engine");
    // An existing Engine table is kept, so fields set by others survive a second opening.
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_newtable(L);
        // lua_setglobal pops the value it stores; the copy keeps the new table on the stack for
        // the loop below.
        lua_pushvalue(L, -1);
        lua_setglobal(L, "Engine");
    }
    const luaL_Reg fns[] = {{"runScene", engineRunScene},       {"runningScene", engineRunningScene},
                            {"touch", engineTouch},             {"insertText", engineInsertText},
                            {"deleteBackward", engineDeleteBackward}, {"screenshot", engineScreenshot},
                            {"removeUnusedTextures", engineRemoveUnusedTextures},
                            {"setLogLevel", engineSetLogLevel},   {"logLevel", engineLogLevel},
                            {nullptr, nullptr}};
    for (const luaL_Reg* f = fns; f->name; ++f) {
        lua_pushcfunction(L, f->func);
        lua_setfield(L, -2, f->name);
    }
    // Needs the Engine table on top of the stack, where the loop leaves it.
    setEngineInputFunctions(L);
    // Drops the Engine table and leaves the caller's stack as it was.
    lua_settop(L, top);
}

}  // namespace eng
