/*
 * Sends handler calls and drops through the one remembered engine; both do nothing when that
 * engine is gone or the id is not positive.
 */
#include "Classes/LuaCustom/ScriptHandlers.h"

namespace widgets {

eng::ScriptStack* HandlerOwner::stack() const {
    // Existence is checked before engine_ is dereferenced, as the pointer may be stale.
    if (!engine_ || !eng::ScriptEngine::exists(engine_)) return nullptr;
    return &engine_->luaStack();
}

void HandlerOwner::call(int id, const std::map<std::string, eng::ScriptValue>* table) const {
    if (id <= 0) return;
    eng::ScriptStack* s = stack();
    if (!s) return;
    s->clean();
    if (table) s->pushTable(*table);
    s->invokeHandler(id, table ? 1 : 0);
    s->clean();
}

void HandlerOwner::drop(int id) const {
    if (id <= 0) return;
    if (eng::ScriptStack* s = stack()) s->dropHandler(id);
}

}  // namespace widgets
