// Glue for the generated binding of GraySprite. Include only from the
// generated binding, after tolua++.h.
//
// A grey sprite is reference counted, and the engine (a parent, a running
// scene, the autorelease pool) may hold it: freeing it outright from a
// script's delete or from Lua's collector would leave those holders with a
// dangling pointer. So a sprite made by new, new_local or the class call
// holds the script's reference, which delete or the collector gives back
// (the sprite lives on while something else holds it); delete on a sprite
// the script does not hold (one from create) is refused and logged.
#pragma once

#include <tolua++.h>

class GraySprite;

GraySprite* graySpriteAdopt(GraySprite* sprite);
void graySpriteDrop(GraySprite* sprite);
// draw() outside a frame, with the renderer's current matrices.
void graySpriteDraw(GraySprite* self);

template <class T>
inline T* customScriptNew(T* object) {
    return object;
}
inline GraySprite* customScriptNew(GraySprite* sprite) { return graySpriteAdopt(sprite); }
template <class T>
inline void customScriptDelete(T* object) {
    delete object;
}
inline void customScriptDelete(GraySprite* sprite) { graySpriteDrop(sprite); }

#undef Mtolua_new
#define Mtolua_new(EXP) customScriptNew(new EXP)
#undef Mtolua_delete
#define Mtolua_delete(EXP) customScriptDelete(EXP)
