/*
 * Checks the way from picture bytes to pixels, then what the renderer makes of quads, by reading
 * frames back and comparing colours. A drawing test fills four vertices, hands them to drawQuad(),
 * which queues them, and reads the frame or target, so an error in batching or state shows up as a
 * wrong pixel or draw count. The renderer is one shared object whose matrix, scissor and draw
 * count carry over, hence the beginFrame() calls and the counts taken as differences. Points run
 * upwards from the lower left corner, while image rows run down from the top.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/Files.h"
#include "engine/render/Gl.h"
#include "engine/render/Image.h"
#include "engine/core/Log.h"
#include "engine/core/Settings.h"
#include "engine/scene/Sprite.h"
#include "engine/render/Program.h"
#include "engine/render/RenderTarget.h"
#include "engine/render/Renderer.h"
#include "engine/render/Texture.h"
#include "engine/render/View.h"
#include "DrawTest.h"
#include "engine_test_util.h"
#include "pixel_util.h"
#include "png_fixtures.h"

namespace {

using testutil::pixelNear;
using testutil::Rgba;

// A quad covering (x, y, w, h) with texture coordinates 0..1, v = 0 at the top
// row of the image.
void quad(eng::Vertex v[4], float x, float y, float w, float h, uint8_t r = 255, uint8_t g = 255, uint8_t b = 255,
          uint8_t a = 255) {
    // The corners go lower left, lower right, upper left, upper right. Since y runs up and v runs
    // down the image, the lower pair gets v = 1 and the top row lands at y + h.
    const float xs[4] = {x, x + w, x, x + w}, ys[4] = {y, y, y + h, y + h};
    const float us[4] = {0, 1, 0, 1}, vs[4] = {1, 1, 0, 0};
    for (int i = 0; i < 4; ++i) {
        v[i].x = xs[i];
        v[i].y = ys[i];
        v[i].u = us[i];
        v[i].v = vs[i];
        v[i].r = r;
        v[i].g = g;
        v[i].b = b;
        v[i].a = a;
    }
}

using testutil::quarters;

class RenderTest : public testutil::DrawTest<> {
protected:
    // A fatal failure inside openView() would only leave that function. Passing it on here makes
    // the test body not run without a view.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(openView(64, 64)); }
    // What the renderer drew so far (no stage frame).
    eng::Image drawn() {
        eng::Image img;
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns an image.
        EXPECT_TRUE(eng::Renderer::get().readFrame(img));
        return img;
    }
};

TEST(ImageFiles, FormatComesFromTheBytes) {
    struct Case {
        std::string bytes;
        eng::ImageFormat format;
    };
    // Strings holding zero bytes need an explicit length, or they would end at the first zero: the
    // RIFF case has three of them within its 16 bytes.
    const Case cases[] = {
        {std::string("\x89PNG\r\n\x1a\n....", 12), eng::ImageFormat::Png},
        {"\xFF\xD8\xFF\xE0", eng::ImageFormat::Jpeg},
        {"GIF89a..", eng::ImageFormat::Gif},
        {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), eng::ImageFormat::Webp},
        {"BM......", eng::ImageFormat::Bmp},
        {"\x89PNG", eng::ImageFormat::Unknown},  // cut short
        {"", eng::ImageFormat::Unknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(eng::detectImageFormat(c.bytes.data(), c.bytes.size()), c.format) << c.bytes;
}

TEST(ImageFiles, PngRoundTripAndDamagedFiles) {
    eng::Image img = quarters(6, 4);
    std::string png;
    ASSERT_TRUE(eng::encodePng(img, png));
    eng::Image back;
    ASSERT_TRUE(eng::decodeImage(png.data(), png.size(), back).isOk());
    EXPECT_EQ(back.width, 6);
    EXPECT_EQ(back.height, 4);
    EXPECT_EQ(back.rgba, img.rgba);

    // The cuts fall after the 8-byte signature, inside the header chunk (which ends at byte 33),
    // and 14 bytes before the end, which takes the 12-byte IEND chunk and two bytes of the chunk
    // before it.
    for (size_t cut : {size_t(8), size_t(30), png.size() - 14}) {
        EXPECT_EQ(eng::decodeImage(png.data(), cut, back).code(), eng::StatusCode::Invalid) << cut;
        // On the first pass back still holds the picture decoded above, so this shows that a
        // failed decode clears its output instead of leaving old pixels.
        EXPECT_TRUE(back.empty());
    }
    // A chunk whose header claims 1.8 GB (the fuzzer's input) is refused
    // before anything is allocated for it, not read until the file runs out.
    const std::string claim("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x05\0\0\0\x03\x08\x03\0\0\0\x6c\xe8\x35\xca"
                            "\x6d\x6e\x6e\x6esPLTE\0\xff\x5e\xf8\x07\0\0", 50);
    const eng::Status huge = eng::decodeImage(claim.data(), claim.size(), back);
    EXPECT_EQ(huge.code(), eng::StatusCode::Invalid);
    // The message is compared as well, because a file that simply runs out gives the same Invalid
    // code.
    EXPECT_EQ(huge.message(), "damaged PNG: a chunk is longer than the file");
    std::string jpeg = "\xFF\xD8\xFF\xE0 not decoded here";
    const eng::Status st = eng::decodeImage(jpeg.data(), jpeg.size(), back);
    // A format that is recognised but not decoded is Unsupported, which callers can tell from the
    // Invalid of a damaged file.
    EXPECT_EQ(st.code(), eng::StatusCode::Unsupported);
    EXPECT_EQ(st.message(), "unsupported picture format: JPEG");
}

// A picture file is read only when it is a regular file within the bound
// whose header gives a format and a size in range; a FIFO never blocks,
// /dev/zero is never read to the end, a small picture padded past the bound
// is refused by its size. Sprites read the bound from the stored setting.
TEST(ImageFiles, OnlyRegularPicturesWithinTheBoundAreRead) {
    testutil::TempDir dir;
    std::string png;
    ASSERT_TRUE(eng::encodePng(quarters(8, 8), png));
    // The padded file is 17 bytes longer than the plain one and so exactly one byte over this
    // bound; the plain file stays 16 below it.
    const size_t bound = png.size() + 16;
    testutil::writeFile(dir.file("ok.png"), png);
    testutil::writeFile(dir.file("padded.png"), png + std::string(17, '\0'));
    std::string wide = png;
    // Offset 16 follows the 8-byte signature, the 4-byte chunk length and the 4-byte chunk type,
    // so this is the top byte of the big-endian width: 8 becomes 0x7f000008, over two billion. The
    // header's checksum no longer matches either, yet the size is the error expected.
    wide[16] = 0x7f;  // width 2^31 - ... in the header
    testutil::writeFile(dir.file("wide.png"), wide);
    testutil::writeFile(dir.file("text.png"), "not a picture at all, but long enough to read a header from");
    // Nothing opens the FIFO for writing, so a plain blocking open for reading would hang the test
    // instead of failing it.
    ASSERT_EQ(::mkfifo(dir.file("fifo.png").c_str(), 0600), 0);
    using Code = eng::StatusCode;
    struct Case {
        std::string path;
        Code code;
        const char* error;  // null: decoded
    };
    // Two rows share the code TooLarge, and the message fragment tells a file over the byte bound
    // from a header with an absurd size. Fragments are enough, as some messages go on with details
    // of the case.
    const Case cases[] = {
        {dir.file("ok.png"), Code::Ok, nullptr},
        {dir.file("padded.png"), Code::TooLarge, "more than "},
        {dir.file("wide.png"), Code::TooLarge, "PNG size out of range"},
        {dir.file("text.png"), Code::Unsupported, "unsupported picture format: unknown"},
        {dir.file("fifo.png"), Code::Invalid, "not a regular file"},
        {"/dev/zero", Code::Invalid, "not a regular file"},
        {dir.path(), Code::Invalid, "not a regular file"},
        {dir.file("missing.png"), Code::NotFound, "cannot read "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        eng::Image img;
        const eng::Status st = eng::loadImageFile(c.path, img, bound);
        EXPECT_EQ(st.code(), c.code);
        if (c.error) {
            EXPECT_NE(st.message().find(c.error), std::string::npos) << st.message();
            EXPECT_TRUE(img.empty());
        } else {
            EXPECT_EQ(img.width, 8);
        }
    }
    eng::Settings::get().setInt(eng::TextureCache::kMaxPictureKey, static_cast<int>(bound));
    // A refused picture gives no sprite at all: create() returns null, not an empty sprite.
    EXPECT_EQ(eng::Sprite::create(dir.file("padded.png")), nullptr);
    EXPECT_EQ(eng::Sprite::create(dir.file("fifo.png")), nullptr);
    EXPECT_NE(eng::Sprite::create(dir.file("ok.png")), nullptr);
}

// Every kind of PNG decodes to the colours an 8-bit RGB picture of the same
// colours shows: a 16-bit channel v as round(v / 257) (+-1), palette
// entries with their tRNS alpha, grey expanded to RGB, low depths scaled up,
// interlaced rows in their places.
TEST(ImageFiles, EveryPngKindDecodesToItsEightBitColours) {
    using testutil::PngPicture;
    // Samples are listed pixel by pixel, channel by channel, in the file's own depth. With the
    // default width of 2, an RGB picture therefore takes six of them.
    auto picture = [](int type, int depth, std::vector<uint16_t> samples, int w = 2) {
        PngPicture p;
        p.width = w;
        p.colorType = type;
        p.bitDepth = depth;
        p.samples = std::move(samples);
        return p;
    };
    // The samples are palette indices in reverse order, so the first pixel must show entry 1,
    // {200, 100, 50} with alpha 128, and the second entry 0 with alpha 0. A decoder that ignored
    // the indices would swap them.
    PngPicture palette = picture(PNG_COLOR_TYPE_PALETTE, 8, {1, 0});
    palette.palette = {png_color{10, 20, 30}, png_color{200, 100, 50}};
    palette.paletteAlpha = {0, 128};
    PngPicture palette2 = palette;
    palette2.bitDepth = 2;
    PngPicture interlaced = picture(PNG_COLOR_TYPE_RGB, 8, {});
    // PNG interlacing works in 8 x 8 tiles, so a side of 9 also covers tiles cut off at the right
    // and lower edges.
    interlaced.width = interlaced.height = 9;
    interlaced.interlaced = true;
    // Channel c of pixel i is (7 * i + 50 * c) % 256, so pixel 1 is 7, 57, 107. Neighbours differ,
    // and a row or column put in the wrong place is noticed.
    for (int i = 0; i < 81; ++i)
        for (int c = 0; c < 3; ++c) interlaced.samples.push_back(static_cast<uint16_t>((i * 7 + c * 50) % 256));
    struct Case {
        const char* name;
        PngPicture png;
        std::vector<Rgba> pixels;  // of the first row
    };
    // The divisor 257 comes from 65535 = 255 * 257. So 1000 gives 3.89 and rounds to 4, 128 gives
    // 0.498 and rounds to 0, and an alpha of 257 gives 1. Low depths scale to the full range
    // instead: 4-bit 8 becomes 8 * 17 = 136, and 1-bit 1 becomes 255.
    const Case cases[] = {
        {"16-bit RGB", picture(PNG_COLOR_TYPE_RGB, 16, {200 * 257, 100 * 257, 50 * 257, 1000, 65535, 128}),
         {{200, 100, 50, 255}, {4, 255, 0, 255}}},
        {"16-bit grey", picture(PNG_COLOR_TYPE_GRAY, 16, {128 * 257, 0xFFFF}), {{128, 128, 128, 255}, {255, 255, 255, 255}}},
        {"16-bit grey and alpha", picture(PNG_COLOR_TYPE_GRAY_ALPHA, 16, {128 * 257, 0x8080, 0, 0}),
         {{128, 128, 128, 128}, {0, 0, 0, 0}}},
        {"16-bit RGBA", picture(PNG_COLOR_TYPE_RGB_ALPHA, 16, {200 * 257, 100 * 257, 50 * 257, 65535, 0, 0, 65535, 257}),
         {{200, 100, 50, 255}, {0, 0, 255, 1}}},
        {"8-bit palette with tRNS", palette, {{200, 100, 50, 128}, {10, 20, 30, 0}}},
        {"2-bit palette", palette2, {{200, 100, 50, 128}, {10, 20, 30, 0}}},
        {"1-bit grey", picture(PNG_COLOR_TYPE_GRAY, 1, {1, 0}), {{255, 255, 255, 255}, {0, 0, 0, 255}}},
        {"4-bit grey", picture(PNG_COLOR_TYPE_GRAY, 4, {8, 15}), {{136, 136, 136, 255}, {255, 255, 255, 255}}},
        {"8-bit grey and alpha", picture(PNG_COLOR_TYPE_GRAY_ALPHA, 8, {77, 200, 0, 0}), {{77, 77, 77, 200}, {0, 0, 0, 0}}},
        {"8-bit RGB", picture(PNG_COLOR_TYPE_RGB, 8, {200, 100, 50, 1, 2, 3}), {{200, 100, 50, 255}, {1, 2, 3, 255}}},
        {"interlaced 8-bit RGB", interlaced, {{0, 50, 100, 255}, {7, 57, 107, 255}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = testutil::writePng(c.png);
        ASSERT_FALSE(bytes.empty());
        eng::Image img;
        const eng::Status st = eng::decodeImage(bytes.data(), bytes.size(), img);
        ASSERT_TRUE(st.isOk()) << st.message();
        ASSERT_EQ(img.width, c.png.width);
        ASSERT_EQ(img.height, c.png.height);
        // The tolerance of 1 leaves room for rounding 16-bit channels. The interlaced check below
        // allows 0, since its 8-bit samples need no scaling.
        for (size_t x = 0; x < c.pixels.size(); ++x) EXPECT_TRUE(pixelNear(img, int(x), 0, c.pixels[x], 1)) << x;
    }
    // Every pixel of the interlaced one, not just the first row.
    std::string bytes = testutil::writePng(interlaced);
    eng::Image img;
    ASSERT_TRUE(eng::decodeImage(bytes.data(), bytes.size(), img).isOk());
    for (int i = 0; i < 81; ++i)
        ASSERT_TRUE(pixelNear(img, i % 9, i / 9,
                              Rgba{(i * 7) % 256, (i * 7 + 50) % 256, (i * 7 + 100) % 256, 255}, 0))
            << i;
}

TEST_F(RenderTest, RenderTargetReadBackEqualsWhatWasDrawn) {
    eng::Image img = quarters(16, 8);
    eng::Texture* texture = eng::Texture::create(img);
    ASSERT_NE(texture, nullptr);
    eng::RenderTarget* target = eng::RenderTarget::create(16, 8);
    ASSERT_NE(target, nullptr);
    eng::Vertex v[4];
    quad(v, 0, 0, 16, 8);
    // Between begin() and end() the quad goes to the target and not to the view; readBack() then
    // fetches the target's own pixels.
    target->begin();
    eng::Renderer::get().drawQuad(v, texture);
    target->end();
    eng::Image back;
    ASSERT_TRUE(target->readBack(back));
    // Drawn premultiplied: the half-transparent white reads 128,128,128,128.
    eng::Image expected = img;
    // Steps over whole pixels and multiplies only the three colour bytes by alpha, leaving alpha
    // itself. Adding 127 rounds to the nearest value: 255 at alpha 128 gives (32640 + 127) / 255 =
    // 128, and an opaque 255 stays 255.
    for (size_t i = 0; i < expected.rgba.size(); i += 4)
        for (int c = 0; c < 3; ++c) expected.rgba[i + c] = uint8_t((expected.rgba[i + c] * expected.rgba[i + 3] + 127) / 255);
    EXPECT_EQ(testutil::differingPixels(back, expected, 1), 0u);
    EXPECT_TRUE(pixelNear(back, 0, 0, Rgba{255, 0, 0, 255})) << "rows run from the top";
    EXPECT_TRUE(pixelNear(back, 15, 7, Rgba{128, 128, 128, 128}));
}

TEST(RenderScissor, InDesignPointsThroughTheFitPolicy) {
    // A 64x64 design shown on 128x128 pixels: two pixels per point.
    eng::View* view = eng::View::create(128, 128);
    // The tests on a doubled view open their own 128 x 128 one, because on the fixture's 64 x 64
    // view points and pixels would be equal and a missing scale would go unnoticed.
    view->setDesignSize(64, 64, eng::FitPolicy::ShowAll);
    eng::Renderer& r = eng::Renderer::get();
    ASSERT_TRUE(r.ready());
    r.beginFrame();
    view->setScissorEnabled(true);
    view->setScissorInPoints(8, 16, 20, 10);
    EXPECT_TRUE(view->isScissorEnabled());
    // The getter answers in design points, undoing the factor of two, so the values set above come
    // back unchanged.
    eng::Rect box = view->getScissorRect();
    EXPECT_FLOAT_EQ(box.origin.x, 8);
    EXPECT_FLOAT_EQ(box.origin.y, 16);
    EXPECT_FLOAT_EQ(box.size.width, 20);
    EXPECT_FLOAT_EQ(box.size.height, 10);
    eng::Vertex v[4];
    quad(v, 0, 0, 64, 64);
    r.drawQuad(v, nullptr);
    // The white quad is still queued here and must be drawn, clipped, before the scissor goes off.
    // Otherwise it would cover the whole frame and the outside probes would read white.
    view->setScissorEnabled(false);
    EXPECT_FALSE(view->isScissorEnabled());
    eng::Image img;
    ASSERT_TRUE(r.readFrame(img));
    // Pixels x 16..55, GL rows 32..51 (image rows 95 down to 76).
    struct Probe {
        int x, y;
        bool inside;
    };
    // An image row is 127 minus the GL row, so 32 becomes 95 and 51 becomes 76. The first two
    // probes are opposite corners of the box; the other four lie one pixel beyond its left, right,
    // lower and upper edges.
    for (Probe p : {Probe{16, 95, true}, Probe{55, 76, true}, Probe{15, 95, false}, Probe{56, 76, false},
                    Probe{16, 96, false}, Probe{16, 75, false}}) {
        int c = p.inside ? 255 : 0;
        EXPECT_TRUE(pixelNear(img, p.x, p.y, Rgba{c, c, c, 255}));
    }
}

// A script's rectangle of any size (1/0 and 0/0 included) becomes a box
// inside what any framebuffer holds, NaN an empty one; the box of the layer
// before never stays in force.
TEST(RenderScissor, HugeInfiniteAndNaNRectanglesAreClampedOrEmpty) {
    eng::View* view = eng::View::create(128, 128);
    view->setDesignSize(64, 64, eng::FitPolicy::ShowAll);
    eng::Renderer& r = eng::Renderer::get();
    ASSERT_TRUE(r.ready());
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float x, y, w, h;
        bool empty;  // else: the whole surface and beyond, from (0, 0)
    };
    // 2147483648 is 2^31, one more than a 32-bit int holds. In the second row the far edge is
    // -1e30 + 3e30 = 2e30, so the box still covers the surface, while the last row starts far
    // beyond it and leaves nothing.
    const Case cases[] = {
        {0, 0, 2147483648.0f, 2147483648.0f, false},
        {-1e30f, -1e30f, 3e30f, 3e30f, false},
        {0, 0, inf, inf, false},
        {0, 0, nan, 10, true},
        {nan, 0, 10, 10, true},
        {0, 0, 10, nan, true},
        {-inf, 0, inf, 10, true},  // the right edge is inf - inf
        {1e30f, 1e30f, 10, 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y << ", " << c.w << ", " << c.h);
        r.beginFrame();
        view->setScissorEnabled(true);
        // If the next call were ignored, this box would stay in force. Its width of 2 fails the
        // empty cases, and the black probes fail the others.
        view->setScissorInPoints(4, 4, 2, 2);  // the previous layer's box
        view->setScissorInPoints(c.x, c.y, c.w, c.h);
        eng::Rect box = view->getScissorRect();
        if (c.empty) {
            EXPECT_TRUE(box.size.width == 0 || box.size.height == 0) << box.size.width << "x" << box.size.height;
        } else {
            EXPECT_FLOAT_EQ(box.origin.x, 0);
            EXPECT_FLOAT_EQ(box.origin.y, 0);
            // At least 64, not exactly, because the clamped box may reach beyond the surface.
            EXPECT_GE(box.size.width, 64);
            EXPECT_GE(box.size.height, 64);
        }
        eng::Vertex v[4];
        quad(v, 0, 0, 64, 64);
        r.drawQuad(v, nullptr);
        view->setScissorEnabled(false);
        eng::Image img;
        ASSERT_TRUE(r.readFrame(img));
        int c8 = c.empty ? 0 : 255;
        for (int p : {0, 64, 127}) EXPECT_TRUE(pixelNear(img, p, p, Rgba{c8, c8, c8, 255})) << p;
    }
}

TEST_F(RenderTest, TintAndOpacityMultiplyTheTexture) {
    eng::Texture* texture = eng::Texture::create(testutil::solidImage(4, 4, Rgba{200, 100, 50, 255}));
    eng::Renderer& r = eng::Renderer::get();
    r.beginFrame();
    eng::Vertex v[4];
    // Premultiplied vertex colour: half opacity, red channel halved again by the tint.
    quad(v, 0, 0, 32, 32, 64, 128, 128, 128);
    r.drawQuad(v, texture);
    // The channels come to 200 * 64 / 255 = 50, 100 * 128 / 255 = 50 and 50 * 128 / 255 = 25. The
    // frame starts opaque black, so the part showing through adds no colour but brings alpha back
    // to 255. Row 50 from the top is row 13 from the bottom, inside the quad.
    eng::Image img = drawn();
    EXPECT_TRUE(pixelNear(img, 10, 50, Rgba{50, 50, 25, 255})) << "half of 200*0.5, 100, 50 over black";
}

TEST_F(RenderTest, CompileErrorsAreLoggedWithTheDriversLog) {
    // The capture has to exist before the program, whose constructor already compiles and logs.
    eng::LogCapture log;
    eng::Program* p = new eng::Program(eng::Program::standardVertexShader(), "void main() { gl_FragColor = nope; }");
    EXPECT_FALSE(p->ok());
    EXPECT_TRUE(log.contains("Program: the fragment shader does not compile: ")) << testing::PrintToString(log.lines());
    EXPECT_TRUE(log.contains("nope")) << "the driver's message names the culprit";
    p->release();
}

TEST_F(RenderTest, LostContextRebuildsToTheSameFrame) {
    writePicture("q.png", quarters(8, 8));
    eng::Texture* texture = eng::TextureCache::get().load(dir.file("q.png"));
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(eng::TextureCache::get().load(dir.file("q.png")), texture) << "cached by path";
    // Draws the same two quads through the same Texture pointer every time, so frames differ only
    // by what happened to the context in between. The second quad overlaps the first at half
    // opacity, which also brings blending into the comparison.
    auto draw = [&] {
        eng::Renderer& r = eng::Renderer::get();
        r.beginFrame();
        eng::Vertex v[4];
        quad(v, 4, 4, 40, 24);
        r.drawQuad(v, texture);
        quad(v, 30, 30, 20, 20, 0, 0, 128, 128);
        r.drawQuad(v, nullptr);
        return drawn();
    };
    eng::Image before = draw();
    unsigned oldId = texture->id();
    eng::Renderer& r = eng::Renderer::get();
    ASSERT_TRUE(r.loseContext());
    // This draw comes before anything is rebuilt and must differ, or the equality at the end would
    // prove nothing about the reload.
    eng::Image lost = draw();
    EXPECT_GT(testutil::differingPixels(before, lost), 100u) << "the lost context had the texture";
    // The cached state describes the lost context and is forgotten before anything is rebuilt in
    // the new one. Programs, primitives and textures follow, and the defaults are restored last,
    // before the frame is drawn again.
    r.invalidateStateCache();
    r.reloadDefaultPrograms();
    r.initPrimitives();
    r.reloadTextures();
    r.restoreDefaults();
    eng::Image after = draw();
    EXPECT_EQ(testutil::differingPixels(before, after), 0u);
    (void)oldId;
}

TEST_F(RenderTest, AProgramOfALostContextLeavesTheNewContextsPrograms) {
    eng::Renderer& r = eng::Renderer::get();
    // GL names are small numbers that a new context hands out afresh. Deleting this program by its
    // old name after the loss could therefore delete an unrelated program of the new context.
    eng::Program* old = new eng::Program(eng::Program::standardVertexShader(), eng::Program::standardFragmentShader());
    ASSERT_TRUE(old->ok());
    ASSERT_TRUE(r.loseContext());
    r.reloadDefaultPrograms();
    // Programs of the new context until one gets the old program's name.
    std::vector<eng::Program*> fresh;
    eng::Program* same = nullptr;
    for (int i = 0; i < 32 && !same; ++i) {
        fresh.push_back(new eng::Program(eng::Program::standardVertexShader(), eng::Program::standardFragmentShader()));
        if (fresh.back()->id() == old->id()) same = fresh.back();
    }
    // The rebuilt standard program may have taken the old name itself, in which case none of the
    // 32 others can match.
    bool collided = r.standardProgram()->id() == old->id() || same;
    unsigned sameId = same ? same->id() : r.standardProgram()->id();
    old->release();
    if (collided) {
        EXPECT_TRUE(glIsProgram(sameId)) << "the new context's program with that name lives on";
    }
    // Released before the skip below, because GTEST_SKIP returns from the test at once.
    for (eng::Program* p : fresh) p->release();
    if (!collided) GTEST_SKIP() << "the driver never gave the old name out again";
}

// Queued quads are drawn in order across every point that must flush them:
// each case draws a full red quad, then a state change, then a green quad
// on the left half; what the change does to the green quad alone shows
// whether the red one was drawn before it.
TEST_F(RenderTest, QueuedQuadsAreDrawnBeforeEachStateChange) {
    eng::Renderer& r = eng::Renderer::get();
    eng::View* view = eng::View::shared();
    eng::Texture* white = eng::Texture::create(testutil::solidImage(2, 2, Rgba{255, 255, 255, 255}));
    // The same white pixels as the first texture but a separate object, so switching to it can
    // change the batching and not the colours.
    eng::Texture* other = eng::Texture::create(testutil::solidImage(2, 2, Rgba{255, 255, 255, 255}));
    ASSERT_TRUE(white && other);
    // Paints its quads blue, whatever the texture and the vertex colour.
    eng::Program* blue = new eng::Program(eng::Program::standardVertexShader(),
                                          "void main() { gl_FragColor = vec4(0.0, 0.0, 1.0, 1.0); }");
    ASSERT_TRUE(blue->ok());
    const Rgba red{255, 0, 0, 255}, green{0, 255, 0, 255}, blueC{0, 0, 255, 255};
    struct Case {
        const char* name;
        std::function<void(eng::Vertex*)> between;  // after the red quad, before the green one
        eng::Texture* greenTexture;
        Rgba leftTop, leftBottom, rightTop, rightBottom;
    };
    // In the third row blue covers the upper half and green then hides its left part, leaving blue
    // at the upper right only. In the last row green is clipped to the lower left; had the red
    // quad waited in the queue until the scissor was on, the upper half would be black, not red.
    const std::vector<Case> cases = {
        {"nothing between: one run", [](eng::Vertex*) {}, white, green, green, red, red},
        {"another texture", [](eng::Vertex*) {}, other, green, green, red, red},
        {"a custom program's quad over the top half",
         [&](eng::Vertex* q) {
             quad(q, 0, 32, 64, 32);
             r.drawQuad(q, white, eng::BlendFunc(), blue);
         },
         white, green, green, blueC, red},
        {"a scissor on the bottom half",
         [&](eng::Vertex*) {
             view->setScissorEnabled(true);
             view->setScissorInPoints(0, 0, 64, 32);
         },
         white, red, green, red, red},
    };
    eng::Vertex v[4];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        r.beginFrame();
        quad(v, 0, 0, 64, 64, 255, 0, 0);
        r.drawQuad(v, white);
        // The callback and the green quad below reuse v while the red quad is still queued, which
        // relies on drawQuad() copying the vertices.
        c.between(v);
        quad(v, 0, 0, 32, 64, 0, 255, 0);
        r.drawQuad(v, c.greenTexture);
        // Draws the green quad while it is still clipped, and lets the next case start without a
        // scissor.
        view->setScissorEnabled(false);
        eng::Image img = drawn();
        // The probes sit in the middle of the four quarters; row 8 is near the top, row 56 near
        // the bottom.
        EXPECT_TRUE(pixelNear(img, 16, 8, c.leftTop));
        EXPECT_TRUE(pixelNear(img, 16, 56, c.leftBottom));
        EXPECT_TRUE(pixelNear(img, 48, 8, c.rightTop));
        EXPECT_TRUE(pixelNear(img, 48, 56, c.rightBottom));
    }
    blue->release();
}

TEST_F(RenderTest, QuadsBeforeARenderTargetStayOnTheScreen) {
    eng::Renderer& r = eng::Renderer::get();
    eng::RenderTarget* target = eng::RenderTarget::create(8, 8);
    ASSERT_NE(target, nullptr);
    r.beginFrame();
    eng::Vertex v[4];
    quad(v, 0, 0, 64, 64, 255, 0, 0);
    r.drawQuad(v, nullptr);
    // The red quad is still queued and has to reach the screen before drawing is redirected.
    // Likewise end() must draw the blue one into the target before switching back.
    target->begin();
    quad(v, 0, 0, 8, 8, 0, 0, 255);
    r.drawQuad(v, nullptr);
    target->end();
    quad(v, 0, 0, 32, 32, 0, 255, 0);
    r.drawQuad(v, nullptr);
    eng::Image back;
    ASSERT_TRUE(target->readBack(back));
    EXPECT_TRUE(pixelNear(back, 4, 4, Rgba{0, 0, 255, 255})) << "the target holds only its own quad";
    eng::Image img = drawn();
    // The green quad covers points 0 to 32 from the lower left, so image row 48 shows it, while
    // column 48 of row 16 keeps the red drawn before the target was used.
    EXPECT_TRUE(pixelNear(img, 48, 16, Rgba{255, 0, 0, 255}));
    EXPECT_TRUE(pixelNear(img, 16, 48, Rgba{0, 255, 0, 255}));
}

TEST_F(RenderTest, ARunOfQuadsWithOneTextureAndBlendIsOneDraw) {
    eng::Renderer& r = eng::Renderer::get();
    eng::Texture* a = eng::Texture::create(testutil::solidImage(2, 2, Rgba{255, 255, 255, 255}));
    eng::Texture* b = eng::Texture::create(testutil::solidImage(2, 2, Rgba{255, 255, 255, 255}));
    eng::BlendFunc additive{1, 1};
    struct Case {
        const char* name;
        std::vector<std::pair<eng::Texture*, eng::BlendFunc>> quads;
        unsigned draws;
    };
    // The second row gives 3 draws, not 2: the last a is not joined to the first run, since moving
    // it ahead of b would change what lies on top where quads overlap.
    const std::vector<Case> cases = {
        {"100 of one texture", std::vector<std::pair<eng::Texture*, eng::BlendFunc>>(100, {a, eng::BlendFunc()}), 1},
        {"a, a, b, b, a", {{a, {}}, {a, {}}, {b, {}}, {b, {}}, {a, {}}}, 3},
        {"a blend change", {{a, {}}, {a, additive}, {a, additive}}, 2},
    };
    eng::Vertex v[4];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        r.beginFrame();
        unsigned before = r.drawCount();
        for (size_t i = 0; i < c.quads.size(); ++i) {
            // A new transform must not end a run. A hundred quads with changing matrices can share
            // one draw only if the matrix goes into the vertices as they are queued.
            r.setModelView(eng::Mat4::affine(1, 0, 0, 1, static_cast<float>(i % 8), 0));  // each under its own transform
            quad(v, 0, 0, 4, 4);
            r.drawQuad(v, c.quads[i].first, c.quads[i].second);
        }
        // Without this the last run would still be waiting in the queue and missing from the
        // count.
        r.flush();
        EXPECT_EQ(r.drawCount() - before, c.draws);
    }
}

// A replay queues what was recorded as it was queued: the same pixels and
// the same draws, runs of one texture and blend and the split at the
// largest draw included; a recording over anything else the renderer was
// asked meanwhile does not stand for what was done.
TEST_F(RenderTest, AReplayDrawsWhatWasRecordedWithTheSameDraws) {
    eng::Renderer& r = eng::Renderer::get();
    eng::Texture* a = eng::Texture::create(testutil::solidImage(2, 2, Rgba{255, 0, 0, 255}));
    eng::Texture* b = eng::Texture::create(testutil::solidImage(2, 2, Rgba{0, 255, 0, 255}));
    eng::Program* blue = new eng::Program(eng::Program::standardVertexShader(),
                                          "void main() { gl_FragColor = vec4(0.0, 0.0, 1.0, 1.0); }");
    ASSERT_TRUE(a && b && blue->ok());
    // 40 more than one draw takes, so even a single texture would need a second draw, and a replay
    // has to split as well.
    const size_t many = eng::Renderer::kMaxQuads + 40;
    eng::Vertex v[4];
    // Quad i: 8 x 8 somewhere on the view, of texture a but every 7th.
    auto drawQuads = [&](size_t n) {
        // Positions stay below 56, so the 8-point quads fit on the 64-point view, and they overlap
        // with differing alpha, so a change of order alters pixels. Quads 6, 13, 20 and so on use
        // texture b, which breaks the runs.
        for (size_t i = 0; i < n; ++i) {
            quad(v, static_cast<float>(i * 5 % 56), static_cast<float>(i * 3 % 56), 8, 8, 255, 255, 255,
                 static_cast<uint8_t>(100 + i % 100));
            r.drawQuad(v, i % 7 == 6 ? b : a);
        }
    };
    eng::QuadRecording inner;  // five quads, replayed inside a recording
    r.beginFrame();
    r.beginRecording(inner);
    drawQuads(5);
    ASSERT_TRUE(r.endRecording());
    struct Case {
        const char* name;
        std::function<void()> draw;
        bool stands;
    };
    // A recording holds queued quads only. Replaying the earlier one adds just such quads, so it
    // stands; a flush, a custom program or a node's own drawing cannot be repeated from quads, and
    // endRecording() must then return false.
    const std::vector<Case> cases = {
        {"quads of two textures", [&] { drawQuads(50); }, true},
        {"more quads than one draw takes", [&] { drawQuads(many); }, true},
        {"a replay among them", [&] {
             drawQuads(3);
             r.replay(inner);
             drawQuads(8);
         }, true},
        {"a flush between", [&] {
             drawQuads(3);
             r.flush();
             drawQuads(3);
         }, false},
        {"a custom program's quad", [&] {
             drawQuads(3);
             quad(v, 0, 0, 8, 8);
             r.drawQuad(v, a, eng::BlendFunc(), blue);
         }, false},
        {"a node of its own drawing", [&] {
             drawQuads(3);
             r.spoilRecording();
         }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        r.beginFrame();
        unsigned before = r.drawCount();
        eng::QuadRecording recording;
        r.beginRecording(recording);
        EXPECT_TRUE(r.recording());
        c.draw();
        EXPECT_EQ(r.endRecording(), c.stands);
        EXPECT_FALSE(r.recording());
        // Recording leaves the quads in the queue to be drawn as usual, so they are flushed before
        // the draws are counted.
        r.flush();
        const unsigned drawnDraws = r.drawCount() - before;
        const eng::Image drawnFrame = drawn();
        // A recording that does not stand is only checked for being refused, never replayed.
        if (!c.stands) continue;
        // The replay starts from a cleared frame, so matching pixels can come only from the
        // recording and not from what was drawn before.
        r.beginFrame();
        before = r.drawCount();
        r.replay(recording);
        r.flush();
        EXPECT_EQ(r.drawCount() - before, drawnDraws);
        EXPECT_EQ(testutil::differingPixels(drawn(), drawnFrame), 0u);
    }
    blue->release();
}

}  // namespace

// What changes the matrix on top (set, snapped to a pixel) changes that
// level alone, with a new stamp; popping gives back the level below as it
// was, stamp included.
TEST_F(RenderTest, EachLevelOfTheMatrixStackKeepsItsMatrixAndStamp) {
    eng::Renderer& r = eng::Renderer::get();
    r.beginFrame();
    EXPECT_EQ(r.modelViewStamp(), eng::Renderer::kIdentityStamp);
    // Both offsets are fractions, so snapping has to move them and the levels can be told apart
    // later.
    const eng::Mat4 half = eng::Mat4::affine(1, 0, 0, 1, 10.5f, 20.25f);
    r.setModelView(half);
    const unsigned long long base = r.modelViewStamp();
    EXPECT_NE(base, eng::Renderer::kIdentityStamp);
    r.pushMatrix();
    EXPECT_EQ(r.modelViewStamp(), base) << "a copy keeps the stamp";
    r.snapOriginToPixel();
    EXPECT_NE(r.modelViewStamp(), base);
    EXPECT_FLOAT_EQ(r.modelView().m[12], std::round(r.modelView().m[12])) << "on a whole pixel (one point each)";
    const eng::Mat4 node = eng::Mat4::affine(2, 0, 0, 2, 1, 1);
    // The caller obtains the stamp and passes it in with the matrix, so the level carries exactly
    // that stamp and can be recognised after the pop.
    const unsigned long long nodeStamp = r.newStamp();
    r.pushMatrix(node, nodeStamp);
    r.pushMatrix();
    // Writes the copy made by the plain push. Were it to write through to node, the scale of 2
    // checked below would read 3.
    r.setModelView(eng::Mat4::affine(3, 0, 0, 3, 0, 0));
    r.popMatrix();
    EXPECT_EQ(r.modelViewStamp(), nodeStamp);
    EXPECT_FLOAT_EQ(node.m[0], 2) << "a pushed matrix is never written";
    EXPECT_FLOAT_EQ(r.modelView().m[0], 2);
    // The two pops drop the node level and then the snapped copy, which uncovers the matrix set at
    // the start with its fractions intact.
    r.popMatrix();
    r.popMatrix();
    EXPECT_EQ(r.modelViewStamp(), base);
    EXPECT_FLOAT_EQ(r.modelView().m[12], 10.5f) << "the snap changed only its own level";
    EXPECT_FLOAT_EQ(r.modelView().m[13], 20.25f);
    // Setting the identity gives back its fixed stamp instead of a new one, so it can be
    // recognised by the stamp alone.
    r.setModelView(eng::Mat4());
    EXPECT_EQ(r.modelViewStamp(), eng::Renderer::kIdentityStamp);
}
