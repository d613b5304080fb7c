/*
 * Places the target at its initial position plus a random offset per axis that shrinks as time
 * runs out.
 */
#include "Classes/LuaCustom/FallOffShake.h"

#include "engine/scene/Node.h"

FallOffShake* FallOffShake::create(float duration, float strength) {
    return createWithStrength(duration, strength, strength);
}

FallOffShake* FallOffShake::createWithStrength(float duration, float strengthX, float strengthY) {
    eng::Ref<FallOffShake> a = eng::make<FallOffShake>();
    if (!a->initWithDuration(duration, strengthX, strengthY)) return nullptr;
    return a.autorelease();
}

void FallOffShake::update(float) {
    float rate = (duration_ - elapsed_) / duration_;
    // With 0.5 of 2 seconds elapsed the rate is 0.75; past the duration it would turn negative and
    // grow again.
    if (rate < 0) rate = 0;
    float dx = randomOffset(strengthX_) * rate;
    float dy = randomOffset(strengthY_) * rate;
    if (target_) target_->setPosition(initialX_ + dx, initialY_ + dy);
}
