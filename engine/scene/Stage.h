// The stage runs one scene at a time and connects the scene layer to the
// frame loop: at the Input phase it hands the queued touches to the touch
// dispatcher and the text to the input method, at Actions it advances the
// action manager, at Draw it visits the running scene, at Present it shows
// the frame. One per engine context, made on first use. Main thread only.
#pragma once

#include <functional>
#include <string>

#include "engine/core/Ref.h"

namespace eng {

class Context;
struct Image;
struct InputEvent;
class Node;
class Scene;

class Stage {
public:
    static Stage& get();
    ~Stage();

    // Runs `scene` from now on (retained); the previous scene leaves.
    // Null leaves the stage empty (the host's reload clears it so).
    void runScene(Scene* scene);
    Scene* runningScene() const { return scene_.get(); }

    // A node drawn over the running scene every frame, also when there is
    // no scene (the host's script error panel); retained; null removes it.
    void setOverlay(Node* node);
    Node* overlay() const { return overlay_.get(); }

    // Who takes key events. Without a taker, Esc and Ctrl+Q ask the frame
    // loop to end (they close the window); with one, every key goes to it.
    using KeyTaker = std::function<void(const std::string& key, bool pressed)>;
    void setKeyTaker(KeyTaker taker) { keyTaker_ = std::move(taker); }
    bool hasKeyTaker() const { return static_cast<bool>(keyTaker_); }

    // Draws the running scene into the surface (a frame without present).
    void drawFrame();
    // Draws the running scene and writes the frame as a PNG; false when
    // nothing can be drawn or written.
    bool screenshot(const std::string& path);
    bool captureFrame(Image& out);

private:
    friend class Context;
    Stage();
    void dispatchInput();
    void dispatchKey(const InputEvent& e);
    Ref<Scene> scene_;
    Ref<Node> overlay_;
    KeyTaker keyTaker_;
    int steps_[4] = {0, 0, 0, 0};
};

}  // namespace eng
