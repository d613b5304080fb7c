// A picture that takes touches by itself, without a menu: draggable or
// tappable images. While it is in the running scene it is a touch target of
// priority -131; it claims a touch that begins on its content rectangle
// (transparent parts included) and tells the scripts when the touch began,
// when it first moved more than 10 points and when it ended on the sprite.
// Reference counted; main thread only.
#pragma once

#include <string>

#include "engine/scene/Sprite.h"
#include "engine/scene/Touch.h"
#include "engine/script/ScriptCallback.h"

class CustomTouchSprite : public eng::Sprite, public eng::TouchDelegate {
public:
    enum Event { Began = 0, Ended = 1, Moved = 2 };
    static constexpr int kTouchPriority = -131;

    // Autoreleased; null when the picture cannot be loaded.
    static CustomTouchSprite* create(const std::string& file, bool swallow = true);
    ~CustomTouchSprite() override;

    // Handler ids (-1: none) in this order: began, ended, moved.
    void registerCustomEvent(int began, int ended, int moved);
    bool touchInSpirte(eng::Touch* touch) const;
    void touchEvent(int type);
    bool swallows() const { return swallow_; }

    // The script binding's read-only variable __TouchDelegate__: this
    // object as the engine's touch delegate.
    eng::TouchDelegate* get___TouchDelegate__() { return this; }

    void onEnter() override;
    void onExit() override;
    bool touchBegan(eng::Touch* touch) override;
    void touchMoved(eng::Touch* touch) override;
    void touchEnded(eng::Touch* touch) override;

private:
    friend eng::Ref<CustomTouchSprite> eng::make<CustomTouchSprite>();
    CustomTouchSprite() = default;
    bool initWithFile(const std::string& file);
    eng::ScriptCallback beganHandler_, endedHandler_, movedHandler_;
    bool swallow_ = true;
    eng::Point touchStart_;  // design points: the drag tolerance is measured in points
    bool moved_ = false;
};
