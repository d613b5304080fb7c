// A layer whose children are drawn only inside a rectangle (scrolling
// lists, viewports, masks), with the GL scissor. The rectangle is in the
// layer's own coordinates; on screen it follows the layer's position and
// the scale of the layer and all its ancestors (a mirrored one included).
// Inside an active clipping area it draws in the intersection only and
// restores the outer area afterwards. Reference counted; main (GL) thread.
#pragma once

#include "engine/core/Geometry.h"
#include "engine/scene/Layer.h"

class CustomClippingLayer : public eng::Layer {
public:
    static CustomClippingLayer* create();  // autoreleased

    void setClippingToBounds(bool on) { clippingToBounds_ = on; }
    bool isClippingToBounds() const { return clippingToBounds_; }
    void setClippingRect(const eng::Rect& rect) { clippingRect_ = rect; }
    eng::Rect getClippingRect() const { return clippingRect_; }
    // The clipping rectangle in the view's design points, never of negative
    // width or height.
    eng::Rect getViewRect() const;

    void beforeDraw();
    void afterDraw();
    void visit(eng::Renderer& renderer) override;

private:
    friend eng::Ref<CustomClippingLayer> eng::make<CustomClippingLayer>();
    CustomClippingLayer() = default;
    bool clippingToBounds_ = true;
    eng::Rect clippingRect_;
    eng::Rect parentScissor_;
    bool scissorRestored_ = false;
};
