// The engine's TTF label with its shadow, stroke and fill colour within the
// scripts' reach. The factories return autoreleased labels, or null when the
// label cannot be initialised. Main thread only.
#pragma once

#include "engine/text/Font.h"
#include "engine/text/Label.h"

class CustomLabelTTF : public eng::TtfLabel {
public:
    // An empty label.
    static CustomLabelTTF* create();
    // Unlimited dimensions, centred (hAlign 1), top-aligned (vAlign 0).
    static CustomLabelTTF* create(const char* text, const char* font, float size);
    // Top-aligned.
    static CustomLabelTTF* create(const char* text, const char* font, float size, const eng::Size& dimensions,
                                  int hAlign);
    static CustomLabelTTF* create(const char* text, const char* font, float size, const eng::Size& dimensions,
                                  int hAlign, int vAlign);
    static CustomLabelTTF* createWithFontDefinition(const char* text, const eng::FontDefinition& definition);

private:
    static CustomLabelTTF* make(const char* text, const eng::TextStyle& style);
};
