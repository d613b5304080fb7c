#include "Classes/LuaCustom/GraySpriteBindingGlue.h"

#include "Classes/LuaCustom/GraySprite.h"
#include "engine/core/Log.h"
#include "engine/script/Script.h"
#include "engine/render/Renderer.h"

GraySprite* graySpriteAdopt(GraySprite* sprite) {
    GraySprite::noteScriptReference(sprite);
    return sprite;
}

void graySpriteDrop(GraySprite* sprite) {
    // The handle is emptied: the script's retains can no longer be released.
    // (From the collector this may run while the script engine ends.)
    if (eng::ScriptEngine* engine = sprite ? eng::ScriptEngine::existing() : nullptr)
        engine->dropScriptReferences(sprite);
    if (sprite && !GraySprite::dropScriptReference(sprite))
        eng::log("GraySprite: delete refused: the sprite belongs to the engine");
}

void graySpriteDraw(GraySprite* self) {
    if (self) self->draw(eng::Renderer::get());
}
