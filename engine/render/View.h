// The GL view: frame size in pixels and the design resolution that scripts
// lay out in, with the policy that maps one onto the other. Main thread only.
#pragma once

#include "engine/Geometry.h"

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

private:
    View() = default;
    void update();
    Size frame_, design_;
    FitPolicy policy_ = FitPolicy::ShowAll;
    float scaleX_ = 1, scaleY_ = 1, viewportX_ = 0, viewportY_ = 0;
};

}  // namespace eng
