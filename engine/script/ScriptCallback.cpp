/*
 * Pairs a handler id with the engine whose registry holds it, so a callback that outlives its
 * engine turns inert. Calls and drops both go through stack(), which checks that the engine still
 * lives. Moves empty the source, which keeps one owner per id.
 */
#include "engine/script/ScriptCallback.h"

#include <lua.hpp>

#include <utility>

namespace eng {

ScriptCallback::ScriptCallback(ScriptEngine* engine, int id) : engine_(id > 0 ? engine : nullptr), id_(id > 0 ? id : 0) {
    // A positive id without an engine is cleared too, so operator bool stays false.
    if (!engine_) id_ = 0;
}

ScriptCallback ScriptCallback::adopt(int id) { return ScriptCallback(scriptEngine(), id); }

ScriptCallback ScriptCallback::fromStack(lua_State* L, int index) {
    ScriptEngine* engine = ScriptEngine::attach(L);
    if (!engine || !lua_isfunction(L, index)) return ScriptCallback();
    // Makes a relative index absolute: with 3 values, -1 becomes 3 - 1 + 1 = 3. Pseudo-indices
    // stay as they are.
    if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + index + 1;
    lua_State* home = engine->state();
    if (home == L) return ScriptCallback(engine, engine->luaStack().handlers().add(index));
    // From a coroutine: the registry works on the engine's own thread, which
    // shares this one's registry table.
    lua_pushvalue(L, index);
    // Moves only the copy; L keeps its original value.
    lua_xmove(L, home, 1);
    ScriptCallback cb(engine, engine->luaStack().handlers().add(-1));
    lua_pop(home, 1);
    return cb;
}

ScriptCallback::ScriptCallback(ScriptCallback&& o) noexcept : engine_(o.engine_), id_(o.id_) {
    o.engine_ = nullptr;
    o.id_ = 0;
}

ScriptCallback& ScriptCallback::operator=(ScriptCallback&& o) noexcept {
    if (this != &o) {
        drop();
        // drop() has emptied this object, so the swaps leave `o` empty.
        std::swap(engine_, o.engine_);
        std::swap(id_, o.id_);
    }
    return *this;
}

ScriptStack* ScriptCallback::stack() const {
    // The engine pointer may dangle, so it is dereferenced only after exists() accepts it.
    if (id_ <= 0 || !ScriptEngine::exists(engine_)) return nullptr;
    return &engine_->luaStack();
}

int ScriptCallback::call(int nargs) const {
    ScriptStack* s = stack();
    if (!s) return 0;
    return s->invokeHandler(id_, nargs);
}

int ScriptCallback::callWith(const std::map<std::string, ScriptValue>* table) const {
    ScriptStack* s = stack();
    if (!s) return 0;
    s->clean();
    if (table) s->pushTable(*table);
    int answer = s->invokeHandler(id_, table ? 1 : 0);
    s->clean();
    return answer;
}

void ScriptCallback::reset(int id) {
    // Without this return, the assignment would drop the very id being adopted.
    if (id > 0 && id == id_ && engine_ == scriptEngine()) return;
    *this = adopt(id);
}

void ScriptCallback::drop() {
    // Must run before the fields are cleared, since stack() reads both.
    if (ScriptStack* s = stack()) s->dropHandler(id_);
    engine_ = nullptr;
    id_ = 0;
}

int ScriptCallback::release() {
    int id = id_;
    engine_ = nullptr;
    id_ = 0;
    return id;
}

ScriptEngine* scriptEngine() {
    ScriptEngine* engine = ScriptEngine::current();
    return engine ? engine : ScriptEngine::mainEngine();
}

void dropScriptHandler(int id) {
    // Makes no engine: dropping needs one that lives.
    if (id > 0)
        if (ScriptEngine* engine = ScriptEngine::existing()) engine->luaStack().dropHandler(id);
}

}  // namespace eng
