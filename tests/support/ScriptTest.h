// The base of tests that drive the engine from Lua, as the game scripts do:
// the context's main script engine, made current, with the engine binding
// and any further modules open, and short ways to run a chunk, read a value
// back and run frames. Each test gets a fresh context (context_per_test.cpp),
// so a fresh Lua state too.
#pragma once

#include <gtest/gtest.h>

#include <lua.hpp>

#include <cstddef>
#include <initializer_list>
#include <string>

#include "engine/bind/EngineBinding.h"
#include "engine/core/Loop.h"
#include "engine/script/Script.h"

namespace testutil {

class ScriptTest : public ::testing::Test {
protected:
    using Opener = int (*)(lua_State*);

    // Call from SetUp, after the view exists when the test draws. `modules`
    // are further openers (tolua_Custom_open), each run on the engine's state.
    void openScripts(std::initializer_list<Opener> modules = {}) {
        engine = eng::ScriptEngine::mainEngine();
        eng::ScriptEngine::makeCurrent(engine);
        eng::openEngineBinding(engine->state());
        for (Opener open : modules) open(engine->state());
        lua_settop(engine->state(), 0);
    }
    void run(const std::string& code) { ASSERT_TRUE(engine->runString(code)) << code; }
    // tostring(expr), "" when it is not a string.
    std::string value(const std::string& expr) {
        run("result = tostring(" + expr + ")");
        lua_State* L = engine->state();
        lua_getglobal(L, "result");
        std::string s = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
        lua_pop(L, 1);
        return s;
    }
    // The error text of a chunk that must fail ("no error" when it ran).
    std::string error(const std::string& code) {
        run("local ok, e = pcall(function() " + code + " end); result = ok and 'no error' or tostring(e)");
        return value("result");
    }
    size_t handlers() { return engine->luaStack().handlers().size(); }
    void frames(int n) {
        for (int i = 0; i < n; ++i) eng::Loop::get().runFrame();
    }

    eng::ScriptEngine* engine = nullptr;
};

}  // namespace testutil
