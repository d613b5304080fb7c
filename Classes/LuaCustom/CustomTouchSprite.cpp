/*
 * Turns raw touches into at most three script calls per press. onEnter and onExit tie the sprite's
 * place in the touch dispatcher to its time in the scene. touchBegan claims the press and records
 * its start, touchMoved measures from that point, and touchEnded tests the rectangle again. All
 * three report through touchEvent, which picks the handler.
 */
#include "Classes/LuaCustom/CustomTouchSprite.h"

#include <cmath>

#include "engine/render/Texture.h"

namespace {

// Design points, whatever the surface's pixels per point.
constexpr float kMoveTolerance = 10;

}  // namespace

CustomTouchSprite* CustomTouchSprite::create(const std::string& file, bool swallow) {
    eng::Ref<CustomTouchSprite> sprite = eng::make<CustomTouchSprite>();
    if (!sprite->initWithFile(file)) return nullptr;
    sprite->swallow_ = swallow;
    return sprite.autorelease();
}

bool CustomTouchSprite::initWithFile(const std::string& file) {
    eng::Texture* texture = eng::TextureCache::get().load(file);
    if (!texture) return false;
    return initWithTexture(texture, eng::Rect(0, 0, static_cast<float>(texture->pixelsWide()),
                                              static_cast<float>(texture->pixelsHigh())));
}

CustomTouchSprite::~CustomTouchSprite() = default;  // the touch delegate base leaves the dispatcher

// The order is began, ended, moved, as in Event; CustomMenu's method of the same name takes moved
// before ended.
void CustomTouchSprite::registerCustomEvent(int began, int ended, int moved) {
    // Ids given before are released, so registering again leaks nothing.
    beganHandler_.reset(began);
    endedHandler_.reset(ended);
    movedHandler_.reset(moved);
}

void CustomTouchSprite::onEnter() {
    eng::TouchDispatcher::get().addDelegate(this, kTouchPriority, swallow_);
    eng::Sprite::onEnter();
}

void CustomTouchSprite::onExit() {
    eng::TouchDispatcher::get().removeDelegate(this);
    eng::Sprite::onExit();
}

bool CustomTouchSprite::touchInSpirte(eng::Touch* touch) const {
    if (!touch) return false;
    // In node space the rectangle starts at (0, 0), so the test follows the sprite's position,
    // scale and rotation.
    eng::Point p = convertToNodeSpace(touch->getLocation());
    const eng::Size& s = getContentSize();
    return eng::Rect(0, 0, s.width, s.height).containsPoint(p);
}

void CustomTouchSprite::touchEvent(int type) {
    const eng::ScriptCallback* handler =
        type == Began ? &beganHandler_ : type == Ended ? &endedHandler_ : type == Moved ? &movedHandler_ : nullptr;
    if (!handler || !*handler) return;
    eng::Ref<CustomTouchSprite> hold(this);  // the handler may remove the sprite
    handler->callWith(nullptr);
}

bool CustomTouchSprite::touchBegan(eng::Touch* touch) {
    if (!touchInSpirte(touch)) return false;
    moved_ = false;
    touchStart_ = touch->getLocation();
    touchEvent(Began);
    return true;
}

void CustomTouchSprite::touchMoved(eng::Touch* touch) {
    eng::Point d = touch->getLocation() - touchStart_;
    // Each axis is tested alone: a drag of (8, 8) reports nothing, (11, 0) reports Moved, once per
    // press.
    if ((std::fabs(d.x) > kMoveTolerance || std::fabs(d.y) > kMoveTolerance) && !moved_) {
        moved_ = true;
        touchEvent(Moved);
    }
}

void CustomTouchSprite::touchEnded(eng::Touch* touch) {
    // A touch lifted outside the rectangle reports nothing; moved_ then keeps its value until the
    // next touchBegan clears it.
    if (!touchInSpirte(touch)) return;
    moved_ = false;
    touchEvent(Ended);
}
