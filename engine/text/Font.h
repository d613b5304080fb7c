// Fonts: TrueType faces through FreeType, found by name, and the rendering
// of UTF-8 text into an image with line breaking, alignment, fill, stroke
// and shadow. A name is tried as a file (search paths apply, also with
// ".ttf" and ".ttc"); a name that does not resolve falls back to the CJK
// font (WenQuanYi Micro Hei from Debian's fonts-wqy-microhei), so Chinese
// text always has glyphs. One font cache per engine context; main thread.
#pragma once

#include <map>
#include <string>

#include "engine/core/Geometry.h"
#include "engine/render/Image.h"

namespace eng {

class Context;

// How a text is drawn. Sizes in points (one point per pixel of the image).
struct TextStyle {
    std::string font;
    float size = 24;
    Size dimensions;     // 0 x 0: as large as the text; a width > 0 wraps lines
    int hAlign = 1;      // 0 left, 1 centre, 2 right
    int vAlign = 0;      // 0 top, 1 centre, 2 bottom (inside the dimensions)
    RgbColor fill{255, 255, 255};
    bool stroke = false;
    RgbColor strokeColor{0, 0, 0};
    float strokeSize = 1;
    bool shadow = false;
    Size shadowOffset{2, -2};  // points; y up
    float shadowOpacity = 0.5f;
    float shadowBlur = 0;
};

// A label's whole look as one value, for the factories that take one.
struct FontDefinition : TextStyle {};

// Horizontal text alignment as the script bindings hand it around (a boxed
// int): 0 left, 1 centre, 2 right.
enum TextAlignment : int { kTextAlignmentLeft = 0, kTextAlignmentCenter = 1, kTextAlignmentRight = 2 };

class FontCache {
public:
    static FontCache& get();
    ~FontCache();

    // The fallback used for names that do not resolve.
    static const char* fallbackFontPath();
    // The file a font name resolves to ("" when neither it nor the fallback exists).
    std::string resolve(const std::string& name) const;

    // Renders `text` (UTF-8; an invalid byte shows as U+FFFD) into a straight-alpha
    // RGBA image. False when no font could be opened or the image would pass
    // 2048 pixels on a side; an empty text gives a one-line-high image one
    // pixel wide unless dimensions are given. Sizes are kept in bounds (size
    // 1..512, stroke and blur up to 16, shadow offset up to 64).
    bool render(const std::string& text, const TextStyle& style, Image& out);

private:
    friend class Context;
    FontCache();
    void* face(const std::string& path);  // FT_Face
    void* library_ = nullptr;             // FT_Library
    std::map<std::string, void*> faces_;
};

// Decodes the next UTF-8 character at s[i] (advancing i); invalid bytes
// give 0xFFFD and advance by one.
unsigned nextCodepoint(const std::string& s, size_t& i);

}  // namespace eng
