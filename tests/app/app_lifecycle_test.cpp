/*
 * Drives the application through its native entry points and checks what launch, background,
 * foreground and a lost GL context do to the view, loop, audio, GL resources and Lua scripts.
 * Recorders stand in for the audio player and the GL resources and append to one shared list, so
 * tests can check both the calls and their order. The fixture installs them before the first
 * rendererInit, which launches the application, and empties the list afterwards. A second
 * rendererInit in the same test takes the lost-context path instead of launching again.
 */
#include <gtest/gtest.h>

#include <lua.hpp>

#include "Classes/AppShell/app/GameApp.h"
#include "Classes/AppShell/session/LuaCppGlobal.h"
#include "Classes/AppShell/app/NativeEntry.h"
#include "Classes/AppShell/app/ScriptModules.h"
#include "engine/core/Audio.h"
#include "engine/core/Files.h"
#include "engine/render/GlResources.h"
#include "engine/core/Log.h"
#include "engine/core/Loop.h"
#include "engine/core/Notices.h"
#include "engine/script/Script.h"
#include "engine/core/Settings.h"
#include "engine/render/View.h"
#include "engine_test_util.h"

namespace {

// What the application asked of the audio player and of the GL resources,
// in order ("pauseMusic", "reloadTextures", ...).
std::vector<std::string> calls;

// Each override notes the call and then forwards it to the base, so the paused and playing states
// that the tests query still change.
class AudioRecorder : public eng::Audio {
    void pauseMusic() override {
        calls.push_back("pauseMusic");
        Audio::pauseMusic();
    }
    void resumeMusic() override {
        calls.push_back("resumeMusic");
        Audio::resumeMusic();
    }
    void pauseSounds() override {
        calls.push_back("pauseSounds");
        Audio::pauseSounds();
    }
    void resumeSounds() override {
        calls.push_back("resumeSounds");
        Audio::resumeSounds();
    }
};

// Nothing is forwarded to the base here: only the order of the rebuild steps can be observed, not
// their effect.
class GlRecorder : public eng::GlResources {
    void invalidateStateCache() override { calls.push_back("invalidateStateCache"); }
    void reloadDefaultPrograms() override { calls.push_back("reloadDefaultPrograms"); }
    void initPrimitives() override { calls.push_back("initPrimitives"); }
    void reloadTextures() override { calls.push_back("reloadTextures"); }
    void restoreDefaults() override { calls.push_back("restoreDefaults"); }
};

// Starts the application (every test has an engine context of its own) with
// a small entry script that counts its runs and records lifecycle events
// once a handler is registered.
class AppLifecycleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Within one Lua state the first run sets entryRuns to 1 and a second would make it 2,
        // which is how a relaunch shows up. onLifecycle looks up the global events at each call,
        // so the table can be replaced later.
        testutil::writeFile(scripts.file("luaEnter/main.lua"),
                            "entryRuns = (entryRuns or 0) + 1\n"
                            "events = {}\n"
                            "function onLifecycle(e) events[#events + 1] = e end\n");
        // Both folders have to be in place before rendererInit, which runs the entry script.
        eng::Files::get().prependSearchFolder(scripts.path());
        eng::Files::get().setWritableFolder(writable.path());
        eng::Audio::install(std::make_unique<AudioRecorder>());
        eng::GlResources::install(std::make_unique<GlRecorder>());
        {
            eng::LogCapture log;
            rendererInit(1080, 1920);
            // The lines are copied out because the capture ends with this block.
            launchLog = log.lines();
        }
        calls.clear();
        engine = eng::ScriptEngine::current();
        // A fatal failure in SetUp keeps the test body from running, so the helpers below can use
        // engine without a check.
        ASSERT_NE(engine, nullptr);
        engine->runString("events = {}");
    }

    // The code must be a single expression, since it becomes the right side of an assignment to
    // the global result. A nil result reads as 0.
    double luaNumber(const char* code) {
        lua_State* L = engine->state();
        engine->runString(std::string("result = ") + code);
        lua_getglobal(L, "result");
        double v = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return v;
    }
    std::string luaString(const char* code) {
        lua_State* L = engine->state();
        engine->runString(std::string("result = ") + code);
        lua_getglobal(L, "result");
        // The text is copied before the pop, as Lua owns it only while the value is reachable.
        // Nil, booleans and tables give an empty string, so callers wrap booleans in tostring.
        std::string s = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
        lua_pop(L, 1);
        return s;
    }
    void registerScriptHandler() {
        lua_State* L = engine->state();
        lua_getglobal(L, "onLifecycle");
        // The index -1 is the function pushed just above; the pop afterwards leaves the Lua stack
        // as it was.
        LuaCppGlobal::getInstance()->registerLuaScriptHandler(engine->luaStack().handlers().add(-1));
        lua_pop(L, 1);
    }

    std::vector<std::string> launchLog;
    testutil::TempDir scripts, writable;
    eng::ScriptEngine* engine = nullptr;
};

TEST_F(AppLifecycleTest, LaunchConfiguresViewLoopAndRunsTheEntryScript) {
    eng::View* view = eng::View::shared();
    ASSERT_NE(view, nullptr);
    eng::Loop& loop = eng::Loop::get();
    EXPECT_EQ(loop.attachedView(), view);
    EXPECT_EQ(view->surfaceSize().width, 1080);
    EXPECT_EQ(view->surfaceSize().height, 1920);
    EXPECT_EQ(view->designSize().width, 720);
    EXPECT_EQ(view->designSize().height, 1280);
    EXPECT_EQ(view->fitPolicy(), eng::FitPolicy::ShowAll);
    // 1080 / 720 and 1920 / 1280 are both 1.5, so the design fills the surface exactly.
    EXPECT_FLOAT_EQ(view->getScaleX(), 1.5f);
    EXPECT_FALSE(loop.statsOverlay());
    EXPECT_DOUBLE_EQ(loop.frameInterval(), 1.0 / 60);
    EXPECT_EQ(engine, eng::ScriptEngine::mainEngine());
    EXPECT_EQ(luaNumber("entryRuns"), 1);
    EXPECT_EQ(luaString("type(package.loaded.cjson or require('cjson'))"), "table");
    // The first parse gives 'a' and the comparison gives true, which join to "atrue".
    EXPECT_EQ(luaString("Xml.parse('<a/>').name .. tostring(require('Xml') == Xml and xml.eval('<b/>')[0] == 'b')"), "atrue");

    // The modules that have no meaning here are skipped in their place in the order.
    std::vector<std::string> skipped;
    for (const auto& line : launchLog)
        if (line.find("skipped") != std::string::npos) skipped.push_back(line);
    ASSERT_NE(findScriptModule("xml"), nullptr);
    // The web-socket module is optional: with it two modules are skipped, without it a third
    // appears between the other two. The size assertions guard the indexing that follows.
    if (findScriptModule("websocket")) {
        EXPECT_EQ(luaString("type(WebSocket.open) .. tostring(require('websocket') == WebSocket)"), "functiontrue");
        ASSERT_EQ(skipped.size(), 2u);
        EXPECT_NE(skipped[0].find("scene-file reader"), std::string::npos);
        EXPECT_NE(skipped[1].find("Java"), std::string::npos);
    } else {
        EXPECT_EQ(luaString("type(WebSocket)"), "nil");
        ASSERT_EQ(skipped.size(), 3u);
        EXPECT_NE(skipped[0].find("scene-file reader"), std::string::npos);
        EXPECT_NE(skipped[1].find("web-socket"), std::string::npos);
        EXPECT_NE(skipped[2].find("Java"), std::string::npos);
    }
}

TEST_F(AppLifecycleTest, BackgroundPausesAllForegroundResumesWhatIsSwitchedOn) {
    struct Case {
        bool sound, effects;
    };
    LuaCppGlobal* global = LuaCppGlobal::getInstance();
    global->setOnlyId(7);
    eng::Audio& audio = eng::Audio::get();
    audio.playMusic("bgm.mp3");
    for (Case c : {Case{true, true}, Case{false, true}, Case{true, false}, Case{false, false}}) {
        SCOPED_TRACE(testing::Message() << "sound " << c.sound << " effects " << c.effects);
        global->setSoundSwitch(c.sound);
        global->setEffectSoundSwitch(c.effects);
        // Drops anything recorded while the switches were set or by the previous round.
        calls.clear();

        ASSERT_TRUE(appEnterBackground());
        EXPECT_FALSE(eng::Loop::get().framesRunning());
        EXPECT_EQ(calls, (std::vector<std::string>{"pauseMusic", "pauseSounds"}));
        EXPECT_TRUE(audio.musicPaused());
        EXPECT_TRUE(audio.soundsPaused());

        calls.clear();
        ASSERT_TRUE(appEnterForeground());
        EXPECT_TRUE(eng::Loop::get().framesRunning());
        std::vector<std::string> resumed;
        // With sound off and effects on, for example, only "resumeSounds" is expected and the
        // music stays paused.
        if (c.sound) resumed.push_back("resumeMusic");
        if (c.effects) resumed.push_back("resumeSounds");
        EXPECT_EQ(calls, resumed);
        EXPECT_EQ(audio.musicPlaying(), c.sound);
        EXPECT_EQ(audio.soundsPaused(), !c.effects);
        // Undoes the pause that a switched-off case leaves behind, so the next round starts with
        // both running.
        audio.resumeMusic();
        audio.resumeSounds();
    }
    // The entry script defines onLifecycle, but defining it is not enough: events reach it only
    // after registration.
    EXPECT_EQ(luaString("table.concat(events, ',')"), "") << "no script handler was registered";
}

TEST_F(AppLifecycleTest, ScriptHandlerGetsTheEvents) {
    registerScriptHandler();
    appEnterBackground();
    appEnterForeground();
    EXPECT_EQ(luaString("table.concat(events, ',')"), "applicationDidEnterBackground,applicationWillEnterForeground");
    LuaCppGlobal::getInstance()->unregisterLuaScriptHandler();
}

TEST_F(AppLifecycleTest, LostContextRebuildsGlWithoutRelaunching) {
    eng::Application* app = eng::Application::current();
    registerScriptHandler();
    int notices = 0;
    size_t glCallsAtNotice = 0;
    // A non-null marker that is never dereferenced; it lets the later check tell a notice carrying
    // null from no notice at all.
    eng::Object* noticeObject = reinterpret_cast<eng::Object*>(1);
    // Only its address matters, as the key under which the observer is added and removed.
    int owner;
    eng::Notices::get().addObserver(&owner, "event_come_to_foreground", [&](eng::Object* o) {
        ++notices;
        glCallsAtNotice = calls.size();
        noticeObject = o;
    });

    rendererInit(720, 1280);

    EXPECT_EQ(calls, (std::vector<std::string>{"invalidateStateCache", "reloadDefaultPrograms", "initPrimitives",
                                                "reloadTextures", "restoreDefaults"}));
    EXPECT_EQ(notices, 1);
    // Four calls recorded means reloadTextures had already run and restoreDefaults had not.
    EXPECT_EQ(glCallsAtNotice, 4u) << "posted after the textures and before the defaults";
    EXPECT_EQ(noticeObject, nullptr);
    EXPECT_EQ(eng::Application::current(), app) << "no second application object";
    EXPECT_EQ(luaNumber("entryRuns"), 1) << "the entry script ran again";
    EXPECT_EQ(luaString("table.concat(events, ',')"), "") << "scripts learn of it only through the notice";
    // The observer captures locals by reference, so it must be gone before this function returns.
    eng::Notices::get().removeAllObservers(&owner);
    LuaCppGlobal::getInstance()->unregisterLuaScriptHandler();
}

TEST(GameAppTest, DestructionShutsAudioDown) {
    ASSERT_EQ(eng::Application::current(), nullptr) << "each test starts without an application";
    {
        // The inner block ends the application's life before the checks below, which look at what
        // its destructor left.
        GameApp app;
        EXPECT_EQ(eng::Application::current(), &app);
        EXPECT_FALSE(eng::Audio::get().isEnded());
    }
    EXPECT_TRUE(eng::Audio::get().isEnded());
    EXPECT_EQ(eng::Application::current(), nullptr);
}

}  // namespace
