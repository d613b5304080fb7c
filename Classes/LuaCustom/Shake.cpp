/*
 * Jitters a node around a home position. startWithTarget records that position, update places the
 * node relative to it rather than to where it is now, so offsets do not pile up, and stop puts it
 * back.
 */
#include "Classes/LuaCustom/Shake.h"

#include <cstdlib>

#include "engine/scene/Node.h"

Shake* Shake::create(float duration, float strength) { return createWithStrength(duration, strength, strength); }

Shake* Shake::createWithStrength(float duration, float strengthX, float strengthY) {
    eng::Ref<Shake> a = eng::make<Shake>();
    if (!a->initWithDuration(duration, strengthX, strengthY)) return nullptr;
    return a.autorelease();
}

Shake::~Shake() = default;

bool Shake::initWithDuration(float duration, float strengthX, float strengthY) {
    if (!eng::IntervalAction::initWithDuration(duration)) return false;
    strengthX_ = strengthX;
    strengthY_ = strengthY;
    return true;
}

float Shake::randomOffset(float strength) {
    // Scales the draw by 2^-31: a draw of 2^30 gives r = 0.5, which with strength 10 is an offset
    // of 0.
    float r = static_cast<float>(lrand48()) * (1.0f / 2147483648.0f);
    return r * (strength + strength) - strength;
}

void Shake::update(float t) {
    float dx = randomOffset(strengthX_) * t;
    float dy = randomOffset(strengthY_) * t;
    if (target_) target_->setPosition(initialX_ + dx, initialY_ + dy);
}

void Shake::startWithTarget(eng::Node* target) {
    eng::IntervalAction::startWithTarget(target);
    if (!target) return;
    initialX_ = target->getPosition().x;
    initialY_ = target->getPosition().y;
}

void Shake::stop() {
    // Restored before the base stop, so this does not depend on target_ surviving that call.
    if (target_) target_->setPosition(initialX_, initialY_);
    eng::IntervalAction::stop();
}
