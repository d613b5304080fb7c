#include "engine/text/Font.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/core/Context.h"
#include "engine/core/Files.h"
#include "engine/core/Log.h"

namespace eng {
namespace {

// Bounds that keep one label's work and memory small whatever a script asks:
// the image side, the stroke and blur radii, the shadow's offset.
const int kMaxSide = 2048;
const float kMaxRadius = 16;
const float kMaxOffset = 64;

float clampTo(float v, float lo, float hi) { return std::isfinite(v) ? std::min(std::max(v, lo), hi) : lo; }

struct Glyph {
    unsigned code;
    int advance;   // pixels
    int left, top;  // bitmap offset from the pen on the baseline
    int w, h;
    std::vector<uint8_t> coverage;
};

struct Line {
    std::vector<Glyph> glyphs;
    int width = 0;
};

// Grey-level masks of the image size.
using Mask = std::vector<float>;

void dilate(const Mask& in, Mask& out, int w, int h, int radius) {
    out.assign(in.size(), 0);
    if (radius <= 0) {
        out = in;
        return;
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float m = 0;
            for (int dy = -radius; dy <= radius; ++dy) {
                int yy = y + dy;
                if (yy < 0 || yy >= h) continue;
                for (int dx = -radius; dx <= radius; ++dx) {
                    int xx = x + dx;
                    if (xx < 0 || xx >= w || dx * dx + dy * dy > radius * radius) continue;
                    m = std::max(m, in[static_cast<size_t>(yy) * w + xx]);
                }
            }
            out[static_cast<size_t>(y) * w + x] = m;
        }
}

// Box blur, horizontal then vertical.
void blur(Mask& m, int w, int h, int radius) {
    if (radius <= 0) return;
    Mask tmp(m.size(), 0);
    float n = static_cast<float>(2 * radius + 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float s = 0;
            for (int d = -radius; d <= radius; ++d) {
                int xx = x + d;
                if (xx >= 0 && xx < w) s += m[static_cast<size_t>(y) * w + xx];
            }
            tmp[static_cast<size_t>(y) * w + x] = s / n;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float s = 0;
            for (int d = -radius; d <= radius; ++d) {
                int yy = y + d;
                if (yy >= 0 && yy < h) s += tmp[static_cast<size_t>(yy) * w + x];
            }
            m[static_cast<size_t>(y) * w + x] = s / n;
        }
}

}  // namespace

unsigned nextCodepoint(const std::string& s, size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (extra < 0 || i + extra >= s.size() + (extra == 0 ? 1 : 0)) {
        ++i;
        return 0xFFFD;
    }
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

FontCache& FontCache::get() { return Context::current().service<FontCache>(); }

FontCache::FontCache() {
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) {
        log("FontCache: cannot start FreeType");
        return;
    }
    library_ = lib;
}

FontCache::~FontCache() {
    for (auto& kv : faces_)
        if (kv.second) FT_Done_Face(static_cast<FT_Face>(kv.second));
    if (library_) FT_Done_FreeType(static_cast<FT_Library>(library_));
}

const char* FontCache::fallbackFontPath() { return "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"; }

std::string FontCache::resolve(const std::string& name) const {
    Files& files = Files::get();
    if (!name.empty()) {
        for (const char* ext : {"", ".ttf", ".ttc"}) {
            std::string path = files.resolvePath(name + ext);
            if (files.fileExists(path)) return path;
        }
    }
    return files.fileExists(fallbackFontPath()) ? fallbackFontPath() : "";
}

void* FontCache::face(const std::string& path) {
    auto it = faces_.find(path);
    if (it != faces_.end()) return it->second;
    FT_Face f = nullptr;
    if (!library_ || FT_New_Face(static_cast<FT_Library>(library_), path.c_str(), 0, &f) != 0) {
        log("FontCache: cannot open the font %s", path.c_str());
        f = nullptr;
    }
    faces_[path] = f;
    return f;
}

bool FontCache::render(const std::string& text, const TextStyle& given, Image& out) {
    out = Image();
    TextStyle style = given;
    style.strokeSize = clampTo(style.strokeSize, 0, kMaxRadius);
    style.shadowBlur = clampTo(style.shadowBlur, 0, kMaxRadius);
    style.shadowOffset.width = clampTo(style.shadowOffset.width, -kMaxOffset, kMaxOffset);
    style.shadowOffset.height = clampTo(style.shadowOffset.height, -kMaxOffset, kMaxOffset);
    style.dimensions.width = clampTo(style.dimensions.width, 0, kMaxSide);
    style.dimensions.height = clampTo(style.dimensions.height, 0, kMaxSide);
    if (!std::isfinite(style.size)) style.size = 1;
    std::string path = resolve(style.font);
    FT_Face f = path.empty() ? nullptr : static_cast<FT_Face>(face(path));
    if (!f) {
        log("FontCache: no font for \"%s\" (and no fallback at %s)", style.font.c_str(), fallbackFontPath());
        return false;
    }
    int px = static_cast<int>(std::lround(std::min(std::max(style.size, 1.0f), 512.0f)));
    FT_Set_Pixel_Sizes(f, 0, static_cast<FT_UInt>(px));
    int ascender = static_cast<int>(f->size->metrics.ascender >> 6);
    int lineHeight = std::max(1, static_cast<int>(f->size->metrics.height >> 6));
    int wrap = style.dimensions.width > 0 ? static_cast<int>(style.dimensions.width) : 0;

    // Lay out lines: explicit line feeds, and wrapping at the width.
    std::vector<Line> lines(1);
    for (size_t i = 0; i < text.size();) {
        unsigned cp = nextCodepoint(text, i);
        if (cp == '\n') {
            lines.emplace_back();
            continue;
        }
        if (cp == '\r') continue;
        if (FT_Load_Char(f, cp, FT_LOAD_RENDER) != 0) continue;
        FT_GlyphSlot g = f->glyph;
        Glyph glyph;
        glyph.code = cp;
        glyph.advance = static_cast<int>(g->advance.x >> 6);
        glyph.left = g->bitmap_left;
        glyph.top = g->bitmap_top;
        glyph.w = static_cast<int>(g->bitmap.width);
        glyph.h = static_cast<int>(g->bitmap.rows);
        glyph.coverage.resize(static_cast<size_t>(glyph.w) * glyph.h);
        for (int y = 0; y < glyph.h; ++y)
            for (int x = 0; x < glyph.w; ++x)
                glyph.coverage[static_cast<size_t>(y) * glyph.w + x] = g->bitmap.buffer[y * g->bitmap.pitch + x];
        if (wrap > 0 && lines.back().width + glyph.advance > wrap && !lines.back().glyphs.empty()) lines.emplace_back();
        lines.back().width += glyph.advance;
        lines.back().glyphs.push_back(std::move(glyph));
    }

    int textW = 0;
    for (const Line& l : lines) textW = std::max(textW, l.width);
    int textH = lineHeight * static_cast<int>(lines.size());
    int pad = 0;
    if (style.stroke) pad += static_cast<int>(std::ceil(std::max(0.0f, style.strokeSize)));
    int shadowPad = 0;
    if (style.shadow)
        shadowPad = static_cast<int>(std::ceil(std::max(std::fabs(style.shadowOffset.width), std::fabs(style.shadowOffset.height)) +
                                               std::max(0.0f, style.shadowBlur)));
    int boxW = style.dimensions.width > 0 ? static_cast<int>(style.dimensions.width) : textW;
    int boxH = style.dimensions.height > 0 ? static_cast<int>(style.dimensions.height) : textH;
    int margin = pad + shadowPad;
    int w = boxW + 2 * margin, h = boxH + 2 * margin;
    if (w > kMaxSide || h > kMaxSide) {
        log("FontCache: text image of %dx%d is too large", w, h);
        return false;
    }
    if (w <= 0) w = 1;
    if (h <= 0) h = 1;

    Mask fill(static_cast<size_t>(w) * h, 0);
    int top = margin + (style.vAlign == 1 ? (boxH - textH) / 2 : style.vAlign == 2 ? boxH - textH : 0);
    for (size_t li = 0; li < lines.size(); ++li) {
        const Line& l = lines[li];
        int x0 = margin + (style.hAlign == 1 ? (boxW - l.width) / 2 : style.hAlign == 2 ? boxW - l.width : 0);
        int baseline = top + static_cast<int>(li) * lineHeight + ascender;
        int pen = x0;
        for (const Glyph& g : l.glyphs) {
            for (int y = 0; y < g.h; ++y)
                for (int x = 0; x < g.w; ++x) {
                    int ix = pen + g.left + x, iy = baseline - g.top + y;
                    if (ix < 0 || iy < 0 || ix >= w || iy >= h) continue;
                    float& m = fill[static_cast<size_t>(iy) * w + ix];
                    m = std::max(m, g.coverage[static_cast<size_t>(y) * g.w + x] / 255.0f);
                }
            pen += g.advance;
        }
    }

    Mask outline = fill;
    if (style.stroke) dilate(fill, outline, w, h, static_cast<int>(std::lround(style.strokeSize)));
    Mask shadow;
    if (style.shadow) {
        shadow.assign(fill.size(), 0);
        int dx = static_cast<int>(std::lround(style.shadowOffset.width));
        int dy = -static_cast<int>(std::lround(style.shadowOffset.height));  // image rows run down
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int sx = x - dx, sy = y - dy;
                if (sx >= 0 && sy >= 0 && sx < w && sy < h) shadow[static_cast<size_t>(y) * w + x] = outline[static_cast<size_t>(sy) * w + sx];
            }
        blur(shadow, w, h, static_cast<int>(std::lround(style.shadowBlur)));
    }

    // Composite, back to front, with straight alpha: shadow (black), stroke, fill.
    Image img;
    img.width = w;
    img.height = h;
    img.rgba.assign(static_cast<size_t>(w) * h * 4, 0);
    float opacity = std::min(std::max(style.shadowOpacity, 0.0f), 1.0f);
    for (size_t i = 0; i < fill.size(); ++i) {
        float r = 0, g = 0, b = 0, a = 0;  // premultiplied while compositing
        auto over = [&](const RgbColor& c, float alpha) {
            r = c.r / 255.0f * alpha + r * (1 - alpha);
            g = c.g / 255.0f * alpha + g * (1 - alpha);
            b = c.b / 255.0f * alpha + b * (1 - alpha);
            a = alpha + a * (1 - alpha);
        };
        if (style.shadow) over(RgbColor(0, 0, 0), shadow[i] * opacity);
        if (style.stroke) over(style.strokeColor, outline[i]);
        over(style.fill, fill[i]);
        uint8_t* p = &img.rgba[i * 4];
        if (a > 0) {
            p[0] = static_cast<uint8_t>(std::lround(std::min(1.0f, r / a) * 255));
            p[1] = static_cast<uint8_t>(std::lround(std::min(1.0f, g / a) * 255));
            p[2] = static_cast<uint8_t>(std::lround(std::min(1.0f, b / a) * 255));
        }
        p[3] = static_cast<uint8_t>(std::lround(std::min(1.0f, a) * 255));
    }
    out = std::move(img);
    return true;
}

}  // namespace eng
