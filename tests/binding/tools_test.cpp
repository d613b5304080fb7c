/*
 * Checks the helpers of ToolsForLua and the functions that hand file contents to Lua. Plain
 * helpers are run over tables of inputs, while the file tests use a fixture that fills a scratch
 * folder and later restores the search folders. The time tests read the clock around a call or set
 * the shared g_preTime by hand, so none has to wait.
 */
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "Classes/LuaCustom/ToolsBindingGlue.h"
#include "Classes/LuaCustom/ToolsForLua.h"
#include "engine/core/Files.h"
#include "engine/core/Log.h"

namespace {

// A scratch folder with a few files; restores the search paths it changes.
class ToolsFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp() replaces the six X characters in place.
        char tmpl[] = "/tmp/tools_testXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = std::string(tmpl) + "/";
        savedPaths_ = eng::Files::get().searchFolders();
        write("notes.txt", "line one\nline two\n");
        write("blob.bin", std::string("ab\0cd\0", 6));
    }
    void TearDown() override {
        eng::Files::get().setSearchFolders(savedPaths_);
        // rmdir() removes only an empty folder, so files added by a test must go through write(),
        // which records them in written_.
        for (const auto& f : written_) std::remove((dir_ + f).c_str());
        rmdir(dir_.c_str());
    }
    void write(const std::string& name, const std::string& content) {
        // The temporary stream closes at the end of this statement, so the content can be read
        // back from the next one on.
        std::ofstream(dir_ + name, std::ios::binary) << content;
        written_.push_back(name);
    }

    std::string dir_;
    std::vector<std::string> savedPaths_;
    std::vector<std::string> written_;
};

long long parseReported(const std::string& text) {
    const std::string prefix = "loading time:";
    // EXPECT rather than ASSERT, since GoogleTest's fatal assertions cannot be used in a function
    // that returns a value.
    EXPECT_EQ(text.compare(0, prefix.size(), prefix), 0) << text;
    return std::atoll(text.c_str() + prefix.size());
}

}  // namespace

// A vector on an axis belongs to the sector clockwise of it: (0, 1) gives 7 like (1, 10), and (1,
// 0) gives 1 like (10, -1). Starting away from the origin shows that only the difference of the
// points counts.
TEST(ToolsForLua, EightDirectionsClockwiseFromUp) {
    struct Case {
        float x, y;
        int dir;
    } cases[] = {
        {1, 10, 7},  {10, 5, 0},   {10, -1, 1},  {1, -10, 2},  {-1, -10, 3},
        {-10, -1, 4}, {-10, 1, 5}, {-1, 10, 6},
        {0, 1, 7},   {1, 0, 1},    {0, -1, 3},   {-1, 0, 5},   // axis-aligned
    };
    for (const auto& c : cases) {
        const eng::Point from{3, -4};
        EXPECT_EQ(ToolsForLua::getDirection(from, from + eng::Point{c.x, c.y}), c.dir) << c.x << "," << c.y;
    }
}

TEST(ToolsForLua, DirectionOfDegenerateVectorsIsDefined) {
    EXPECT_EQ(ToolsForLua::getDirection({2, 2}, {2, 2}), 7);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(ToolsForLua::getDirection({0, 0}, {nan, 1}), 7);
    const float inf = std::numeric_limits<float>::infinity();
    const int d = ToolsForLua::getDirection({0, 0}, {inf, inf});
    EXPECT_TRUE(d >= 0 && d <= 7);
}

// Not a plain ceiling: 0.2 goes up to 1, but 2.0001 stays 2. Huge values stop at the int limits,
// because converting them directly is undefined in C++.
TEST(ToolsForLua, Roundup) {
    struct Case {
        float in;
        int out;
    } cases[] = {
        {2.5f, 3}, {2.0001f, 2}, {-2.5f, -2}, {2.0f, 2}, {0.0f, 0}, {0.2f, 1},
        {-0.7f, 0}, {1e10f, INT_MAX}, {-1e10f, INT_MIN},
        {std::numeric_limits<float>::infinity(), INT_MAX},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ToolsForLua::roundup(c.in), c.out) << c.in;
}

// One separator at the start and one at the end make no piece, those between do: ",a,,b," gives
// "a", "" and "b", and ",," a single empty piece. The "stale" entry shows that old contents are
// cleared.
TEST(ToolsForLua, StringSplit) {
    struct Case {
        const char* text;
        std::vector<std::string> pieces;
    } cases[] = {
        {",a,,b,", {"a", "", "b"}},
        {"abc", {"abc"}},
        {"", {}},
        {"a,b", {"a", "b"}},
        {"a", {"a"}},
        {",", {}},
        {",,", {""}},
        {"a,,,b", {"a", "", "", "b"}},
        {"ab,", {"ab"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> out = {"stale"};
        ToolsForLua::StringSplit(c.text, ',', out);
        EXPECT_EQ(out, c.pieces) << '"' << c.text << '"';
    }
    std::vector<std::string> out;
    ToolsForLua::StringSplit(std::string("x\0y", 3), '\0', out);
    EXPECT_EQ(out, (std::vector<std::string>{"x", "y"}));
}

TEST(ToolsForLua, GetTimeStrReportsTheTimeSinceThePreviousCall) {
    eng::LogCapture log;
    g_preTime = 0;
    const long long before = ToolsForLua::getTime();
    const long long first = parseReported(ToolsForLua::getTimeStr());
    EXPECT_GE(first, before);  // the first call reports the time since the epoch
    EXPECT_GE(g_preTime, before);

    // Setting the previous time 1500 ms back takes the place of a wait; the upper limit leaves a
    // slow machine a minute.
    g_preTime = ToolsForLua::getTime() - 1500;
    const std::string text = ToolsForLua::getTimeStr();
    const long long second = parseReported(text);
    EXPECT_GE(second, 1500);
    EXPECT_LT(second, 1500 + 60000);
    EXPECT_TRUE(log.contains(text));
}

TEST(ToolsForLua, PrintTimeLogsTheWrappedMilliseconds) {
    eng::LogCapture log;
    const long long before = ToolsForLua::getTime();
    const int ms = ToolsForLua::printTime("boot");
    const long long after = ToolsForLua::getTime();
    // The low 32 bits of a time between the two readings.
    bool matched = false;
    // Cut to 32 bits, the time may wrap between the two readings, so each millisecond is tried
    // instead of comparing a range.
    for (long long t = before; t <= after && !matched; ++t)
        matched = static_cast<unsigned>(ms) == static_cast<unsigned>(t & 0xffffffffLL);
    EXPECT_TRUE(matched);
    EXPECT_TRUE(log.contains("boot -> System  Time : " + std::to_string(ms) + " "));
    ToolsForLua::printTime(nullptr);  // no label: logged with an empty one
    EXPECT_TRUE(log.contains(" -> System  Time : "));
}

TEST_F(ToolsFiles, GetDataResolvesAgainstTheRelativeFile) {
    std::string out;
    // No main.lua is ever written: only the folder part of the second path matters.
    ASSERT_TRUE(ToolsForLua::getData("notes.txt", dir_ + "main.lua", out));
    EXPECT_EQ(out, "line one\nline two\n");
    EXPECT_FALSE(ToolsForLua::getData("missing.txt", dir_ + "main.lua", out));
    EXPECT_TRUE(out.empty());
}

TEST_F(ToolsFiles, GetDataFromResourcesUsesSearchPathsAndKeepsBytes) {
    eng::Files::get().setSearchFolders({dir_});
    std::string out;
    // Starts at a wrong size, so the 6 below must come from the call.
    unsigned int size = 99;
    ASSERT_TRUE(ToolsForLua::getDataFromResources("blob.bin", size, out));
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(out, std::string("ab\0cd\0", 6));
    EXPECT_FALSE(ToolsForLua::getDataFromResources("missing.bin", size, out));
    EXPECT_EQ(size, 0u);
}

TEST_F(ToolsFiles, BindingGluePushesContentOrNil) {
    eng::Files::get().setSearchFolders({dir_});
    lua_State* L = luaL_newstate();
    unsigned int size = 0;
    // Returns the stack index of the pushed value. The length has to come from lua_tolstring(), as
    // the zero byte after "ab" would end a C string there.
    const int at = toolsGetDataFromResources(L, "blob.bin", size);
    ASSERT_EQ(lua_type(L, at), LUA_TSTRING);
    size_t len = 0;
    const char* s = lua_tolstring(L, at, &len);
    EXPECT_EQ(std::string(s, len), std::string("ab\0cd\0", 6));
    EXPECT_EQ(size, 6u);

    EXPECT_TRUE(lua_isnil(L, toolsGetDataFromResources(L, "missing.bin", size)));
    EXPECT_EQ(lua_type(L, toolsGetData(L, "notes.txt", (dir_ + "x.lua").c_str())), LUA_TSTRING);
    EXPECT_TRUE(lua_isnil(L, toolsGetData(L, "missing.txt", (dir_ + "x.lua").c_str())));
    lua_close(L);
}

TEST(ToolsForLua, StringVectorGetIsBoundsChecked) {
    const std::vector<std::string> v = {"a", "b"};
    EXPECT_STREQ(stringVectorGet(&v, 0), "a");
    EXPECT_STREQ(stringVectorGet(&v, 1), "b");
    EXPECT_EQ(stringVectorGet(&v, 2), nullptr);
    // A negative index needs its own row: converted to an unsigned size it would turn into a huge
    // one.
    EXPECT_EQ(stringVectorGet(&v, -1), nullptr);
    EXPECT_EQ(stringVectorGet(nullptr, 0), nullptr);
}
