#include "Classes/LuaCustom/CustomMenu.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "engine/core/Log.h"
#include "engine/render/RenderTarget.h"
#include "engine/render/Renderer.h"
#include "engine/scene/Sprite.h"
#include "engine/scene/Touch.h"

namespace {

// A finger that strays further than this (design points, whatever the
// surface's pixels per point) cancels the press.
constexpr float kMoveTolerance = 20;
// The lowest alpha (of 255) that counts as part of the button.
constexpr int kOpaqueAlpha = 50;

}  // namespace

CustomMenu* CustomMenu::createWithArray(const std::vector<eng::MenuItem*>* items, int priority, bool swallow,
                                        bool pixelTest, bool clickRectOnly) {
    eng::Ref<CustomMenu> menu = eng::make<CustomMenu>();
    if (items)
        for (eng::MenuItem* item : *items)
            if (item) menu->addChild(item);
    menu->setTouchPriority(priority);
    menu->setSwallowsTouches(swallow);
    menu->pixelTest_ = pixelTest;
    menu->clickRectOnly_ = clickRectOnly;
    // When the list is empty or its first item is not a MenuItemSprite, normalImage_ stays null
    // and touchBegan skips the pixel test.
    if (items && !items->empty())
        if (auto* first = dynamic_cast<eng::MenuItemSprite*>(items->front())) {
            // Held: a script may remove the item while the menu still tests
            // against its picture.
            menu->normalImage_.reset(first->getNormalImage());
        }
    return menu.autorelease();
}

CustomMenu* CustomMenu::createWithItems(eng::MenuItem* firstItem, eng::MenuItem* const* rest, int priority,
                                        bool swallow, bool pixelTest, bool clickRectOnly) {
    if (!firstItem) return createWithArray(nullptr, priority, swallow, pixelTest, clickRectOnly);
    std::vector<eng::MenuItem*> items{firstItem};
    // rest is an array closed by a null pointer, and may itself be null when there is only one
    // item.
    for (; rest && *rest; ++rest) items.push_back(*rest);
    return createWithArray(&items, priority, swallow, pixelTest, clickRectOnly);
}

CustomMenu* CustomMenu::createWithItem(eng::MenuItem* item, int priority, bool swallow, bool pixelTest,
                                       bool clickRectOnly) {
    return createWithItems(item, nullptr, priority, swallow, pixelTest, clickRectOnly);
}

CustomMenu* CustomMenu::create(int priority, bool swallow, bool pixelTest, bool clickRectOnly) {
    return createWithArray(nullptr, priority, swallow, pixelTest, clickRectOnly);
}

CustomMenu* CustomMenu::create(int priority, bool swallow, bool pixelTest, bool clickRectOnly,
                               eng::MenuItem* firstItem, ...) {
    std::vector<eng::MenuItem*> rest;
    if (firstItem) {
        va_list args;
        va_start(args, firstItem);
        // The caller has to close the argument list with a null pointer, since nothing else tells
        // where it ends. With a null firstItem the list is not read.
        for (eng::MenuItem* item = va_arg(args, eng::MenuItem*); item; item = va_arg(args, eng::MenuItem*))
            rest.push_back(item);
        va_end(args);
    }
    // createWithItems reads up to a null, so the mark is needed even when no item followed the
    // first.
    rest.push_back(nullptr);
    return createWithItems(firstItem, rest.data(), priority, swallow, pixelTest, clickRectOnly);
}

CustomMenu::~CustomMenu() = default;

void CustomMenu::registerCustomEvent(int began, int moved, int ended) {
    // Ids given before are released: a screen that registers again must
    // not leave the old functions in the registry for the menu's lifetime.
    beganHandler_.reset(began);
    movedHandler_.reset(moved);
    endedHandler_.reset(ended);
}

void CustomMenu::registerWithTouchDispatcher() {
    eng::TouchDispatcher::get().addDelegate(this, getTouchPriority(), swallowsTouches());
}

bool CustomMenu::touchBegan(eng::Touch* touch) {
    // One press at a time: while a finger is tracked, a second one is refused.
    if (state_ != Waiting || !isVisible()) return false;
    selectedItem_.reset(itemForTouch(touch));
    if (!selectedItem_) return false;
    moved_ = false;
    touchStart_ = touch->getLocation();
    // A refused touch holds no item.
    auto refuse = [this] {
        selectedItem_.reset();
        return false;
    };
    // clickRect_ is compared with the touch location as it comes, without a conversion to the
    // menu's own space.
    if (clickRectOnly_ && !clickRect_.containsPoint(touch->getLocation())) return refuse();
    if (state_ != Waiting) return refuse();
    // isVisible() above tells only of the menu itself, so a hidden ancestor has to be looked for
    // here.
    for (eng::Node* p = getParent(); p; p = p->getParent())
        if (!p->isVisible()) return refuse();
    bool hit = true;
    // Comes after the cheaper tests, because it may have to render the picture first.
    if (normalImage_ && selectedItem_ && pixelTest_) hit = isTouchInsideButton(normalImage_.get(), touch);
    if (!hit) return refuse();
    eng::Ref<CustomMenu> hold(this);  // the handlers may remove the menu
    state_ = Tracking;
    selectedItem_->selected();
    touchEventToLua(beganHandler_.id(), "began", touch->getLocation());
    return true;
}

// A handler may have taken the selected item out of the menu: the menu
// holds it to the end of the press, tells the handlers as usual and leaves
// the item itself alone.
void CustomMenu::touchMoved(eng::Touch* touch) {
    eng::Point d = touch->getLocation() - touchStart_;
    // Each axis is tested on its own: a move of (15, 15) keeps the press although it is about 21
    // long, while (21, 0) cancels it.
    if (!(std::fabs(d.x) > kMoveTolerance || std::fabs(d.y) > kMoveTolerance)) return;
    // Stays set until the next press, so a finger that returns to the item no longer activates it.
    moved_ = true;
    if (selectedItem_ && selectedItem_->isSelected()) {
        eng::Ref<CustomMenu> hold(this);
        if (selectedItemInMenu() && selectedItem_->isEnabled()) selectedItem_->unselected();
        // Dropped before the handler runs, so "moved" is reported at most once per press and later
        // moves find no item.
        selectedItem_.reset();
        touchEventToLua(movedHandler_.id(), "moved", touch->getLocation());
    }
}

void CustomMenu::touchEnded(eng::Touch* touch) {
    eng::Ref<CustomMenu> hold(this);
    if (selectedItem_ && !moved_) {
        // A second reference keeps the item alive through activate(), whatever happens to
        // selectedItem_ meanwhile.
        eng::Ref<eng::MenuItem> item = selectedItem_;
        if (selectedItemInMenu() && item->isEnabled()) {
            item->unselected();
            item->activate();
        }
        touchEventToLua(endedHandler_.id(), "ended", touch->getLocation());
    }
    // Reached by strayed presses too, so the menu is ready for the next touch in either case.
    selectedItem_.reset();
    state_ = Waiting;
}

void CustomMenu::touchCancelled(eng::Touch* touch) {
    if (state_ != Tracking) eng::assertFailed(__FILE__, __LINE__, "[CustomMenu ccTouchCancelled] -- invalid state");
    eng::Ref<CustomMenu> hold(this);
    if (selectedItem_) {
        if (selectedItemInMenu() && selectedItem_->isEnabled()) selectedItem_->unselected();
        selectedItem_.reset();
        // A cancelled press reports "ended" as a finished one does, but the item is not activated.
        // A press that had already strayed holds no item and reports nothing here.
        touchEventToLua(endedHandler_.id(), "ended", touch->getLocation());
    }
    state_ = Waiting;
}

// The handler is chosen by the event's name, not by the id passed in, and an event without a
// registered handler is passed over.
void CustomMenu::touchEventToLua(int, const char* name, const eng::Point& location) {
    const eng::ScriptCallback* handlers[] = {&beganHandler_, &movedHandler_, &endedHandler_};
    const char* names[] = {"began", "moved", "ended"};
    for (int i = 0; i < 3; ++i) {
        if (!*handlers[i] || std::strcmp(name, names[i]) != 0) continue;
        std::map<std::string, eng::ScriptValue> point;
        point["x"] = eng::ScriptValue::number(static_cast<float>(location.x));
        point["y"] = eng::ScriptValue::number(static_cast<float>(location.y));
        handlers[i]->callWith(&point);
    }
}

const eng::Image* CustomMenu::createImage(eng::Sprite* sprite) {
    if (image_) return image_.get();
    if (!sprite) return nullptr;
    eng::Sprite* copy = eng::Sprite::createWithFrame(sprite->displayFrame());
    if (!copy) return nullptr;
    copy->setAnchorPoint(0, 0);
    // A script's texture rectangle may be any float: only a size a render
    // target can take reaches the casts.
    const eng::Size size = copy->getContentSize();
    if (!(size.width >= 1 && size.height >= 1 && size.width <= 16384 && size.height <= 16384)) return nullptr;
    int w = static_cast<int>(size.width), h = static_cast<int>(size.height);
    eng::RenderTarget* target = eng::RenderTarget::create(w, h);
    if (!target) return nullptr;
    target->begin();
    copy->visit(eng::Renderer::get());
    target->end();
    auto image = std::make_unique<eng::Image>();
    // Without a picture there is nothing to keep: every point is transparent
    // now, and a later test tries again.
    if (!target->readBack(*image) || image->empty()) return nullptr;
    image_ = std::move(image);
    return image_.get();
}

// Clears the result first, so each early return leaves a fully transparent colour.
void CustomMenu::getImageColorWithPoint(float x, float y, unsigned char rgba[4]) {
    std::memset(rgba, 0, 4);
    if (!image_) return;
    // Compared as floats first: NaN and huge values never reach the cast.
    if (!(x >= 0 && y >= 0 && x < image_->width && y < image_->height)) return;
    const uint8_t* p = image_->at(static_cast<int>(x), static_cast<int>(y));
    if (p) std::memcpy(rgba, p, 4);
}

int CustomMenu::getAlphaValueWithPoint(eng::Sprite* sprite, const eng::Point& uv) {
    const eng::Image* image = createImage(sprite);
    if (!image) return 0;
    unsigned char rgba[4];
    // uv is scaled by the image's size rather than the sprite's: u = 0.25 on an image 80 wide
    // reads column 20.
    getImageColorWithPoint(uv.x * image->width, uv.y * image->height, rgba);
    return rgba[3];
}

bool CustomMenu::isTouchInsideButton(eng::Sprite* sprite, eng::Touch* touch) {
    if (!sprite || !touch) return false;
    eng::Size size = sprite->getContentSize();
    // Keeps the divisions below from a zero size; written as a negated test, it turns NaN away as
    // well.
    if (!(size.width > 0 && size.height > 0)) return false;
    eng::Point p = sprite->convertToNodeSpace(touch->getLocation());
    // Turns y over, so v is 0 at the sprite's top edge: in a sprite of 100 by 40, the point (25,
    // 30) gives u = 0.25 and v = 1 - 0.75 = 0.25.
    eng::Point uv{p.x / size.width, 1 - p.y / size.height};
    // An alpha of 50 is a hit and 49 is not. Points outside the picture, or a picture that could
    // not be made, give 0 and so a miss.
    return getAlphaValueWithPoint(sprite, uv) >= kOpaqueAlpha;
}
