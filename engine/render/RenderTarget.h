// Render targets: a framebuffer object with a texture of its own. Drawing
// between begin() and end() goes into the target, in its own coordinates
// (one point per pixel, origin bottom left). Reference counted; main (GL)
// thread only.
#pragma once

#include "engine/render/Image.h"
#include "engine/render/Matrix.h"
#include "engine/core/Object.h"
#include "engine/render/Texture.h"

namespace eng {

class RenderTarget : public Object {
public:
    // Autoreleased; null when the size is out of range or GL refuses.
    static RenderTarget* create(int width, int height);
    ~RenderTarget() override;

    int width() const { return width_; }
    int height() const { return height_; }
    Texture* texture() const { return texture_.get(); }

    // Binds the target and clears it to (r, g, b, a); end() goes back to the
    // framebuffer, viewport and projection that were in use.
    void begin(float r = 0, float g = 0, float b = 0, float a = 0);
    void end();
    // The pixels as drawn (premultiplied), rows from top to bottom.
    bool readBack(Image& out);

    // Makes the framebuffer again in the current context (lost context);
    // what was drawn is gone.
    void rebuild();

private:
    friend Ref<RenderTarget> eng::make<RenderTarget>();
    RenderTarget() = default;
    bool make();
    int width_ = 0, height_ = 0;
    Ref<Texture> texture_;
    unsigned fbo_ = 0;
    bool active_ = false;
    int savedFbo_ = 0;
    int savedViewport_[4] = {0, 0, 0, 0};
    Mat4 savedProjection_;
};

}  // namespace eng
