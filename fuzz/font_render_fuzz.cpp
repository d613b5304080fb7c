// Label rendering with a font of any bytes, as an update can ship one and a
// script can name it. The input is a style header, a text and the font file:
//   [0] size 1..48   [1] flags: 1 stroke, 2 shadow, 4..8 hAlign, 16..32 vAlign, 64 wrap, 128 box height
//   [2] stroke size /2   [3] shadow blur   [4] [5] shadow offset (signed)   [6] box side
//   [7] text length L, then L bytes of text (any bytes), then the font file.
// Besides the sanitizers: a rendered image is within the limit and its
// buffer matches its size; measuring gives the same size (or the same
// refusal); a second rendering (from the glyph cache) is the same image;
// premultiplied colours never pass their alpha.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "engine/core/Context.h"
#include "engine/render/Image.h"
#include "engine/text/Font.h"

namespace {

// The input's font file, one per process, removed when the process ends.
struct FontFile {
    std::string path;
    FontFile() {
        char name[] = "/tmp/idle-font-fuzz-XXXXXX";
        int fd = ::mkstemp(name);
        if (fd >= 0) ::close(fd);
        path = name;
    }
    ~FontFile() { ::unlink(path.c_str()); }
};

const std::string& fontPath() {
    static const FontFile file;
    return file.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::quietLog();
    if (size < 8) return 0;
    const size_t textLength = std::min<size_t>(data[7], size - 8);
    const std::string text(reinterpret_cast<const char*>(data + 8), textLength);
    {
        std::ofstream font(fontPath(), std::ios::binary | std::ios::trunc);
        font.write(reinterpret_cast<const char*>(data + 8 + textLength), static_cast<std::streamsize>(size - 8 - textLength));
    }
    eng::Context context;  // a fresh font cache: the file's face is opened anew
    eng::TextStyle style;
    style.font = fontPath();
    style.size = static_cast<float>(data[0] % 48 + 1);
    style.stroke = data[1] & 1;
    style.shadow = data[1] & 2;
    style.hAlign = eng::textAlignment((data[1] >> 2) & 3);
    style.vAlign = (data[1] >> 4) & 3;
    style.strokeSize = data[2] / 2.0f;
    style.shadowBlur = data[3] % 17;
    style.shadowOffset = eng::Size{static_cast<float>(static_cast<int8_t>(data[4])), static_cast<float>(static_cast<int8_t>(data[5]))};
    // Small boxes: a big image costs time in its pixel passes, not new paths.
    const float side = data[6];
    style.dimensions = eng::Size{data[1] & 64 ? side : 0, data[1] & 128 ? side : 0};

    eng::FontCache& fonts = eng::FontCache::get();
    eng::Image img;
    eng::Size measured;
    const bool ok = fonts.renderPremultiplied(text, style, img);
    FUZZ_CHECK(fonts.measure(text, style, measured) == ok, "measuring agrees with rendering");
    if (!ok) {
        FUZZ_CHECK(img.empty() && img.rgba.empty(), "a refusal leaves no image");
        return 0;
    }
    FUZZ_CHECK(img.width >= 1 && img.height >= 1 && img.width <= eng::FontCache::maxSide() &&
                   img.height <= eng::FontCache::maxSide() &&
                   static_cast<long long>(img.width) * img.height <= eng::FontCache::kMaxPixels,
               std::to_string(img.width) + "x" + std::to_string(img.height));
    FUZZ_CHECK(img.rgba.size() == static_cast<size_t>(img.width) * img.height * 4, "pixels match the size");
    FUZZ_CHECK(measured.width == img.width && measured.height == img.height, "the measure is the image's size");
    for (size_t i = 0; i < img.rgba.size(); i += 4)
        FUZZ_CHECK(std::max({img.rgba[i], img.rgba[i + 1], img.rgba[i + 2]}) <= img.rgba[i + 3] + 1,
                   "premultiplied colours stay within their alpha");
    eng::Image again;
    FUZZ_CHECK(fonts.renderPremultiplied(text, style, again) && again.rgba == img.rgba, "the glyph cache draws the same");
    return 0;
}
