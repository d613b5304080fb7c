// The GL view: frame size in pixels and the design resolution that scripts
// lay out in, with the policy that maps one onto the other, and the GL
// scissor in design points. Main (GL) thread only; one view per context.
#pragma once

#include "engine/core/Geometry.h"

namespace eng {

enum class FitPolicy { Stretch = 0, Cover = 1, ShowAll = 2, MatchHeight = 3, MatchWidth = 4 };

class View {
public:
    // Makes the context's view (replacing an earlier one); it ends with the
    // context.
    static View* create(float width, float height);
    static View* shared();  // null before create

    void setSurfaceSize(float width, float height);
    Size surfaceSize() const { return frame_; }
    void setDesignSize(float width, float height, FitPolicy policy);
    Size designSize() const { return design_; }
    FitPolicy fitPolicy() const { return policy_; }
    // Scale from design units to pixels and the viewport origin in pixels
    // (show-all keeps the whole design area visible at its aspect ratio).
    float getScaleX() const { return scaleX_; }
    float getScaleY() const { return scaleY_; }
    float getViewportX() const { return viewportX_; }
    float getViewportY() const { return viewportY_; }

    // Design points (origin bottom left) <-> surface pixels of the current
    // framebuffer, through the fit policy.
    Point pointsToPixels(const Point& p) const { return Point{p.x * scaleX_ + viewportX_, p.y * scaleY_ + viewportY_}; }
    Point pixelsToPoints(const Point& p) const;
    // A touch in view coordinates (pixels, origin top left) in design points
    // (origin bottom left).
    Point viewToPoints(const Point& p) const { return pixelsToPoints(Point{p.x, frame_.height - p.y}); }

    // The GL scissor, in design points. Setting it does not enable it. The
    // box is clamped to 0..kMaxSurfaceSide pixels (or the frame, when larger);
    // a rectangle with a NaN edge is empty.
    static constexpr float kMaxSurfaceSide = 16384;
    void setScissorEnabled(bool on);
    bool isScissorEnabled() const;
    void setScissorInPoints(float x, float y, float width, float height);
    // The scissor box now in force, converted back to points.
    Rect getScissorRect() const;

private:
    View() = default;
    void update();
    Size frame_, design_;
    FitPolicy policy_ = FitPolicy::ShowAll;
    float scaleX_ = 1, scaleY_ = 1, viewportX_ = 0, viewportY_ = 0;
};

}  // namespace eng
