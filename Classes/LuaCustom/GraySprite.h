// A sprite drawn in shades of grey (locked heroes, buttons out of reach):
// its program's fragment stage turns each texel into its luminance
// (0.299 R + 0.587 G + 0.114 B) and keeps its alpha; the tint and opacity
// reach the fragment stage but do not change the picture. The sprite owns
// its program. GL objects die with a lost context: the sprite builds its
// program again when it is next drawn in the new one (scripts may still
// call listenBackToForeground, which makes a new program).
// Reference counted; main (GL) thread only.
#pragma once

#include "engine/scene/Sprite.h"

class GraySprite : public eng::Sprite {
public:
    // A grey sprite of a picture file (through the texture cache);
    // autoreleased, null when it cannot be loaded.
    static GraySprite* create(const char* file);
    // Not initialised: initWithTexture comes next.
    GraySprite() = default;
    ~GraySprite() override;

    void draw(eng::Renderer& renderer) override;
    bool initWithTexture(eng::Texture* texture, const eng::Rect& rect) override;

    // Builds the grey program and installs it.
    void initProgram();
    // Drops the program and builds it again.
    void listenBackToForeground(eng::Object* sender);

    // The scripts' own references (GraySprite.new): noted when a script
    // makes a sprite, given back by its delete or collector. False when the
    // script holds none on this sprite.
    static void noteScriptReference(GraySprite* sprite);
    static bool dropScriptReference(GraySprite* sprite);

    // The fragment stage's source, as compiled.
    static const char* fragmentSource();
};
