// Menus and menu items. A menu is a layer and a touch delegate (registered
// while it is running, with its priority and swallow flag) that holds items:
// a touch that begins on a visible, enabled item selects it (its selected
// look); moving off the item unselects it and moving onto another selects
// that one; the release activates the selected item (its callback runs);
// a cancel only unselects. An item that a handler takes out of the menu
// during the press is kept alive to the end of the press and is not
// activated. A sprite-based item shows its normal, selected or disabled
// sprite, which it holds whatever happens to its children. Reference
// counted; main thread only.
#pragma once

#include <functional>

#include "engine/scene/Layer.h"
#include "engine/scene/Sprite.h"
#include "engine/scene/Touch.h"

namespace eng {

class MenuItem : public Node {
public:
    using Callback = std::function<void(MenuItem*)>;
    MenuItem();
    void setCallback(Callback cb) { callback_ = std::move(cb); }
    virtual void setEnabled(bool on) { enabled_ = on; }
    bool isEnabled() const { return enabled_; }
    virtual void selected() { selected_ = true; }
    virtual void unselected() { selected_ = false; }
    bool isSelected() const { return selected_; }
    // Runs the callback (when enabled).
    virtual void activate();
    // The item's rectangle in its parent's space (the menu's).
    Rect rect() const { return boundingBox(); }

private:
    Callback callback_;
    bool enabled_ = true;
    bool selected_ = false;
};

class MenuItemSprite : public MenuItem {
public:
    // normal is required; selected and disabled may be null (the normal
    // look then stays). Autoreleased; null without a normal sprite.
    static MenuItemSprite* create(Sprite* normal, Sprite* selected, Sprite* disabled = nullptr,
                                  Callback cb = nullptr);
    Sprite* getNormalImage() const { return normal_.get(); }
    Sprite* getSelectedImage() const { return selected_.get(); }
    Sprite* getDisabledImage() const { return disabled_.get(); }
    void setEnabled(bool on) override;
    void selected() override;
    void unselected() override;

private:
    void updateLook();
    Ref<Sprite> normal_, selected_, disabled_;
};

class Menu : public Layer, public TouchDelegate {
public:
    enum State { Waiting, Tracking };
    static Menu* create();  // autoreleased, at the origin, the size of the design area
    ~Menu() override;

    void setTouchPriority(int p);
    int getTouchPriority() const { return priority_; }
    void setSwallowsTouches(bool s);
    bool swallowsTouches() const { return swallows_; }
    State getState() const { return state_; }
    MenuItem* getSelectedItem() const { return selectedItem_.get(); }

    // The visible, enabled item whose rectangle holds the touch, or null.
    MenuItem* itemForTouch(Touch* touch) const;

    void onEnter() override;
    void onExit() override;
    virtual void registerWithTouchDispatcher();

    bool touchBegan(Touch* touch) override;
    void touchMoved(Touch* touch) override;
    void touchEnded(Touch* touch) override;
    void touchCancelled(Touch* touch) override;

protected:
    // Whether the selected item is still one of the menu's children.
    bool selectedItemInMenu() const;
    Ref<MenuItem> selectedItem_;
    State state_ = Waiting;
    int priority_ = 0;
    bool swallows_ = true;
};

}  // namespace eng
