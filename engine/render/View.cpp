#include "engine/render/View.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/render/Gl.h"
#include "engine/render/Renderer.h"
#include "engine/core/Context.h"

namespace eng {
namespace {

// The context's view, once the host made one.
struct ViewSlot {
    std::unique_ptr<View> view;
};

}  // namespace

View* View::create(float width, float height) {
    View* v = new View();
    v->frame_ = Size{width, height};
    v->design_ = v->frame_;
    v->update();
    Context::current().service<ViewSlot>().view.reset(v);
    return v;
}

View* View::shared() {
    ViewSlot* slot = Context::current().findService<ViewSlot>();
    return slot ? slot->view.get() : nullptr;
}

Point View::pixelsToPoints(const Point& p) const {
    return Point{scaleX_ != 0 ? (p.x - viewportX_) / scaleX_ : 0, scaleY_ != 0 ? (p.y - viewportY_) / scaleY_ : 0};
}

// Scissor changes apply to the quads drawn after them: the renderer draws
// what it queued first.
static void flushQueuedQuads() {
    if (Renderer* r = Renderer::existing()) r->flush();
}

void View::setScissorEnabled(bool on) {
    flushQueuedQuads();
    if (on)
        glEnable(GL_SCISSOR_TEST);
    else
        glDisable(GL_SCISSOR_TEST);
}

bool View::isScissorEnabled() const { return glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE; }

void View::setScissorInPoints(float x, float y, float width, float height) {
    flushQueuedQuads();
    // Round outwards to whole pixels, so adjacent areas leave no gap.
    float x0 = std::floor(x * scaleX_ + viewportX_), y0 = std::floor(y * scaleY_ + viewportY_);
    float x1 = std::ceil((x + width) * scaleX_ + viewportX_), y1 = std::ceil((y + height) * scaleY_ + viewportY_);
    // A script's rectangle can be of any size, infinite or NaN (1/0, 0/0):
    // clamp it to what any framebuffer can hold before the casts, and let
    // NaN clip everything away.
    if (std::isnan(x0) || std::isnan(y0) || std::isnan(x1) || std::isnan(y1)) {
        glScissor(0, 0, 0, 0);
        return;
    }
    const float limit = std::max({kMaxSurfaceSide, frame_.width, frame_.height});
    auto clamp = [limit](float v) { return std::min(std::max(v, 0.0f), limit); };
    x0 = clamp(x0), y0 = clamp(y0), x1 = clamp(x1), y1 = clamp(y1);
    glScissor(static_cast<GLint>(x0), static_cast<GLint>(y0), static_cast<GLsizei>(std::max(0.0f, x1 - x0)),
              static_cast<GLsizei>(std::max(0.0f, y1 - y0)));
}

Rect View::getScissorRect() const {
    GLint box[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_SCISSOR_BOX, box);
    Point origin = pixelsToPoints(Point{static_cast<float>(box[0]), static_cast<float>(box[1])});
    return Rect(origin.x, origin.y, scaleX_ != 0 ? box[2] / scaleX_ : 0, scaleY_ != 0 ? box[3] / scaleY_ : 0);
}

void View::setSurfaceSize(float width, float height) {
    frame_ = Size{width, height};
    update();
}

void View::setDesignSize(float width, float height, FitPolicy policy) {
    design_ = Size{width, height};
    policy_ = policy;
    update();
}

void View::update() {
    scaleX_ = scaleY_ = 1;
    viewportX_ = viewportY_ = 0;
    if (design_.width <= 0 || design_.height <= 0 || frame_.width <= 0 || frame_.height <= 0) return;
    float sx = frame_.width / design_.width;
    float sy = frame_.height / design_.height;
    switch (policy_) {
        case FitPolicy::Stretch:
            scaleX_ = sx;
            scaleY_ = sy;
            break;
        case FitPolicy::Cover:
            scaleX_ = scaleY_ = std::max(sx, sy);
            break;
        case FitPolicy::ShowAll:
            scaleX_ = scaleY_ = std::min(sx, sy);
            break;
        case FitPolicy::MatchHeight:
            // The design width follows the frame's aspect ratio.
            scaleX_ = scaleY_ = sy;
            design_.width = frame_.width / sy;
            break;
        case FitPolicy::MatchWidth:
            scaleX_ = scaleY_ = sx;
            design_.height = frame_.height / sx;
            break;
    }
    // Centre the scaled design area; negative offsets crop (no border).
    viewportX_ = (frame_.width - design_.width * scaleX_) / 2;
    viewportY_ = (frame_.height - design_.height * scaleY_) / 2;
}

}  // namespace eng
