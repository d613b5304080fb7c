#include "engine/core/Context.h"

#include "engine/core/Application.h"
#include "engine/core/Log.h"
#include "engine/core/Object.h"

namespace eng {
namespace {

Context* innermost = nullptr;

}  // namespace

Context::Context() : previous_(innermost) { innermost = this; }

Context::~Context() {
    // Objects released here may autorelease others: drain until empty.
    for (int round = 0; round < 100 && !pool_.empty(); ++round) Object::drainPool();
    ownedApp_.reset();
    app_ = nullptr;
    while (!services_.empty()) {
        Slot s = services_.back();
        services_.pop_back();
        s.destroy(s.object);
    }
    if (innermost == this) {
        innermost = previous_;
    } else {
        log("Context: ended out of order");
    }
}

Context& Context::current() {
    if (!innermost) {
        static Context* processWide = new Context();  // never destroyed
        (void)processWide;
    }
    return *innermost;
}

void Context::watchObjectEnds(void* key, ObjectEndHook hook) {
    unwatchObjectEnds(key);
    if (hook) endWatchers_.emplace_back(key, hook);
}

void Context::unwatchObjectEnds(void* key) {
    for (auto it = endWatchers_.begin(); it != endWatchers_.end(); ++it)
        if (it->first == key) {
            endWatchers_.erase(it);
            return;
        }
}

void Context::objectEnding(Object* ending) {
    if (!innermost || innermost->endWatchers_.empty()) return;
    // A watcher may end objects (and so come back here) or unwatch: walk
    // by index over what is there.
    Context* c = innermost;
    for (size_t i = 0; i < c->endWatchers_.size(); ++i) {
        const auto w = c->endWatchers_[i];
        w.second(w.first, ending);
    }
}

void Context::adoptApplication(Application* app) {
    if (!app || ownedApp_.get() == app) return;
    ownedApp_.reset(app);
}

}  // namespace eng
