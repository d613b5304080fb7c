// Reference-counted base object of the engine.
// Main thread only. An object starts with one reference held by its creator;
// autorelease hands that reference to the pool that the frame loop drains at
// the end of each frame. Hold references with Ref<T> (engine/core/Ref.h) rather
// than by hand. When an object ends, the watchers of the current context
// are told first (the script layer empties the handles scripts hold on it).
#pragma once

#include <string>
#include <vector>

#include "engine/core/Ref.h"

namespace eng {

class Object {
public:
    Object() = default;
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    void retain() { ++refs_; }
    void release();             // deletes the object when the count reaches 0
    Object* autorelease();      // released once by the next pool drain
    int referenceCount() const { return refs_; }

    // Releases everything autoreleased since the last drain (frame loop).
    static void drainPool();

private:
    int refs_ = 1;
};

}  // namespace eng
