#include "LuaCustom/GraySpriteBindingGlue.h"

#include <set>

#include "LuaCustom/GraySprite.h"
#include "engine/Log.h"
#include "engine/Renderer.h"

namespace {

// Sprites whose creating reference a script holds.
std::set<const GraySprite*>& heldByScripts() {
    static std::set<const GraySprite*> held;
    return held;
}

}  // namespace

GraySprite* graySpriteAdopt(GraySprite* sprite) {
    if (sprite) heldByScripts().insert(sprite);
    return sprite;
}

void graySpriteDrop(GraySprite* sprite) {
    if (!sprite) return;
    if (heldByScripts().erase(sprite) == 0) {
        eng::log("GraySprite: delete refused: the sprite belongs to the engine");
        return;
    }
    sprite->release();
}

void graySpriteDraw(GraySprite* self) {
    if (self) self->draw(eng::Renderer::get());
}
