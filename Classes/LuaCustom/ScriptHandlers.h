// Calling and dropping the script handler ids that the widgets keep. A
// widget may outlive the script engine that made its ids (the context ends
// the engine before the scene), so it remembers that engine and calls or
// drops through it only while it lives.
#pragma once

#include <map>
#include <string>

#include "engine/script/Script.h"

namespace widgets {

class HandlerOwner {
public:
    // The engine whose registry the ids came from: the current one.
    void adoptCurrentEngine() { engine_ = eng::ScriptEngine::current(); }
    // Calls handler `id` (ignored when not positive) with no arguments or
    // with one table; clears the script stack before and after.
    void call(int id, const std::map<std::string, eng::ScriptValue>* table = nullptr) const;
    void drop(int id) const;

private:
    eng::ScriptStack* stack() const;
    eng::ScriptEngine* engine_ = nullptr;
};

}  // namespace widgets
