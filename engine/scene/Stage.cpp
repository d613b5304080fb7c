/*
 * Drives one scene and an optional overlay from the frame loop. The constructor registers four
 * loop steps, which deliver queued input, advance actions, draw the scene with the overlay above
 * it, and present the frame. runScene and setOverlay swap the held node, letting the old one exit
 * before the new one enters. captureFrame and screenshot draw on demand, outside those steps.
 */
#include "engine/scene/Stage.h"

#include "engine/scene/Action.h"
#include "engine/scene/Ime.h"
#include "engine/scene/Layer.h"
#include "engine/scene/Touch.h"
#include "engine/core/Context.h"
#include "engine/render/Image.h"
#include "engine/core/Input.h"
#include "engine/core/Log.h"
#include "engine/core/Loop.h"
#include "engine/render/Renderer.h"
#include "engine/render/Texture.h"

namespace eng {

Stage& Stage::get() { return Context::current().service<Stage>(); }

Stage::Stage() {
    // Made first, so they end after the stage and its scene.
    Renderer::get();
    TouchDispatcher::get();
    Ime::get();
    ActionManager::get();
    InputQueue::get();
    Loop& loop = Loop::get();
    // The steps capture this, so their ids are kept for the destructor to remove them before the
    // stage is gone.
    steps_[0] = loop.addStep(Phase::Input, [this](double) { dispatchInput(); });
    steps_[1] = loop.addStep(Phase::Actions, [](double dt) { ActionManager::get().update(static_cast<float>(dt)); });
    steps_[2] = loop.addStep(Phase::Draw, [this](double) {
        if (scene_ || overlay_) drawFrame();
    });
    steps_[3] = loop.addStep(Phase::Present, [this](double) {
        // Skipped under the same condition as drawing, so an empty stage presents nothing; the
        // texture trim below runs all the same.
        if (scene_ || overlay_) Renderer::get().present();
        // Pictures no sprite uses any more are let go past the budget.
        TextureCache::get().trim(TextureCache::unusedBudget());
    });
}

Stage::~Stage() {
    // Looks the loop up without making one; when there is none, no steps are left to remove.
    if (Loop* loop = Context::current().findService<Loop>())
        for (int id : steps_) loop->removeStep(id);
    setOverlay(nullptr);
    if (scene_) {
        Ref<Scene> s = std::move(scene_);
        if (s->isRunning()) s->onExit();
    }
}

void Stage::setOverlay(Node* node) {
    if (overlay_ == node) return;
    Ref<Node> old = std::move(overlay_);
    // The new overlay is in place before the old one exits, so an onExit that asks for overlay()
    // gets the new node.
    overlay_.reset(node);
    if (old && old->isRunning()) old->onExit();
    if (overlay_) overlay_->onEnter();
}

void Stage::dispatchKey(const InputEvent& e) {
    if (keyTaker_) {
        KeyTaker taker = keyTaker_;  // the taker may replace itself
        taker(e.text, e.pressed);
        return;
    }
    if (e.pressed && (e.text == "escape" || (e.ctrl && e.text == "q"))) {
        log("Stage: %s pressed, closing", e.ctrl ? "Ctrl+Q" : "Esc");
        Loop::get().requestQuit();
    }
}

void Stage::runScene(Scene* scene) {
    // Running the current scene again is no restart: it gets neither onExit nor onEnter.
    if (scene_ == scene) return;
    Ref<Scene> old = std::move(scene_);
    scene_.reset(scene);
    if (old) {
        if (old->isRunning()) old->onExit();
        old.autorelease();  // the caller may be one of its nodes' handlers
    }
    if (scene_) scene_->onEnter();
}

void Stage::dispatchInput() {
    for (const InputEvent& e : InputQueue::get().take()) {
        // Still in surface pixels; the dispatcher converts to design points itself.
        Point p{e.x, e.y};
        switch (e.kind) {
            case InputEvent::TouchBegan: TouchDispatcher::get().dispatch(TouchDispatcher::Began, p, e.touchId); break;
            case InputEvent::TouchMoved: TouchDispatcher::get().dispatch(TouchDispatcher::Moved, p, e.touchId); break;
            case InputEvent::TouchEnded: TouchDispatcher::get().dispatch(TouchDispatcher::Ended, p, e.touchId); break;
            case InputEvent::TouchCancelled:
                TouchDispatcher::get().dispatch(TouchDispatcher::Cancelled, p, e.touchId);
                break;
            case InputEvent::InsertText: Ime::get().insertText(e.text); break;
            case InputEvent::DeleteBackward: Ime::get().deleteBackward(); break;
            case InputEvent::Key: dispatchKey(e); break;
        }
    }
}

void Stage::drawFrame() {
    Renderer& r = Renderer::get();
    r.beginFrame();
    // Held while drawn: a draw may replace the scene or the overlay.
    if (Ref<Scene> s = scene_) s->visit(r);
    // Read after the scene's visit, so an overlay set or removed during that visit already counts
    // for this frame.
    if (Ref<Node> o = overlay_) o->visit(r);
}

bool Stage::captureFrame(Image& out) {
    // Draws afresh instead of relying on what was last shown, and does not present the result.
    drawFrame();
    return Renderer::get().readFrame(out);
}

bool Stage::screenshot(const std::string& path) {
    Image frame;
    if (!captureFrame(frame)) {
        log("Stage: no frame to write to %s", path.c_str());
        return false;
    }
    if (!writePngFile(frame, path)) {
        log("Stage: cannot write %s", path.c_str());
        return false;
    }
    return true;
}

}  // namespace eng
