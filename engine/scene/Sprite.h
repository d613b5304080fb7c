// Sprites: a node that draws a rectangle of a texture. The texture rectangle
// is in pixels of the texture (origin top left) and sets the content size
// (one point per pixel). The colour tint and the opacity multiply the
// texture; the blend function defaults to the premultiplied one. A display
// frame is a texture with a rectangle, as sprites hand them to each other.
// Reference counted; main thread only.
#pragma once

#include "engine/scene/Node.h"
#include "engine/render/Program.h"
#include "engine/render/Renderer.h"
#include "engine/render/Texture.h"

namespace eng {

class Program;
class Texture;

struct SpriteFrame {
    Texture* texture = nullptr;  // not retained by the value
    Rect rect;                   // pixels, origin top left
};

class Sprite : public Node {
public:
    // A sprite of a picture file (search paths apply; through the texture
    // cache); autoreleased, null (and logged) when it cannot be loaded.
    static Sprite* create(const std::string& file);
    static Sprite* createWithTexture(Texture* texture);
    static Sprite* createWithTexture(Texture* texture, const Rect& rect);
    static Sprite* createWithFrame(const SpriteFrame& frame);
    Sprite() = default;
    ~Sprite() override;

    virtual bool initWithTexture(Texture* texture, const Rect& rect);
    void setTexture(Texture* texture);
    Texture* getTexture() const { return texture_.get(); }
    void setTextureRect(const Rect& rect);
    const Rect& getTextureRect() const { return rect_; }
    void setDisplayFrame(const SpriteFrame& frame);
    SpriteFrame displayFrame() const { return SpriteFrame{texture_.get(), rect_}; }

    void setColor(const RgbColor& c) {
        color_ = c;
        lookChanged();
    }
    const RgbColor& getColor() const { return color_; }
    void setOpacity(int opacity) {
        opacity_ = opacity < 0 ? 0 : (opacity > 255 ? 255 : opacity);
        lookChanged();
    }
    int getOpacity() const { return opacity_; }
    void setBlendFunc(BlendFunc b) {
        blend_ = b;
        treeChanged();
    }
    BlendFunc getBlendFunc() const { return blend_; }
    // The program the sprite draws with (retained); null: the standard one.
    void setProgram(Program* program);
    Program* getProgram() const { return program_.get(); }

    // The four corners as drawn (node space, premultiplied colour).
    void quad(Vertex out[4]) const;
    // With the standard program, the corners placed by the model-view are
    // kept and handed to the renderer as they are until the sprite's look
    // or the model-view's stamp changes.
    void draw(Renderer& renderer) override;

protected:
    // Exactly a sprite, of the standard program.
    bool replaySafe(const Renderer& renderer) const override;

private:
    void lookChanged() {
        lookDirty_ = true;
        treeChanged();
    }
    // What drawing reads first, together.
    Ref<Texture> texture_;
    Ref<Program> program_;
    BlendFunc blend_;
    bool lookDirty_ = true;
    unsigned long long placedStamp_ = 0;
    Renderer::PlacedVertex placed_[4];
    Rect rect_;
    RgbColor color_{255, 255, 255};
    int opacity_ = 255;
};

}  // namespace eng
