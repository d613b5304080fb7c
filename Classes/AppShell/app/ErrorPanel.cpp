#include "Classes/AppShell/app/ErrorPanel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/render/Image.h"
#include "engine/render/Texture.h"
#include "engine/render/View.h"
#include "engine/scene/Sprite.h"
#include "engine/scene/Stage.h"
#include "engine/text/Font.h"
#include "engine/text/Label.h"

namespace ErrorPanel {
namespace {

// A traceback can be long: what a panel can show.
const size_t kMaxShownBytes = 3000;
const char* const kHeading = "Script error\n\n";
// Text of 20 pixels at the design size, never under 16 pixels on a small
// surface (it must stay readable) nor over 32 on a large one.
const float kTextPoints = 20, kMinTextPixels = 16, kMaxTextPixels = 32;
const uint8_t kBand[4] = {24, 8, 8, 230};
const int kCountTag = 1;

// The panel now shown: its message (to know the same error again) and the
// count it shows.
struct Shown {
    std::string message;
    int repeats = 0;
};
Shown& shown() {
    static Shown s;
    return s;
}

std::string cutAtCharacter(const std::string& text, size_t most) {
    if (text.size() <= most) return text;
    size_t cut = most;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole characters
    return text.substr(0, cut) + "\n...";
}

// The text over the band colour, in place: `text` is straight alpha and
// lies at (x, y) of `band`.
void compose(eng::Image& band, const eng::Image& text, int x, int y) {
    for (int row = 0; row < text.height; ++row) {
        const int by = y + row;
        if (by < 0 || by >= band.height) continue;
        for (int col = 0; col < text.width; ++col) {
            const int bx = x + col;
            if (bx < 0 || bx >= band.width) continue;
            const uint8_t* t = text.at(col, row);
            uint8_t* b = &band.rgba[(static_cast<size_t>(by) * band.width + bx) * 4];
            const unsigned a = t[3];
            for (int c = 0; c < 3; ++c) b[c] = static_cast<uint8_t>((t[c] * a + b[c] * (255 - a) + 127) / 255);
            b[3] = static_cast<uint8_t>(a + (b[3] * (255 - a) + 127) / 255);
        }
    }
}

}  // namespace

std::string shownText(const std::string& message) {
    std::string text;
    text.reserve(message.size() + 16);
    text = kHeading;
    for (char c : message) {
        if (c == '\t')
            text += "    ";
        else
            text += c;
    }
    return cutAtCharacter(text, kMaxShownBytes);
}

std::string countText(int repeats) {
    return repeats > 1 ? "repeated " + std::to_string(repeats - 1) + " times" : std::string();
}

void show(const std::string& message, int repeats) {
    eng::Stage& stage = eng::Stage::get();
    Shown& now = shown();
    if (eng::Node* panel = stage.overlay()) {
        if (message != now.message || repeats == now.repeats) return;
        now.repeats = repeats;
        if (auto* count = dynamic_cast<eng::TtfLabel*>(panel->getChildByTag(kCountTag)))
            count->setString(countText(repeats));
        return;
    }
    eng::Size design{720, 1280};
    float scale = 1;  // surface pixels per design point
    if (const eng::View* view = eng::View::shared()) {
        design = view->designSize();
        if (view->getScaleX() > 0) scale = view->getScaleX();
    }
    // The band is drawn in surface pixels, one texel to a pixel.
    const int width = std::max(1, static_cast<int>(std::lround(design.width * scale)));
    const int most = std::max(1, static_cast<int>(std::lround(design.height * scale)));
    eng::TextStyle style;
    style.size = std::min(kMaxTextPixels, std::max(kMinTextPixels, std::round(kTextPoints * scale)));
    const int margin = static_cast<int>(style.size);
    style.dimensions = eng::Size{static_cast<float>(std::max(1, width - 2 * margin)), 0};
    style.hAlign = eng::kTextAlignmentLeft;
    style.vAlign = 0;
    style.fill = eng::RgbColor{255, 255, 255};
    // The count's line below the text, and the margins, within the surface.
    const int lineHeight = static_cast<int>(std::ceil(style.size * 1.4f));
    const int textMost = most - 2 * margin - lineHeight;
    std::string text = shownText(message);
    eng::FontCache& fonts = eng::FontCache::get();
    eng::Size measured;
    while (text.size() > 16 && (!fonts.measure(text, style, measured) || measured.height > textMost))
        text = cutAtCharacter(text, text.size() / 2);
    eng::Image rendered;
    if (!fonts.render(text, style, rendered)) rendered = eng::Image();
    const int height = std::min(most, rendered.height + 2 * margin + lineHeight);
    eng::Image band;
    band.width = width;
    band.height = height;
    band.rgba.resize(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < band.rgba.size(); i += 4) std::copy(kBand, kBand + 4, &band.rgba[i]);
    compose(band, rendered, margin, margin);

    eng::Sprite* panel = eng::Sprite::createWithTexture(eng::Texture::create(band, "(script error panel)"));
    if (!panel) return;
    panel->setAnchorPoint(0, 1);
    panel->setPosition(0, design.height);
    panel->setScale(1 / scale);
    eng::TextStyle countStyle = style;
    countStyle.dimensions = eng::Size{};
    countStyle.fill = eng::RgbColor{255, 220, 120};
    if (eng::TtfLabel* count = eng::TtfLabel::createWithStyle(countText(repeats), countStyle)) {
        count->setAnchorPoint(0, 0);
        count->setPosition(static_cast<float>(margin), static_cast<float>(margin / 2));
        count->setTag(kCountTag);
        panel->addChild(count);
    }
    now.message = message;
    now.repeats = repeats;
    stage.setOverlay(panel);
}

void hide() {
    shown() = Shown();
    eng::Stage::get().setOverlay(nullptr);
}

bool showing() { return eng::Stage::get().overlay() != nullptr; }

}  // namespace ErrorPanel
