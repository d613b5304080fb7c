// The grey sprite, the script-facing label and text field, the shake
// actions and the sprite read from the writable folder: pixels read back
// off-screen, input through the engine's input queue, and each class driven
// from Lua as the game scripts do.
#include <gtest/gtest.h>

#include <lua.hpp>
#include <tolua++.h>

#include <cstdlib>
#include <string>

#include "Classes/LuaCustom/CustomLabelTTF.h"
#include "Classes/LuaCustom/FallOffShake.h"
#include "Classes/LuaCustom/GraySprite.h"
#include "Classes/LuaCustom/LuaTextField.h"
#include "Classes/LuaCustom/Shake.h"
#include "Classes/LuaCustom/ToolsForLua.h"
#include "Classes/LuaCustom/lua_Custom.h"
#include "engine/scene/Action.h"
#include "engine/bind/EngineBinding.h"
#include "engine/core/Files.h"
#include "engine/render/Gl.h"
#include "engine/scene/Ime.h"
#include "engine/scene/Layer.h"
#include "engine/core/Log.h"
#include "engine/core/Loop.h"
#include "engine/render/Program.h"
#include "engine/render/Renderer.h"
#include "engine/script/Script.h"
#include "engine/scene/Stage.h"
#include "engine/render/Texture.h"
#include "engine/render/View.h"
#include "DrawTest.h"
#include "ScriptTest.h"
#include "engine_test_util.h"
#include "pixel_util.h"

namespace {

using testutil::pixelNear;
using testutil::Rgba;

// 100 x 100 design on 100 x 100 pixels over a blue background; pictures in
// a temporary folder that is both a search folder and the writable folder.
class WidgetsTest : public testutil::DrawTest<testutil::ScriptTest> {
protected:
    // The view opens first, and a failure there ends the set-up at once. The picture is written
    // after the folder is both searched and writable, so tests can load it by its bare name. The
    // blue layer sits at order -1 so that sprites added without an order are drawn over it.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(openView(100, 100));
        searchTestFolder();
        eng::Files::get().setWritableFolder(dir.path());
        writePicture("redhalf.png", redLeftHalf());
        runScene();
        scene->addChild(eng::ColorLayer::create(0, 0, 255, 255, 100, 100), -1);
    }
    // 20 x 20: the left half opaque pure red, the right half fully transparent.
    static eng::Image redLeftHalf() {
        // The image starts as transparent black, so the loop has just the red and alpha bytes of
        // the left ten columns to fill in.
        eng::Image img = testutil::solidImage(20, 20, Rgba{0, 0, 0, 0});
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 10; ++x) {
                // Four bytes per texel and 20 texels per row: texel (3, 2) starts at byte (2 * 20
                // + 3) * 4 = 172.
                uint8_t* p = &img.rgba[(static_cast<size_t>(y) * 20 + x) * 4];
                p[0] = 255, p[3] = 255;
            }
        return img;
    }
    // Design point (x, y), origin bottom left.
    static testing::AssertionResult at(const eng::Image& img, int x, int y, Rgba c) {
        // Image rows count from the top while design points count from the bottom, so y = 50 reads
        // row 49. This holds for the 100 pixel high view, with y from 0 to 99.
        return pixelNear(img, x, 99 - y, c);
    }
};

// A grey sprite centred at (50, 50): its red half covers x 40..49.
GraySprite* centredGrey(eng::Scene* scene) {
    // Returns null when the picture can't be loaded, so callers assert on the result before using
    // it. The transparent half covers x 50..59, which is why the tests probe x = 45 for grey and x
    // = 55 for the background.
    GraySprite* s = GraySprite::create("redhalf.png");
    if (!s) return nullptr;
    s->setPosition(50, 50);
    scene->addChild(s);
    return s;
}

const Rgba kGreyOfRed{76, 76, 76, 255}, kBlue{0, 0, 255, 255};

TEST_F(WidgetsTest, GreySpriteDrawsLuminanceAndKeepsAlphaWhateverTheTint) {
    struct Case {
        const char* name;
        eng::RgbColor color;
        int opacity;
    };
    // The same two pixels are expected in each row: the shader writes the grey and the texture's
    // own alpha, so neither tint nor opacity has a say. Even opacity 0 leaves the red half fully
    // grey.
    const Case cases[] = {
        {"untinted", {255, 255, 255}, 255},
        {"green tint", {0, 255, 0}, 255},
        {"half opacity", {255, 255, 255}, 128},
        {"black tint, transparent", {0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The sprite of the previous round has to go first. Left in place, it would show the same
        // grey at the same spot and hide a new sprite that failed to draw.
        if (eng::Node* old = scene->getChildByTag(7)) scene->removeChild(old);
        GraySprite* s = centredGrey(scene);
        ASSERT_NE(s, nullptr);
        s->setTag(7);
        s->setColor(c.color);
        s->setOpacity(c.opacity);
        eng::Image img = frame();
        // grey of pure red is 0.299 * 255 = 76
        EXPECT_TRUE(at(img, 45, 50, kGreyOfRed));
        // a fully transparent texel leaves the blue background as it was
        EXPECT_TRUE(at(img, 55, 50, kBlue));
    }
}

TEST_F(WidgetsTest, GreySpriteProgramAndItsErrorLog) {
    // The source is compared character for character, blanks and tabs included. It declares
    // v_fragmentColor but main never reads it, and that is what makes the sprite ignore its
    // colour.
    EXPECT_STREQ(GraySprite::fragmentSource(),
                 "#ifdef GL_ES \n \tprecision mediump float; \n \t#endif \n\tuniform sampler2D u_texture; \n "
                 "\tvarying vec2 v_texCoord; \n \tvarying vec4 v_fragmentColor; \n \tvoid main(void) \n \t{ \n "
                 "\t\tfloat alpha = texture2D(u_texture, v_texCoord).a; \n \t\tfloat grey = "
                 "dot(texture2D(u_texture, v_texCoord).rgb, vec3(0.299,0.587,0.114)); \n \t\tgl_FragColor = "
                 "vec4(grey, grey, grey,alpha); \n \t} ");
    // The capture starts before the first sprite is made, so the total counted further down covers
    // both sprites: none from the clean one, one from the one created with an error pending.
    eng::LogCapture log;
    GraySprite* clean = centredGrey(scene);
    ASSERT_NE(clean, nullptr);
    EXPECT_FALSE(log.contains("OpenGL error")) << "no GL error pending: no line";

    glEnable(0x1234);  // leaves GL_INVALID_ENUM pending
    GraySprite* s = GraySprite::create("redhalf.png");
    ASSERT_NE(s, nullptr);
    // 0x0500 is GL_INVALID_ENUM. Reading the error with glGetError also clears it, so a single
    // line is expected, and the sprite must still come out with a working program.
    EXPECT_EQ(log.count("OpenGL error 0x0500 in jni/../../Classes/LuaCustom/GraySprite initProgram 61"), 1u);
    EXPECT_EQ(log.count("OpenGL error"), 1u) << "the error is read once";
    ASSERT_NE(s->getProgram(), nullptr);
    EXPECT_TRUE(s->getProgram()->ok()) << "drawing goes on";
}

TEST_F(WidgetsTest, GreySpriteBackToForegroundRebuildsOneProgram) {
    GraySprite* s = centredGrey(scene);
    ASSERT_NE(s, nullptr);
    // The program dies with a lost context; coming back makes it again.
    ASSERT_TRUE(eng::Renderer::get().loseContext());
    // The rebuild follows the loss step by step: cached state describes the old context and is
    // dropped first, then come the default programs, the primitives and the textures, and the
    // defaults last. The sprite's own program is asked for after that.
    eng::Renderer::get().invalidateStateCache();
    eng::Renderer::get().reloadDefaultPrograms();
    eng::Renderer::get().initPrimitives();
    eng::Renderer::get().reloadTextures();
    eng::Renderer::get().restoreDefaults();
    // Called twice on purpose: the second call has to let go of the program the first one made. A
    // reference count of 1 afterwards shows that nothing extra is held. The null argument shows
    // that the call needs no object passed in.
    s->listenBackToForeground(nullptr);
    s->listenBackToForeground(nullptr);
    ASSERT_NE(s->getProgram(), nullptr);
    EXPECT_TRUE(s->getProgram()->ok());
    EXPECT_EQ(s->getProgram()->referenceCount(), 1) << "the sprite holds the only reference";
    eng::Image img = frame();
    EXPECT_TRUE(at(img, 45, 50, kGreyOfRed));
    EXPECT_TRUE(at(img, 55, 50, kBlue));
}

// After a lost context the engine's rebuild is enough: the same frame
// before and after, without the script's listenBackToForeground.
TEST_F(WidgetsTest, GreySpriteDrawsTheSameFrameAfterALostContext) {
    GraySprite* s = centredGrey(scene);
    ASSERT_NE(s, nullptr);
    eng::Image before = frame();
    // Checking the first frame on its own keeps the comparison below from passing on two frames
    // that are equally empty.
    ASSERT_TRUE(at(before, 45, 50, kGreyOfRed));
    eng::Renderer& r = eng::Renderer::get();
    ASSERT_TRUE(r.loseContext());
    r.invalidateStateCache();
    r.reloadDefaultPrograms();
    r.initPrimitives();
    r.reloadTextures();
    r.restoreDefaults();
    eng::Image after = frame();
    EXPECT_EQ(testutil::differingPixels(before, after, 1), 0u);
    EXPECT_TRUE(at(after, 45, 50, kGreyOfRed));
}

// A missing file and a null name both give null rather than a sprite without a picture.
TEST_F(WidgetsTest, GreySpriteOfAMissingFileIsNull) {
    EXPECT_EQ(GraySprite::create("missing.png"), nullptr);
    EXPECT_EQ(GraySprite::create(nullptr), nullptr);
}

// lrand48 offsets as the shakes draw them: x first, then y.
float offset(float strength) {
    // lrand48 gives 0 to 2^31 - 1, scaled here to 0..1 and then stretched to -strength..strength.
    // A draw of 2^29 with strength 10 gives 0.25 * 20 - 10 = -5. Each call uses up exactly one
    // draw, so the order of calls decides which axis gets which number.
    float r = static_cast<float>(lrand48()) * (1.0f / 2147483648.0f);
    return r * (strength + strength) - strength;
}

// The actions are driven by hand, without the action manager, so the test picks the exact times.
// The strengths 10 and 4 differ so that swapped axes or swapped draws would show.
TEST(Shakes, OffsetsComeFromTheLrand48StreamXFirst) {
    eng::Node* node = eng::Node::create();
    node->setPosition(100, 50);
    Shake* grow = Shake::createWithStrength(1, 10, 4);
    FallOffShake* fall = FallOffShake::createWithStrength(2, 10, 4);
    ASSERT_NE(grow, nullptr);
    ASSERT_NE(fall, nullptr);

    // Seeding twice with the same number rewinds the stream: the first pass predicts the two
    // offsets, the second lets the shake draw the same ones.
    srand48(11);
    float x = offset(10), y = offset(4);
    srand48(11);
    grow->startWithTarget(node);
    // The offset is scaled by the progress. If the draws give x = -5 and y = 2, the node stands at
    // (97.5, 51) half-way.
    grow->update(0.5f);  // half the amplitude half-way
    EXPECT_FLOAT_EQ(node->getPosition().x, 100 + x * 0.5f);
    EXPECT_FLOAT_EQ(node->getPosition().y, 50 + y * 0.5f);
    // Stopping puts the node back where it was at startWithTarget, which also gives the next shake
    // a clean starting point.
    grow->stop();
    EXPECT_EQ(node->getPosition(), (eng::Point{100, 50}));

    srand48(12);
    offset(10), offset(4);  // the first tick at elapsed 0: full strength
    x = offset(10), y = offset(4);
    srand48(12);
    fall->startWithTarget(node);
    // The first step uses up a pair of draws of its own, which is why the prediction above throws
    // one pair away. The second brings the elapsed time to 0.5, so the strength left is 1 - 0.5 /
    // 2 = 0.75.
    fall->step(0);
    fall->step(0.5f);  // elapsed 0.5 of 2: three quarters of the strength
    EXPECT_FLOAT_EQ(node->getPosition().x, 100 + x * 0.75f);
    EXPECT_FLOAT_EQ(node->getPosition().y, 50 + y * 0.75f);
    fall->step(5);  // past its duration: no offset
    EXPECT_EQ(node->getPosition(), (eng::Point{100, 50}));
    fall->stop();
}

// With strength 0 any draw comes out as r * 0 - 0 = 0, so x can be compared exactly. The stream
// isn't seeded here, and a single draw for y could land on no offset, so it is enough that y moved
// at one of the three times.
TEST(Shakes, AZeroStrengthAxisStaysStill) {
    eng::Node* node = eng::Node::create();
    node->setPosition(30, 40);
    Shake* s = Shake::createWithStrength(1, 0, 6);
    s->startWithTarget(node);
    bool movedY = false;
    for (float t : {0.2f, 0.6f, 1.0f}) {
        s->update(t);
        EXPECT_EQ(node->getPosition().x, 30);
        movedY = movedY || node->getPosition().y != 40;
    }
    EXPECT_TRUE(movedY);
    s->stop();
}

// The node must be at its starting point again, bit for bit, not merely close to it. Both
// coordinates are exact in binary, so the equality is fair, while a node walked back by
// subtracting offsets could miss by a rounding step.
TEST(Shakes, TheTargetEndsExactlyHome) {
    struct Case {
        const char* name;
        bool fallOff;
        float duration;
        int frames;  // frames run before the node is looked at
    };
    // 40 frames are there to outlast a quarter of a second, so the shake ends by itself. Three
    // frames of a five second shake leave it running, and the stop has to bring the node home.
    const Case cases[] = {
        {"shake to its end", false, 0.25f, 40},
        {"fall-off shake to its end", true, 0.25f, 40},
        {"shake stopped half-way", false, 5, 3},
        {"fall-off shake stopped half-way", true, 5, 3},
    };
    eng::Scene* scene = eng::Scene::create();
    // The scene has to be running for the loop's frames to advance the actions of its nodes.
    eng::Stage::get().runScene(scene);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        eng::Node* node = eng::Node::create();
        node->setPosition(123.25f, -7.5f);
        scene->addChild(node);
        // The two classes share just a base, so both branches are cast to it; the conditional
        // operator finds no common type for them otherwise.
        eng::Action* a = c.fallOff ? static_cast<eng::Action*>(FallOffShake::create(c.duration, 9))
                                   : static_cast<eng::Action*>(Shake::create(c.duration, 9));
        node->runAction(a);
        for (int i = 0; i < c.frames; ++i) eng::Loop::get().runFrame();
        // For a shake that has already ended this must change nothing; for one still running it is
        // what restores the position and empties the action list.
        node->stopAllActions();
        EXPECT_EQ(node->getPosition(), (eng::Point{123.25f, -7.5f}));
        EXPECT_EQ(eng::ActionManager::get().actionCount(node), 0u);
    }
}

TEST_F(WidgetsTest, LabelCreateFormsAndDefinition) {
    CustomLabelTTF* three = CustomLabelTTF::create("Hi", "", 20);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(three->style().hAlign, 1) << "centred";
    EXPECT_EQ(three->style().vAlign, 0) << "top";
    EXPECT_EQ(three->style().dimensions.width, 0) << "unlimited";
    EXPECT_EQ(three->style().dimensions.height, 0);
    // The five-argument form sets the box and the horizontal alignment and still leaves the text
    // at the top.
    CustomLabelTTF* five = CustomLabelTTF::create("Hi", "", 20, eng::Size{80, 30}, 2);
    ASSERT_NE(five, nullptr);
    EXPECT_EQ(five->style().hAlign, 2);
    EXPECT_EQ(five->style().vAlign, 0);
    // The definition's values must reach the label's style, so size and fill are set to numbers
    // that are easy to tell apart from common ones.
    eng::FontDefinition def;
    def.size = 31;
    def.hAlign = eng::kTextAlignmentLeft;
    def.fill = eng::RgbColor{1, 2, 3};
    CustomLabelTTF* fromDef = CustomLabelTTF::createWithFontDefinition("Hi", def);
    ASSERT_NE(fromDef, nullptr);
    EXPECT_EQ(fromDef->style().size, 31);
    EXPECT_EQ(fromDef->style().fill.b, 3);
    EXPECT_EQ(fromDef->getString(), "Hi");
}

TEST_F(WidgetsTest, TextFieldWithoutHandlersActsAsTheEngineField) {
    LuaTextField* f = LuaTextField::textFieldWithPlaceHolder("name", "", 20);
    ASSERT_NE(f, nullptr);
    scene->addChild(f);
    EXPECT_EQ(f->getPlaceHolder(), "name");
    // Input goes to the attached field, so the inserts and the backspace below depend on this
    // having succeeded.
    ASSERT_TRUE(f->attachWithIme());
    eng::Ime::get().insertText("a\nb");
    EXPECT_EQ(f->getString(), "a\nb") << "a line feed is text";
    EXPECT_EQ(eng::Ime::get().attached(), f) << "and does not close the keyboard";
    eng::Ime::get().deleteBackward();
    EXPECT_EQ(f->getString(), "a\n");
    EXPECT_EQ(f->getContentText(), "a\n");
    // A null string clears the field as an empty one would, and the character count follows. A
    // handler id of 0 means that none is registered.
    f->setString(static_cast<const char*>(nullptr));
    EXPECT_EQ(f->getString(), "");
    EXPECT_EQ(f->getCharCount(), 0);
    EXPECT_EQ(f->getLuaTextFieldScriptHandler(LuaTextField::insertText_Func), 0);

    eng::LogCapture log;
    f->keyboardWillHide();
    EXPECT_TRUE(log.contains("LuaTextField::keyboardWillHide"));
    EXPECT_EQ(LuaTextField::textFieldWithPlaceHolder(nullptr, "", 20)->getPlaceHolder(), "");
}

TEST_F(WidgetsTest, SecureEntryShowsOneBulletPerByte) {
    LuaTextField* f = LuaTextField::textFieldWithPlaceHolder("", "", 20);
    ASSERT_NE(f, nullptr);
    f->setSecureTextEntry(true);
    // The character count and the bullets differ here: this text counts as 1 character but is
    // drawn as 2 bullets, one per byte. getString still returns the real text.
    f->setString("\xC3\xA9");  // é: two bytes, one character
    EXPECT_EQ(f->getCharCount(), 1);
    EXPECT_EQ(f->getString(), "\xC3\xA9");
    // The texture is brought up to date by hand, since the width measured below comes from what
    // was last drawn into it.
    f->updateTexture();
    // Two reference labels with one and two bullets (E2 80 A2 in UTF-8) give the widths to compare
    // with. The last check proves that the two widths differ, without which a single bullet could
    // pass as two.
    eng::TtfLabel* two = eng::TtfLabel::create("\xE2\x80\xA2\xE2\x80\xA2", "", 20);
    eng::TtfLabel* one = eng::TtfLabel::create("\xE2\x80\xA2", "", 20);
    ASSERT_TRUE(two && one);
    EXPECT_EQ(f->getContentSize().width, two->getContentSize().width);
    EXPECT_GT(two->getContentSize().width, one->getContentSize().width);
}

TEST_F(WidgetsTest, SpriteFromTheWritableFolder) {
    // Eight bytes of genuine PNG signature and ten of plain text make the 18: the file looks like
    // a picture at its start and fails once it is decoded.
    testutil::writeFile(dir.file("junk.png"), std::string("\x89PNG\r\n\x1a\nnot really", 18));
    testutil::writeFile(dir.file("empty.png"), "");
    writePicture("pic.bin", testutil::solidImage(6, 4, Rgba{0, 255, 0, 255}));  // the name says nothing
    // Counted before the load, so a texture added to the cache would show as one more.
    const size_t cached = eng::TextureCache::get().size();
    eng::Sprite* s = ToolsForLua::getSpriteFromWriteablePath("pic.bin");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->getContentSize().width, 6);
    EXPECT_EQ(s->getContentSize().height, 4);
    EXPECT_EQ(eng::TextureCache::get().size(), cached) << "the texture stays out of the cache";
    for (const char* name : {"missing.png", "junk.png", "empty.png", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ToolsForLua::getSpriteFromWriteablePath(name), nullptr);
    }
    EXPECT_EQ(ToolsForLua::getSpriteFromWriteablePath(nullptr), nullptr);
}

// The classes as scripts reach them, with the Custom module open on the
// script engine's state.
class WidgetsLuaTest : public WidgetsTest {
protected:
    // The base set-up comes first because it starts the scene that the script then fetches into
    // its global.
    void SetUp() override {
        WidgetsTest::SetUp();
        openScripts({tolua_Custom_open});
        run("scene = Engine.runningScene()");
    }
};

TEST_F(WidgetsLuaTest, GreySpriteFromScript) {
    // Three kinds of ownership meet here: grey comes from create and belongs to the engine, made
    // comes from new and is the script's until delete, collected comes from new_local and is left
    // to Lua's collector. The rectangle cuts out the red left half, so made covers x 15..24 around
    // its centre at 20.
    run(R"(
        grey = GraySprite:create("redhalf.png")
        grey:setPosition(50, 50)
        grey:setColor(RgbColor(0, 255, 0))
        scene:addChild(grey)
        grey:listenBackToForeground(grey)
        grey:initProgram()
        missing = GraySprite:create("missing.png")
        -- made by new: initialised by the script, held by it until delete
        made = GraySprite:new()
        okInit = made:initWithTexture(grey:getTexture(), Rect(0, 0, 10, 20))
        made:setPosition(20, 80)
        scene:addChild(made)
        made:delete()
        collected = GraySprite:new_local()
        collected = nil
        collectgarbage()
    )");
    EXPECT_EQ(value("missing"), "nil");
    EXPECT_EQ(value("okInit"), "true");
    eng::Image img = frame();
    EXPECT_TRUE(at(img, 45, 50, kGreyOfRed));
    EXPECT_TRUE(at(img, 55, 50, kBlue));
    EXPECT_TRUE(at(img, 20, 80, kGreyOfRed)) << "the scene still holds the deleted script's sprite";
    // After delete the script's variable no longer leads to a sprite, so a call on it raises a
    // script error although the scene still draws the sprite.
    EXPECT_NE(error("made:draw()").find("invalid 'self'"), std::string::npos);
    {
        // The script doesn't own a sprite that came from create, so delete logs a refusal and
        // releases nothing. The script's variable is emptied all the same.
        eng::LogCapture log;
        run("grey:delete()");
        EXPECT_TRUE(log.contains("GraySprite: delete refused"));
    }
    EXPECT_TRUE(at(frame(), 45, 50, kGreyOfRed)) << "a created sprite stays the engine's";
    EXPECT_NE(error("grey:draw()").find("invalid 'self'"), std::string::npos) << "only the script's box is emptied";
    EXPECT_NE(error("GraySprite:create(1, 2)").find("error in function 'create'."), std::string::npos);
    run("other = GraySprite:create('redhalf.png')");
    EXPECT_NE(error("other:initWithTexture(other:getTexture(), nil)").find("error in function 'initWithTexture'."),
              std::string::npos);
}

TEST_F(WidgetsLuaTest, LabelFromScript) {
    // Stroke and shadow are switched on and off again, so the checks below can tell that the
    // disabling calls undo the enabling ones. The definition sets size, vAlign and fill, and
    // leaves hAlign at its default.
    run(R"(
        empty = CustomLabelTTF:create()
        three = CustomLabelTTF:create("Hi", "", 20)
        six = CustomLabelTTF:create("Hi", "", 20, Size(90, 40), 2, 1)
        six:enableShadow(Size(2, -2), 0.5, 1)
        six:enableStroke(RgbColor(0, 0, 0), 2, false)
        six:disableStroke()
        six:disableShadow(true)
        six:setFontFillColor(RgbColor(255, 0, 0))
        def = FontDefinition:new_local()
        def.size = 33
        def.vAlign = 2
        def.fill = RgbColor(0, 0, 200)
        fromDef = CustomLabelTTF:createWithFontDefinition("Def", def)
    )");
    EXPECT_EQ(value("fromDef:getString()"), "Def");
    // The 1 in the middle is the untouched default of hAlign, between the size and the blue value
    // set by the script.
    EXPECT_EQ(value("def.size .. ' ' .. def.hAlign .. ' ' .. def.fill.b"), "33 1 200");
    EXPECT_NE(error("CustomLabelTTF:createWithFontDefinition('Def', nil)")
                  .find("error in function 'createWithFontDefinition'."),
              std::string::npos);
    EXPECT_EQ(value("empty:getString()"), "");
    EXPECT_EQ(value("three:getString()"), "Hi");
    auto* six = static_cast<CustomLabelTTF*>(nullptr);
    {
        // The style is read in C++, so the object is taken out of its Lua global. One value is
        // pushed and one popped, leaving the stack as it was. The label is in no scene, so it is
        // looked at before a frame runs.
        lua_State* L = engine->state();
        lua_getglobal(L, "six");
        six = static_cast<CustomLabelTTF*>(tolua_tousertype(L, -1, nullptr));
        lua_pop(L, 1);
    }
    ASSERT_NE(six, nullptr);
    EXPECT_EQ(six->style().dimensions.width, 90);
    EXPECT_EQ(six->style().dimensions.height, 40);
    EXPECT_EQ(six->style().hAlign, 2);
    EXPECT_EQ(six->style().vAlign, 1);
    EXPECT_EQ(six->style().fill.r, 255);
    EXPECT_EQ(six->style().fill.g, 0);
    EXPECT_FALSE(six->style().stroke);
    EXPECT_FALSE(six->style().shadow);
    // a number where the five-argument form takes a text alignment, and no
    // vAlign for the six-argument form: every form fails, the first one reports
    EXPECT_NE(error("CustomLabelTTF:create('Hi', '', 20, Size(1, 1), 2)").find("error in function 'create'."),
              std::string::npos);
    // A notice body far longer than its box shows what fits in the box.
    run(R"(
        notice = CustomLabelTTF:create(("word "):rep(3000), "Arial", 24, Size(300, 300), 0, 0)
        noticeSize = notice:getContentSize()
    )");
    EXPECT_EQ(value("noticeSize.width .. 'x' .. noticeSize.height"), "300x300");
}

TEST_F(WidgetsLuaTest, TextFieldHandlersFromScript) {
    // The handler answers true to keep a text from the field. "ab" and "c" pass and "x" is held
    // back, giving "abc", while the list of seen texts has all three with their lengths.
    run(R"(
        field = LuaTextField:textFieldWithPlaceHolder("account", "", 20)
        scene:addChild(field)
        seen = {}
        field:registerLuaTextFieldScriptHandler(function(text, length)
            seen[#seen + 1] = text .. ":" .. length
            return text == "x"      -- takes an "x", lets the rest through
        end, LuaTextField.insertText_Func)
        attached = field:attachWithIme()
        Engine.insertText("ab")
        Engine.insertText("x")
        Engine.insertText("c")
    )");
    EXPECT_EQ(value("LuaTextField.canAttachWithIME_Func"), "0");
    EXPECT_EQ(value("LuaTextField.canDetachWithIME_Func"), "1");
    EXPECT_EQ(value("LuaTextField.insertText_Func"), "2");
    EXPECT_EQ(value("attached"), "true");
    // A frame runs before the field is read, so that input waiting in the engine's queue has been
    // delivered.
    eng::Loop::get().runFrame();
    EXPECT_EQ(value("field:getString()"), "abc");
    EXPECT_EQ(value("table.concat(seen, ' ')"), "ab:2 x:1 c:1");

    // Expected change: replacing the insert handler adds one and drops one, the detach handler
    // comes and goes, and the attach handler stays, so the count ends one higher.
    const size_t before = handlers();
    // Handlers may answer with numbers as well as booleans, and 0 from an attach or detach handler
    // refuses the request. In Lua 0 counts as true, so the expression in the attach handler does
    // yield 0 for an empty string. setString isn't held up by the insert handler that takes
    // everything.
    run(R"(
        field:registerLuaTextFieldScriptHandler(function() return 1 end, LuaTextField.insertText_Func)
        Engine.insertText("zz")
        field:registerLuaTextFieldScriptHandler(function() return 0 end, LuaTextField.canDetachWithIME_Func)
        detached = field:detachWithIme()
        field:unregisterLuaTextFieldScriptHandler(LuaTextField.canDetachWithIME_Func)
        detachedLater = field:detachWithIme()
        field:registerLuaTextFieldScriptHandler(function(s) return s == "" and 0 or 1 end,
                                                LuaTextField.canAttachWithIME_Func)
        attachedAgain = field:attachWithIme()
        field:setString("new")
    )");
    eng::Loop::get().runFrame();
    EXPECT_EQ(value("field:getString()"), "new") << "a handler answering 1 takes every insert";
    EXPECT_EQ(value("detached"), "false");
    EXPECT_EQ(value("detachedLater"), "true");
    EXPECT_EQ(value("attachedAgain"), "false") << "the attach handler gets the empty string";
    EXPECT_EQ(handlers(), before + 1) << "a replaced or unregistered handler leaves the registry";
    EXPECT_NE(value("field:getLuaTextFieldScriptHandler(LuaTextField.canAttachWithIME_Func)"), "0");
    EXPECT_EQ(value("field:getLuaTextFieldScriptHandler(LuaTextField.canDetachWithIME_Func)"), "0");
    // The 2 is the insert handler's slot, so the nil in place of a function is what the call
    // objects to.
    EXPECT_NE(error("field:registerLuaTextFieldScriptHandler(nil, 2)")
                  .find("error in function 'registerLuaTextFieldScriptHandler'."),
              std::string::npos);
}

TEST_F(WidgetsLuaTest, ShakeFromScript) {
    run(R"(
        node = Node:create()
        node:setPosition(40, 60)
        scene:addChild(node)
        node:runAction(Shake:create(0.1, 5))
        other = Node:create()
        other:setPosition(10, 20)
        scene:addChild(other)
        other:runAction(FallOffShake:createWithStrength(0.1, 0, 3))
        plain = FallOffShake:create(1, 2)
    )");
    // This action was given to no node, so it is read before the first frame; the nodes below are
    // held by the scene and can be read after the frames.
    EXPECT_EQ(value("plain:getDuration()"), "1");
    for (int i = 0; i < 20; ++i) eng::Loop::get().runFrame();
    run("nx, ny = node:getPosition(); ox, oy = other:getPosition()");
    lua_State* L = engine->state();
    (void)L;
    eng::Node* node = nullptr;
    eng::Node* other = nullptr;
    // Both nodes are fetched as C++ objects so that their positions can be compared exactly. Two
    // globals are pushed, and both are popped together once the pointers are taken.
    lua_getglobal(L, "node");
    node = static_cast<eng::Node*>(tolua_tousertype(L, -1, nullptr));
    lua_getglobal(L, "other");
    other = static_cast<eng::Node*>(tolua_tousertype(L, -1, nullptr));
    lua_pop(L, 2);
    ASSERT_TRUE(node && other);
    EXPECT_EQ(node->getPosition(), (eng::Point{40, 60}));
    EXPECT_EQ(other->getPosition(), (eng::Point{10, 20}));
    EXPECT_NE(error("Shake:create(1)").find("error in function 'create'."), std::string::npos);
}

TEST_F(WidgetsLuaTest, SpriteFromTheWritableFolderFromScript) {
    // A file that exists but holds no picture and a file that doesn't exist look the same to the
    // script: nil.
    testutil::writeFile(dir.file("junk.png"), "junk");
    run(R"(
        pic = ToolsForLua:getSpriteFromWriteablePath("redhalf.png")
        junk = ToolsForLua:getSpriteFromWriteablePath("junk.png")
        none = ToolsForLua:getSpriteFromWriteablePath("none.png")
    )");
    EXPECT_EQ(value("pic:getContentSize().width"), "20");
    EXPECT_EQ(value("junk"), "nil");
    EXPECT_EQ(value("none"), "nil");
}

// Widgets made and dropped by the thousand leave the texture cache and the
// handler registry as they were.
TEST_F(WidgetsLuaTest, TenThousandWidgetsLeaveCacheAndRegistryFlat) {
    // One round before counting puts the shared picture into the texture cache, so its first load
    // isn't mistaken for growth.
    run("GraySprite:create('redhalf.png'); ToolsForLua:getSpriteFromWriteablePath('redhalf.png')");
    eng::Loop::get().runFrame();
    const size_t cached = eng::TextureCache::get().size(), registered = handlers();
    // 20 frames of 500 each: what a frame made is released at its end.
    for (int frame = 0; frame < 20; ++frame) {
        // Each round registers two handlers on a field that is then dropped. If they outlived
        // their fields, 20 * 500 * 2 = 20000 would pile up in the registry. The collection at the
        // end clears the objects from new_local before the frame ends.
        run(R"(
            for i = 1, 500 do
                local g = GraySprite:create("redhalf.png")
                local n = GraySprite:new_local()
                local m = GraySprite:new(); m:delete()
                local l = CustomLabelTTF:create()
                local f = LuaTextField:textFieldWithPlaceHolder("", "", 12)
                f:registerLuaTextFieldScriptHandler(function() return 0 end, LuaTextField.insertText_Func)
                f:registerLuaTextFieldScriptHandler(function() return 0 end, LuaTextField.canAttachWithIME_Func)
                local s = Shake:create(1, 2)
                local o = FallOffShake:createWithStrength(1, 2, 3)
                local w = ToolsForLua:getSpriteFromWriteablePath("redhalf.png")
            end
            collectgarbage()
        )");
        eng::Loop::get().runFrame();
    }
    // One more frame gives late releases their turn before the final counts.
    eng::Loop::get().runFrame();
    EXPECT_EQ(eng::TextureCache::get().size(), cached);
    EXPECT_EQ(handlers(), registered) << "a field's handler ids leave the registry with it";
}

}  // namespace
