// Fonts: faces through FreeType, found by name, and the rendering of UTF-8
// text into an image with line breaking, alignment, fill, stroke and
// shadow. A name is tried as a file (search paths apply, also with ".ttf"
// and ".ttc"); a name that does not resolve, or a file FreeType cannot open
// (a damaged font), falls back to the CJK font (WenQuanYi Micro Hei from
// Debian's fonts-wqy-microhei), so Chinese text always has glyphs.
//
// A text is laid out first from the glyphs' advances alone. The picture is
// bounded, not the text: it is at most maxSide() on a side (the GL's largest
// texture) and kMaxPixels in all; a line that passes the side shows its
// first part, lines past the bottom are not laid out (one log line says the
// text was cut), so a huge text costs no more than the glyphs that fit. Glyphs are rasterised once per face, size and stroke
// and kept in a cache of bounded size; strokes come from FreeType's stroker
// (bitmap fonts: a dilation of the glyph). Glyphs of bitmap fonts (1, 2 or
// 4 bits a pixel, colour) are converted to 8-bit coverage.
// One font cache per engine context; main thread.
#pragma once

#include <memory>
#include <string>

#include "engine/core/Geometry.h"
#include "engine/render/Image.h"

namespace eng {

class Context;

// Horizontal text alignment, also as the script bindings hand it around (a
// boxed int): 0 left, 1 centre, 2 right.
enum TextAlignment : int { kTextAlignmentLeft = 0, kTextAlignmentCenter = 1, kTextAlignmentRight = 2 };
// A script's number as an alignment: 1 centre, 2 right, anything else left.
TextAlignment textAlignment(int value);

// How a text is drawn. Sizes in points (one point per pixel of the image).
struct TextStyle {
    std::string font;
    float size = 24;
    Size dimensions;     // 0 x 0: as large as the text; a width > 0 wraps lines
    TextAlignment hAlign = kTextAlignmentCenter;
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
// Scripts read and write the alignment as a number.
struct FontDefinition : TextStyle {
    int get_hAlign() const { return hAlign; }
    void set_hAlign(int value) { hAlign = textAlignment(value); }
};

class FontCache {
public:
    static FontCache& get();
    ~FontCache();

    // The fallback used for names that do not resolve.
    static const char* fallbackFontPath();
    // The file a font name resolves to ("" when neither it nor the fallback exists).
    std::string resolve(const std::string& name) const;

    // Renders `text` (UTF-8; an invalid byte shows as U+FFFD) into a straight-alpha
    // RGBA image: what fits of it (above). False only when no font could be
    // opened; an empty text gives a one-line-high image one pixel wide
    // unless dimensions are given. Sizes are kept in bounds (size 1..512,
    // stroke and blur up to 16, shadow offset up to 64, shadow opacity
    // 0..1, dimensions up to maxSide(); NaN takes the lower bound).
    bool render(const std::string& text, const TextStyle& style, Image& out);
    // The same with colours premultiplied by alpha, as textures hold them.
    bool renderPremultiplied(const std::string& text, const TextStyle& style, Image& out);
    // The size of the image render() would make, without rasterising; false
    // where render() would fail. Logs nothing of a cut.
    bool measure(const std::string& text, const TextStyle& style, Size& out);

    // Glyph bitmaps made so far (fill and stroke; cached ones are not made again).
    size_t rasterisedGlyphs() const;

    // The largest picture side, in pixels: the GL's largest texture side
    // (at most kLargestSide), or kSideWithoutGl when there is no GL.
    static int maxSide();
    static constexpr int kLargestSide = 16384;
    static constexpr int kSideWithoutGl = 2048;
    // A picture holds at most this many pixels, whatever the GL takes (16
    // MiB of RGBA, as much as a 2048 x 2048 label, and a label's texture
    // keeps a copy in memory for a lost context); a taller one is cut at
    // the bottom. A line as long as the largest side still fits whole.
    static constexpr long long kMaxPixels = 2048LL * 2048;

private:
    friend class Context;
    FontCache();
    struct State;
    std::unique_ptr<State> state_;
};

// Decodes the next UTF-8 character at s[i] (advancing i); invalid bytes
// give 0xFFFD and advance by one.
unsigned nextCodepoint(const std::string& s, size_t& i);

}  // namespace eng
