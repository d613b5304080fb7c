/*
 * Provides the screen-sized root nodes, Layer and Scene, and a layer that draws itself as one
 * untextured quad. Both roots take their size once, in the constructor.
 */
#include "engine/scene/Layer.h"

#include <typeinfo>

#include "engine/render/View.h"

namespace eng {
namespace {

Size designSize() {
    if (View* v = View::shared()) return v->designSize();
    return Size{720, 1280};
}

}  // namespace

Layer::Layer() { setContentSize(designSize()); }

// True for a plain Layer only: a subclass may draw in its own way, so it must override this to be
// recorded. ColorLayer does not, and its setters mark no change in the tree.
bool Layer::replaySafe(const Renderer&) const { return typeid(*this) == typeid(Layer); }

Layer* Layer::create() {
    return make<Layer>().autorelease();
}

ColorLayer* ColorLayer::create(const RgbColor& color, int opacity, float width, float height) {
    Ref<ColorLayer> l = make<ColorLayer>();
    l->setColor(color);
    l->setOpacity(opacity);
    l->setContentSize(Size{width, height});
    return l.autorelease();
}

// Colour parts are clamped before the narrowing cast (300 becomes 255, not 44); setOpacity clamps
// a.
ColorLayer* ColorLayer::create(int r, int g, int b, int a, float width, float height) {
    auto c = [](int v) { return static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
    return create(RgbColor(c(r), c(g), c(b)), a, width, height);
}

void ColorLayer::draw(Renderer& renderer) {
    const Size& s = getContentSize();
    Vertex v[4];
    const float xs[4] = {0, s.width, 0, s.width}, ys[4] = {0, 0, s.height, s.height};
    for (int i = 0; i < 4; ++i) {
        v[i].x = xs[i];
        v[i].y = ys[i];
        // Colour is premultiplied by opacity, and 127 rounds to nearest: 201 at opacity 128 gives
        // 25855 / 255 = 101.
        v[i].r = static_cast<uint8_t>((color_.r * opacity_ + 127) / 255);
        v[i].g = static_cast<uint8_t>((color_.g * opacity_ + 127) / 255);
        v[i].b = static_cast<uint8_t>((color_.b * opacity_ + 127) / 255);
        v[i].a = static_cast<uint8_t>(opacity_);
        v[i].u = v[i].v = 0.5f;
    }
    renderer.drawQuad(v, nullptr, blend_);
}

Scene::Scene() { setContentSize(designSize()); }

bool Scene::replaySafe(const Renderer&) const { return typeid(*this) == typeid(Scene); }

Scene* Scene::create() {
    return make<Scene>().autorelease();
}

}  // namespace eng
