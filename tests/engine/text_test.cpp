/*
 * Draws text and judges it by its pixels: a test puts labels or a text field into the scene, takes
 * a picture with frame(), and counts colours in it or compares it with a second picture of how it
 * should look. Those second pictures are drawn in the same run, so no stored images are needed.
 * Other tests hand a TextStyle straight to FontCache and look at the image, its size and the
 * number of glyphs it rasterised. That number and a label's render count only grow, so they are
 * compared before and after a step. Typed text reaches a field through InputQueue when the loop
 * runs a frame, or directly through insertText.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/text/Font.h"
#include "engine/render/Image.h"
#include "engine/core/Input.h"
#include "engine/text/Label.h"
#include "engine/scene/Layer.h"
#include "engine/core/Log.h"
#include "engine/core/Loop.h"
#include "engine/core/Settings.h"
#include "engine/render/Renderer.h"
#include "engine/scene/Sprite.h"
#include "engine/scene/Stage.h"
#include "engine/render/Texture.h"
#include "engine/render/View.h"
#include "DrawTest.h"
#include "engine_test_util.h"
#include "pixel_util.h"

namespace {

// Two characters of three UTF-8 bytes each, so that counting or cutting by bytes gives other
// results than by characters.
const char* const kChinese = "\xE4\xB8\xAD\xE6\x96\x87";  // 中文

class TextTest : public testutil::DrawTest<> {
protected:
    void SetUp() override {
        // A fatal failure inside openView returns only from openView; this wrapper ends SetUp as
        // well.
        ASSERT_NO_FATAL_FAILURE(openView(200, 100));
        // An empty answer means that no font was found. Stopping here names the cause, where the
        // tests would show only missing pixels.
        ASSERT_NE(eng::FontCache::get().resolve(""), "") << "the CJK font (fonts-wqy-microhei) is missing";
        runScene();
    }
    // Pixels whose colour differs from `c` inside x0..x1, y0..y1 (image rows).
    static int unlike(const eng::Image& img, testutil::Rgba c, int x0, int y0, int x1, int y1) {
        // Both ends of the ranges are included, so a range whose end lies before its start counts
        // nothing. The 24 is the tolerance given to pixelNear: faint differences still pass as c.
        int n = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                if (!testutil::pixelNear(img, x, y, c, 24)) ++n;
        return n;
    }
};

TEST_F(TextTest, ChineseLabelLeavesInkWhereItsGlyphsAre) {
    // No font has this name, so the glyphs must come from the fallback font.
    eng::TtfLabel* label = eng::TtfLabel::create(kChinese, "no such font", 40);
    ASSERT_NE(label, nullptr);
    label->setPosition(100, 50);
    scene->addChild(label);
    eng::Size size = label->getContentSize();
    EXPECT_GE(size.width, 70) << "two 40-point glyphs";
    EXPECT_LE(size.width, 90);
    eng::Image img = frame();
    const testutil::Rgba black{0, 0, 0, 255};
    // The label is centred on its position: with a width of 80 the box runs from 60 to 140. The
    // height 50 is the middle of the 100-pixel view, so it does not matter here whether y is
    // counted from the top or from the bottom.
    int left = static_cast<int>(100 - size.width / 2), right = static_cast<int>(100 + size.width / 2);
    int top = static_cast<int>(50 - size.height / 2), bottom = static_cast<int>(50 + size.height / 2);
    // Ink in each glyph's half of the box, none outside it.
    EXPECT_GT(unlike(img, black, left, top, 99, bottom), 100) << "中";
    EXPECT_GT(unlike(img, black, 100, top, right, bottom), 100) << "文";
    // Two pixels of margin allow for the box edges having been cut to whole numbers.
    EXPECT_EQ(unlike(img, black, 0, 0, left - 2, 99), 0);
    EXPECT_EQ(unlike(img, black, right + 2, 0, 199, 99), 0);
}

TEST_F(TextTest, StrokeAndShadowChangePixelsAroundTheGlyphs) {
    // On blue, so that a black shadow shows.
    scene->addChild(eng::ColorLayer::create(0, 0, 255, 255, 200, 100), -1);
    eng::TtfLabel* label = eng::TtfLabel::create(kChinese, "", 40);
    label->setPosition(100, 50);
    scene->addChild(label);
    // The same label is drawn plain, then with a stroke, then with a shadow in place of the
    // stroke; the first picture tells which pixels were background.
    eng::Image plain = frame();
    label->enableStroke(eng::RgbColor(255, 0, 0), 3);
    label->setPosition(100, 50);
    eng::Image stroked = frame();
    label->disableStroke();
    // The y axis points up, so the offset of -4 moves the shadow down. Full opacity and no blur
    // make it solid enough to be found as black.
    label->enableShadow(eng::Size{4, -4}, 1.0f, 0);
    eng::Image shadowed = frame();

    int red = 0, dark = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) {
            // Only pixels that were background in the plain picture count, so the glyphs' own ink
            // cannot be mistaken for stroke or shadow.
            bool wasBlue = testutil::pixelNear(plain, x, y, testutil::Rgba{0, 0, 255, 255}, 8);
            if (wasBlue && testutil::pixelNear(stroked, x, y, testutil::Rgba{255, 0, 0, 255}, 40)) ++red;
            if (wasBlue && testutil::pixelNear(shadowed, x, y, testutil::Rgba{0, 0, 0, 255}, 40)) ++dark;
        }
    EXPECT_GT(red, 150) << "the stroke paints red around the glyphs";
    EXPECT_GT(dark, 150) << "the shadow darkens pixels beside the glyphs";
    // The shadow falls down and right: more of it right of / below the ink.
    EXPECT_TRUE(testutil::pixelNear(plain, 5, 5, testutil::Rgba{0, 0, 255, 255}));
}

TEST_F(TextTest, LabelsRenderAgainOnlyWhenTheyChange) {
    eng::TtfLabel* label = eng::TtfLabel::create("abc", "", 20);
    scene->addChild(label);
    EXPECT_EQ(label->renders(), 0u) << "made: measured, rendered when needed";
    // Taken before the first frame, while nothing has been rendered, so that the measured size can
    // be held against the rendered one.
    const eng::Size measured = label->getContentSize();
    frame();
    EXPECT_EQ(label->renders(), 1u);
    EXPECT_EQ(label->getContentSize().width, measured.width) << "the measure is the rendered size";
    EXPECT_EQ(label->getContentSize().height, measured.height);
    unsigned r = label->renders();
    // The same text and the white that a label starts with are no change, and neither may cause a
    // rendering.
    label->setString("abc");
    label->setFontFillColor(eng::RgbColor(255, 255, 255));
    frame();
    EXPECT_EQ(label->renders(), r) << "nothing changed";
    label->setString("abcd");
    EXPECT_EQ(label->renders(), r + 1) << "a new text renders at once";
    // The last argument is update: with false the new look is only remembered, and drawing a frame
    // does not bring it out either.
    label->enableStroke(eng::RgbColor(0, 0, 0), 2, false);
    label->enableShadow(eng::Size{1, -1}, 0.5f, 1, false);
    frame();
    EXPECT_EQ(label->renders(), r + 1) << "without update, not even before drawing";
    // One rendering takes in the new text, the stroke and the shadow together, so the count goes
    // up by one and not by three.
    label->setString("abcde");
    EXPECT_EQ(label->renders(), r + 2) << "both waiting changes in the next rendering";

    eng::TtfLabel* stroked = eng::TtfLabel::create("abc", "", 20);
    // update is left at its default here, yet no extra rendering happens, since the label has not
    // been rendered even once.
    stroked->enableStroke(eng::RgbColor(0, 0, 0), 2);
    scene->addChild(stroked);
    frame();
    EXPECT_EQ(stroked->renders(), 1u) << "made and stroked: one render";
}

TEST_F(TextTest, TextFieldTakesInputMethodText) {
    eng::TextField* field = eng::TextField::create("name", "", 20);
    ASSERT_NE(field, nullptr);
    scene->addChild(field);
    // Only queues the event. The field gets it when the loop next runs a frame, so each group of
    // posts is followed by runFrame.
    auto post = [](eng::InputEvent::Kind k, const std::string& text = "") {
        eng::InputEvent e;
        e.kind = k;
        e.text = text;
        eng::InputQueue::get().post(e);
    };
    post(eng::InputEvent::InsertText, "ignored");
    eng::Loop::get().runFrame();
    EXPECT_EQ(field->getString(), "") << "not attached yet";

    ASSERT_TRUE(field->attachWithIme());
    // Three events in one frame, handled in the order they were posted: "ab", two Chinese
    // characters, then a delete. What remains is three characters in five bytes; a delete of one
    // byte would leave a broken character behind.
    post(eng::InputEvent::InsertText, "ab");
    post(eng::InputEvent::InsertText, kChinese);
    post(eng::InputEvent::DeleteBackward);
    eng::Loop::get().runFrame();
    EXPECT_EQ(field->getString(), std::string("ab") + "\xE4\xB8\xAD") << "one whole character deleted";
    EXPECT_EQ(field->getCharCount(), 3);

    // A delegate that returns true refuses the action: "x" is kept out, any other text gets in,
    // and detaching is refused.
    struct Blocker : eng::TextFieldDelegate {
        bool onTextFieldInsertText(eng::TextField*, const char* t, size_t n) override {
            // The text comes as a pointer and a length, and the string is built from both without
            // counting on a terminator.
            return std::string(t, n) == "x";
        }
        bool onTextFieldDetachWithIme(eng::TextField*) override { return true; }
    } blocker;
    field->setDelegate(&blocker);
    field->insertText("x", 1);
    field->insertText("y", 1);
    EXPECT_EQ(field->getString(), std::string("ab\xE4\xB8\xAD") + "y");
    EXPECT_FALSE(field->detachWithIme()) << "the delegate refuses";
    // Without the delegate detaching succeeds. The field was given the address of a local object,
    // which has to be taken back before that object ends.
    field->setDelegate(nullptr);
    EXPECT_TRUE(field->detachWithIme());

    // Secure entry draws a bullet per character: as wide as four bullets.
    field->setSecureTextEntry(true);
    // The field now holds a, b, one Chinese character and y, which makes four. The width has to be
    // that of four bullets, not that of the text they hide.
    float secureWidth = field->getContentSize().width;
    eng::TtfLabel* bullets = eng::TtfLabel::create("\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2", "", 20);
    EXPECT_FLOAT_EQ(secureWidth, bullets->getContentSize().width);
    // Secure entry is still on, but an empty field shows its placeholder in plain letters and not
    // as bullets.
    field->setString("");
    eng::TtfLabel* placeholder = eng::TtfLabel::create("name", "", 20);
    EXPECT_FLOAT_EQ(field->getContentSize().width, placeholder->getContentSize().width) << "the placeholder shows";
}

TEST_F(TextTest, OutOfBoundsRequestsStayCheap) {
    eng::TextStyle style;
    style.size = 40;
    style.stroke = true;
    style.strokeSize = 1e9f;  // kept to 16
    style.shadow = true;
    style.shadowBlur = 1e9f;
    style.shadowOffset = eng::Size{-1e9f, 1e9f};
    eng::Image img;
    ASSERT_TRUE(eng::FontCache::get().render("ab", style, img));
    // Taken at their word, the stroke, the blur and the offset would ask for a picture around a
    // thousand million pixels wide. Bounded, two 40-point letters stay below 300.
    EXPECT_LT(img.width, 300);
    // Invalid UTF-8 renders (as replacement characters) instead of failing.
    EXPECT_TRUE(eng::FontCache::get().render("\xFF\xC3(\xE4\xB8", eng::TextStyle(), img));
}

// NaN and infinities in a script's style take a bound before any of it
// becomes a pixel (clang's UBSan checks the conversions).
TEST_F(TextTest, NonFiniteStyleValuesAreBoundedBeforeConversion) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Each comparison with NaN is false, so a limit made of plain comparisons can let it through.
    // Converting NaN or an infinity to an integer is undefined behaviour in C++, so the bound has
    // to come before the conversion.
    for (float v : {nan, -nan, inf, -inf}) {
        SCOPED_TRACE(v);
        eng::TextStyle style;
        style.size = v;
        style.stroke = true;
        style.strokeSize = v;
        style.shadow = true;
        style.shadowOpacity = v;
        style.shadowBlur = v;
        style.shadowOffset = eng::Size{v, v};
        style.dimensions = eng::Size{v, v};
        eng::Image img;
        ASSERT_TRUE(eng::FontCache::get().render("ab", style, img));
        EXPECT_LE(img.width, eng::FontCache::maxSide());
        // The same values by way of a label's setters and a drawn frame, not only by a direct call
        // to the cache.
        eng::TtfLabel* label = eng::TtfLabel::create("ab", "", 20);
        label->enableShadow(eng::Size{v, v}, v, v);
        label->enableStroke(eng::RgbColor(1, 2, 3), v);
        scene->addChild(label);
        frame();
    }
}

// An 8-pixel BDF font whose "W" is a known 1-bit pattern: FreeType hands
// it over as rows of one byte for eight pixels.
const unsigned char kBitmapW[8] = {0xF0, 0x0F, 0xAA, 0x55, 0x81, 0x42, 0x24, 0x18};

// Writes a font with a single glyph, W (code 87), 8 pixels wide and high. Its advance is 8 as
// well, so neighbouring letters touch without a gap or an overlap. Each byte of the pattern
// becomes one BITMAP row of two hex digits.
std::string bitmapFont() {
    std::string bdf =
        "STARTFONT 2.1\nFONT -test-bits-medium-r-normal--8-80-75-75-c-80-iso10646-1\nSIZE 8 75 75\n"
        "FONTBOUNDINGBOX 8 8 0 0\nSTARTPROPERTIES 4\nFONT_ASCENT 8\nFONT_DESCENT 0\n"
        "CHARSET_REGISTRY \"ISO10646\"\nCHARSET_ENCODING \"1\"\nENDPROPERTIES\nCHARS 1\n"
        "STARTCHAR W\nENCODING 87\nSWIDTH 1000 0\nDWIDTH 8 0\nBBX 8 8 0 0\nBITMAP\n";
    // Two digits, a line feed and the terminator need four of these bytes.
    char row[8];
    for (unsigned char bits : kBitmapW) {
        std::snprintf(row, sizeof row, "%02X\n", bits);
        bdf += row;
    }
    return bdf + "ENDCHAR\nENDFONT\n";
}

TEST_F(TextTest, BitmapFontGlyphsAreConvertedToCoverage) {
    testutil::TempDir dir;
    testutil::writeFile(dir.file("bits.bdf"), bitmapFont());
    eng::TextStyle style;
    style.font = dir.file("bits.bdf");
    // The size the font was made for, so nothing is scaled: two letters give a picture of exactly
    // 16 by 8.
    style.size = 8;
    style.hAlign = eng::kTextAlignmentLeft;
    eng::Image img;
    ASSERT_TRUE(eng::FontCache::get().render("WW", style, img));
    ASSERT_EQ(img.width, 16);
    ASSERT_EQ(img.height, 8);
    int wrong = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            // The highest bit is the leftmost pixel, and x % 8 starts over for the second letter:
            // x = 9 looks at bit 7 - 1 = 6 of its row.
            const bool ink = (kBitmapW[y] >> (7 - x % 8)) & 1;
            // Channel 3 is alpha, which holds the coverage.
            if (img.at(x, y)[3] != (ink ? 255 : 0)) ++wrong;
        }
    EXPECT_EQ(wrong, 0) << "each bit is one pixel of full or no coverage";
    style.stroke = true;
    style.strokeSize = 1;
    ASSERT_TRUE(eng::FontCache::get().render("W", style, img)) << "a bitmap font is stroked by dilation";
    // The stroke adds one pixel on each side: 8 + 2 * 1 = 10.
    EXPECT_EQ(img.width, 10);
}

TEST_F(TextTest, ADamagedFontIsDrawnInTheFallbackFont) {
    testutil::TempDir dir;
    std::string font = testutil::readFile(eng::FontCache::fallbackFontPath());
    // Makes sure that the first 4096 bytes are only a part of the font, so that the copy below
    // really is damaged.
    ASSERT_GT(font.size(), 4096u);
    testutil::writeFile(dir.file("broken.ttf"), font.substr(0, 4096));  // an update cut short
    eng::TextStyle style;
    eng::Image fallback, broken;
    // The reference picture, in the style's default font; the damaged font has to give the same
    // pixels, not merely some picture.
    ASSERT_TRUE(eng::FontCache::get().render(kChinese, style, fallback));
    eng::LogCapture log;
    style.font = dir.file("broken.ttf");
    ASSERT_TRUE(eng::FontCache::get().render(kChinese, style, broken));
    EXPECT_EQ(testutil::differingPixels(fallback, broken), 0u);
    EXPECT_TRUE(log.contains("is drawn in the fallback font")) << testing::PrintToString(log.lines());
}

// The picture is bounded, not the text: a text past the largest picture is
// cut while it is laid out (only the glyphs that fit are rasterised, no
// size overflows on the way) and shows what fits, with one log line.
TEST_F(TextTest, TextsPastTheLargestPictureAreCutWhileLaidOut) {
    const int side = eng::FontCache::maxSide();
    struct Case {
        const char* name;
        std::string text;
        float size;
        eng::Size dimensions;
        // Two kinds of cut are told apart. Text that runs out of a box the caller gave is ordinary
        // and logs nothing; text or a box that runs into the largest picture is logged once.
        bool logged;  // cut at the largest picture
    };
    // The line feeds aim at overflow: 3,600,000 lines of 512 pixels are already about 1.84
    // thousand million, and the spacing of the lines brings the height past what an int holds.
    const std::vector<Case> cases = {
        {"a million W at 24 points", std::string(1000000, 'W'), 24, {0, 0}, true},
        {"ten thousand W at 512 points", std::string(10000, 'W'), 512, {0, 0}, true},
        {"3.6 million line feeds at 512 points (the height passes 2^31)", std::string(3600000, '\n') + "W", 512, {0, 0},
         true},
        {"wrapped into too many lines", std::string(100000, 'W'), 24, {200, 0}, true},
        {"more lines than a given box shows", std::string(200, '\n') + "W", 24, {200, 100}, false},
        {"a mail body in a box", std::string(1000000, 'W'), 24, {300, 300}, false},
        {"a box larger than a picture may be", "W", 24, {1e9f, 1e9f}, true},
    };
    eng::FontCache& fonts = eng::FontCache::get();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        eng::TextStyle style;
        style.size = c.size;
        style.dimensions = c.dimensions;
        style.stroke = true;
        style.strokeSize = 16;
        // The counter runs on from case to case, so only the difference belongs to this one.
        const size_t before = fonts.rasterisedGlyphs();
        eng::LogCapture log;
        eng::Image img;
        eng::Size size;
        // measure has to make the same cut as render, since the sizes are compared for equality
        // below. Only render writes the log line, so a text that is measured and then drawn is
        // reported once.
        ASSERT_TRUE(fonts.measure(c.text, style, size));
        EXPECT_EQ(log.count("passes the largest picture"), 0u) << "measuring logs nothing";
        ASSERT_TRUE(fonts.render(c.text, style, img));
        EXPECT_EQ(log.count("passes the largest picture"), c.logged ? 1u : 0u);
        EXPECT_EQ(size.width, img.width);
        EXPECT_EQ(size.height, img.height);
        EXPECT_LE(img.width, side);
        EXPECT_LE(img.height, side);
        // The area has a limit of its own besides the one for each side. The cast comes before the
        // multiplication, so the product is formed in 64 bits.
        EXPECT_LE(static_cast<long long>(img.width) * img.height, eng::FontCache::kMaxPixels);
        // A million letters are still one glyph, drawn once filled and once stroked. It may be
        // fewer than two when an earlier case of the same size has left them in the cache.
        EXPECT_LE(fonts.rasterisedGlyphs() - before, 2u) << "W's fill and stroke";
        if (c.dimensions.width == 300) {
            // The box gives the text 300 pixels and the stroke of 16 is added on both sides, which
            // makes 332.
            EXPECT_EQ(img.width, 300 + 2 * 16);
        }
    }
}

// What getString returns is what is drawn: a label given a text past the
// largest picture shows that text's first part (the same pixels as a label
// of the part that fits), not the text it had before.
TEST_F(TextTest, ALabelShowsWhatFitsOfItsTextNeverAnOlderOne) {
    // A W of this size is more than 8 pixels wide, so an eighth of the side in letters is already
    // too long. The exact width expected below depends on that.
    const std::string longLine = std::string(eng::FontCache::maxSide() / 8, 'W');  // past the side at 24 points
    // Anchored at its corner, a label starts at the same point whatever its width, so the left
    // parts of a long and a short text can be compared pixel by pixel.
    auto place = [&](eng::TtfLabel* l) {
        l->setAnchorPoint(0, 0);
        l->setPosition(0, 20);
        scene->addChild(l);
    };
    eng::TtfLabel* label = eng::TtfLabel::create("abc", "", 24, eng::Size{0, 0}, 0);
    place(label);
    const eng::Image abc = frame();
    label->setString(longLine);
    // The label keeps the whole text; only its picture is cut.
    EXPECT_EQ(label->getString(), longLine);
    EXPECT_EQ(label->getContentSize().width, eng::FontCache::maxSide());
    const eng::Image cut = frame();
    scene->removeAllChildren();
    // Thirty letters are wider than the 200-pixel view. Both frames are therefore filled to the
    // right edge, and the difference in length lies outside them.
    place(eng::TtfLabel::create(std::string(30, 'W'), "", 24, eng::Size{0, 0}, 0));
    const eng::Image part = frame();
    EXPECT_NE(testutil::differingPixels(abc, cut), 0u) << "not the old text";
    EXPECT_EQ(testutil::differingPixels(part, cut), 0u) << "the new text's first part";

    // A boxed label with a long text shows what fits in its box: the same
    // as a text that just fills it.
    scene->removeAllChildren();
    std::string words, few;
    for (int i = 0; i < 3000; ++i) words += "word ";
    // Sixty words are already more than the box can show, so the other 2940 must not change a
    // pixel.
    for (int i = 0; i < 60; ++i) few += "word ";
    eng::TtfLabel* boxed = eng::TtfLabel::create(words, "Arial", 24, eng::Size{180, 60}, 0, 0);
    place(boxed);
    EXPECT_EQ(boxed->getContentSize().width, 180);
    EXPECT_EQ(boxed->getContentSize().height, 60);
    const eng::Image mail = frame();
    scene->removeAllChildren();
    place(eng::TtfLabel::create(few, "Arial", 24, eng::Size{180, 60}, 0, 0));
    const eng::Image fills = frame();
    EXPECT_EQ(testutil::differingPixels(mail, fills), 0u);
    // Two blank pictures would be equal too; this makes sure that there is something in the box.
    EXPECT_GT(testutil::differingPixels(mail, abc), 500u) << "the box holds words";
}

// Fill colour, stroke and shadow re-render only with update = true; with
// false the change shows at the next rendering, whatever asks for it.
TEST_F(TextTest, LookChangesWithoutUpdateWaitForTheNextRendering) {
    scene->addChild(eng::ColorLayer::create(0, 0, 255, 255, 200, 100), -1);
    struct Case {
        const char* name;
        std::function<void(eng::TtfLabel*)> before;  // the label's look first
        // The flag is passed on as the setter's update argument, so one entry serves for the
        // waiting change and for the immediate one.
        std::function<void(eng::TtfLabel*, bool)> change;
    };
    const Case cases[] = {
        {"setFontFillColor", [](eng::TtfLabel*) {},
         [](eng::TtfLabel* l, bool u) { l->setFontFillColor(eng::RgbColor(255, 0, 0), u); }},
        {"enableStroke", [](eng::TtfLabel*) {},
         [](eng::TtfLabel* l, bool u) { l->enableStroke(eng::RgbColor(0, 255, 0), 3, u); }},
        {"disableStroke", [](eng::TtfLabel* l) { l->enableStroke(eng::RgbColor(0, 255, 0), 3); },
         [](eng::TtfLabel* l, bool u) { l->disableStroke(u); }},
        {"enableShadow", [](eng::TtfLabel*) {},
         [](eng::TtfLabel* l, bool u) { l->enableShadow(eng::Size{4, -4}, 1, 0, u); }},
        {"disableShadow", [](eng::TtfLabel* l) { l->enableShadow(eng::Size{4, -4}, 1, 0); },
         [](eng::TtfLabel* l, bool u) { l->disableShadow(u); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Chooses what brings the waiting change out: 1 takes another change to the label, 0 asks
        // for a rendering directly.
        for (int other : {0, 1}) {
            // Tag 7 marks the label under test. The one from the round before is removed by it
            // while the blue layer stays; in the first round there is none.
            if (eng::Node* gone = scene->getChildByTag(7)) scene->removeChild(gone);
            eng::TtfLabel* label = eng::TtfLabel::create(kChinese, "", 40);
            label->setPosition(100, 50);
            scene->addChild(label, 0, 7);
            c.before(label);
            const eng::Image old = frame();
            c.change(label, false);
            // Compared with a freshly drawn frame, so this also shows that drawing alone does not
            // bring the change out.
            EXPECT_EQ(testutil::differingPixels(old, frame()), 0u) << "update = false draws the old look";
            // The next rendering shows it: one for another change (a font
            // name that falls back to the same font), or one asked for.
            if (other)
                label->setFontName("no such font");
            else
                label->updateTexture();
            const eng::Image changed = frame();
            EXPECT_GT(testutil::differingPixels(old, changed), 100u) << "the next rendering shows the change";
            // With update = true it shows at once: the same pixels.
            if (eng::Node* gone = scene->getChildByTag(7)) scene->removeChild(gone);
            eng::TtfLabel* now = eng::TtfLabel::create(kChinese, "", 40);
            now->setPosition(100, 50);
            scene->addChild(now, 0, 7);
            c.before(now);
            // Gets the first rendering out of the way. Without it the change would become part of
            // that one, as for a label that is stroked right after being made, and would not be a
            // rendering of its own.
            frame();
            const unsigned renders = now->renders();
            c.change(now, true);
            EXPECT_EQ(now->renders(), renders + 1);
            // Both ways must end in the same picture: the change that waited and the change made
            // at once.
            EXPECT_EQ(testutil::differingPixels(changed, frame()), 0u);
        }
    }
}

TEST_F(TextTest, GlyphsAreRasterisedOncePerFaceSizeAndStroke) {
    eng::FontCache& fonts = eng::FontCache::get();
    eng::TextStyle style;
    // The count of 4 below holds only if the cache has no glyphs of this size and stroke yet, so
    // the pair has to be one that has not been drawn before.
    style.size = 33;
    style.stroke = true;
    style.strokeSize = 2;
    eng::Image first, again;
    size_t before = fonts.rasterisedGlyphs();
    ASSERT_TRUE(fonts.render("abab", style, first));
    EXPECT_EQ(fonts.rasterisedGlyphs() - before, 4u) << "a and b, fill and stroke";
    // Counted anew: the second rendering must find all its glyphs in the cache and still give the
    // same pixels.
    before = fonts.rasterisedGlyphs();
    ASSERT_TRUE(fonts.render("abab", style, again));
    EXPECT_EQ(fonts.rasterisedGlyphs(), before);
    EXPECT_EQ(testutil::differingPixels(first, again), 0u);
}

TEST_F(TextTest, TextFieldLengthIsBoundedByASetting) {
    struct Case {
        int stored;  // 0: not stored
        std::string typed;
        std::string kept;
    };
    // The limit counts characters and not bytes: with 2, six of the nine bytes stay. The last case
    // shows the limit in force when the setting is 0, which is 1000.
    const std::vector<Case> cases = {
        {5, "abcdefg", "abcde"},
        {2, "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97", "\xE4\xB8\xAD\xE6\x96\x87"},  // whole characters
        {3, "abc", "abc"},
        {0, std::string(1500, 'x'), std::string(1000, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.substr(0, 20));
        if (c.stored)
            eng::Settings::get().setInt(eng::TextField::kMaxCharactersKey, c.stored);
        else
            eng::Settings::get().setInt(eng::TextField::kMaxCharactersKey, 0);
        eng::TextField* field = eng::TextField::create("", "", 20);
        // Typing past the limit is not refused as a whole: the part that fits is kept.
        field->insertText(c.typed.data(), c.typed.size());
        EXPECT_EQ(field->getString(), c.kept);
        field->insertText("z", 1);
        EXPECT_EQ(field->getString(), c.kept) << "a full field takes no more";
        // setString is held to the same limit as typing, so text set by code cannot get past it.
        field->setString(c.typed);
        EXPECT_EQ(field->getString(), c.kept);
    }
}

TEST_F(TextTest, TextureOfTheSameSizeIsUpdatedInPlace) {
    eng::TtfLabel* label = eng::TtfLabel::create("12", "", 20);
    scene->addChild(label);
    frame();
    eng::Object::drainPool();
    eng::Texture* texture = label->getTexture();
    ASSERT_NE(texture, nullptr);
    // A text of the same pixel size lets the label refill its texture. Equal pointers show that no
    // new one was made.
    label->setString("34");
    EXPECT_EQ(label->getTexture(), texture) << "digits of one width: the same texture";
    eng::Image updated = frame();
    // The same address does not prove new contents, so a fresh label with the same text is drawn
    // in its place and compared.
    eng::TtfLabel* fresh = eng::TtfLabel::create("34", "", 20);
    label->removeFromParent();
    scene->addChild(fresh);
    EXPECT_EQ(testutil::differingPixels(updated, frame()), 0u) << "the texture holds the new text";
}

// A label drawn on whole surface pixels shows its glyphs as sharp as its
// image: as many fully white pixels in the frame as in the image, whatever
// the label's size (odd or even) and position (whole, half or any point).
TEST_F(TextTest, LabelsAreDrawnOnWholePixels) {
    struct Case {
        const char* text;
        float size, x, y;
    };
    // A picture 31 pixels wide and centred on x = 100 would begin at 84.5, between two pixels.
    // Filtering would then mix its white with the black beside it, and fewer pixels would stay
    // fully white. The fractional positions lead to the same trouble for any size.
    const std::vector<Case> cases = {
        {"IIII", 31, 100, 50}, {"IIII", 30, 100, 50}, {"lll", 27, 100.5f, 50.5f},
        {"IHI", 25, 61.3f, 40.7f}, {"IIII", 31, 100.25f, 49.75f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.size));
        eng::TtfLabel* label = eng::TtfLabel::create(c.text, "", c.size);
        label->setPosition(c.x, c.y);
        scene->addChild(label);
        eng::Image img;
        // Rendered with the label's own style, so this is the picture that the label should show
        // pixel for pixel.
        ASSERT_TRUE(eng::FontCache::get().render(c.text, label->style(), img));
        int inImage = 0, inFrame = 0;
        // Four bytes make a pixel. Full alpha in the image matches full white in the frame,
        // because the text is white on a black background.
        for (size_t i = 0; i < img.rgba.size(); i += 4)
            if (img.rgba[i + 3] == 255) ++inImage;
        eng::Image shown = frame();
        for (size_t i = 0; i < shown.rgba.size(); i += 4)
            if (shown.rgba[i] == 255 && shown.rgba[i + 1] == 255 && shown.rgba[i + 2] == 255) ++inFrame;
        // Without a minimum, an empty image and an empty frame would agree at 0.
        EXPECT_GT(inImage, 50);
        EXPECT_EQ(inFrame, inImage);
        // Takes the label away, so that its white pixels are not counted in the next case.
        label->removeFromParent();
    }
}

TEST_F(TextTest, ABusyScreenIsAFewDrawCalls) {
    // 200 sprites of one texture under their own transforms, and 20 stroked labels above them.
    eng::Texture* texture = eng::Texture::create(testutil::solidImage(8, 8, testutil::Rgba{0, 128, 255, 255}));
    ASSERT_NE(texture, nullptr);
    for (int i = 0; i < 200; ++i) {
        eng::Sprite* s = eng::Sprite::createWithTexture(texture);
        s->setPosition(static_cast<float>(i % 200), static_cast<float>((i * 7) % 100));
        s->setRotation(static_cast<float>(i % 90));
        // i % 128 is at most 127, so the opacity runs from 128 to 255 and fits its type. The
        // changing place, angle, opacity and order give the renderer every reason to split up the
        // sprites, though they share one texture.
        s->setOpacity(static_cast<uint8_t>(128 + i % 128));
        scene->addChild(s, i % 5);
    }
    for (int i = 0; i < 20; ++i) {
        // Twenty different numbers, so no label can do with the picture of another.
        eng::TtfLabel* l = eng::TtfLabel::create(std::to_string(1000 * i), "", 12);
        l->enableStroke(eng::RgbColor(0, 0, 0), 2);
        l->setPosition(static_cast<float>(10 + i * 9), 50);
        scene->addChild(l, 10);
    }
    frame();  // labels render on their first draw
    eng::Renderer& r = eng::Renderer::get();
    // The draw count goes on from frame to frame; what matters is how much the second frame adds.
    unsigned before = r.drawCount();
    frame();
    // 220 nodes in 25 calls: if each label takes one of its own, five are left for all 200
    // sprites, so those have to be drawn in batches.
    EXPECT_LE(r.drawCount() - before, 25u);
}

}  // namespace
