// The developer's loop in the app: a reload starts a fresh script state on
// the same view and engine (the old state's scene, handlers, scheduled
// functions, key taker and queued requests go; stored settings and the
// session stay), and an uncaught script error shows over the frame until
// the next reload.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <algorithm>
#include <cstring>
#include <string>

#include "Classes/AppShell/app/ErrorPanel.h"
#include "Classes/AppShell/app/GameApp.h"
#include "Classes/AppShell/session/LuaCppGlobal.h"
#include "Classes/AppShell/app/NativeEntry.h"
#include "Classes/NetUtils/NormalRequest.h"
#include "engine/core/Files.h"
#include "engine/core/Log.h"
#include "engine/core/Loop.h"
#include "engine/core/Settings.h"
#include "engine/render/Image.h"
#include "engine/render/View.h"
#include "engine/scene/Sprite.h"
#include "engine/scene/Stage.h"
#include "engine/text/Label.h"
#include "engine/script/Script.h"
#include "engine_test_util.h"
#include "pixel_util.h"

namespace {

class ScriptReloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        eng::Files::get().prependSearchFolder(scripts.path());
        eng::Files::get().setWritableFolder(writable.path());
        eng::ScriptEngine::setErrorListener(
            [](const std::string& message, int repeats) { ErrorPanel::show(message, repeats); });
    }
    void writeMain(const std::string& code) { testutil::writeFile(scripts.file("luaEnter/main.lua"), code); }
    void launch() {
        rendererInit(360, 640);
        app = GameApp::current();
        ASSERT_NE(app, nullptr);
    }
    std::string global(const char* name) {
        lua_State* L = eng::ScriptEngine::current()->state();
        lua_getglobal(L, name);
        std::string s = lua_isnil(L, -1) ? "nil" : (lua_tostring(L, -1) ? lua_tostring(L, -1) : "?");
        lua_pop(L, 1);
        return s;
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) eng::Loop::get().runFrame();
    }
    eng::Image frame() {
        eng::Image image;
        EXPECT_TRUE(eng::Stage::get().captureFrame(image));
        return image;
    }
    // Whether some pixel of the rectangle (view pixels from the top left)
    // is near white: the panel's text.
    static bool whiteIn(const eng::Image& image, int x0, int y0, int x1, int y1) {
        return whiteRows(image, x0, y0, x1, y1) > 0;
    }
    // How many rows of the rectangle hold a near-white pixel.
    static int whiteRows(const eng::Image& image, int x0, int y0, int x1, int y1) {
        int rows = 0;
        for (int y = y0; y < y1; ++y) {
            bool white = false;
            for (int x = x0; x < x1 && !white; ++x) {
                const uint8_t* p = image.at(x, y);
                white = p && p[0] > 200 && p[1] > 200 && p[2] > 200;
            }
            rows += white ? 1 : 0;
        }
        return rows;
    }

    testutil::TempDir scripts, writable;
    GameApp* app = nullptr;
};

TEST_F(ScriptReloadTest, AReloadStartsAFreshStateAndKeepsSettingsAndSession) {
    writeMain(
        "seen = tostring(left)  left = 'old state'\n"
        "local scene = Scene:create(); Engine.runScene(scene)\n"
        "ticks = 0; Engine.schedule(function() ticks = ticks + 1 end)\n"
        "Engine.onKey(function() end)\n"
        "local g = LuaCppGlobal:getInstance()\n"
        "if g:getAccount() == '' then g:setAccount('alice'); g:setOnlyId(42); g:setSoundSwitch(false) end\n"
        "account = g:getAccount(); sound = tostring(g:getSoundSwitch())\n"
        "g:registerLuaScriptHandler(function() end)\n"
        "LuaNetWork:sendJsonData('{}', 'http://127.0.0.1:1/', function() end, function() end)\n"
        "LuaNetWork:sendJsonData('{}', 'http://127.0.0.1:1/', function() end, function() end)\n");
    launch();
    frames(3);
    eng::ScriptEngine* first = eng::ScriptEngine::current();
    ASSERT_EQ(global("ticks"), "3");
    EXPECT_EQ(global("seen"), "nil");
    EXPECT_EQ(NormalRequest::getInstance()->queueSize(), 2u);
    EXPECT_TRUE(eng::Stage::get().hasKeyTaker());
    // The script's functions: the schedule, the key taker, the lifecycle
    // handler and the two requests' handlers.
    EXPECT_EQ(first->luaStack().handlers().size(), 7u);

    writeMain("seen = tostring(left)\n"
              "local g = LuaCppGlobal:getInstance()\n"
              "account = g:getAccount(); onlyId = tostring(g:getOnlyId()); sound = tostring(g:getSoundSwitch())\n"
              "scene = tostring(Engine.runningScene())\n");
    app->reloadScripts();
    EXPECT_TRUE(app->entryScriptFound());
    eng::ScriptEngine* second = eng::ScriptEngine::current();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(global("seen"), "nil") << "the old state's globals are gone";
    EXPECT_EQ(global("ticks"), "nil");
    EXPECT_EQ(global("scene"), "nil") << "the old scene left the stage";
    EXPECT_EQ(eng::Stage::get().runningScene(), nullptr);
    EXPECT_FALSE(eng::Stage::get().hasKeyTaker());
    EXPECT_EQ(NormalRequest::getInstance()->queueSize(), 0u) << "the old state's requests are dropped";
    EXPECT_EQ(LuaCppGlobal::getInstance()->getScriptHandler(), 0);
    EXPECT_EQ(second->luaStack().handlers().size(), 0u);
    EXPECT_EQ(global("account"), "alice") << "the session stays";
    EXPECT_EQ(global("onlyId"), "42");
    EXPECT_EQ(global("sound"), "false") << "the stored sound switch stays";
    frames(3);  // the old state's scheduled function runs no more (it would fail on a closed state)
    EXPECT_EQ(global("ticks"), "nil");
}

TEST_F(ScriptReloadTest, AnErrorShowsOverTheFrameUntilTheReloadThatFixesIt) {
    // A green screen whose scheduled function fails at its second frame.
    writeMain("local s = Scene:create(); s:addChild(ColorLayer:create(0, 160, 0, 255, 720, 1280)); Engine.runScene(s)\n"
              "local n = 0\n"
              "Engine.schedule(function() n = n + 1; if n == 2 then error('the hero has no 名字') end end)\n");
    launch();
    frames(1);
    eng::Image before = frame();
    EXPECT_TRUE(testutil::pixelNear(before, 180, 600, {0, 160, 0, 255}));
    EXPECT_FALSE(whiteIn(before, 0, 0, 360, 640));

    frames(2);
    ASSERT_TRUE(ErrorPanel::showing());
    eng::Image broken = frame();
    // A dark band across the top, white text in its top left corner (the
    // heading at the margin), and the game's frame below it.
    const uint8_t* p = broken.at(180, 100);
    EXPECT_LT(p[0] + p[1] + p[2], 100) << "the panel is dark";
    EXPECT_TRUE(whiteIn(broken, 5, 5, 120, 40)) << "the heading is drawn";
    EXPECT_TRUE(whiteIn(broken, 5, 40, 350, 140)) << "the message is drawn";
    EXPECT_TRUE(testutil::pixelNear(broken, 180, 600, {0, 160, 0, 255})) << "the frame shows below the band";
    EXPECT_FALSE(whiteIn(broken, 0, 300, 360, 640));

    // A reload that fails keeps a panel up; the one that works takes it away.
    writeMain("local x =\n");
    app->reloadScripts();
    EXPECT_TRUE(ErrorPanel::showing());
    writeMain("local s = Scene:create(); s:addChild(ColorLayer:create(0, 0, 160, 255, 720, 1280)); Engine.runScene(s)\n");
    app->reloadScripts();
    EXPECT_FALSE(ErrorPanel::showing());
    frames(1);
    eng::Image fixed = frame();
    EXPECT_TRUE(testutil::pixelNear(fixed, 180, 600, {0, 0, 160, 255}));
    EXPECT_FALSE(whiteIn(fixed, 0, 0, 360, 640));
}

TEST_F(ScriptReloadTest, AMissingEntryScriptIsToldWithItsPathAndTheSearchPaths) {
    eng::LogCapture log;
    launch();
    EXPECT_FALSE(app->entryScriptFound());
    EXPECT_TRUE(log.contains("entry script luaEnter/main.lua not found; tried " + scripts.path() + "luaEnter/main.lua"))
        << (log.lines().empty() ? "" : log.lines().back());
    writeMain("found = 'yes'\n");
    app->reloadScripts();
    EXPECT_TRUE(app->entryScriptFound());
    EXPECT_EQ(global("found"), "yes");
}

TEST_F(ScriptReloadTest, AnErrorEveryFrameIsLoggedOnceWithItsCountAndThePanelShowsTheCount) {
    writeMain("local s = Scene:create(); Engine.runScene(s)\n"
              "Engine.schedule(function() error('the hero has no name') end)\n");
    eng::LogCapture log;
    launch();
    frames(1);
    ASSERT_TRUE(ErrorPanel::showing());
    eng::Node* panel = eng::Stage::get().overlay();
    auto* sprite = dynamic_cast<eng::Sprite*>(panel);
    ASSERT_NE(sprite, nullptr);
    eng::Texture* picture = sprite->getTexture();
    eng::Image once = frame();
    frames(114);
    EXPECT_EQ(log.count("the hero has no name"), 1u) << "logged once";
    EXPECT_EQ(log.count("repeated"), 0u) << "the count is logged when the run of errors ends";
    EXPECT_EQ(eng::Stage::get().overlay(), panel);
    EXPECT_EQ(sprite->getTexture(), picture) << "the panel's picture is not made again for the same error";
    auto* count = dynamic_cast<eng::TtfLabel*>(panel->getChildByTag(1));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->getString(), "repeated 114 times");
    eng::Image counted = frame();
    // The count's line is drawn below the message; nothing else changed.
    int changedRows = 0, firstChanged = -1;
    for (int y = 0; y < 640; ++y)
        for (int x = 0; x < 360; ++x)
            if (std::memcmp(once.at(x, y), counted.at(x, y), 4) != 0) {
                if (firstChanged < 0) firstChanged = y;
                ++changedRows;
                break;
            }
    EXPECT_GT(changedRows, 8) << "the count is drawn";
    EXPECT_GT(firstChanged, 60) << "below the heading and the message";

    app->reloadScripts();
    EXPECT_EQ(log.count("[LUA ERROR] the error above repeated 114 times"), 1u) << "a reload ends the run";
}

TEST_F(ScriptReloadTest, ALoggedErrorIsCutAtItsBound) {
    writeMain("error(string.rep('x', 1000000) .. 'THE END')\n");
    eng::LogCapture log;
    launch();
    ASSERT_TRUE(ErrorPanel::showing());
    size_t longest = 0;
    for (const std::string& line : log.lines()) longest = std::max(longest, line.size());
    EXPECT_LT(longest, 20000u);
    EXPECT_TRUE(log.contains("more bytes)"));
    EXPECT_FALSE(log.contains("THE END"));
}

TEST_F(ScriptReloadTest, ThePanelDrawsTabsAsSpacesAndItsTextReadsAtASmallSurface) {
    EXPECT_EQ(ErrorPanel::shownText("a\tb").find('\t'), std::string::npos);
    launch();  // 360 x 640: half the design size
    ErrorPanel::show("stack traceback:\n\t[C]: in function 'error'");
    frames(1);
    eng::Image tabbed = frame();
    ErrorPanel::hide();
    ErrorPanel::show("stack traceback:\n    [C]: in function 'error'");
    frames(1);
    eng::Image spaced = frame();
    EXPECT_TRUE(std::memcmp(tabbed.rgba.data(), spaced.rgba.data(), tabbed.rgba.size()) == 0)
        << "a tab is drawn as spaces, not as a missing glyph";
    // The heading's capitals are at least 11 pixels tall at half the design
    // size (text of 16 pixels; drawn at the design's 20 points, 8).
    EXPECT_GE(whiteRows(spaced, 5, 0, 200, 40), 11);
}

}  // namespace
