/*
 * Runs Lua chunks against a real view and checks the outcome from C++, through values read back
 * from Lua, the script engine's handler registry and the pixels of a screenshot. The chunks share
 * Lua's globals, so a scene built by one can be touched, stepped and questioned by later ones.
 * Touches, actions and the release of unowned objects take effect as frames run, so the number of
 * frames between two checks is part of what is tested.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <lua.hpp>

#include <string>

#include "engine/bind/EngineBinding.h"
#include "engine/core/Files.h"
#include "engine/render/Image.h"
#include "engine/core/Loop.h"
#include "engine/render/Renderer.h"
#include "engine/script/Script.h"
#include "engine/render/View.h"
#include "ScriptTest.h"
#include "engine_test_util.h"
#include "DrawTest.h"
#include "pixel_util.h"

namespace {

// The script-facing names of the scene, driven from Lua as a game would.
class LuaSceneTest : public testutil::DrawTest<testutil::ScriptTest> {
protected:
    // The surface is 360 x 640 pixels for a design of 720 x 1280, so one pixel covers two design
    // units each way. If the view cannot be opened, the set-up stops here and does not go on
    // without one.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(openView(360, 640, 720, 1280));
        openScripts();
        // White, so that tinting it with (255, 0, 0) gives the pure red the screenshot is checked
        // for.
        writePicture("button.png", testutil::solidImage(40, 20, testutil::Rgba{255, 255, 255, 255}));
        searchTestFolder();
    }
};

TEST_F(LuaSceneTest, ScreenTouchActionsAndScreenshot) {
    // The names are deliberately not local: a local would end with this chunk, and the calls below
    // run chunks of their own. The disabled item would add 100, so a wrong click shows in the
    // count.
    run(R"(
        scene = Scene:create()
        Engine.runScene(scene)
        scene:addChild(ColorLayer:create(0, 0, 255, 255, 720, 1280), -1)
        sprite = Sprite:create("button.png")
        sprite:setAnchorPoint(0, 0)
        sprite:setPosition(100, 200)
        sprite:setScale(2)
        sprite:setColor(RgbColor(255, 0, 0))
        scene:addChild(sprite)
        clicked = 0
        item = MenuItem:createWithSprites(Sprite:create("button.png"), Sprite:create("button.png"),
                                          function(it) clicked = clicked + 1; lastItem = it end)
        item:setPosition(360, 640)
        off = MenuItem:createWithSprites(Sprite:create("button.png"), Sprite:create("button.png"),
                                         function() clicked = clicked + 100 end)
        off:setPosition(360, 900)
        off:setEnabled(false)
        menu = Menu:create()
        menu:addChild(item)
        menu:addChild(off)
        scene:addChild(menu)
        mover = Node:create()
        scene:addChild(mover)
        mover:runAction(Sequence:create(MoveTo:create(0.5, 100, 0), MoveTo:create(0.5, 100, 100)))
    )");
    EXPECT_EQ(value("Engine.runningScene() == scene"), "true");
    // A picture that cannot be found gives nil and raises no error.
    EXPECT_EQ(value("Sprite:create('missing.png')"), "nil");
    // select(1, ...) returns both coordinates, but as an operand of .. it is cut to the first.
    EXPECT_EQ(value("select(1, sprite:getPosition()) .. ',' .. select(2, sprite:getPosition())"), "100,200");
    // The content size ignores the scale: 40, although the sprite is drawn 80 wide.
    EXPECT_EQ(value("sprite:getContentSize().width"), "40");

    // Design (360, 640) is view pixel (180, 320) on this half-size surface.
    run("Engine.touch('began', 180, 320); Engine.touch('ended', 180, 320)");
    // Touch rows count from the top and design heights from the bottom: (1280 - 900) / 2 = 190.
    run("Engine.touch('began', 180, 190); Engine.touch('ended', 180, 190)");  // the disabled item
    EXPECT_EQ(value("clicked"), "0") << "delivered at the next frame";
    frames(1);
    EXPECT_EQ(value("clicked"), "1");
    EXPECT_EQ(value("lastItem == item"), "true");
    // An unknown touch phase raises a Lua error, which pcall turns into false.
    EXPECT_EQ(value("pcall(Engine.touch, 'wiggle', 0, 0)"), "false");

    // The first move brings x to 100 and the second changes only y, so x may be read even if the
    // second has begun. Adding 0.5 before floor rounds to the nearest whole number, so 99.9 counts
    // as 100.
    frames(30);
    EXPECT_EQ(value("math.floor(select(1, mover:getPosition()) + 0.5)"), "100");
    frames(31);
    EXPECT_EQ(value("math.floor(select(2, mover:getPosition()) + 0.5)"), "100");

    // The path is pasted between single quotes in Lua source, so it must hold no quote or
    // backslash.
    std::string shot = dir.file("shot.png");
    EXPECT_EQ(value("Engine.screenshot('" + shot + "')"), "true");
    eng::Image img;
    ASSERT_TRUE(eng::loadImageFile(shot, img).isOk());
    EXPECT_EQ(img.width, 360);
    EXPECT_EQ(img.height, 640);
    // The red sprite covers design 100..180 x 200..240: pixels 50..90, rows 519..539.
    EXPECT_TRUE(testutil::pixelNear(img, 70, 530, testutil::Rgba{255, 0, 0, 255}));
    // A point outside the sprite shows the blue layer, which was added at -1 to lie behind the
    // rest.
    EXPECT_TRUE(testutil::pixelNear(img, 20, 20, testutil::Rgba{0, 0, 255, 255}));
    EXPECT_EQ(value("Engine.screenshot('/proc/no-such-folder/y.png')"), "false");
    std::string fifo = dir.file("fifo");
    // Opening a fifo for writing normally blocks until someone reads it, so a screenshot that
    // simply opened the path would hang here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(value("Engine.screenshot('" + fifo + "')"), "false") << "only a regular file is replaced";
}

// Scripts let go of the pictures no sprite uses; those in use stay.
TEST_F(LuaSceneTest, ScriptsDropUnusedTextures) {
    // Unlike button.png, this picture gets a sprite that is never added to a parent.
    writePicture("other.png", testutil::solidImage(4, 4, testutil::Rgba{0, 255, 0, 255}));
    run("scene = Scene:create(); Engine.runScene(scene)"
        "; shown = Sprite:create('button.png'); scene:addChild(shown); Sprite:create('other.png')");
    frames(1);  // the sprite of other.png is gone with the frame's pool
    // The one texture dropped is other.png's. The second call finds nothing more, as button.png is
    // still on a sprite in the scene.
    EXPECT_EQ(value("Engine.removeUnusedTextures()"), "1");
    EXPECT_EQ(value("Engine.removeUnusedTextures()"), "0");
    EXPECT_EQ(value("shown:getTexture() ~= nil"), "true");
}

// Compares the registry's size with what it was before, so handlers already there do not matter.
TEST_F(LuaSceneTest, AMenuItemsCallbackLeavesTheRegistryWithTheItem) {
    size_t before = engine->luaStack().handlers().size();
    // The Lua global `kept` still refers to the item, yet that does not keep it alive: its handler
    // is gone after the frame.
    run("kept = MenuItem:createWithSprites(Sprite:create('button.png'), nil, function() end)"
        "; Node:create():addChild(kept)");  // its parent is autoreleased too
    EXPECT_EQ(engine->luaStack().handlers().size(), before + 1);
    frames(1);  // nothing keeps the item past the frame
    EXPECT_EQ(engine->luaStack().handlers().size(), before);
}

// Text is injected only after the field has attached to the input. Deleting backward takes the
// whole of 中, three bytes in UTF-8, and leaves "ab"; taking one byte would leave a broken
// character.
TEST_F(LuaSceneTest, TextFieldGetsInjectedInput) {
    run(R"(
        scene = Scene:create()
        Engine.runScene(scene)
        title = TtfLabel:create("中文", "", 32)
        title:enableStroke(RgbColor(0, 0, 0), 2)
        scene:addChild(title)
        field = TextField:create("name", "", 24)
        scene:addChild(field)
        attached = field:attachWithIme()
        Engine.insertText("ab")
        Engine.insertText("中")
        Engine.deleteBackward()
    )");
    EXPECT_EQ(value("attached"), "true");
    frames(1);
    EXPECT_EQ(value("field:getString()"), "ab");
    EXPECT_EQ(value("title:getString()"), "中文");
}

}  // namespace
