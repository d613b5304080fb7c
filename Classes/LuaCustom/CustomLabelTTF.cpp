/*
 * Builds labels from a text and a style. The shorter create overloads fill in default arguments
 * and pass them on to the longest, which gathers them in a TextStyle. That one, the empty create
 * and createWithFontDefinition all end in make, where a null text becomes an empty string.
 */
#include "Classes/LuaCustom/CustomLabelTTF.h"

CustomLabelTTF* CustomLabelTTF::make(const char* text, const eng::TextStyle& style) {
    eng::Ref<CustomLabelTTF> label = eng::make<CustomLabelTTF>();
    // On failure the Ref gives up the new label as it leaves scope, so nothing leaks.
    if (!label->initWithStyle(text ? text : "", style)) return nullptr;
    return label.autorelease();
}

CustomLabelTTF* CustomLabelTTF::create() { return make("", eng::TextStyle()); }

CustomLabelTTF* CustomLabelTTF::create(const char* text, const char* font, float size) {
    return create(text, font, size, eng::Size{0, 0}, 1, 0);
}

CustomLabelTTF* CustomLabelTTF::create(const char* text, const char* font, float size, const eng::Size& dimensions,
                                       int hAlign) {
    return create(text, font, size, dimensions, hAlign, 0);
}

CustomLabelTTF* CustomLabelTTF::create(const char* text, const char* font, float size, const eng::Size& dimensions,
                                       int hAlign, int vAlign) {
    eng::TextStyle style;
    style.font = font ? font : "";
    style.size = size;
    style.dimensions = dimensions;
    style.hAlign = eng::textAlignment(hAlign);
    style.vAlign = vAlign;
    return make(text, style);
}

CustomLabelTTF* CustomLabelTTF::createWithFontDefinition(const char* text, const eng::FontDefinition& definition) {
    return make(text, definition);
}
