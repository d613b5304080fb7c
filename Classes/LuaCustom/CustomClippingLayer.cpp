/*
 * Narrows the view's scissor around the drawing of one subtree and then puts back what was there.
 * The visit computes the rectangle in world space, sets the scissor, draws the children and undoes
 * the scissor. Each layer keeps the outer rectangle in its own fields, so nested layers unwind in
 * reverse order.
 */
#include "Classes/LuaCustom/CustomClippingLayer.h"

#include <algorithm>
#include <cmath>

#include "engine/render/Renderer.h"
#include "engine/render/View.h"

CustomClippingLayer* CustomClippingLayer::create() {
    return eng::make<CustomClippingLayer>().autorelease();
}

eng::Rect CustomClippingLayer::getViewRect() const {
    eng::Point p = convertToWorldSpace(eng::Point{0, 0});
    float sx = getScaleX(), sy = getScaleY();
    for (const eng::Node* n = getParent(); n; n = n->getParent()) {
        sx *= n->getScaleX();
        sy *= n->getScaleY();
    }
    // A mirrored axis runs the rectangle from its far edge: x .. x + width
    // lands on p - |s| (x + width) .. p - |s| x.
    const eng::Rect& r = clippingRect_;
    // With sx = -2, p.x = 100, origin.x = 10 and width = 30, x is 100 - 2 * 40 = 20 and the width
    // 60, so the span is 20 to 80.
    float x = sx < 0 ? p.x + sx * (r.origin.x + r.size.width) : p.x + sx * r.origin.x;
    float y = sy < 0 ? p.y + sy * (r.origin.y + r.size.height) : p.y + sy * r.origin.y;
    return eng::Rect(x, y, std::fabs(sx) * r.size.width, std::fabs(sy) * r.size.height);
}

void CustomClippingLayer::beforeDraw() {
    if (!clippingToBounds_) return;
    eng::View* view = eng::View::shared();
    if (!view) return;
    // Cleared on each pass, since the flag may be left over from an earlier draw inside another
    // clipping area.
    scissorRestored_ = false;
    eng::Rect frame = getViewRect();
    if (view->isScissorEnabled()) {
        scissorRestored_ = true;
        parentScissor_ = view->getScissorRect();
        const eng::Rect& outer = parentScissor_;
        // Edges are compared, not sizes: 0..100 inside 40..200 gives 40..100, a width of 60.
        float x = std::max(frame.getMinX(), outer.getMinX());
        float y = std::max(frame.getMinY(), outer.getMinY());
        float right = std::min(frame.getMaxX(), outer.getMaxX());
        float top = std::min(frame.getMaxY(), outer.getMaxY());
        if (x <= right && y <= top) view->setScissorInPoints(x, y, right - x, top - y);
    } else {
        view->setScissorEnabled(true);
        view->setScissorInPoints(frame.origin.x, frame.origin.y, frame.size.width, frame.size.height);
    }
}

void CustomClippingLayer::afterDraw() {
    if (!clippingToBounds_) return;
    eng::View* view = eng::View::shared();
    if (!view) return;
    // The flag tells whether the scissor was already on before this layer; if not, this layer
    // enabled it and turns it off.
    if (scissorRestored_)
        view->setScissorInPoints(parentScissor_.origin.x, parentScissor_.origin.y, parentScissor_.size.width,
                                 parentScissor_.size.height);
    else
        view->setScissorEnabled(false);
}

void CustomClippingLayer::visit(eng::Renderer& renderer) {
    if (!isVisible()) return;
    sortChildren();  // z order, as every other node draws its children
    pushTransform(renderer);
    beforeDraw();
    const std::vector<eng::Node*>& children = getChildren();
    size_t i = 0;
    // Relies on the sort above: the loop stops at the first child with z order 0 or more, and i
    // carries on from there after the layer's own draw.
    for (; i < children.size() && children[i]->getZOrder() < 0; ++i) children[i]->visit(renderer);
    draw(renderer);
    for (; i < children.size(); ++i) children[i]->visit(renderer);
    afterDraw();
    renderer.popMatrix();
}
