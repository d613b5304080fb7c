// The script-facing touch widgets: the menu with its pixel test and click
// rectangle, the touch sprite and the clipping layer. Touches go through
// the engine's dispatcher (C++ cases) or Engine.touch (script cases), on a
// 100 x 200 design shown one pixel per point, so view (x, 200 - y) is
// design (x, y).
#include <gtest/gtest.h>

#include <lua.hpp>

#include <limits>
#include <string>
#include <vector>

#include "Classes/LuaCustom/CustomClippingLayer.h"
#include "Classes/LuaCustom/CustomMenu.h"
#include "Classes/LuaCustom/CustomTouchSprite.h"
#include "Classes/LuaCustom/lua_Custom.h"
#include "engine/bind/EngineBinding.h"
#include "engine/core/Files.h"
#include "engine/scene/Layer.h"
#include "engine/core/Log.h"
#include "engine/core/Loop.h"
#include "engine/scene/Menu.h"
#include "engine/render/Renderer.h"
#include "engine/script/Script.h"
#include "engine/scene/Stage.h"
#include "engine/render/Texture.h"
#include "engine/scene/Touch.h"
#include "engine/render/View.h"
#include "DrawTest.h"
#include "ScriptTest.h"
#include "engine_test_util.h"
#include "pixel_util.h"

namespace {

using Phase = eng::TouchDispatcher::Phase;
using testutil::Rgba;

// Nothing in these tests draws black, so a pixel that matches kBlack is one that nothing drew on,
// which is how a clipped or uncovered spot is recognised.
const Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kYellow{255, 255, 0, 255}, kBlack{0, 0, 0, 255};

// A lower-priority delegate that notes the touches that reach it.
struct Below : eng::TouchDelegate {
    // Claims whatever touch arrives. Registered as a swallowing delegate behind the widget under
    // test, it shows by its count whether that widget refused the touch (1) or kept it (0).
    bool touchBegan(eng::Touch*) override {
        ++began;
        return true;
    }
    int began = 0;
};

// Gives each test a fresh view, script state, set of pictures, running scene and empty Lua table
// named log. Handlers made by handler() write to that table, touch() drives the dispatcher, and
// events() reads back what was heard, so a test compares one string instead of counting calls.
class TouchWidgetsTest : public testutil::DrawTest<testutil::ScriptTest> {
protected:
    // The view is opened first, and a fatal failure there ends SetUp at once; without the wrapping
    // macro, an assertion that failed inside the helper would leave just the helper and the rest
    // would run without a view.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(openView(100, 200));
        openScripts({tolua_Custom_open});
        searchTestFolder();
        // 40 x 40: columns 0..9 alpha 0, 10..19 alpha 49, 20..39 opaque white.
        eng::Image img = testutil::solidImage(40, 40, Rgba{255, 255, 255, 255});
        // Four bytes make a pixel and the last is alpha, so the index is (y * 40 + x) * 4 + 3; for
        // x = 10, y = 1 that is byte 203. The colour bytes stay white, so the columns differ in
        // alpha alone. The value 49 is there to test the menu's threshold from the transparent
        // side.
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 20; ++x) img.rgba[(y * 40 + x) * 4 + 3] = x < 10 ? 0 : 49;
        writePicture("button.png", img);
        writePicture("white.png", testutil::solidImage(40, 40, Rgba{255, 255, 255, 255}));
        // 40 x 40: rows 0..19 (the top half) opaque, rows 20..39 alpha 0.
        eng::Image rows = testutil::solidImage(40, 40, Rgba{255, 255, 255, 255});
        // The rows of an image count from the top, so rows 20 and up are the lower half on screen.
        // A pixel test that read the rows upside down would accept and refuse the wrong halves of
        // this picture, which the symmetrical columns of button.png could not show.
        for (int y = 20; y < 40; ++y)
            for (int x = 0; x < 40; ++x) rows.rgba[(y * 40 + x) * 4 + 3] = 0;
        writePicture("rows.png", rows);
        runScene();
        // Both names are globals, so chunks run later in the test see them. string.find gets true
        // as its fourth argument to search for plain text, which keeps characters in the name from
        // being read as a pattern. If the call succeeds, "not ok" is false and failsWith returns
        // false without looking at err.
        run(R"(
            log = {}
            -- The call fails with an error naming the function and the argument.
            function failsWith(fn, name, arg, ...)
                local ok, err = pcall(fn, ...)
                return not ok and string.find(err, "'" .. name .. "'", 1, true) ~= nil
                       and string.find(err, arg, 1, true) ~= nil
            end
        )");
    }
    // A handler that appends "name x,y" (or just "name") to the log.
    int handler(const std::string& name) {
        // The name is pasted into the source as a literal, so each function keeps its own name
        // although the global _h is overwritten by the next call. The test on t lets one helper
        // serve both widgets: the menu passes a table with x and y, the touch sprite passes
        // nothing.
        run("_h = function(t) log[#log + 1] = '" + name + "' .. (t and (' ' .. t.x .. ',' .. t.y) or '') end");
        lua_State* L = engine->state();
        lua_getglobal(L, "_h");
        // add(-1) registers the value on top of the Lua stack, so the function must still be there
        // at this point; the pop afterwards leaves the stack as it was found. The id goes to
        // registerCustomEvent, and the widget then releases it.
        int id = engine->luaStack().handlers().add(-1);
        lua_pop(L, 1);
        return id;
    }
    // Joins the entries in the order they were logged, so a comparison checks order, number and
    // coordinates of the events together. A log without entries gives an empty string.
    std::string events() { return value("table.concat(log, '; ')"); }
    // A touch at design (x, y).
    static void touch(Phase p, float x, float y) { eng::TouchDispatcher::get().dispatch(p, eng::Point{x, 200 - y}); }
    // The callback keeps a copy of the pointer, so the caller's counter must live as long as the
    // item can be activated. The check is an EXPECT because the ASSERT macros return without a
    // value and cannot be used in a function that returns one.
    eng::MenuItemSprite* item(const char* file, int* activations) {
        eng::MenuItemSprite* it = eng::MenuItemSprite::create(eng::Sprite::create(file), nullptr, nullptr,
                                                              [activations](eng::MenuItem*) { ++*activations; });
        EXPECT_NE(it, nullptr);
        return it;
    }
    // Design y counts from the bottom and image rows from the top, so on a 200 point design y = 0
    // is row 199 and y = 199 is row 0. Callers can therefore give design coordinates throughout.
    static testing::AssertionResult at(const eng::Image& img, int x, int y, Rgba c) {
        return testutil::pixelNear(img, x, 199 - y, c);
    }
};

// --- CustomMenu -----------------------------------------------------------

TEST_F(TouchWidgetsTest, MenuPressDragAndCancel) {
    // One touch event in design coordinates. Each case plays its steps in order as a single press.
    struct Step {
        Phase phase;
        float x, y;
    };
    // Here events is the whole expected log, so a handler called once too often fails the case
    // just as a missing call does.
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int activations;
        const char* events;
    };
    // The item covers design 30..70 x 30..70.
    const Case cases[] = {
        {"tap", {{Phase::Began, 50, 50}, {Phase::Ended, 52, 50}}, 1, "began 50,50; ended 52,50"},
        {"a stray of 20 points is still a press",
         {{Phase::Began, 50, 50}, {Phase::Moved, 70, 50}, {Phase::Ended, 70, 50}}, 1, "began 50,50; ended 70,50"},
        {"a drag of 21 points: moved once, no activation, no ended",
         {{Phase::Began, 50, 50}, {Phase::Moved, 50, 29}, {Phase::Moved, 50, 10}, {Phase::Ended, 50, 10}}, 0,
         "began 50,50; moved 50,29"},
        {"cancel while tracking: ended, no activation",
         {{Phase::Began, 50, 50}, {Phase::Cancelled, 50, 50}}, 0, "began 50,50; ended 50,50"},
        {"a touch beside the item", {{Phase::Began, 10, 10}, {Phase::Ended, 10, 10}}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs an empty log, since events() returns all that was logged since the table
        // was made.
        run("log = {}");
        int activations = 0;
        eng::MenuItemSprite* it = item("white.png", &activations);
        it->setPosition(50, 50);
        CustomMenu* menu = CustomMenu::createWithItem(it);
        // The menu takes its handlers as began, moved, ended; CustomTouchSprite takes began,
        // ended, moved. Swapping the last two raises no error, the events merely come out under
        // the wrong names.
        menu->registerCustomEvent(handler("began"), handler("moved"), handler("ended"));
        scene->addChild(menu);
        // In the 21 point drag the first move goes from y 50 to 29, which passes the tolerance of
        // 20 and gives up the press. That sends "moved" once; the second move and the end then
        // find no press and send nothing.
        for (const Step& s : c.steps) touch(s.phase, s.x, s.y);
        EXPECT_EQ(activations, c.activations);
        EXPECT_EQ(events(), c.events);
        // However the press finished, the item must not stay highlighted and the menu must be back
        // in Waiting, or it could not take the next touch.
        EXPECT_FALSE(it->isSelected());
        EXPECT_EQ(menu->getState(), eng::Menu::Waiting);
        // The next case puts its menu at the same place. One left in the scene would still be a
        // touch target there and could take the touches meant for the new one.
        menu->removeFromParent();
    }
}

// The drag tolerances are design points whatever the surface: shown on
// 360 x 640 a pixel is two points of a 720 x 1280 design, on 1080 x 1920
// two thirds of one.
TEST_F(TouchWidgetsTest, DragTolerancesAreInDesignPoints) {
    // The drag runs downwards, so it is subtracted from y: 30 points from 640 gives the 610 in the
    // expected log. Each case has a distance whose verdict would change if pixels were compared
    // instead of points.
    struct Case {
        const char* name;
        float width, height;  // the surface
        bool menu;            // else the touch sprite
        float drag;           // design points, downwards
        int activations;
        const char* events;
    };
    const Case cases[] = {
        {"menu at 360x640: 30 points (15 pixels) cancel", 360, 640, true, 30, 0, "began 360,640; moved 360,610"},
        {"menu at 360x640: 19 points stay a press", 360, 640, true, 19, 1, "began 360,640; ended 360,621"},
        {"menu at 1080x1920: 14 points (21 pixels) stay a press", 1080, 1920, true, 14, 1,
         "began 360,640; ended 360,626"},
        {"menu at 1080x1920: 21 points cancel", 1080, 1920, true, 21, 0, "began 360,640; moved 360,619"},
        {"sprite at 360x640: 12 points (6 pixels) move", 360, 640, false, 12, 0, "began; moved; ended"},
        {"sprite at 1080x1920: 8 points (12 pixels) do not", 1080, 1920, false, 8, 0, "began; ended"},
    };
    eng::View* view = eng::View::shared();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The view is shared between the passes, so each one sets both sizes again before it makes
        // a widget or sends a touch.
        view->setSurfaceSize(c.width, c.height);
        view->setDesignSize(720, 1280, eng::FitPolicy::ShowAll);
        // Both surfaces have the shape of the design (360 / 640 = 720 / 1280), so one factor
        // serves both axes and there is no border to add. It is 0.5 on the small surface and 1.5
        // on the large one.
        const float scale = c.width / 720;
        // Hides the fixture's at() in this loop and turns design points into view points with y
        // counted from the top. At scale 0.5, design (360, 640) is view (180, 320) and design
        // (360, 610) is (180, 335), so a drag of 30 points covers 15 pixels.
        auto at = [&](Phase p, float x, float y) {
            eng::TouchDispatcher::get().dispatch(p, eng::Point{x * scale, (1280 - y) * scale});
        };
        run("log = {}");
        int activations = 0;
        eng::Node* widget = nullptr;
        if (c.menu) {
            eng::MenuItemSprite* it = item("white.png", &activations);
            it->setPosition(360, 640);
            CustomMenu* menu = CustomMenu::createWithItem(it);
            menu->registerCustomEvent(handler("began"), handler("moved"), handler("ended"));
            widget = menu;
        } else {
            CustomTouchSprite* sprite = CustomTouchSprite::create("white.png");
            ASSERT_NE(sprite, nullptr);
            // With the anchor in the middle the sprite covers 340..380 x 620..660, like the menu
            // item. The longest sprite drag ends at y 628, still on the picture, which is needed
            // for "ended" to be sent.
            sprite->setAnchorPoint(0.5f, 0.5f);
            sprite->setPosition(360, 640);
            // The order for the sprite is began, ended, moved, unlike the menu above. Its handlers
            // get no touch, so the expected logs of the sprite cases hold names without
            // coordinates.
            sprite->registerCustomEvent(handler("began"), handler("ended"), handler("moved"));
            widget = sprite;
        }
        scene->addChild(widget);
        at(Phase::Began, 360, 640);
        at(Phase::Moved, 360, 640 - c.drag);
        // The touch ends where it last moved to, so it is the earlier Moved step, not a jump at
        // the end, that decides between a press and a drag.
        at(Phase::Ended, 360, 640 - c.drag);
        EXPECT_EQ(events(), c.events);
        EXPECT_EQ(activations, c.activations);
        // Removal works through the Node pointer, so both kinds of widget leave the scene before
        // the view changes size for the next case.
        widget->removeFromParent();
    }
}

TEST_F(TouchWidgetsTest, VariadicCreateTakesItsItemsInOrder) {
    int activations = 0;
    eng::MenuItemSprite* a = item("button.png", &activations);
    eng::MenuItemSprite* b = item("white.png", &activations);
    eng::MenuItemSprite* c = item("white.png", &activations);
    // The items are 40 points high and centred at 50, 120 and 170, so they cover 30..70, 100..140
    // and 150..190. They do not overlap, and the touches at y = 50 can hit just the first.
    a->setPosition(50, 50);
    b->setPosition(50, 120);
    c->setPosition(50, 170);
    // The arguments before the items are priority, swallowing, pixel test and click rectangle
    // only. The item list has no count and ends at the nullptr, which must not be left out:
    // without it the call would read on past its arguments.
    CustomMenu* menu = CustomMenu::create(-5, false, true, false, a, b, c, nullptr);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->getChildren(), (std::vector<eng::Node*>{a, b, c}));
    EXPECT_EQ(menu->getTouchPriority(), -5);
    EXPECT_FALSE(menu->swallowsTouches());
    EXPECT_TRUE(menu->pixelTestOn());
    EXPECT_FALSE(menu->clickRectOnly());
    // The pixel test reads the first item's picture: its transparent column refuses.
    scene->addChild(menu);
    // The item starts at x = 30, so x = 35 falls in picture column 5 with alpha 0 and the menu
    // stays in Waiting. x = 60 is column 30, which is opaque, and starts the press.
    touch(Phase::Began, 35, 50);
    EXPECT_EQ(menu->getState(), eng::Menu::Waiting);
    touch(Phase::Began, 60, 50);
    EXPECT_EQ(menu->getState(), eng::Menu::Tracking);
    touch(Phase::Ended, 60, 50);
    EXPECT_EQ(activations, 1);

    // The terminator alone is a valid list and gives a menu without children, not a null pointer.
    // The settings differ from those of the first menu, so values passed through in the wrong
    // places would show.
    CustomMenu* empty = CustomMenu::create(3, true, false, true, nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->getChildren().empty());
    EXPECT_EQ(empty->getTouchPriority(), 3);
    EXPECT_TRUE(empty->clickRectOnly());
}

TEST_F(TouchWidgetsTest, MenuRefusalsFallThroughToLowerPriority) {
    // Each row names the one reason for which the menu should refuse, or none. menuClaims then
    // decides three checks at once: who got the touch, whether the item was activated and whether
    // the handlers heard of it.
    struct Case {
        const char* name;
        bool pixelTest, clickRectOnly, hideAncestor, disable;
        float x, y;
        bool menuClaims;
        // A default member value lets the rows that use button.png leave the picture out; the two
        // about the direction of rows name rows.png. With the item's top edge at 70, y = 60 lies
        // about 10 rows down (opaque) and y = 40 about 30 rows down (alpha 0).
        const char* picture = "button.png";
    };
    // The button picture covers design 30..70 x 30..70; its columns 30..39
    // have alpha 0, 40..49 alpha 49, 50..69 are opaque.
    const Case cases[] = {
        {"transparent pixel with the pixel test", true, false, false, false, 35, 50, false},
        {"alpha 49 is still transparent", true, false, false, false, 45, 50, false},
        {"opaque pixel with the pixel test", true, false, false, false, 60, 50, true},
        {"transparent pixel without the pixel test", false, false, false, false, 35, 50, true},
        {"empty click rectangle refuses", false, true, false, false, 60, 50, false},
        {"invisible ancestor", false, false, true, false, 60, 50, false},
        {"disabled item", false, false, false, true, 60, 50, false},
        // rows.png is opaque in its top half only: the picture's rows count from the top.
        {"top half of a picture opaque at the top", true, false, false, false, 50, 60, true, "rows.png"},
        {"bottom half of that picture", true, false, false, false, 50, 40, false, "rows.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run("log = {}");
        Below below;
        // Lower numbers are asked first, so at 10 this delegate comes after the menu at 0 and sees
        // a touch just when the menu lets it pass.
        eng::TouchDispatcher::get().addDelegate(&below, 10, true);
        int activations = 0;
        eng::MenuItemSprite* it = item(c.picture, &activations);
        it->setPosition(50, 50);
        it->setEnabled(!c.disable);
        CustomMenu* menu = CustomMenu::createWithItem(it, 0, true, c.pixelTest, c.clickRectOnly);
        menu->registerCustomEvent(handler("began"), handler("moved"), handler("ended"));
        // The extra node makes it possible to hide an ancestor while the menu and its item remain
        // visible themselves. The menu has to look up through its parents to refuse the touch, not
        // just at its own flag.
        eng::Node* holder = eng::Node::create();
        holder->addChild(menu);
        scene->addChild(holder);
        holder->setVisible(!c.hideAncestor);
        touch(Phase::Began, c.x, c.y);
        touch(Phase::Ended, c.x, c.y);
        // A refused touch must reach the delegate below exactly once and leave neither an
        // activation nor a log entry; a claimed one must do the reverse.
        EXPECT_EQ(below.began, c.menuClaims ? 0 : 1);
        EXPECT_EQ(activations, c.menuClaims ? 1 : 0);
        EXPECT_EQ(events().empty(), !c.menuClaims) << events();
        holder->removeFromParent();
        // The delegate was registered by its address and ends with this pass of the loop, so it
        // has to be taken out before the dispatcher handles another touch.
        eng::TouchDispatcher::get().removeDelegate(&below);
    }
}

// An item disabled during the press (a handler may do it) is not activated,
// but the press still ends with "ended".
TEST_F(TouchWidgetsTest, MenuSendsEndedForAnItemDisabledDuringThePress) {
    run("log = {}");
    int activations = 0;
    eng::MenuItemSprite* it = item("white.png", &activations);
    it->setPosition(50, 50);
    CustomMenu* menu = CustomMenu::createWithItem(it);
    menu->registerCustomEvent(handler("began"), handler("moved"), handler("ended"));
    scene->addChild(menu);
    touch(Phase::Began, 50, 50);
    // Comes between began and ended, when the menu is already tracking the item. The enabled state
    // therefore has to be looked at again at the end of the press, not just when it begins.
    it->setEnabled(false);
    touch(Phase::Ended, 50, 50);
    EXPECT_EQ(activations, 0);
    // The pair of events must stay complete: a script that starts something in its began handler
    // relies on "ended" to stop it, even if the click itself does not happen.
    EXPECT_EQ(events(), "began 50,50; ended 50,50");
    EXPECT_EQ(menu->getState(), eng::Menu::Waiting);
}

TEST_F(TouchWidgetsTest, MenuEmptyClickRectangleAcceptsOnlyTheGlOrigin) {
    int activations = 0;
    eng::MenuItemSprite* it = item("white.png", &activations);
    it->setPosition(20, 20);  // covers 0..40 x 0..40
    // The last argument turns on the click rectangle while none has been set, so the menu works
    // with its initial empty one. The item's own area no longer decides.
    CustomMenu* menu = CustomMenu::createWithItem(it, 0, true, false, true);
    scene->addChild(menu);
    // (1, 0) and (0, 1) are one point off along each axis, and (20, 20) is the opaque middle of
    // the item; all three must be refused. The origin lies on the edges of an empty rectangle, and
    // edges count as inside, so it is accepted.
    for (eng::Point p : {eng::Point{1, 0}, eng::Point{0, 1}, eng::Point{20, 20}, eng::Point{0, 0}}) {
        touch(Phase::Began, p.x, p.y);
        touch(Phase::Ended, p.x, p.y);
    }
    EXPECT_EQ(activations, 1) << "only (0, 0), on the edges of the empty rectangle";
    // The rectangle spans 10..20 on both axes. (20, 20) is its last accepted corner and (21, 20)
    // one point beyond, though both are on the item, so the total rises from 1 to 2 and not to 3.
    menu->setClickRect(eng::Rect(10, 10, 10, 10));
    touch(Phase::Began, 20, 20);  // the far corner: edges count
    touch(Phase::Ended, 20, 20);
    touch(Phase::Began, 21, 20);
    touch(Phase::Ended, 21, 20);
    EXPECT_EQ(activations, 2);
}

// A sprite's rectangle as a script may set it (NaN, infinite, huge) gives
// the pixel test no picture, before any of it becomes an integer.
TEST_F(TouchWidgetsTest, PixelTestOfASpriteOfAnyRectangleSize) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Each value breaks a size check in its own way: NaN makes ordinary comparisons false, the
    // infinities and 1e30 do not fit an integer, 0.5 would be cut to 0, and -3 is negative.
    // Converting a float that is out of range to an integer is undefined in C++, so the size has
    // to be checked as a float first.
    for (float side : {nan, inf, -inf, 1e30f, 0.5f, -3.0f}) {
        SCOPED_TRACE(side);
        CustomMenu* menu = CustomMenu::create(0, true, true);
        eng::Sprite* s = eng::Sprite::create("button.png");
        ASSERT_NE(s, nullptr);
        s->setTextureRect(eng::Rect(0, 0, side, side));
        EXPECT_EQ(menu->createImage(s), nullptr);
        // An alpha of 0 counts as transparent, so a sprite without a usable picture makes the
        // pixel test refuse the touch instead of reading outside the image.
        EXPECT_EQ(menu->getAlphaValueWithPoint(s, eng::Point{0.5f, 0.5f}), 0);
    }
}

TEST_F(TouchWidgetsTest, MenuCancelOutsideTrackingIsLoggedAndHandlersGoWithTheMenu) {
    eng::LogCapture capture;
    CustomMenu* menu = CustomMenu::create();
    // The menu is never added to a scene, so the test holds its own reference and decides when the
    // menu goes away.
    menu->retain();
    EXPECT_EQ(menu->getTouchPriority(), 0);
    EXPECT_TRUE(menu->swallowsTouches());
    EXPECT_FALSE(menu->pixelTestOn());
    EXPECT_FALSE(menu->clickRectOnly());
    eng::Touch* none = nullptr;
    menu->touchCancelled(none);  // nothing selected: only the report
    EXPECT_TRUE(capture.contains("[CustomMenu ccTouchCancelled] -- invalid state"));
    // Taken before either registration, so that the two later comparisons measure what this menu
    // adds and gives back.
    size_t before = engine->luaStack().handlers().size();
    menu->registerCustomEvent(handler("a"), handler("b"), handler("c"));
    // The second call brings three new ids and must release the first three, so the registry ends
    // at before + 3. If the old ids stayed, it would be before + 6.
    menu->registerCustomEvent(handler("d"), handler("e"), handler("f"));
    EXPECT_EQ(engine->luaStack().handlers().size(), before + 3) << "registering again releases the old ids";
    // This gives back the reference taken by retain(). The pool is drained next, because a
    // reference still waiting there would keep the menu, and with it the three handlers, past the
    // final count.
    menu->release();
    eng::Object::drainPool();
    EXPECT_EQ(engine->luaStack().handlers().size(), before);
}

// --- CustomTouchSprite ----------------------------------------------------

TEST_F(TouchWidgetsTest, TouchSpriteEvents) {
    struct Step {
        Phase phase;
        float x, y;
    };
    // The table also shows where the sprite differs from the menu: it takes touches on transparent
    // parts, a drag does not stop "ended" from being sent, a touch that ends outside sends no
    // "ended", and a cancelled one sends nothing further.
    struct Case {
        const char* name;
        std::vector<Step> steps;
        const char* events;
    };
    // The sprite covers design 30..70 x 30..70; its left quarter is transparent.
    const Case cases[] = {
        {"tap on a transparent part", {{Phase::Began, 32, 50}, {Phase::Ended, 32, 50}}, "began; ended"},
        {"a drag of 11 points", {{Phase::Began, 50, 50}, {Phase::Moved, 50, 39}, {Phase::Ended, 50, 39}},
         "began; moved; ended"},
        {"further movement sends nothing more",
         {{Phase::Began, 50, 50}, {Phase::Moved, 61, 50}, {Phase::Moved, 65, 60}, {Phase::Ended, 65, 60}},
         "began; moved; ended"},
        {"10 points is no move", {{Phase::Began, 50, 50}, {Phase::Moved, 60, 40}, {Phase::Ended, 60, 40}},
         "began; ended"},
        {"ended off the sprite", {{Phase::Began, 50, 50}, {Phase::Moved, 90, 90}, {Phase::Ended, 90, 90}},
         "began; moved"},
        {"cancelled", {{Phase::Began, 50, 50}, {Phase::Cancelled, 50, 50}}, "began"},
        {"began off the sprite", {{Phase::Began, 80, 50}, {Phase::Ended, 50, 50}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run("log = {}");
        CustomTouchSprite* s = CustomTouchSprite::create("button.png");
        ASSERT_NE(s, nullptr);
        s->setAnchorPoint(0.5f, 0.5f);
        s->setPosition(50, 50);
        // The ids go in as began, ended, moved, the sprite's own order.
        s->registerCustomEvent(handler("began"), handler("ended"), handler("moved"));
        scene->addChild(s);
        // The tolerance holds for each axis by itself. From (50, 50) to (60, 40) is 10 points on
        // both axes, about 14 in a straight line, and is still no move; 11 points along one axis
        // is one. After the first "moved" the sprite stays silent until the end of the touch.
        for (const Step& st : c.steps) touch(st.phase, st.x, st.y);
        EXPECT_EQ(events(), c.events);
        s->removeFromParent();
    }
}

// The sprite's place among delegates is priority -131: one at -132 is asked
// before it, one at -130 after it (and a swallowing sprite keeps the touch).
TEST_F(TouchWidgetsTest, TouchSpriteSitsAtPriorityMinus131) {
    // Unlike Below, this delegate can decline a touch, so it can stand in front of the sprite and
    // count without keeping the touch from it.
    struct Seen : eng::TouchDelegate {
        bool touchBegan(eng::Touch*) override {
            ++began;
            return claims;
        }
        bool claims = false;
        int began = 0;
    } before, after;
    // The one behind the sprite would claim the touch if it were asked, so a count of 0 means that
    // the sprite swallowed it first. The one in front keeps claims at false and lets the touch
    // through.
    after.claims = true;
    eng::TouchDispatcher::get().addDelegate(&before, -132, false);
    eng::TouchDispatcher::get().addDelegate(&after, -130, true);
    run("log = {}");
    CustomTouchSprite* s = CustomTouchSprite::create("white.png");
    ASSERT_NE(s, nullptr);
    s->setAnchorPoint(0, 0);
    s->setPosition(30, 30);
    s->registerCustomEvent(handler("began"), handler("ended"), handler("moved"));
    scene->addChild(s);
    touch(Phase::Began, 50, 50);
    touch(Phase::Ended, 50, 50);
    // The two counts fix the priority from both sides. At -133 the sprite would swallow the touch
    // before the first delegate saw it, and at -129 the second delegate would get it ahead of the
    // sprite.
    EXPECT_EQ(before.began, 1);
    EXPECT_EQ(after.began, 0);
    EXPECT_EQ(events(), "began; ended");
    // The sprite leaves the dispatcher when it leaves the scene. The two delegates are local
    // variables that were registered by hand, so they must be removed by hand before the function
    // returns.
    s->removeFromParent();
    eng::TouchDispatcher::get().removeDelegate(&before);
    eng::TouchDispatcher::get().removeDelegate(&after);
}

TEST_F(TouchWidgetsTest, TouchSpriteSwallowingAndRegistration) {
    for (bool swallow : {true, false}) {
        SCOPED_TRACE(swallow ? "swallowing" : "not swallowing");
        Below below;  // just after the sprite's priority
        // One above the sprite's priority means asked after it. Writing it relative to the
        // constant keeps that order if the constant changes.
        eng::TouchDispatcher::get().addDelegate(&below, CustomTouchSprite::kTouchPriority + 1, true);
        CustomTouchSprite* s = CustomTouchSprite::create("white.png", swallow);
        ASSERT_NE(s, nullptr);
        s->setAnchorPoint(0, 0);
        s->setPosition(30, 30);
        // Creating the sprite does not register it. Entering the running scene does, and leaving
        // it takes the sprite out again, so a sprite that was made but never shown cannot take
        // touches.
        EXPECT_FALSE(eng::TouchDispatcher::get().hasDelegate(s)) << "a target only while running";
        scene->addChild(s);
        EXPECT_TRUE(eng::TouchDispatcher::get().hasDelegate(s));
        touch(Phase::Began, 50, 50);
        touch(Phase::Ended, 50, 50);
        // No handlers are registered here, yet the sprite still claims the touch. Swallowing alone
        // decides whether the delegate behind it is asked as well.
        EXPECT_EQ(below.began, swallow ? 0 : 1);
        s->removeFromParent();
        EXPECT_FALSE(eng::TouchDispatcher::get().hasDelegate(s));
        eng::TouchDispatcher::get().removeDelegate(&below);
    }
    // A picture that cannot be loaded gives a null pointer instead of a sprite without a picture,
    // so callers have to check the result.
    EXPECT_EQ(CustomTouchSprite::create("missing.png"), nullptr);
}

// --- CustomClippingLayer --------------------------------------------------

// A clipping layer at (x, y) with its rectangle, holding a child that
// fills 200 x 200 points of `color` from the layer's origin outwards.
CustomClippingLayer* clipped(float x, float y, const eng::Rect& rect, const Rgba& color) {
    CustomClippingLayer* layer = CustomClippingLayer::create();
    layer->setContentSize(200, 200);
    layer->setPosition(x, y);
    layer->setClippingRect(rect);
    // The fill spans -200..200 on both axes around the layer's origin, so there is colour on each
    // side of the clipping area. A black pixel just outside the area was therefore cut off by the
    // clipping and not simply left unpainted.
    eng::ColorLayer* fill = eng::ColorLayer::create(color.r, color.g, color.b, 255, 400, 400);
    fill->setPosition(-200, -200);
    layer->addChild(fill);
    return layer;
}

TEST_F(TouchWidgetsTest, ClippingAreaOnScreen) {
    CustomClippingLayer* layer = clipped(10, 20, eng::Rect(0, 0, 0, 0), kRed);
    scene->addChild(layer);
    eng::Image img = frame();
    EXPECT_TRUE(at(img, 10, 20, kBlack)) << "a new layer clips to an empty rectangle";
    EXPECT_TRUE(at(img, 50, 100, kBlack));

    // The rectangle is given in the layer's own coordinates. With the layer at (10, 20), its
    // origin lands on 10 + 5 = 15 and 20 + 5 = 25, and its far corner on 45 and 65. The samples
    // keep a point or two away from the edges, so the rounding of an edge does not matter.
    layer->setClippingRect(eng::Rect(5, 5, 30, 40));  // design 15..45 x 25..65
    img = frame();
    EXPECT_TRUE(at(img, 16, 26, kRed));
    EXPECT_TRUE(at(img, 44, 64, kRed));
    EXPECT_TRUE(at(img, 13, 40, kBlack));
    EXPECT_TRUE(at(img, 47, 40, kBlack));
    EXPECT_TRUE(at(img, 30, 67, kBlack));

    layer->setClippingToBounds(false);
    img = frame();
    EXPECT_TRUE(at(img, 90, 190, kRed)) << "no clipping: the child draws everywhere";
    // The scissor belongs to the view and not to the layer. Left on after the frame, it would cut
    // whatever is drawn next.
    EXPECT_FALSE(eng::View::shared()->isScissorEnabled());
}

// Children draw in z order, as under any other node, not in the order they
// were added: a child added later with a lower z goes underneath.
TEST_F(TouchWidgetsTest, ClippedChildrenDrawInZOrder) {
    CustomClippingLayer* layer = clipped(0, 0, eng::Rect(0, 0, 100, 200), kRed);  // red at z 0
    // Both children cover the sampled pixel. Green is added last, so drawing in the order of
    // adding would show green; sorted by z, it is drawn first and red covers it.
    layer->addChild(eng::ColorLayer::create(0, 255, 0, 255, 100, 200), -1);
    scene->addChild(layer);
    EXPECT_TRUE(at(frame(), 50, 100, kRed));
}

TEST_F(TouchWidgetsTest, NestedClippingDrawsTheIntersectionAndRestoresTheOuterArea) {
    // Outer area design 10..60 x 10..60; the inner layer sits at (30, 30) of
    // the scene and asks for 50 x 50: its children draw in 30..60 x 30..60.
    CustomClippingLayer* outer = clipped(10, 10, eng::Rect(0, 0, 50, 50), kRed);
    // The position is relative to the outer layer: 10 + 20 = 30. The inner area would reach from
    // 30 to 80, and the outer one ends it at 60.
    CustomClippingLayer* inner = clipped(20, 20, eng::Rect(0, 0, 50, 50), kGreen);
    // The z values set the order of drawing: the outer layer's red fill at 0, the inner layer at
    // 1, the yellow strip at 2. The strip has to come last, because it is what shows which area is
    // active once the inner layer is done.
    outer->addChild(inner, 1);
    // Drawn after the inner layer: the outer left strip 10..25 in yellow.
    eng::ColorLayer* after = eng::ColorLayer::create(255, 255, 0, 255, 15, 190);
    outer->addChild(after, 2);
    scene->addChild(outer);
    eng::Image img = frame();
    EXPECT_TRUE(at(img, 45, 45, kGreen));
    EXPECT_TRUE(at(img, 59, 59, kGreen));
    // x = 62 is inside the inner layer's own 30..80 and green is drawn there, so black can come
    // from the outer limit alone. At x = 28 the green is cut by the inner limit and the red
    // beneath it shows.
    EXPECT_TRUE(at(img, 62, 45, kBlack)) << "the inner area beyond the outer one is clipped";
    EXPECT_TRUE(at(img, 28, 45, kRed));
    EXPECT_TRUE(at(img, 15, 15, kYellow)) << "the outer area is active again after the inner layer";
    // The strip is 190 points high and would reach y = 200. Black at y = 62 shows that the outer
    // area was put back, not that clipping was just switched off after the inner layer.
    EXPECT_TRUE(at(img, 15, 62, kBlack));
    EXPECT_FALSE(eng::View::shared()->isScissorEnabled());

    // Areas that do not overlap: the inner children are clipped to the outer area only.
    inner->setPosition(70, 70);
    img = frame();
    EXPECT_TRUE(at(img, 45, 45, kGreen));
    EXPECT_TRUE(at(img, 90, 90, kBlack));
}

TEST_F(TouchWidgetsTest, ClippingViewRectFollowsTheAncestorsScale) {
    // The position and scale belong to the parent, and expected is the resulting rectangle. For
    // the scaled case, x is (20 + 2) * 2 = 44, y is (10 + 4) * 0.5 = 7, and 30 x 40 becomes 60 x
    // 20.
    struct Case {
        const char* name;
        float parentX, parentScaleX, parentScaleY;
        eng::Rect expected;
    };
    // The layer sits at (20, 10) in its parent, which sits at (parentX, 0);
    // its rectangle is (2, 4, 30, 40).
    const Case cases[] = {
        {"plain", 0, 1, 1, eng::Rect(22, 14, 30, 40)},
        {"scaled ancestor", 0, 2, 0.5f, eng::Rect(44, 7, 60, 20)},
        // Mirrored: layer x 2..32 lands on 78..48, y 4..44 on -14..-54.
        {"mirrored in x", 100, -1, 1, eng::Rect(48, 14, 30, 40)},
        {"mirrored in both", 100, -1, -1, eng::Rect(48, -54, 30, 40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        eng::Node* parent = eng::Node::create();
        parent->setPosition(c.parentX, 0);
        parent->setScaleX(c.parentScaleX);
        parent->setScaleY(c.parentScaleY);
        CustomClippingLayer* layer = clipped(20, 10, eng::Rect(2, 4, 30, 40), kRed);
        parent->addChild(layer);
        // The parent is not in a scene, so the result comes from the chain of ancestors alone. A
        // negative scale swaps the two ends of the rectangle: at x = 100 mirrored, 22 and 52 land
        // on 78 and 48. The smaller one must become the origin, so that width and height stay
        // positive.
        eng::Rect r = layer->getViewRect();
        EXPECT_FLOAT_EQ(r.origin.x, c.expected.origin.x);
        EXPECT_FLOAT_EQ(r.origin.y, c.expected.origin.y);
        EXPECT_FLOAT_EQ(r.size.width, c.expected.size.width);
        EXPECT_FLOAT_EQ(r.size.height, c.expected.size.height);
    }
}

TEST_F(TouchWidgetsTest, MirroredAncestorClipsOnScreen) {
    // Mirrored at x = 100: the layer's origin lands at 80, its 30 points
    // of width run leftwards to 50.
    eng::Node* parent = eng::Node::create();
    parent->setPosition(100, 0);
    parent->setScaleX(-1);
    parent->addChild(clipped(20, 10, eng::Rect(0, 0, 30, 40), kRed));
    scene->addChild(parent);
    eng::Image img = frame();
    // The area is 50..80 x 10..50 after mirroring. Two samples lie just inside opposite corners
    // and two just outside the left and right edges, so an area that ran to the right from 80
    // would fail on both sides.
    EXPECT_TRUE(at(img, 52, 20, kRed));
    EXPECT_TRUE(at(img, 78, 48, kRed));
    EXPECT_TRUE(at(img, 47, 20, kBlack));
    EXPECT_TRUE(at(img, 83, 20, kBlack));
}

// --- From script ----------------------------------------------------------

TEST_F(TouchWidgetsTest, ScriptDrivesTheMenu) {
    // Engine.touch counts y from the top, so 150 here is design y = 50, the middle of the item.
    // The handlers receive design coordinates, which is why the expected log says 60,50 and not
    // 60,150.
    run(R"(
        scene = Engine.runningScene()
        clicked = 0
        item = MenuItem:createWithSprites(Sprite:create("button.png"), Sprite:create("button.png"),
                                          function() clicked = clicked + 1 end)
        item:setPosition(50, 50)
        menu = CustomMenu:createWithItem(item, -5, true, true)
        menu:registerCustomEvent(function(t) log[#log + 1] = "began " .. t.x .. "," .. t.y end,
                                 function(t) log[#log + 1] = "moved" end,
                                 function(t) log[#log + 1] = "ended " .. t.x .. "," .. t.y end)
        scene:addChild(menu)
        Engine.touch("began", 35, 150)   -- transparent: refused
        Engine.touch("ended", 35, 150)
        Engine.touch("began", 60, 150)
        Engine.touch("ended", 60, 150)
    )");
    // The log is read after a frame has run, so the test holds whether Engine.touch delivers its
    // touches at once or with the frame.
    frames(1);
    EXPECT_EQ(events(), "began 60,50; ended 60,50");
    EXPECT_EQ(value("clicked"), "1");
    EXPECT_EQ(value("menu:getTouchPriority()"), "-5");
    EXPECT_EQ(value("tolua.type(CustomMenu:create())"), "CustomMenu");
    // Argument numbers count the receiver: CustomMenu is #1, so the first value a script writes
    // between the brackets is #2. The same counting applies to the other failsWith checks in this
    // file.
    EXPECT_EQ(value("failsWith(CustomMenu.create, 'create', 'argument #2', CustomMenu, 'x')"), "true");
    // The menu is #1 and the first print #2, so the nil in the middle is #3. A missing handler is
    // an error here and not a way to leave one out.
    EXPECT_EQ(value("failsWith(menu.registerCustomEvent, 'registerCustomEvent', 'argument #3', menu, print, nil, print)"),
              "true");
    // The four settings are #2 to #5, so #6 is the first place for an item, and the number 5 is
    // not one.
    EXPECT_EQ(value("failsWith(CustomMenu.create, 'create', 'argument #6', CustomMenu, 1, true, true, true, 5)"), "true");
    EXPECT_EQ(value("pcall(menu.setClickRect, menu, nil)"), "false");
    // A began handler that takes the item away (and moves it to another
    // parent): the handlers still hear of the touch, the item is not
    // activated, and it lives on where it went.
    run(R"(
        log = {}
        holder = Node:create():retain()  -- kept across frames out of the scene
        menu:registerCustomEvent(function() item:removeFromParent(); holder:addChild(item); log[#log + 1] = "began" end,
                                 function() log[#log + 1] = "moved" end,
                                 function() log[#log + 1] = "ended" end)
        Engine.touch("began", 60, 150)
        Engine.touch("ended", 60, 150)
    )");
    frames(2);
    EXPECT_EQ(events(), "began; ended");
    // The count is still 1 from the first part: an item that left the menu during the press is not
    // clicked by it, although the touch ended at the same spot.
    EXPECT_EQ(value("clicked"), "1");
    EXPECT_EQ(value("item:getParent() == holder"), "true");
    // This time the item gets no new parent, so the menu must not depend on it for the rest of the
    // press. The move from y 150 to 250 is 100 points, far beyond the tolerance, so the press ends
    // with "moved" and no "ended" follows.
    run(R"(
        log = {}
        holder:removeChild(item)
        menu:addChild(item)
        menu:registerCustomEvent(function() item:removeFromParent(); log[#log + 1] = "began" end,
                                 function() log[#log + 1] = "moved" end,
                                 function() log[#log + 1] = "ended" end)
        Engine.touch("began", 60, 150)
        Engine.touch("moved", 60, 250)
        Engine.touch("ended", 60, 250)
    )");
    frames(2);
    EXPECT_EQ(events(), "began; moved");
    EXPECT_EQ(value("clicked"), "1");
    run("menu:setClickRect(Rect(0, 0, 0, 0))");
}

TEST_F(TouchWidgetsTest, ScriptDrivesTheTouchSprite) {
    // The varargs in the began handler count what the sprite passes, and the expected "began0"
    // means nothing at all. The move goes to design y = 80, off the sprite, and the touch ends at
    // 60, back on it: for "ended" it is the final place that counts, not the path.
    run(R"(
        scene = Engine.runningScene()
        sprite = CustomTouchSprite:create("white.png")
        sprite:setAnchorPoint(0, 0)
        sprite:setPosition(30, 30)                   -- covers 30..70 x 30..70
        -- began, ended, moved: the second function is the ended handler
        sprite:registerCustomEvent(function(...) log[#log + 1] = "began" .. select('#', ...) end,
                                   function() log[#log + 1] = "ended" end,
                                   function() log[#log + 1] = "moved" end)
        scene:addChild(sprite)
        Engine.touch("began", 50, 150)
        Engine.touch("moved", 50, 120)
        Engine.touch("ended", 50, 140)
    )");
    frames(1);
    EXPECT_EQ(events(), "began0; moved; ended");
    // The field gives the sprite seen as its touch delegate base, a value of its own script type,
    // so that it can be passed on where a delegate is wanted.
    EXPECT_EQ(value("tolua.type(sprite.__TouchDelegate__)"), "eng::TouchDelegate");
    // The null pointer from C++ arrives in Lua as nil, so a missing picture is a result to test
    // for and not an error. A wrong argument type, as in the next check, does raise one.
    EXPECT_EQ(value("CustomTouchSprite:create('missing.png')"), "nil");
    EXPECT_EQ(value("failsWith(CustomTouchSprite.create, 'create', 'argument #2', CustomTouchSprite, {})"), "true");
    // One function is not enough: print is #2, so the absent ended handler is reported as #3.
    EXPECT_EQ(value("failsWith(sprite.registerCustomEvent, 'registerCustomEvent', 'argument #3', sprite, print)"),
              "true");
    // (at the line of the script that made the call)
    EXPECT_EQ(value("select(2, pcall(CustomTouchSprite['.get'].__TouchDelegate__, {}))"),
              "string:1: invalid 'self' in accessing variable '__TouchDelegate__'");
    // A sprite made without the swallow argument swallows.
    Below below;
    // Priority 0 comes well after the sprite's -131, so this delegate is reached just when the
    // sprite does not swallow. The touch at (40, 160) is design (40, 40), on the sprite.
    eng::TouchDispatcher::get().addDelegate(&below, 0, true);
    run("Engine.touch('began', 40, 160); Engine.touch('ended', 40, 160)");
    frames(1);
    EXPECT_EQ(below.began, 0);
    eng::TouchDispatcher::get().removeDelegate(&below);
}

TEST_F(TouchWidgetsTest, ScriptDrivesTheClippingLayer) {
    // Changing r must not reach the layer, so a script that wants another size has to call
    // setClippingRect again with the new rectangle.
    run(R"(
        scene = Engine.runningScene()
        clip = CustomClippingLayer:create()
        clip:setPosition(10, 10)
        clip:addChild(ColorLayer:create(255, 0, 0, 255, 100, 100))
        clip:setClippingRect(Rect(0, 0, 20, 30))
        scene:addChild(clip)
        r = clip:getClippingRect()
        r:setSize(Size(1, 1))                        -- a copy: the layer keeps its own
    )");
    EXPECT_EQ(value("clip:getClippingRect():getMaxX() .. ',' .. clip:getClippingRect():getMaxY()"), "20,30");
    EXPECT_EQ(value("tolua.type(r)"), "eng::Rect");
    // The area is 10..30 x 10..40 in the scene, while the red child reaches x = 110. x = 15 is
    // inside the area and x = 35 outside it but still on the child, so the second sample turns red
    // as soon as clipping is switched off.
    eng::Image img = frame();
    EXPECT_TRUE(at(img, 15, 15, kRed));
    EXPECT_TRUE(at(img, 35, 15, kBlack));
    run("clip:setClippingToBounds(false)");
    img = frame();
    EXPECT_TRUE(at(img, 35, 15, kRed));
    EXPECT_EQ(value("failsWith(clip.setClippingRect, 'setClippingRect', 'argument #2', clip, 5)"), "true");
    // The flag has to be given; leaving it out is an error and does not count as false.
    EXPECT_EQ(value("failsWith(clip.setClippingToBounds, 'setClippingToBounds', 'argument #2', clip)"), "true");
}

// --- Touch listeners on any node --------------------------------------------

// A list inside a clipping layer that scrolls under the finger: the list's
// listener claims touches that begin on the visible area and moves the
// list by each move; the rows outside the area stay hidden.
TEST_F(TouchWidgetsTest, ATouchListenerDragsAClippedList) {
    // Row i sits at 40 - 20 * i in the list, so with the clip at y = 50 red covers design 70..90,
    // green 50..70, yellow 30..50 and blue 10..30. The visible area is 50..90. The began branch
    // returns whether the touch is claimed, and lastY carries the previous y from one call to the
    // next, so each move shifts the list by the difference alone.
    run(R"(
        scene = Engine.runningScene()
        clip = CustomClippingLayer:create()
        clip:setPosition(10, 50)
        clip:setClippingRect(Rect(0, 0, 50, 40))
        clip:setContentSize(50, 40)
        list = Node:create()
        -- rows of 20 points from the top: red, green, yellow, then more below
        local colours = {{255, 0, 0}, {0, 255, 0}, {255, 255, 0}, {0, 0, 255}}
        for i, c in ipairs(colours) do
            local row = ColorLayer:create(c[1], c[2], c[3], 255, 50, 20)
            row:setPosition(0, 40 - 20 * i)
            list:addChild(row)
        end
        clip:addChild(list)
        scene:addChild(clip)
        seen = {}
        clip:setTouchListener(function(phase, x, y, id)
            seen[#seen + 1] = phase .. " " .. x .. "," .. y .. " #" .. id
            if phase == "began" then
                if not clip:containsPoint(x, y) then return false end
                lastY = y
                return true
            elseif phase == "moved" then
                local lx, ly = list:getPosition()
                list:setPosition(lx, ly + (y - lastY))
                lastY = y
            end
        end)
    )");
    Below below;
    eng::TouchDispatcher::get().addDelegate(&below, 10, true);
    eng::Image img = frame();
    EXPECT_TRUE(at(img, 30, 80, kRed));
    EXPECT_TRUE(at(img, 30, 60, kGreen));
    EXPECT_TRUE(at(img, 30, 40, kBlack)) << "the yellow row is clipped away";

    // A touch outside the list is not claimed: it goes on to lower priorities.
    touch(Phase::Began, 90, 190);
    EXPECT_EQ(below.began, 1);
    touch(Phase::Ended, 90, 190);
    // Drag the list up by 20 points in two moves: yellow comes into view.
    touch(Phase::Began, 30, 60);
    // Two moves of 10 points test that the shifts add up to 20. Had the listener measured from the
    // start of the touch while moving the list relatively, the total would be 10 + 20 = 30.
    touch(Phase::Moved, 30, 70);
    touch(Phase::Moved, 30, 80);
    // With the list 20 points higher, green covers 70..90 and yellow 50..70. Red is at 90..110,
    // above the area, so y = 95 is black although the row is still there.
    img = frame();
    EXPECT_TRUE(at(img, 30, 80, kGreen));
    EXPECT_TRUE(at(img, 30, 60, kYellow));
    EXPECT_TRUE(at(img, 30, 95, kBlack)) << "the red row left through the top";
    touch(Phase::Ended, 30, 80);
    EXPECT_EQ(below.began, 1) << "the claimed touch was swallowed";
    EXPECT_EQ(value("table.concat(seen, '; ')"),
              "began 90,190 #0; began 30,60 #0; moved 30,70 #0; moved 30,80 #0; ended 30,80 #0");

    // Touch ids and the cancelled phase; the listener leaves with the node's
    // running and with setTouchListener(nil).
    run("seen = {}");
    // Goes to the dispatcher directly because touch() has no parameter for an id; 200 - 60 is the
    // same conversion to view coordinates written out. Both events must carry the 7 through to the
    // listener.
    eng::TouchDispatcher::get().dispatch(Phase::Began, eng::Point{30, 200 - 60}, 7);
    eng::TouchDispatcher::get().dispatch(Phase::Cancelled, eng::Point{30, 200 - 60}, 7);
    EXPECT_EQ(value("table.concat(seen, '; ')"), "began 30,60 #7; cancelled 30,60 #7");
    run("clip:removeFromParent()");
    // Counted while the clip is out of the scene. Adding it again must raise the count by exactly
    // one: the listener stays with the node and comes back by itself, without a second
    // setTouchListener.
    const size_t registered = eng::TouchDispatcher::get().delegateCount();
    run("scene:addChild(clip)");
    EXPECT_EQ(eng::TouchDispatcher::get().delegateCount(), registered + 1);
    run("clip:setTouchListener(nil)");
    EXPECT_EQ(eng::TouchDispatcher::get().delegateCount(), registered);
    eng::TouchDispatcher::get().removeDelegate(&below);
}

// Priorities order listeners as the dispatcher orders every delegate; one
// that does not swallow lets the touch on; a listener may remove itself
// from its own call; wrong arguments fail naming the function.
TEST_F(TouchWidgetsTest, TouchListenersTakePriorityAndSwallowing) {
    // The numbers make the order c (-9), b (-5), a (5), the reverse of the order in which the
    // listeners were set. The nodes have no size and are never asked for their area, so the
    // listeners hear of a touch wherever it is.
    run(R"(
        scene = Engine.runningScene()
        order = {}
        a = Node:create(); b = Node:create(); c = Node:create()
        scene:addChild(a); scene:addChild(b); scene:addChild(c)
        a:setTouchListener(function(phase) order[#order + 1] = "a " .. phase; return true end, 5)
        b:setTouchListener(function(phase) order[#order + 1] = "b " .. phase; return true end, -5, false)
        c:setTouchListener(function(phase)
            order[#order + 1] = "c " .. phase
            c:setTouchListener(nil)
            return false
        end, -9)
    )");
    // The first touch reaches c, which removes itself and declines, then b, which claims without
    // swallowing, then a. "ended" goes to the two that claimed. The second touch starts at b,
    // because c is gone.
    touch(Phase::Began, 1, 1);
    touch(Phase::Ended, 1, 1);
    touch(Phase::Began, 1, 1);
    EXPECT_EQ(value("table.concat(order, '; ')"), "c began; b began; a began; b ended; a ended; b began; a began");
    EXPECT_EQ(value("failsWith(a.setTouchListener, 'setTouchListener', 'argument #2', a, 5)"), "true");
    // The priority is #3, after the node and the function, and has to be a number.
    EXPECT_EQ(value("failsWith(a.setTouchListener, 'setTouchListener', 'argument #3', a, print, 'x')"), "true");
    // The function is called with a dot and the number 5 as its receiver, so the error is about
    // #1, the node itself.
    EXPECT_EQ(value("failsWith(Node.setTouchListener, 'setTouchListener', 'argument #1', 5, print)"), "true");
    // convertToNodeSpace returns x and y as two values, and select picks the second. The node sits
    // unscaled at the origin of the scene, so (3, 4) stays as it is.
    EXPECT_EQ(value("select(2, a:convertToNodeSpace(3, 4))"), "4");
}

// A call after a delay: a sequence of a delay and a CallFunc calls its
// function once, with the node, when the delay has passed.
TEST_F(TouchWidgetsTest, ACallFuncAfterADelayCallsOnceWithTheNode) {
    // The comparison with n is made inside the callback, so the test learns that the script gets
    // the very node that runs the action and not some other value for it.
    run(R"(
        scene = Engine.runningScene()
        calls = 0
        n = Node:create(); scene:addChild(n)
        n:runAction(Sequence:create(DelayTime:create(0.1), CallFunc:create(function(node)
            calls = calls + 1; same = node == n
        end)))
    )");
    // Five frames must fall short of the 0.1 seconds and fifteen must pass them, so the test
    // depends on a frame step of roughly 0.007 to 0.02 seconds. The frames after the call also
    // show that it is not repeated.
    for (int i = 0; i < 5; ++i) eng::Loop::get().runFrame();
    EXPECT_EQ(value("calls"), "0") << "not before the delay";
    for (int i = 0; i < 10; ++i) eng::Loop::get().runFrame();
    EXPECT_EQ(value("calls"), "1");
    EXPECT_EQ(value("same"), "true");
    EXPECT_EQ(value("failsWith(CallFunc.create, 'create', 'argument #2', CallFunc, 5)"), "true");
}

// Widgets made and dropped by scripts leave the handler registry, the
// texture cache and the touch dispatcher as they were.
TEST_F(TouchWidgetsTest, TenThousandWidgetsLeaveNothingBehind) {
    // Each round makes all three widgets, with handlers on the menu and the sprite, and drops them
    // again; i % 2 alternates between swallowing and not. The clipping layer never enters the
    // scene, so it has to go away without being removed from a parent. collectgarbage() clears
    // what Lua still holds at the end, and the first churn(1) loads the pictures, so that the
    // counts taken next already include them.
    run(R"(
        function churn(n)
            local scene = Engine.runningScene()
            local f = function() end
            for i = 1, n do
                local item = MenuItem:createWithSprites(Sprite:create("white.png"), Sprite:create("white.png"), f)
                local menu = CustomMenu:createWithItem(item, 0, true, true)
                menu:registerCustomEvent(f, f, f)
                scene:addChild(menu)
                menu:removeFromParent()
                local sprite = CustomTouchSprite:create("button.png", i % 2 == 0)
                sprite:registerCustomEvent(f, f, f)
                scene:addChild(sprite)
                sprite:removeFromParent()
                local clip = CustomClippingLayer:create()
                clip:setClippingRect(Rect(0, 0, i, i))
                local r = clip:getClippingRect()
            end
            collectgarbage()
        end
        churn(1)
    )");
    // The frames let objects whose release waits for the end of a frame go before anything is
    // counted. The same wait is needed after the long run, or the two sets of counts could not be
    // compared.
    frames(2);
    size_t handlers = engine->luaStack().handlers().size();
    size_t textures = eng::TextureCache::get().size();
    size_t delegates = eng::TouchDispatcher::get().delegateCount();
    // With 10000 rounds, one handler, texture or delegate left over in each would show up as a
    // difference of 10000, while the equal counts below allow not even a single one.
    run("churn(10000)");
    frames(2);
    EXPECT_EQ(engine->luaStack().handlers().size(), handlers);
    EXPECT_EQ(eng::TextureCache::get().size(), textures);
    EXPECT_EQ(eng::TouchDispatcher::get().delegateCount(), delegates);
}

}  // namespace
