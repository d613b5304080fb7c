// A script function that native code keeps to call later: the script engine
// whose handler registry holds it plus its id there. Move-only, so exactly
// one owner drops it: when it is dropped, reset or ends, the id leaves the
// registry, but only while that engine lives (a widget may outlive the
// engine that made its handlers, when the context ends the engine first).
// Calls through a dead engine do nothing. Main thread only.
#pragma once

#include <map>
#include <string>

#include "engine/script/Script.h"

namespace eng {

class ScriptCallback {
public:
    ScriptCallback() = default;
    // Takes over `id` of `engine`'s registry (an id <= 0 is no callback).
    ScriptCallback(ScriptEngine* engine, int id);
    // Takes over `id` of the engine scripts run in now (scriptEngine()).
    static ScriptCallback adopt(int id);
    // Stores the function at `index` of L's stack in L's engine; empty when
    // the value is not a function.
    static ScriptCallback fromStack(lua_State* L, int index);

    ScriptCallback(ScriptCallback&& o) noexcept;
    ScriptCallback& operator=(ScriptCallback&& o) noexcept;
    ScriptCallback(const ScriptCallback&) = delete;
    ScriptCallback& operator=(const ScriptCallback&) = delete;
    ~ScriptCallback() { drop(); }

    explicit operator bool() const { return id_ > 0; }
    int id() const { return id_; }
    // The engine's stack while the engine lives, else null.
    ScriptStack* stack() const;

    // Calls the function with the `nargs` values already pushed on stack();
    // the answer as ScriptStack::invokeHandler gives it (0 without a live
    // function).
    int call(int nargs = 0) const;
    // Calls it with one string-keyed table (or none); the stack is emptied
    // before and after.
    int callWith(const std::map<std::string, ScriptValue>* table) const;
    // Takes over `id` of scriptEngine() in place of the one held, which is
    // dropped unless it is the same id.
    void reset(int id);
    // Removes the function from the registry (when its engine lives) and
    // empties this callback.
    void drop();
    // Empties this callback without removing the function; returns the id,
    // which the caller now drops (dropScriptHandler).
    int release();

private:
    ScriptEngine* engine_ = nullptr;
    int id_ = 0;
};

// The engine the scripts run in now: the current one, else the context's
// main engine.
ScriptEngine* scriptEngine();
// For code that keeps bare handler ids (records of the game's own structs):
// removes `id` from scriptEngine()'s registry (when that engine lives).
void dropScriptHandler(int id);

}  // namespace eng
