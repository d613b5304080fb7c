/*
 * Checks the LuaCppGlobal singleton: its starting values, the exact log lines of its setters and
 * getters, the sound switches kept per player id in the settings file, and the delivery of
 * application events to a registered Lua handler. The base fixture points the file layer at a
 * temporary folder, and each test expects the singleton in its initial state. The handler tests
 * add the main script engine, where two Lua functions append to a global table that the C++ side
 * reads back as one joined string.
 */
#include <gtest/gtest.h>

#include <lua.hpp>

#include "Classes/AppShell/session/LuaCppGlobal.h"
#include "engine/core/Files.h"
#include "engine/core/Log.h"
#include "engine/script/Script.h"
#include "engine/core/Settings.h"
#include "engine_test_util.h"

namespace {

class LuaCppGlobalTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder is set before the reload, so settings read earlier from another folder do not
        // carry into the test.
        eng::Files::get().setWritableFolder(dir.path());
        eng::Settings::get().reload();
    }
    testutil::TempDir dir;
    // Fetched while the fixture is being constructed, so before SetUp has set the folder.
    LuaCppGlobal* global = LuaCppGlobal::getInstance();
};

TEST_F(LuaCppGlobalTest, FreshInstance) {
    EXPECT_EQ(global, LuaCppGlobal::getInstance());
    EXPECT_EQ(global->getHashKey(), -1);
    EXPECT_EQ(global->getServerId(), 0);
    EXPECT_EQ(global->getOnlyId(), 0u);
    EXPECT_TRUE(global->getSoundSwitch());
    EXPECT_TRUE(global->getEffectSoundSwitch());
    EXPECT_EQ(global->getAccount(), "");
    EXPECT_EQ(global->getPlayerName(), "");
    // Zero stands for no handler; unregistering returns to the same value.
    EXPECT_EQ(global->getScriptHandler(), 0);
    EXPECT_EQ(global->getTargetPlatform(), 2);
}

TEST_F(LuaCppGlobalTest, ServerIdRangeIsLoggedButStored) {
    struct Case {
        int id;
        bool outOfRange;
    };
    // 0 and 1000 are the last accepted ids on each side, -1 and 1001 the first that draw the
    // warning. The warning comes after the setter's own line, and the value is stored all the
    // same.
    for (Case c : {Case{1000, false}, Case{0, false}, Case{1001, true}, Case{-1, true}}) {
        eng::LogCapture log;
        global->setServerId(c.id);
        std::vector<std::string> expected{"setServerId: " + std::to_string(c.id)};
        if (c.outOfRange) expected.push_back("serverId > 1000 || serverId < 0");
        EXPECT_EQ(log.lines(), expected);
        log.clear();
        EXPECT_EQ(global->getServerId(), c.id);
        EXPECT_EQ(log.lines(), std::vector<std::string>{"getServerId: " + std::to_string(c.id)});
    }
}

TEST_F(LuaCppGlobalTest, HashKeyNeverReachesTheLog) {
    eng::LogCapture log;
    global->setHashKey(987654321);
    EXPECT_EQ(global->getHashKey(), 987654321);
    global->setHashKey(-5);
    EXPECT_EQ(global->getHashKey(), -5);
    // The whole list is compared, so a key printed in any captured line fails the test, for a
    // negative key too.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"setHashKey: [redacted]", "getHashKey: [redacted]",
                                                     "setHashKey: [redacted]", "getHashKey: [redacted]"}));
}

TEST_F(LuaCppGlobalTest, OnlyIdZeroLeavesSwitchesAndSettingsAlone) {
    // Both stored values are the opposite of the defaults, so reading them for id 0 would flip the
    // switches and show up below.
    testutil::writeFile(eng::Settings::get().filePath(),
                        R"({"0SoundSwitch": "false", "0EffectSoundSwitch": "false"})");
    const bool sound = global->getSoundSwitch(), effects = global->getEffectSoundSwitch();
    eng::LogCapture log;
    global->setOnlyId(0);
    EXPECT_EQ(global->getSoundSwitch(), sound);
    EXPECT_EQ(global->getEffectSoundSwitch(), effects);
    EXPECT_TRUE(log.lines().empty()) << log.lines()[0];  // the store was not even loaded
}

TEST_F(LuaCppGlobalTest, SwitchesAreStoredPerPlayerAndSurviveARestart) {
    global->setOnlyId(42);
    EXPECT_TRUE(global->getSoundSwitch());
    EXPECT_TRUE(global->getEffectSoundSwitch());
    global->setSoundSwitch(false);
    EXPECT_FALSE(global->getSoundSwitch());

    // Flushed at once: the file already holds it.
    std::string file = testutil::readFile(eng::Settings::get().filePath());
    EXPECT_NE(file.find("\"42SoundSwitch\""), std::string::npos) << file;

    global->setOnlyId(4294967295u);  // another player: defaults
    EXPECT_TRUE(global->getSoundSwitch());
    global->setEffectSoundSwitch(false);
    // The fallback passed here is true, so false can only come from the stored value. The key also
    // shows that the id is written as unsigned decimal, not as -1.
    EXPECT_FALSE(eng::Settings::get().getBool("4294967295EffectSoundSwitch", true));

    eng::Settings::get().reload();  // a new process reads the file again
    // The singleton still holds the other player's pair, sound on and effects off. Player 42 needs
    // the reverse, so both switches must be replaced: sound from the file, effects from the
    // default.
    global->setOnlyId(42);
    EXPECT_FALSE(global->getSoundSwitch());
    EXPECT_TRUE(global->getEffectSoundSwitch());
    EXPECT_FALSE(eng::Settings::get().getBool("42SoundSwitch", true));
    // Reading a default does not write it to the store.
    EXPECT_FALSE(eng::Settings::get().hasKey("42EffectSoundSwitch"));
}

class LifecycleHandlerTest : public LuaCppGlobalTest {
protected:
    void SetUp() override {
        LuaCppGlobalTest::SetUp();
        engine = eng::ScriptEngine::mainEngine();
        ASSERT_TRUE(engine->runString(
            "events = {}\n"
            "function first(e) events[#events + 1] = 'first:' .. e end\n"
            "function second(e) events[#events + 1] = 'second:' .. e end"));
    }
    int handlerOf(const char* name) {
        lua_State* L = engine->state();
        lua_getglobal(L, name);
        // Index -1 is the function just pushed. The pop then balances that push, which the stack
        // check at the end of the test depends on.
        int id = engine->luaStack().handlers().add(-1);
        lua_pop(L, 1);
        return id;
    }
    std::string events() {
        lua_State* L = engine->state();
        engine->runString("joined = table.concat(events, ',')");
        lua_getglobal(L, "joined");
        // Copied into a std::string before the pop, since Lua may free the text once it is off the
        // stack. An empty table joins to "", so "?" marks a missing result instead.
        std::string s = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
        lua_pop(L, 1);
        return s;
    }
    eng::HandlerRegistry& registry() { return engine->luaStack().handlers(); }
    eng::ScriptEngine* engine = nullptr;
};

TEST_F(LifecycleHandlerTest, HandlerGetsTheEventsUntilUnregistered) {
    global->applicationDidEnterBackground();  // no handler: nothing happens
    EXPECT_EQ(events(), "");

    int first = handlerOf("first");
    global->registerLuaScriptHandler(first);
    global->applicationDidEnterBackground();
    global->applicationWillEnterForeground();
    EXPECT_EQ(events(), "first:applicationDidEnterBackground,first:applicationWillEnterForeground");

    global->registerLuaScriptHandler(first);  // the same id again stays registered
    EXPECT_TRUE(registry().contains(first));

    int second = handlerOf("second");
    global->registerLuaScriptHandler(second);
    EXPECT_FALSE(registry().contains(first)) << "the replaced handler must be released";
    global->applicationDidEnterBackground();
    EXPECT_EQ(events(), "first:applicationDidEnterBackground,first:applicationWillEnterForeground,"
                        "second:applicationDidEnterBackground");

    // Counted just before unregistering, so the drop by one is the second handler's entry.
    const size_t live = registry().size();
    global->unregisterLuaScriptHandler();
    EXPECT_EQ(global->getScriptHandler(), 0);
    EXPECT_EQ(registry().size(), live - 1);
    global->applicationWillEnterForeground();
    global->applicationDidEnterBackground();
    EXPECT_EQ(events(), "first:applicationDidEnterBackground,first:applicationWillEnterForeground,"
                        "second:applicationDidEnterBackground");
    EXPECT_EQ(lua_gettop(engine->state()), 0);
}

}  // namespace
