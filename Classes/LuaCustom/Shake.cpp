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
    m_strengthX = strengthX;
    m_strengthY = strengthY;
    return true;
}

float Shake::randomOffset(float strength) {
    float r = static_cast<float>(lrand48()) * (1.0f / 2147483648.0f);
    return r * (strength + strength) - strength;
}

void Shake::update(float t) {
    float dx = randomOffset(m_strengthX) * t;
    float dy = randomOffset(m_strengthY) * t;
    if (target_) target_->setPosition(m_initialX + dx, m_initialY + dy);
}

void Shake::startWithTarget(eng::Node* target) {
    eng::IntervalAction::startWithTarget(target);
    if (!target) return;
    m_initialX = target->getPosition().x;
    m_initialY = target->getPosition().y;
}

void Shake::stop() {
    if (target_) target_->setPosition(m_initialX, m_initialY);
    eng::IntervalAction::stop();
}
