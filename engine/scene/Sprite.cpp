/*
 * Builds sprites from a picture file, a texture or a display frame, and draws each as one textured
 * quad. The create functions all end in the same texture-and-rectangle path, which yields null
 * without a texture. Setters only mark state as changed; the corners are computed at the next
 * draw, which reuses them while nothing they depend on has changed.
 */
#include "engine/scene/Sprite.h"

#include <typeinfo>

#include "engine/core/Log.h"
#include "engine/render/Program.h"
#include "engine/render/Texture.h"

namespace eng {

Sprite* Sprite::create(const std::string& file) {
    Texture* t = TextureCache::get().load(file);
    if (!t) return nullptr;
    return createWithTexture(t);
}

Sprite* Sprite::createWithTexture(Texture* texture) {
    if (!texture) return nullptr;
    return createWithTexture(texture, Rect(0, 0, static_cast<float>(texture->pixelsWide()),
                                           static_cast<float>(texture->pixelsHigh())));
}

Sprite* Sprite::createWithTexture(Texture* texture, const Rect& rect) {
    Ref<Sprite> s = make<Sprite>();
    if (!s->initWithTexture(texture, rect)) return nullptr;
    return s.autorelease();
}

Sprite* Sprite::createWithFrame(const SpriteFrame& frame) { return createWithTexture(frame.texture, frame.rect); }

Sprite::~Sprite() = default;

bool Sprite::initWithTexture(Texture* texture, const Rect& rect) {
    if (!texture) return false;
    setTexture(texture);
    setTextureRect(rect);
    setAnchorPoint(0.5f, 0.5f);
    return true;
}

void Sprite::setTexture(Texture* texture) {
    texture_.reset(texture);
    lookChanged();
}

void Sprite::setTextureRect(const Rect& rect) {
    rect_ = rect;
    lookChanged();
    setContentSize(rect.size);
}

void Sprite::setDisplayFrame(const SpriteFrame& frame) {
    setTexture(frame.texture);
    setTextureRect(frame.rect);
}

void Sprite::setProgram(Program* program) {
    program_.reset(program);
    // The program decides replaySafe(), so ancestors that stopped recording must try again. The
    // placed corners don't depend on it and stay valid.
    treeChanged(true);
}

bool Sprite::replaySafe(const Renderer& renderer) const {
    return typeid(*this) == typeid(Sprite) && (!program_ || program_.get() == renderer.standardProgram());
}

void Sprite::quad(Vertex v[4]) const {
    const Size& s = getContentSize();
    float tw = texture_ ? static_cast<float>(texture_->pixelsWide()) : 1;
    float th = texture_ ? static_cast<float>(texture_->pixelsHigh()) : 1;
    float u0 = rect_.origin.x / tw, u1 = (rect_.origin.x + rect_.size.width) / tw;
    float v0 = rect_.origin.y / th, v1 = (rect_.origin.y + rect_.size.height) / th;  // v0: top row
    const float xs[4] = {0, s.width, 0, s.width}, ys[4] = {0, 0, s.height, s.height};
    // Texture rows run downwards while y runs up, so the bottom corners take v1. With a
    // 64-pixel-high texture and a rectangle at y 16, height 32, they get 0.75 and the top ones
    // 0.25.
    const float us[4] = {u0, u1, u0, u1}, vs[4] = {v1, v1, v0, v0};
    // Adding 127 rounds to nearest: 200 at opacity 127 gives 25527 / 255 = 100, where plain
    // truncation gives 99.
    auto scale = [this](uint8_t c) { return static_cast<uint8_t>((c * opacity_ + 127) / 255); };
    for (int i = 0; i < 4; ++i) {
        v[i].x = xs[i];
        v[i].y = ys[i];
        v[i].z = 0;
        v[i].u = us[i];
        v[i].v = vs[i];
        v[i].r = scale(color_.r);
        v[i].g = scale(color_.g);
        v[i].b = scale(color_.b);
        v[i].a = static_cast<uint8_t>(opacity_);
    }
}

void Sprite::draw(Renderer& renderer) {
    if (!texture_) return;
    if (program_ && program_.get() != renderer.standardProgram()) {
        Vertex v[4];
        quad(v);
        renderer.drawQuad(v, texture_.get(), blend_, program_.get());
        return;
    }
    const unsigned long long stamp = renderer.modelViewStamp();
    // The stamp covers only the model-view, so a setter that alters corners or colour must set
    // lookDirty_, or stale vertices are drawn. The blend function is passed on each draw and needs
    // no new placing.
    if (lookDirty_ || stamp != placedStamp_) {
        Vertex v[4];
        quad(v);
        Renderer::place(v, renderer.modelView(), placed_);
        placedStamp_ = stamp;
        lookDirty_ = false;
    }
    renderer.drawPlacedQuad(placed_, texture_->id(), blend_);
}

}  // namespace eng
