// The stage runs one scene at a time and connects the scene layer to the
// frame loop: at the Input phase it hands the queued touches to the touch
// dispatcher and the text to the input method, at Actions it advances the
// action manager, at Draw it visits the running scene, at Present it shows
// the frame. One per engine context, made on first use. Main thread only.
#pragma once

#include <string>

namespace eng {

class Context;
struct Image;
class Scene;

class Stage {
public:
    static Stage& get();
    ~Stage();

    // Runs `scene` from now on (retained); the previous scene leaves.
    void runScene(Scene* scene);
    Scene* runningScene() const { return scene_; }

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
    Scene* scene_ = nullptr;
    int steps_[4] = {0, 0, 0, 0};
};

}  // namespace eng
