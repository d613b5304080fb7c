#include "engine/core/Object.h"

#include <algorithm>

#include "engine/core/Context.h"
#include "engine/core/Log.h"

namespace eng {
namespace {

std::vector<Object*>& pool() { return Context::current().autoreleasePool(); }

}  // namespace

Object::~Object() { Context::objectEnding(this); }

void Object::release() {
    if (refs_ <= 0) {
        ENG_ASSERT(false, "Object::release on an object without references");
        return;
    }
    if (--refs_ == 0) delete this;
}

Object* Object::autorelease() {
    pool().push_back(this);
    return this;
}

void Object::drainPool() {
    // Objects released here may autorelease others; those wait for the next
    // drain so one drain always ends.
    std::vector<Object*> batch;
    batch.swap(pool());
    for (Object* o : batch) o->release();
}

}  // namespace eng
