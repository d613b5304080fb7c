// Layers: a node the size of the design area (a screen's root), and the
// solid-colour layer. Reference counted; main thread only.
#pragma once

#include "engine/scene/Node.h"
#include "engine/render/Renderer.h"

namespace eng {

class Layer : public Node {
public:
    static Layer* create();  // autoreleased, the size of the view's design area
    Layer();

protected:
    bool replaySafe(const Renderer& renderer) const override;
};

class ColorLayer : public Layer {
public:
    // Colour r, g, b with opacity a (0 to 255), of width x height points.
    static ColorLayer* create(const RgbColor& color, int opacity, float width, float height);
    static ColorLayer* create(int r, int g, int b, int a, float width, float height);
    void setColor(const RgbColor& c) { color_ = c; }
    const RgbColor& getColor() const { return color_; }
    void setOpacity(int a) { opacity_ = a < 0 ? 0 : (a > 255 ? 255 : a); }
    int getOpacity() const { return opacity_; }
    void setBlendFunc(BlendFunc b) { blend_ = b; }
    void draw(Renderer& renderer) override;

private:
    RgbColor color_;
    int opacity_ = 255;
    BlendFunc blend_;
};

// The root of a screen; Stage runs one at a time.
class Scene : public Node {
public:
    static Scene* create();  // autoreleased, the size of the design area
    Scene();

protected:
    bool replaySafe(const Renderer& renderer) const override;
};

}  // namespace eng
