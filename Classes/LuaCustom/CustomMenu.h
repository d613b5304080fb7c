// The scripts' button container: the engine's menu with its own touch
// priority and swallowing, an optional hit test against the alpha of the
// first item's normal picture (transparent corners of irregular buttons do
// not react), an optional click rectangle in GL coordinates outside which
// touches are ignored, and three script handlers told of each touch's
// "began", "moved" (the first stray past 20 points, which cancels the
// press) and "ended". An item that a handler takes out of the menu during
// the press still gets its "moved" and "ended" but is not activated.
// Reference counted; main thread only.
#pragma once

#include <memory>
#include <vector>

#include "engine/core/Geometry.h"
#include "engine/render/Image.h"
#include "engine/scene/Menu.h"
#include "engine/script/ScriptCallback.h"

class CustomMenu : public eng::Menu {
public:
    // The base factory: a null array gives an empty menu. The first element,
    // when it is a sprite-based item, gives the picture of the pixel test.
    static CustomMenu* createWithArray(const std::vector<eng::MenuItem*>* items, int priority, bool swallow,
                                       bool pixelTest, bool clickRectOnly);
    // firstItem and the items up to the first null of `rest`; no array when
    // firstItem is null.
    static CustomMenu* createWithItems(eng::MenuItem* firstItem, eng::MenuItem* const* rest, int priority,
                                       bool swallow, bool pixelTest, bool clickRectOnly);
    static CustomMenu* createWithItem(eng::MenuItem* item, int priority = 0, bool swallow = true,
                                      bool pixelTest = false, bool clickRectOnly = false);
    static CustomMenu* create(int priority = 0, bool swallow = true, bool pixelTest = false,
                              bool clickRectOnly = false);
    // The variadic form of createWithItems: firstItem, then more items, the
    // list ended by nullptr (C++ only; scripts use createWithItem and
    // addChild).
    static CustomMenu* create(int priority, bool swallow, bool pixelTest, bool clickRectOnly,
                              eng::MenuItem* firstItem, ...);
    ~CustomMenu() override;

    // Handler ids of the script handler registry (-1: none), in this order.
    void registerCustomEvent(int began, int moved, int ended);
    void setClickRect(const eng::Rect& rect) { clickRect_ = rect; }
    const eng::Rect& getClickRect() const { return clickRect_; }
    bool pixelTestOn() const { return pixelTest_; }
    bool clickRectOnly() const { return clickRectOnly_; }

    bool touchBegan(eng::Touch* touch) override;
    void touchMoved(eng::Touch* touch) override;
    void touchEnded(eng::Touch* touch) override;
    void touchCancelled(eng::Touch* touch) override;
    void registerWithTouchDispatcher() override;

    // The pixel test. The picture is rendered once per menu, from the first
    // sprite tested; later tests read that image whatever sprite they pass.
    const eng::Image* createImage(eng::Sprite* sprite);
    // Red, green, blue, alpha at pixel (x, y), y from the top; all zero
    // (transparent) outside the image.
    void getImageColorWithPoint(float x, float y, unsigned char rgba[4]);
    // Alpha at (u, v), fractions of the picture, v from the top.
    int getAlphaValueWithPoint(eng::Sprite* sprite, const eng::Point& uv);
    bool isTouchInsideButton(eng::Sprite* sprite, eng::Touch* touch);

    // Calls the handler whose event name is `name` with {x = , y = }. The
    // first argument is not used.
    void touchEventToLua(int handler, const char* name, const eng::Point& location);

private:
    friend eng::Ref<CustomMenu> eng::make<CustomMenu>();
    CustomMenu() = default;
    eng::Rect clickRect_;
    eng::Point touchStart_;  // design points: the drag tolerance is measured in points
    bool moved_ = false;
    bool pixelTest_ = false;
    bool clickRectOnly_ = false;
    eng::Ref<eng::Sprite> normalImage_;
    std::unique_ptr<eng::Image> image_;
    eng::ScriptCallback beganHandler_, endedHandler_, movedHandler_;
};
