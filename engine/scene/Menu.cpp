/*
 * Turns one touch at a time into the selection and activation of a menu item. touchBegan moves the
 * menu from Waiting to Tracking, touchMoved changes the selected item, and an end, a cancel or
 * onExit brings it back to Waiting. The selected item is held by reference during the press, so
 * handlers may remove it. Sprite items derive their look from the enabled and selected flags after
 * each change.
 */
#include "engine/scene/Menu.h"

#include <algorithm>

namespace eng {

MenuItem::MenuItem() { setAnchorPoint(0.5f, 0.5f); }

void MenuItem::activate() {
    if (!enabled_ || !callback_) return;
    Ref<MenuItem> hold(this);  // the callback may remove the item
    // Copied so that a callback that sets a new callback on the item does not destroy the function
    // that is running.
    Callback cb = callback_;
    cb(this);
}

MenuItemSprite* MenuItemSprite::create(Sprite* normal, Sprite* selected, Sprite* disabled, Callback cb) {
    if (!normal) return nullptr;
    Ref<MenuItemSprite> item = make<MenuItemSprite>();
    item->normal_.reset(normal);
    item->selected_.reset(selected);
    item->disabled_.reset(disabled);
    for (Sprite* s : {normal, selected, disabled}) {
        if (!s) continue;
        // Anchor and position at 0 put the three sprites on the same corner of the item, whose
        // size is that of the normal one.
        s->setAnchorPoint(0, 0);
        s->setPosition(0, 0);
        item->addChild(s);
    }
    item->setContentSize(normal->getContentSize());
    item->setCallback(std::move(cb));
    item->updateLook();
    return item.autorelease();
}

void MenuItemSprite::setEnabled(bool on) {
    MenuItem::setEnabled(on);
    updateLook();
}

void MenuItemSprite::selected() {
    MenuItem::selected();
    updateLook();
}

void MenuItemSprite::unselected() {
    MenuItem::unselected();
    updateLook();
}

// Exactly one look is visible. A disabled item without a disabled sprite shows the normal one,
// even while selected.
void MenuItemSprite::updateLook() {
    Sprite* shown = normal_.get();
    if (!isEnabled() && disabled_)
        shown = disabled_.get();
    else if (isEnabled() && isSelected() && selected_)
        shown = selected_.get();
    for (Sprite* s : {normal_.get(), selected_.get(), disabled_.get()})
        if (s) s->setVisible(s == shown);
}

Menu* Menu::create() { return make<Menu>().autorelease(); }

Menu::~Menu() = default;  // the touch delegate leaves the dispatcher

void Menu::setTouchPriority(int p) {
    priority_ = p;
    // A running menu registers again to pass on the new value; otherwise onEnter passes it later.
    if (isRunning()) registerWithTouchDispatcher();
}

void Menu::setSwallowsTouches(bool s) {
    swallows_ = s;
    if (isRunning()) registerWithTouchDispatcher();
}

void Menu::registerWithTouchDispatcher() { TouchDispatcher::get().addDelegate(this, priority_, swallows_); }

void Menu::onEnter() {
    Layer::onEnter();
    registerWithTouchDispatcher();
}

void Menu::onExit() {
    // Leaving in the middle of a press must reset the state, or touchBegan would refuse touches
    // after the menu enters again.
    if (state_ == Tracking) {
        if (selectedItem_) selectedItem_->unselected();
        state_ = Waiting;
    }
    selectedItem_.reset();
    TouchDispatcher::get().removeDelegate(this);
    Layer::onExit();
}

MenuItem* Menu::itemForTouch(Touch* touch) const {
    // Items are direct children, so their rectangles are in the menu's own space and the touch is
    // converted to it.
    Point p = convertToNodeSpace(touch->getLocation());
    const std::vector<Node*>& children = getChildren();
    // The topmost first: children are drawn in order, so walk backwards.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        MenuItem* item = dynamic_cast<MenuItem*>(*it);
        if (item && item->isVisible() && item->isEnabled() && item->rect().containsPoint(p)) return item;
    }
    return nullptr;
}

bool Menu::selectedItemInMenu() const {
    const std::vector<Node*>& children = getChildren();
    return selectedItem_ && std::find(children.begin(), children.end(), selectedItem_.get()) != children.end();
}

bool Menu::touchBegan(Touch* touch) {
    if (state_ != Waiting || !isVisible()) return false;
    // A hidden ancestor hides the menu as well, though the menu's own flag stays visible.
    for (Node* p = getParent(); p; p = p->getParent())
        if (!p->isVisible()) return false;
    selectedItem_.reset(itemForTouch(touch));
    if (!selectedItem_) return false;
    selectedItem_->selected();
    state_ = Tracking;
    return true;
}

void Menu::touchMoved(Touch* touch) {
    if (state_ != Tracking) return;
    MenuItem* now = itemForTouch(touch);
    // Off all items, now is null: the selection is cleared but tracking goes on, so moving back
    // selects again.
    if (selectedItem_ == now) return;
    if (selectedItem_) selectedItem_->unselected();
    selectedItem_.reset(now);
    if (selectedItem_) selectedItem_->selected();
}

void Menu::touchEnded(Touch*) {
    if (state_ != Tracking) return;
    state_ = Waiting;
    // Asked before the move below empties selectedItem_. State and selection are both reset before
    // the callback runs, so a handler that makes the menu exit finds no press in progress.
    const bool inMenu = selectedItemInMenu();
    Ref<MenuItem> item = std::move(selectedItem_);
    if (!item) return;
    item->unselected();
    if (inMenu) item->activate();
}

void Menu::touchCancelled(Touch*) {
    if (state_ != Tracking) return;
    state_ = Waiting;
    if (selectedItem_) selectedItem_->unselected();
    selectedItem_.reset();
}

}  // namespace eng
