#include "engine/text/Font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BITMAP_H
#include FT_GLYPH_H
#include FT_STROKER_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <tuple>
#include <vector>

#include "engine/core/Context.h"
#include "engine/core/Files.h"
#include "engine/core/Log.h"
#include "engine/render/Renderer.h"

namespace eng {
namespace {

// Bounds that keep one label's work and memory small whatever a script asks
// (the picture's side is FontCache::maxSide()): the stroke and blur radii,
// the shadow's offset.
const float kMaxRadius = 16;
// With a stroke of 16, an offset of 64 and a blur of 16 the margin reaches 16 + 80 = 96 pixels a
// side, so these bounds also decide how much of kMaxSide is left for the text.
const float kMaxOffset = 64;
// A glyph bitmap larger than this on a side is a damaged font's.
const int kMaxGlyphSide = 4096;
// The glyph cache lets go of everything past this many bytes of coverage.
const size_t kGlyphCacheBytes = 16u << 20;

// Declared ahead because FontCache::resolve calls it before its definition, which needs
// FontCache's own fallback path.
std::string resolveFont(const std::string& name);

// NaN and both infinities give `lo`, so +infinity does not end at `hi`. Later casts to int rely on
// the result being finite.
float clampTo(float v, float lo, float hi) { return std::isfinite(v) ? std::min(std::max(v, lo), hi) : lo; }

// 8-bit coverage of one glyph, placed from the pen on the baseline.
struct Bitmap {
    // `top` counts upward from the baseline to the first row, so the bitmap's first image row is
    // baseline - top. Rows are packed without padding, w bytes each, top row first.
    int left = 0, top = 0, w = 0, h = 0;
    std::vector<uint8_t> coverage;
    size_t bytes() const { return coverage.size(); }
};

// Filled in stages: glyph() sets the advance, fill() and stroke() add the bitmaps when a text is
// first drawn. Measuring therefore never rasterises.
struct CachedGlyph {
    unsigned code = 0;
    bool known = false;  // loaded: the advance holds
    int advance = 0;     // pixels
    // Set even when rendering failed, so a glyph that cannot be drawn is tried once and then stays
    // empty.
    bool filled = false;
    Bitmap fill;
    // One stroke is kept per glyph: asking for another radius replaces it, and texts alternating
    // between two radii redo the work each time.
    int strokeRadius = -1;  // 26.6 pixels of `stroke`; -1 none yet
    Bitmap stroke;
};

// Copies a FreeType bitmap as 8-bit coverage: grey maps as they are, other
// depths (1, 2, 4 bits, BGRA) through FT_Bitmap_Convert; anything else
// (LCD) is refused. Rows are read within the bitmap whatever the sign of
// its pitch.
bool copyBitmap(FT_Library lib, const FT_Bitmap& src, int left, int top, Bitmap& out) {
    // Cleared first, so every refusal below leaves an empty bitmap, which blit() skips.
    out = Bitmap();
    if (src.width > static_cast<unsigned>(kMaxGlyphSide) || src.rows > static_cast<unsigned>(kMaxGlyphSide)) return false;
    const FT_Bitmap* gray = &src;
    FT_Bitmap converted;
    // Initialised even when no conversion follows, so that the FT_Bitmap_Done at the end is valid
    // for grey sources too.
    FT_Bitmap_Init(&converted);
    switch (src.pixel_mode) {
        case FT_PIXEL_MODE_GRAY:
            break;
        case FT_PIXEL_MODE_MONO:
        case FT_PIXEL_MODE_GRAY2:
        case FT_PIXEL_MODE_GRAY4:
        case FT_PIXEL_MODE_BGRA:
            if (FT_Bitmap_Convert(lib, &src, &converted, 1) != 0) {
                FT_Bitmap_Done(lib, &converted);
                return false;
            }
            gray = &converted;
            break;
        default:
            return false;
    }
    // The copy below trusts these: a row must hold at least `width` bytes, and a null buffer is
    // accepted only when there are no pixels to read.
    bool ok = gray->pixel_mode == FT_PIXEL_MODE_GRAY && gray->width == src.width && gray->rows == src.rows &&
              static_cast<unsigned>(std::abs(gray->pitch)) >= gray->width && (gray->buffer || gray->rows == 0 || gray->width == 0);
    if (ok) {
        out.left = left;
        out.top = top;
        out.w = static_cast<int>(gray->width);
        out.h = static_cast<int>(gray->rows);
        out.coverage.resize(static_cast<size_t>(out.w) * out.h);
        // A converted bitmap holds 0..num_grays-1; scale to 0..255.
        const unsigned levels = gray->num_grays > 1 ? gray->num_grays - 1 : 255;
        // The sign of the pitch only tells the row order; the distance between rows is its
        // absolute value.
        const size_t stride = static_cast<size_t>(std::abs(gray->pitch));
        // An empty glyph (a space, or a width of 0 with rows) copies nothing:
        // its buffer may be null and its coverage has no first byte.
        const int rows = out.w > 0 ? out.h : 0;
        for (int y = 0; y < rows; ++y) {
            // With a negative pitch the bottom row comes first in memory: for 10 rows, y = 0 reads
            // stored row 9.
            const unsigned char* row =
                gray->buffer + (gray->pitch >= 0 ? static_cast<size_t>(y) : static_cast<size_t>(out.h - 1 - y)) * stride;
            uint8_t* dst = out.coverage.data() + static_cast<size_t>(y) * out.w;
            if (levels == 255) {
                std::copy(row, row + out.w, dst);
            } else {
                // With 4 grey levels `levels` is 3, so a value of 2 becomes 2 * 255 / 3 = 170. The
                // min keeps a value above `levels` from wrapping in 8 bits.
                for (int x = 0; x < out.w; ++x) dst[x] = static_cast<uint8_t>(std::min(255u, row[x] * 255u / levels));
            }
        }
    }
    FT_Bitmap_Done(lib, &converted);
    return ok;
}

// The glyph grown by a disc of `radius` pixels (strokes of bitmap fonts,
// which have no outline for the stroker).
void dilate(const Bitmap& in, int radius, Bitmap& out) {
    // `out` is reset before `in` is read, so the two must be different bitmaps.
    out = Bitmap();
    out.left = in.left - radius;
    // `top` grows because it is measured upward, while `left` shrinks: the picture gains `radius`
    // pixels on each side and stays centred on the glyph.
    out.top = in.top + radius;
    out.w = in.w + 2 * radius;
    out.h = in.h + 2 * radius;
    out.coverage.assign(static_cast<size_t>(out.w) * out.h, 0);
    for (int y = 0; y < in.h; ++y)
        for (int x = 0; x < in.w; ++x) {
            uint8_t c = in.coverage[static_cast<size_t>(y) * in.w + x];
            if (!c) continue;
            for (int dy = -radius; dy <= radius; ++dy)
                for (int dx = -radius; dx <= radius; ++dx) {
                    // Keeps the disc round: at radius 2 the offset (2, 0) gives 4 <= 4 and is
                    // painted, (2, 1) gives 5 and is not.
                    if (dx * dx + dy * dy > radius * radius) continue;
                    uint8_t& m = out.coverage[static_cast<size_t>(y + radius + dy) * out.w + (x + radius + dx)];
                    // The maximum, not a sum, so overlapping discs keep the glyph's soft edges and
                    // cannot overflow.
                    m = std::max(m, c);
                }
        }
}

// Grey-level masks of the image size.
using Mask = std::vector<uint8_t>;

// Box blur, horizontal then vertical, with running sums.
void blur(Mask& m, int w, int h, int radius) {
    if (radius <= 0) return;
    const int n = 2 * radius + 1;
    // Holds undivided row sums, so rounding happens once, at the end. At the largest radius, 16, a
    // full window is 33 * 33 * 255 = 277695, well within an int.
    std::vector<int> tmp(m.size(), 0);
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = &m[static_cast<size_t>(y) * w];
        int sum = 0;
        // The window of column 0 reaches only to the right. Pixels outside the image count as zero
        // while the divisor stays n * n, so the blur fades toward the image's edges.
        for (int x = 0; x <= std::min(radius, w - 1); ++x) sum += row[x];
        for (int x = 0; x < w; ++x) {
            tmp[static_cast<size_t>(y) * w + x] = sum;
            // The sum is stored first and then slid one step: the pixel entering on the right is
            // added and the one leaving on the left removed, which makes the cost independent of
            // the radius.
            if (x + radius + 1 < w) sum += row[x + radius + 1];
            if (x - radius >= 0) sum -= row[x - radius];
        }
    }
    for (int x = 0; x < w; ++x) {
        long sum = 0;
        for (int y = 0; y <= std::min(radius, h - 1); ++y) sum += tmp[static_cast<size_t>(y) * w + x];
        for (int y = 0; y < h; ++y) {
            // Adding half the divisor rounds to nearest: with n = 3 a sum of 1000 gives (1000 + 4)
            // / 9 = 111, and a full 2295 gives exactly 255.
            m[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>((sum + n * n / 2) / (n * n));
            if (y + radius + 1 < h) sum += tmp[static_cast<size_t>(y + radius + 1) * w + x];
            if (y - radius >= 0) sum -= tmp[static_cast<size_t>(y - radius) * w + x];
        }
    }
}

// Takes the larger coverage of `b` placed at (x, y) of the mask (clipped).
void blit(Mask& m, int w, int h, const Bitmap& b, int x0, int y0) {
    // The ranges are in the glyph's own coordinates. A glyph 10 wide at x0 = -3 in a mask 5 wide
    // gives xa = 3 and xb = 8, so its columns 3 to 7 land on mask columns 0 to 4.
    const int xa = std::max(0, -x0), xb = std::min(b.w, w - x0);
    const int ya = std::max(0, -y0), yb = std::min(b.h, h - y0);
    // Also catches empty bitmaps, such as a space, before their data is touched.
    if (xa >= xb || ya >= yb) return;
    for (int y = ya; y < yb; ++y) {
        const uint8_t* src = b.coverage.data() + static_cast<size_t>(y) * b.w;
        // Indexed from the row's start: a glyph left of the image has x0 < 0,
        // and a pointer formed before the mask is already out of bounds.
        uint8_t* row = m.data() + static_cast<size_t>(y0 + y) * w;
        for (int x = xa; x < xb; ++x) row[x0 + x] = std::max(row[x0 + x], src[x]);
    }
}

}  // namespace

// Any value other than centre or right becomes left, so rasterise() meets only these three.
TextAlignment textAlignment(int value) {
    return value == kTextAlignmentCenter ? kTextAlignmentCenter
                                         : value == kTextAlignmentRight ? kTextAlignmentRight : kTextAlignmentLeft;
}

// Decodes one UTF-8 sequence at `i`, which must be below s.size(), and moves `i` past it. A bad or
// cut-off sequence gives U+FFFD and advances by a single byte, so decoding resumes at the very
// next byte and a loop over the text always ends.
unsigned nextCodepoint(const std::string& s, size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte's top bits give the number of bytes that follow: 110 one, 1110 two, 11110
    // three. A stray continuation byte or any other pattern gives -1.
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    // The last byte of the sequence must lie inside the string: a three-byte lead at index 1 of a
    // 3-byte string gives 1 + 2 >= 3 and is refused. For a single byte the extra 1 keeps the test
    // from firing.
    if (extra < 0 || i + extra >= s.size() + (extra == 0 ? 1 : 0)) {
        ++i;
        return 0xFFFD;
    }
    // The mask drops the length bits: 0x1F, 0x0F or 0x07 for one, two or three following bytes. E2
    // 82 AC starts as 2, becomes 0x82, then 0x20AC.
    unsigned cp = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        unsigned char b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i += extra + 1;
    return cp;
}

// Where each glyph of a text goes: measured from advances alone.
struct TextLayout {
    // `glyph` points into State::glyphs. Inserting into a std::map moves no entry, so the pointer
    // holds until the cache is cleared at the start of a later layout.
    struct Placed {
        CachedGlyph* glyph;
        int x;  // from the start of its line
        int line;
    };
    FT_Face face = nullptr;
    int ascender = 0, lineHeight = 1;
    std::vector<Placed> glyphs;
    std::vector<int> lineWidths;
    // The box is the given dimensions, or the text's own size where none is given; w and h are the
    // box plus the margin on both sides.
    int textW = 0, textH = 0, boxW = 0, boxH = 0, margin = 0, w = 1, h = 1;
};

struct FontCache::State {
    FT_Library library = nullptr;
    FT_Stroker stroker = nullptr;
    // A null entry marks a font that failed to open, so the failure is logged once and not
    // retried.
    std::map<std::string, FT_Face> faces;
    FT_Face sizedFace = nullptr;
    int sizedPx = 0;
    std::map<std::tuple<FT_Face, int, unsigned>, CachedGlyph> glyphs;
    size_t glyphBytes = 0;
    size_t rasterised = 0;

    FT_Face face(const std::string& path);
    bool setSize(FT_Face f, int px);
    CachedGlyph* glyph(FT_Face f, int px, unsigned code);
    const Bitmap* fill(FT_Face f, unsigned code, CachedGlyph& g);
    const Bitmap* stroke(FT_Face f, unsigned code, CachedGlyph& g, int radius64);
    void account(size_t bytes);
    bool layout(const std::string& text, TextStyle& style, TextLayout& out, bool logCut);
    void rasterise(const TextLayout& layout, const TextStyle& style, Image& out);
};

FontCache& FontCache::get() { return Context::current().service<FontCache>(); }

// Without the library face() gives null for every path, so each layout fails with a log line.
// Without the stroker alone, strokes are made by dilate() instead.
FontCache::FontCache() : state_(new State()) {
    if (FT_Init_FreeType(&state_->library) != 0) {
        log("FontCache: cannot start FreeType");
        state_->library = nullptr;
        return;
    }
    if (FT_Stroker_New(state_->library, &state_->stroker) != 0) state_->stroker = nullptr;
}

// Faces and the stroker belong to the library, so they are released before it; closing the library
// first would leave their handles dangling.
FontCache::~FontCache() {
    state_->glyphs.clear();
    for (auto& kv : state_->faces)
        if (kv.second) FT_Done_Face(kv.second);
    if (state_->stroker) FT_Stroker_Done(state_->stroker);
    if (state_->library) FT_Done_FreeType(state_->library);
}

int FontCache::maxSide() {
    const Renderer* r = Renderer::existing();
    const int gl = r ? r->maxTextureSize() : 0;
    return gl > 0 ? std::min(gl, kLargestSide) : kSideWithoutGl;
}

const char* FontCache::fallbackFontPath() { return "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"; }

std::string FontCache::resolve(const std::string& name) const { return resolveFont(name); }

namespace {

// A name "title" is tried as title, title.ttf and title.ttc, and the first file that exists wins.
// An empty name goes straight to the fallback font; an empty result means that one is absent too.
std::string resolveFont(const std::string& name) {
    Files& files = Files::get();
    if (!name.empty()) {
        for (const char* ext : {"", ".ttf", ".ttc"}) {
            std::string path = files.resolvePath(name + ext);
            if (files.fileExists(path)) return path;
        }
    }
    return files.fileExists(FontCache::fallbackFontPath()) ? FontCache::fallbackFontPath() : "";
}

}  // namespace

FT_Face FontCache::State::face(const std::string& path) {
    auto it = faces.find(path);
    if (it != faces.end()) return it->second;
    FT_Face f = nullptr;
    // Index 0 takes the first face of the file, which matters for .ttc collections that hold
    // several.
    if (!library || FT_New_Face(library, path.c_str(), 0, &f) != 0) {
        log("FontCache: cannot open the font %s", path.c_str());
        f = nullptr;
    }
    faces[path] = f;
    return f;
}

bool FontCache::State::setSize(FT_Face f, int px) {
    if (f == sizedFace && px == sizedPx) return true;
    // Forgotten before the attempt, so a failed change is not mistaken for the old size on the
    // next call.
    sizedFace = nullptr;
    if (FT_Set_Pixel_Sizes(f, 0, static_cast<FT_UInt>(px)) != 0) {
        // A bitmap font has fixed sizes only: take the nearest.
        if (f->num_fixed_sizes <= 0 || !f->available_sizes) return false;
        // On a tie the earlier size stays: for 14 pixels among heights 12, 16 and 24 the choice is
        // 12.
        int best = 0;
        for (int i = 1; i < f->num_fixed_sizes; ++i)
            if (std::abs(f->available_sizes[i].height - px) < std::abs(f->available_sizes[best].height - px)) best = i;
        if (FT_Select_Size(f, best) != 0) return false;
    }
    sizedFace = f;
    // Records the size asked for, not the one a bitmap font settled on, so repeating the same
    // request takes the early return.
    sizedPx = px;
    return true;
}

// glyphBytes only grows until layout() clears the cache, and the bytes of a replaced stroke are
// not taken off. `rasterised` is never reset.
void FontCache::State::account(size_t bytes) {
    glyphBytes += bytes;
    ++rasterised;
}

size_t FontCache::rasterisedGlyphs() const { return state_->rasterised; }

CachedGlyph* FontCache::State::glyph(FT_Face f, int px, unsigned code) {
    CachedGlyph& g = glyphs[std::make_tuple(f, px, code)];
    if (!g.known) {
        if (FT_Load_Char(f, code, FT_LOAD_DEFAULT) != 0) return nullptr;
        g.known = true;
        g.code = code;
        // Within a glyph's bounds, so that sums of advances cannot overflow
        // (a damaged font may claim any advance).
        const FT_Pos advance = f->glyph->advance.x >> 6;
        g.advance = static_cast<int>(std::min<FT_Pos>(std::max<FT_Pos>(advance, 0), kMaxGlyphSide));
    }
    return &g;
}

const Bitmap* FontCache::State::fill(FT_Face f, unsigned code, CachedGlyph& g) {
    if (!g.filled) {
        g.filled = true;
        if (FT_Load_Char(f, code, FT_LOAD_RENDER) == 0)
            copyBitmap(library, f->glyph->bitmap, f->glyph->bitmap_left, f->glyph->bitmap_top, g.fill);
        account(g.fill.bytes());
    }
    return &g.fill;
}

// `radius64` is in 1/64 pixel, so a stroke of 1.5 pixels is 96. The outline is stroked by FreeType
// where there is one; otherwise the fill bitmap is grown.
const Bitmap* FontCache::State::stroke(FT_Face f, unsigned code, CachedGlyph& g, int radius64) {
    if (g.strokeRadius == radius64) return &g.stroke;
    g.strokeRadius = radius64;
    g.stroke = Bitmap();
    bool done = false;
    // Embedded bitmaps are turned off because the stroker needs an outline, even in a font that
    // has a ready bitmap at this size.
    if (stroker && FT_Load_Char(f, code, FT_LOAD_NO_BITMAP) == 0 && f->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
        FT_Glyph outline = nullptr;
        if (FT_Get_Glyph(f->glyph, &outline) == 0) {
            FT_Stroker_Set(stroker, radius64, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);
            // The outside border: the glyph grown by the radius, its inside included.
            if (FT_Glyph_StrokeBorder(&outline, stroker, false, true) == 0 &&
                FT_Glyph_To_Bitmap(&outline, FT_RENDER_MODE_NORMAL, nullptr, true) == 0) {
                // The cast holds only after the conversion above succeeded: `outline` then refers
                // to the new bitmap glyph.
                FT_BitmapGlyph b = reinterpret_cast<FT_BitmapGlyph>(outline);
                done = copyBitmap(library, b->bitmap, b->left, b->top, g.stroke);
            }
            // Each successful step frees its input and replaces `outline`, and a failed one leaves
            // it alone, so this single release fits every path.
            FT_Done_Glyph(outline);
        }
    }
    // The disc has whole pixels only: a radius of 1.5 rounds to 2, and one below half a pixel
    // gives 0, a plain copy of the fill.
    if (!done) dilate(*fill(f, code, g), static_cast<int>(std::lround(radius64 / 64.0)), g.stroke);
    account(g.stroke.bytes());
    return &g.stroke;
}

bool FontCache::State::layout(const std::string& text, TextStyle& style, TextLayout& out, bool logCut) {
    const int maxSide = FontCache::maxSide();
    style.strokeSize = clampTo(style.strokeSize, 0, kMaxRadius);
    style.shadowBlur = clampTo(style.shadowBlur, 0, kMaxRadius);
    style.shadowOpacity = clampTo(style.shadowOpacity, 0, 1);
    style.shadowOffset.width = clampTo(style.shadowOffset.width, -kMaxOffset, kMaxOffset);
    style.shadowOffset.height = clampTo(style.shadowOffset.height, -kMaxOffset, kMaxOffset);
    style.dimensions.width = clampTo(style.dimensions.width, 0, static_cast<float>(maxSide));
    style.dimensions.height = clampTo(style.dimensions.height, 0, static_cast<float>(maxSide));
    style.hAlign = textAlignment(style.hAlign);
    if (!std::isfinite(style.size)) style.size = 1;
    // Glyphs of an earlier text may go; none of this one's are held yet.
    if (glyphBytes > kGlyphCacheBytes) {
        glyphs.clear();
        glyphBytes = 0;
    }

    const std::string path = resolveFont(style.font);
    FT_Face f = path.empty() ? nullptr : face(path);
    if (!f && path != fallbackFontPath() && Files::get().fileExists(fallbackFontPath())) {
        log("FontCache: \"%s\" is drawn in the fallback font", style.font.c_str());
        f = face(fallbackFontPath());
    }
    if (!f) {
        log("FontCache: no font for \"%s\" (and no fallback at %s)", style.font.c_str(), fallbackFontPath());
        return false;
    }
    const int px = static_cast<int>(std::lround(std::min(std::max(style.size, 1.0f), 512.0f)));
    if (!setSize(f, px)) {
        log("FontCache: the font %s has no size near %d", path.c_str(), px);
        return false;
    }
    out.face = f;
    out.ascender = static_cast<int>(f->size->metrics.ascender >> 6);
    out.lineHeight = std::max(1, static_cast<int>(f->size->metrics.height >> 6));
    int pad = style.stroke ? static_cast<int>(std::ceil(style.strokeSize)) : 0;
    int shadowPad = 0;
    if (style.shadow)
        shadowPad = static_cast<int>(std::ceil(std::max(std::fabs(style.shadowOffset.width), std::fabs(style.shadowOffset.height)) +
                                               style.shadowBlur));
    out.margin = pad + shadowPad;
    // The picture is bounded, not the text: the text and its box take at
    // most this much on a side, and what passes it is not drawn.
    const int limit = std::max(1, maxSide - 2 * out.margin);
    const int givenW = std::min(static_cast<int>(style.dimensions.width), limit);
    const int givenH = std::min(static_cast<int>(style.dimensions.height), limit);
    const int wrap = givenW;
    const size_t maxLines = static_cast<size_t>(std::max(1, limit / out.lineHeight));
    // Top-aligned in a box, lines below it never show: laying them out
    // would only cost time (a mail body in a small box).
    const size_t shownLines =
        givenH > 0 && style.vAlign != 1 && style.vAlign != 2 ? static_cast<size_t>(givenH / out.lineHeight + 1) : maxLines;
    const size_t lastLine = std::min(maxLines, shownLines);
    bool cut = false;

    // Lines: explicit line feeds, and wrapping at the width. A line that
    // reaches the limit shows its first part; lines past the last one are
    // not laid out, so a huge text costs no more than the glyphs that fit.
    out.lineWidths.assign(1, 0);
    auto newLine = [&]() {
        if (out.lineWidths.size() >= lastLine) {
            cut = cut || lastLine == maxLines;
            return false;
        }
        out.lineWidths.push_back(0);
        return true;
    };
    for (size_t i = 0; i < text.size();) {
        unsigned cp = nextCodepoint(text, i);
        if (cp == '\r') continue;
        if (cp == '\n') {
            if (!newLine()) break;
            continue;
        }
        CachedGlyph* g = glyph(f, px, cp);
        if (!g) continue;
        if (wrap > 0 && out.lineWidths.back() + g->advance > wrap && out.lineWidths.back() > 0 && !newLine()) break;
        int& lineW = out.lineWidths.back();
        if (lineW >= limit) {
            // The rest of this line does not show: on to the next line feed.
            cut = true;
            const size_t feed = text.find('\n', i);
            if (feed == std::string::npos) break;
            i = feed;
            continue;
        }
        out.glyphs.push_back(TextLayout::Placed{g, lineW, static_cast<int>(out.lineWidths.size()) - 1});
        lineW = std::min(limit, lineW + g->advance);
    }
    out.textW = *std::max_element(out.lineWidths.begin(), out.lineWidths.end());
    out.textH = out.lineHeight * static_cast<int>(out.lineWidths.size());  // within the limit: no overflow
    out.boxW = givenW > 0 ? givenW : out.textW;
    out.boxH = givenH > 0 ? givenH : out.textH;
    out.w = std::max(out.boxW + 2 * out.margin, 1);
    out.h = std::max(out.boxH + 2 * out.margin, 1);
    // A single line taller than the bound (a huge size whose glyphs take no
    // width), or margins past it, cannot widen the picture past its side.
    if (out.w > maxSide) {
        out.w = maxSide;
        out.boxW = std::max(0, out.w - 2 * out.margin);
        cut = true;
    }
    if (out.h > maxSide) {
        out.h = maxSide;
        out.boxH = std::max(0, out.h - 2 * out.margin);
        cut = true;
    }
    // And at most kMaxPixels: a picture that would hold more is cut at the bottom.
    if (static_cast<long long>(out.w) * out.h > kMaxPixels) {
        out.h = static_cast<int>(kMaxPixels / out.w);
        out.boxH = std::max(0, out.h - 2 * out.margin);
        cut = true;
    }
    if (cut && logCut)
        log("FontCache: the text passes the largest picture (%dx%d pixels); what fits is drawn", out.w, out.h);
    return true;
}

void FontCache::State::rasterise(const TextLayout& l, const TextStyle& style, Image& out) {
    const int w = l.w, h = l.h;
    const size_t n = static_cast<size_t>(w) * h;
    Mask fillMask(n, 0), outline;
    if (style.stroke) outline.assign(n, 0);
    const int radius64 = static_cast<int>(std::lround(style.strokeSize * 64));
    const int top = l.margin + (style.vAlign == 1 ? (l.boxH - l.textH) / 2 : style.vAlign == 2 ? l.boxH - l.textH : 0);
    for (const TextLayout::Placed& p : l.glyphs) {
        const int lineW = l.lineWidths[static_cast<size_t>(p.line)];
        const int x0 = l.margin + (style.hAlign == kTextAlignmentCenter  ? (l.boxW - lineW) / 2
                                   : style.hAlign == kTextAlignmentRight ? l.boxW - lineW
                                                                         : 0);
        const int pen = x0 + p.x, baseline = top + p.line * l.lineHeight + l.ascender;
        const Bitmap* b = fill(l.face, p.glyph->code, *p.glyph);
        blit(fillMask, w, h, *b, pen + b->left, baseline - b->top);
        if (style.stroke && radius64 > 0) {
            const Bitmap* s = stroke(l.face, p.glyph->code, *p.glyph, radius64);
            blit(outline, w, h, *s, pen + s->left, baseline - s->top);
        }
    }
    if (style.stroke)
        for (size_t i = 0; i < n; ++i) outline[i] = std::max(outline[i], fillMask[i]);
    const Mask& solid = style.stroke ? outline : fillMask;
    Mask shadow;
    if (style.shadow) {
        shadow.assign(n, 0);
        int dx = static_cast<int>(std::lround(style.shadowOffset.width));
        int dy = -static_cast<int>(std::lround(style.shadowOffset.height));  // image rows run down
        // The solid mask moved by (dx, dy), row by row.
        const int x0 = std::max(0, dx), x1 = std::min(w, w + dx);
        for (int y = std::max(0, dy); y < std::min(h, h + dy) && x0 < x1; ++y)
            std::memcpy(&shadow[static_cast<size_t>(y) * w + x0], &solid[static_cast<size_t>(y - dy) * w + (x0 - dx)],
                        static_cast<size_t>(x1 - x0));
        blur(shadow, w, h, static_cast<int>(std::lround(style.shadowBlur)));
    }

    Image img;
    img.width = w;
    img.height = h;
    img.rgba.resize(n * 4);
    // Premultiplied, back to front: shadow (black), stroke, fill. The loops
    // have no branch, so the compiler can vectorise them.
    const float opacity = style.shadowOpacity;  // finite and within 0..1 (layout)
    const float k = 1.0f / 255.0f;
    const float fr = style.fill.r, fg = style.fill.g, fb = style.fill.b;
    const float sr = style.strokeColor.r, sg = style.strokeColor.g, sb = style.strokeColor.b;
    const uint8_t* f8 = fillMask.data();
    const uint8_t* o8 = style.stroke ? outline.data() : fillMask.data();
    const float strokeOn = style.stroke ? 1.0f : 0.0f;
    uint8_t* px = img.rgba.data();
    if (!style.shadow) {
        // In 16-bit integers (f + under <= 255, so every sum fits):
        // x / 255 rounded is (x + 128 + ((x + 128) >> 8)) >> 8.
        auto div255 = [](uint16_t x) -> uint16_t {
            const uint16_t t = static_cast<uint16_t>(x + 128);
            return static_cast<uint16_t>((t + (t >> 8)) >> 8);
        };
        const uint16_t on = style.stroke ? 1 : 0;
        const uint16_t fR = style.fill.r, fG = style.fill.g, fB = style.fill.b;
        const uint16_t sR = style.strokeColor.r * on, sG = style.strokeColor.g * on, sB = style.strokeColor.b * on;
        for (size_t i = 0; i < n; ++i) {
            const uint16_t f = f8[i];
            const uint16_t under = div255(static_cast<uint16_t>(o8[i] * on * (255 - f)));  // stroke left under the fill
            // R, G, B, A in memory order (a little-endian word).
            const uint32_t v = static_cast<uint32_t>(div255(static_cast<uint16_t>(fR * f + sR * under))) |
                               static_cast<uint32_t>(div255(static_cast<uint16_t>(fG * f + sG * under))) << 8 |
                               static_cast<uint32_t>(div255(static_cast<uint16_t>(fB * f + sB * under))) << 16 |
                               static_cast<uint32_t>(f + under) << 24;
            std::memcpy(px + i * 4, &v, 4);
        }
    } else {
        const uint8_t* s8 = shadow.data();
        for (size_t i = 0; i < n; ++i) {
            const float af = f8[i] * k, ao = o8[i] * k * strokeOn, as = s8[i] * k * opacity;
            const float keepO = 1 - ao, keepF = 1 - af;
            // The shadow is black: it adds coverage, no colour.
            px[i * 4 + 0] = static_cast<uint8_t>(sr * ao * keepF + fr * af + 0.5f);
            px[i * 4 + 1] = static_cast<uint8_t>(sg * ao * keepF + fg * af + 0.5f);
            px[i * 4 + 2] = static_cast<uint8_t>(sb * ao * keepF + fb * af + 0.5f);
            px[i * 4 + 3] = static_cast<uint8_t>((af + (ao + as * keepO) * keepF) * 255 + 0.5f);
        }
    }
    out = std::move(img);
}

bool FontCache::measure(const std::string& text, const TextStyle& given, Size& out) {
    out = Size{0, 0};
    TextStyle style = given;
    TextLayout layout;
    if (!state_->layout(text, style, layout, false)) return false;
    out = Size{static_cast<float>(layout.w), static_cast<float>(layout.h)};
    return true;
}

bool FontCache::renderPremultiplied(const std::string& text, const TextStyle& given, Image& out) {
    out = Image();
    TextStyle style = given;
    TextLayout layout;
    if (!state_->layout(text, style, layout, true)) return false;
    state_->rasterise(layout, style, out);
    return true;
}

// Gives straight alpha by dividing the colours of the premultiplied image by their alpha, in
// place.
bool FontCache::render(const std::string& text, const TextStyle& style, Image& out) {
    if (!renderPremultiplied(text, style, out)) return false;
    for (size_t i = 0; i < out.rgba.size(); i += 4) {
        uint8_t* p = &out.rgba[i];
        if (p[3] == 255) continue;
        // A colour of 64 at alpha 128 becomes (16320 + 64) / 128 = 128. Fully transparent pixels
        // become black instead of dividing by zero, and the min absorbs a colour that rounding
        // left above its alpha.
        for (int c = 0; c < 3; ++c) p[c] = p[3] ? static_cast<uint8_t>(std::min(255, (p[c] * 255 + p[3] / 2) / p[3])) : 0;
    }
    return true;
}

}  // namespace eng
