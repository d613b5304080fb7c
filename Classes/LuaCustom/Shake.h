// A shake of a node (a layer hit by a blow, a trembling button): each tick
// moves the target to a random offset from where it stood when the action
// started, with an amplitude that grows with the elapsed fraction. When the
// action stops the target is back exactly where it started. The offsets
// come from the process-wide lrand48 stream, x drawn first. Reference
// counted, autoreleased by the factories; main thread only.
#pragma once

#include "engine/scene/Action.h"

class Shake : public eng::IntervalAction {
public:
    // createWithStrength(duration, strength, strength).
    static Shake* create(float duration, float strength);
    // Null when the interval cannot be initialised.
    static Shake* createWithStrength(float duration, float strengthX, float strengthY);

    ~Shake() override;
    bool initWithDuration(float duration, float strengthX, float strengthY);

    void update(float t) override;
    void startWithTarget(eng::Node* target) override;
    void stop() override;

protected:
    // A value in [-strength, strength) from the next lrand48 draw.
    static float randomOffset(float strength);

    float initialX_ = 0;
    float initialY_ = 0;
    float strengthX_ = 0;
    float strengthY_ = 0;
};
