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

void Context::adoptApplication(Application* app) {
    if (!app || ownedApp_.get() == app) return;
    ownedApp_.reset(app);
}

}  // namespace eng
