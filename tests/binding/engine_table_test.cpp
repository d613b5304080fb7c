// The global Engine table: every bound function is documented in
// docs/lua-module.md, and its coordinate functions agree with the view at
// surface sizes other than the design size.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "Classes/LuaCustom/lua_Custom.h"
#include "engine/core/Log.h"
#include "engine/render/View.h"
#include "ScriptTest.h"

namespace {

class EngineTableTest : public testutil::ScriptTest {
protected:
    void SetUp() override { openScripts({tolua_Custom_open}); }
};

// The names of the "### The `Engine` table" section's rows.
std::set<std::string> documentedFunctions() {
    std::ifstream in(std::string(TEST_SOURCE_DIR) + "/../docs/lua-module.md");
    std::set<std::string> names;
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        if (line.compare(0, 4, "### ") == 0) inSection = line == "### The `Engine` table";
        const std::string row = "| `Engine.";
        if (!inSection || line.compare(0, row.size(), row) != 0) continue;
        size_t end = line.find_first_of("(`", row.size());
        names.insert(line.substr(row.size(), end - row.size()));
    }
    return names;
}

TEST_F(EngineTableTest, EveryBoundFunctionIsInTheDocsTable) {
    const std::set<std::string> documented = documentedFunctions();
    ASSERT_FALSE(documented.empty()) << "no Engine table in docs/lua-module.md";
    run("names = {} for k, v in pairs(Engine) do if type(v) == 'function' then names[#names + 1] = k end end "
        "table.sort(names) names = table.concat(names, ' ')");
    std::istringstream bound(value("names"));
    std::string name;
    size_t count = 0;
    while (bound >> name) {
        ++count;
        EXPECT_TRUE(documented.count(name)) << "Engine." << name << " is bound but not in docs/lua-module.md";
    }
    EXPECT_GE(count, 14u);
    for (const std::string& d : documented) EXPECT_EQ(value("type(Engine." + d + ")"), "function") << d;
}

// Design (x, y) -> view pixels at several surface sizes (show-all: the
// design area scaled to fit, centred), and back.
TEST_F(EngineTableTest, DesignAndViewCoordinatesFollowTheSurfaceSize) {
    struct Case {
        float w, h;  // surface pixels
        float dx, dy;
        float vx, vy;  // expected view pixels
    };
    const Case cases[] = {
        {720, 1280, 360, 680, 360, 600},   // the design size: only y flips
        {360, 640, 360, 680, 180, 300},    // half
        {1080, 1920, 0, 0, 0, 1920},       // the bottom left corner
        {800, 1280, 720, 1280, 760, 0},    // wider: bars of 40 pixels at the sides
        {720, 1440, 0, 1280, 0, 80},       // taller: bars of 80 pixels above and below
    };
    for (const Case& c : cases) {
        eng::View::create(c.w, c.h)->setDesignSize(720, 1280, eng::FitPolicy::ShowAll);
        std::ostringstream code;
        code << "local x, y = Engine.designToView(" << c.dx << ", " << c.dy << ") "
             << "local bx, by = Engine.viewToDesign(x, y) "
             << "result = string.format('%.2f %.2f %.2f %.2f', x, y, bx, by)";
        run(code.str());
        std::ostringstream want;
        want.setf(std::ios::fixed);
        want.precision(2);
        want << c.vx << " " << c.vy << " " << c.dx << " " << c.dy;
        lua_getglobal(engine->state(), "result");
        EXPECT_EQ(std::string(lua_tostring(engine->state(), -1)), want.str()) << c.w << "x" << c.h;
        lua_pop(engine->state(), 1);
    }
    EXPECT_NE(error("Engine.designToView('a', 1)"), "no error");
}

}  // namespace

namespace {

TEST_F(EngineTableTest, AScriptSetsTheLogLevelByName) {
    const eng::LogLevel before = eng::logLevel();
    struct Case {
        const char* name;
        eng::LogLevel level;
    };
    for (const Case& c : {Case{"warning", eng::LogLevel::Warning}, Case{"error", eng::LogLevel::Error},
                          Case{"info", eng::LogLevel::Info}, Case{"debug", eng::LogLevel::Debug}}) {
        run(std::string("Engine.setLogLevel('") + c.name + "') shown = Engine.logLevel()");
        EXPECT_EQ(eng::logLevel(), c.level) << c.name;
        EXPECT_EQ(value("shown"), c.name);
    }
    // Anything else raises at the call and leaves the level alone.
    eng::setLogLevel(eng::LogLevel::Info);
    for (const char* bad : {"'WARN'", "3", "nil", "{}"}) {
        run(std::string("ok, msg = pcall(Engine.setLogLevel, ") + bad + ") ok = tostring(ok)");
        EXPECT_EQ(value("ok"), "false") << bad;
        EXPECT_EQ(eng::logLevel(), eng::LogLevel::Info) << bad;
    }
    eng::setLogLevel(before);
}

}  // namespace
