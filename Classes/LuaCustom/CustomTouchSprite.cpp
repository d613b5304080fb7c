#include "Classes/LuaCustom/CustomTouchSprite.h"

#include <cmath>

#include "engine/render/Texture.h"

namespace {

constexpr float kMoveTolerance = 10;

}  // namespace

CustomTouchSprite* CustomTouchSprite::create(const std::string& file, bool swallow) {
    CustomTouchSprite* sprite = new CustomTouchSprite();
    if (!sprite->initWithFile(file)) {
        delete sprite;
        return nullptr;
    }
    sprite->swallow_ = swallow;
    sprite->autorelease();
    return sprite;
}

bool CustomTouchSprite::initWithFile(const std::string& file) {
    eng::Texture* texture = eng::TextureCache::get().load(file);
    if (!texture) return false;
    return initWithTexture(texture, eng::Rect(0, 0, static_cast<float>(texture->pixelsWide()),
                                              static_cast<float>(texture->pixelsHigh())));
}

CustomTouchSprite::~CustomTouchSprite() {
    // The touch delegate base leaves the dispatcher.
    handlers_.drop(beganHandler_);
    handlers_.drop(endedHandler_);
    handlers_.drop(movedHandler_);
}

void CustomTouchSprite::registerCustomEvent(int began, int ended, int moved) {
    // Ids given before are released, so registering again leaks nothing.
    for (int old : {beganHandler_, endedHandler_, movedHandler_})
        if (old != began && old != ended && old != moved) handlers_.drop(old);
    handlers_.adoptCurrentEngine();
    beganHandler_ = began;
    endedHandler_ = ended;
    movedHandler_ = moved;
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
    eng::Point p = convertToNodeSpace(touch->getLocation());
    const eng::Size& s = getContentSize();
    return eng::Rect(0, 0, s.width, s.height).containsPoint(p);
}

void CustomTouchSprite::touchEvent(int type) {
    int id = type == Began ? beganHandler_ : type == Ended ? endedHandler_ : type == Moved ? movedHandler_ : -1;
    if (id == -1) return;
    retain();  // the handler may remove the sprite
    handlers_.call(id);
    release();
}

bool CustomTouchSprite::touchBegan(eng::Touch* touch) {
    if (!touchInSpirte(touch)) return false;
    moved_ = false;
    touchStart_ = touch->getLocationInView();
    touchEvent(Began);
    return true;
}

void CustomTouchSprite::touchMoved(eng::Touch* touch) {
    eng::Point d = touch->getLocationInView() - touchStart_;
    if ((std::fabs(d.x) > kMoveTolerance || std::fabs(d.y) > kMoveTolerance) && !moved_) {
        moved_ = true;
        touchEvent(Moved);
    }
}

void CustomTouchSprite::touchEnded(eng::Touch* touch) {
    if (!touchInSpirte(touch)) return;
    moved_ = false;
    touchEvent(Ended);
}
