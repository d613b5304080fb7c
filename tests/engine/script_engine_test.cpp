/*
 * Runs Lua through the script engine and checks both sides of the border: snippets test themselves
 * with assert, while the C++ half looks at the Lua stack, the handler registry, the captured log
 * and the files written. The fixture fetches the main engine and empties its stack before each
 * test, so a depth of 0 afterwards shows that a call has cleaned up. A Lua function reaches C++ as
 * an integer id, made by handlerOf or held by a ScriptCallback; its arguments are pushed first,
 * then it is invoked with their count, and its id has to be dropped in the end. Files, Settings
 * and Loop are reached through get(), so what a test sets there also governs the code its scripts
 * call.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include <climits>
#include <filesystem>

#include <lua.hpp>

#include "engine/core/Files.h"
#include "engine/core/Log.h"
#include "engine/core/Settings.h"
#include "engine/core/Loop.h"
#include "engine/core/Context.h"
#include "engine/script/Script.h"
#include "engine/script/ScriptCallback.h"
#include "engine_test_util.h"

namespace {

// Lends the test bodies the engine and its Lua state; both pointers are borrowed, and nothing here
// frees them.
class ScriptEngineTest : public ::testing::Test {
protected:
    // A null state ends SetUp at the assertion, before the stack is touched, and gtest then skips
    // the test body too.
    void SetUp() override {
        engine = eng::ScriptEngine::mainEngine();
        L = engine->state();
        ASSERT_NE(L, nullptr);
        stack().clean();
    }
    eng::ScriptStack& stack() { return engine->luaStack(); }
    // Registers the global function `name` and returns its handler id.
    int handlerOf(const char* name) {
        // lua_getglobal pushes one value even for an unknown name (nil then), so the single pop
        // below balances it either way. add only reads the value at the index it is given; without
        // the pop the tests that expect an empty stack would fail.
        lua_getglobal(L, name);
        int id = stack().handlers().add(-1);
        lua_pop(L, 1);
        return id;
    }
    eng::ScriptEngine* engine = nullptr;
    lua_State* L = nullptr;
};

TEST_F(ScriptEngineTest, ScriptErrorIsLoggedWithTracebackAndLifeGoesOn) {
    testutil::TempDir dir;
    testutil::writeFile(dir.file("bad.lua"),
                        "local function inner() error('boom in inner') end\n"
                        "local function outer() inner() end\n"
                        "outer()\n");
    testutil::writeFile(dir.file("syntax.lua"), "local x = = 1\n");
    // Puts the folder in front of the search list, so that the bare names given to runFile find
    // the files written above.
    eng::Files::get().prependSearchFolder(dir.path());
    eng::LogCapture log;

    EXPECT_FALSE(engine->runFile("bad.lua"));
    // The message and its traceback make up one report, so one failed run counts as one error.
    EXPECT_EQ(log.count("[LUA ERROR]"), 1u);
    EXPECT_TRUE(log.contains("bad.lua:1: boom in inner"));
    EXPECT_TRUE(log.contains("stack traceback:"));
    // Lua versions word a traceback differently, so either form will do: the name of the function,
    // or the place on the script's second line where outer calls inner.
    EXPECT_TRUE(log.contains("in function 'outer'") || log.contains("bad.lua:2"));

    log.clear();
    EXPECT_FALSE(engine->runFile("syntax.lua"));
    EXPECT_TRUE(log.contains("syntax.lua:1:"));
    EXPECT_FALSE(engine->runFile("no_such_script.lua"));
    EXPECT_FALSE(engine->runString("error({})"));
    EXPECT_TRUE(log.contains("error object is a table value"));
    // The error handler runs no script code: a __tostring that fails or
    // never ends cannot take it down.
    log.clear();
    // The metamethod would set a global if it ran; the next runString proves that it did not,
    // because tostringCalled is still nil.
    EXPECT_FALSE(engine->runString(
        "error(setmetatable({}, {__tostring = function() tostringCalled = true; return 'mine' end}))", "=tostring"));
    EXPECT_TRUE(log.contains("error object is a table value"));
    EXPECT_TRUE(engine->runString("assert(tostringCalled == nil)"));

    // After five failed runs the same state must still execute code and keep its globals.
    EXPECT_TRUE(engine->runString("alive = 41 + 1"));
    lua_getglobal(L, "alive");
    EXPECT_EQ(lua_tointeger(L, -1), 42);
    lua_pop(L, 1);
    EXPECT_EQ(lua_gettop(L), 0) << "failed runs must not leave values on the stack";
}

TEST_F(ScriptEngineTest, HandlersAreAddedCalledAndRemoved) {
    ASSERT_TRUE(engine->runString(
        "function add(a, b) calls = (calls or 0) + 1; return a + b end\n"
        "function fails() error('handler failed') end"));
    // The registry may already hold handlers, so the sizes below are compared with this count and
    // not with fixed numbers.
    const size_t before = stack().handlers().size();
    int add = handlerOf("add");
    int fails = handlerOf("fails");
    ASSERT_GT(add, 0);
    ASSERT_NE(add, fails);
    EXPECT_EQ(stack().handlers().size(), before + 2);

    // Arguments go on the stack from first to last, and invokeHandler is told how many there are.
    // It takes them off again and returns the function's answer as an int: 40 + 2 = 42.
    stack().pushInt(40);
    stack().pushInt(2);
    EXPECT_EQ(stack().invokeHandler(add, 2), 42);
    EXPECT_EQ(lua_gettop(L), 0);

    {
        eng::LogCapture log;
        // A handler that raises answers 0, just like one that returns 0; only the log tells the
        // two apart.
        EXPECT_EQ(stack().invokeHandler(fails, 0), 0);
        EXPECT_TRUE(log.contains("handler failed"));
        EXPECT_TRUE(log.contains("stack traceback:"));
    }
    EXPECT_EQ(lua_gettop(L), 0);

    stack().dropHandler(add);
    stack().dropHandler(add);  // twice: counted once
    EXPECT_FALSE(stack().handlers().contains(add));
    // From before + 2 the size falls by one only: fails is still registered, and the second drop
    // of add must not take it along.
    EXPECT_EQ(stack().handlers().size(), before + 1);
    {
        eng::LogCapture log;
        stack().pushInt(1);
        EXPECT_EQ(stack().invokeHandler(add, 1), 0);
        EXPECT_EQ(log.count("[LUA ERROR]"), 1u);
    }
    EXPECT_EQ(lua_gettop(L), 0) << "arguments of a missing handler must be dropped";
    // add counts its own runs. The call with 40 and 2 made it 1, and the call through the dropped
    // id must not have reached the function.
    lua_getglobal(L, "calls");
    EXPECT_EQ(lua_tointeger(L, -1), 1);
    lua_pop(L, 1);

    lua_pushinteger(L, 5);
    // 0 is the answer for "no handler", which is why a real id has to be above 0.
    EXPECT_EQ(stack().handlers().add(-1), 0) << "a number is not a function";
    lua_pop(L, 1);
    // The same function gets a new, higher id although its old one is gone. An old id kept
    // somewhere can therefore not come to mean another function.
    int again = handlerOf("add");
    EXPECT_GT(again, fails) << "ids are not reused";
    stack().dropHandler(again);
    stack().dropHandler(fails);
    EXPECT_EQ(stack().handlers().size(), before);
}

TEST_F(ScriptEngineTest, AScriptCallbackOwnsItsHandlerOnce) {
    ASSERT_TRUE(engine->runString("function twice(n) return 2 * n end"));
    const size_t before = stack().handlers().size();
    lua_getglobal(L, "twice");
    // fromStack registers the function and leaves the value where it was, so the pop stays with
    // the caller.
    eng::ScriptCallback cb = eng::ScriptCallback::fromStack(L, -1);
    lua_pop(L, 1);
    ASSERT_TRUE(cb);
    EXPECT_EQ(stack().handlers().size(), before + 1);
    // The argument goes on the engine's own stack, from which call(1) takes it: 2 * 21 = 42.
    stack().pushInt(21);
    EXPECT_EQ(cb.call(1), 42);

    eng::ScriptCallback moved = std::move(cb);
    // The callback that was moved from reads as empty, so the id has a single owner left to drop
    // it.
    EXPECT_FALSE(cb);
    EXPECT_EQ(stack().handlers().size(), before + 1) << "a move hands the one id over";
    moved = eng::ScriptCallback();
    EXPECT_EQ(stack().handlers().size(), before) << "replacing it drops it";

    lua_pushinteger(L, 1);
    EXPECT_FALSE(eng::ScriptCallback::fromStack(L, -1)) << "a number is not a function";
    lua_pop(L, 1);

    // A callback that outlives its engine neither calls nor drops through it.
    eng::ScriptCallback orphan;
    {
        // While this second context lives, mainEngine() returns its engine, as the ASSERT_NE
        // confirms. The fixture's member still points to the outer one.
        eng::Context inner;
        eng::ScriptEngine* other = eng::ScriptEngine::mainEngine();
        ASSERT_NE(other, engine);
        ASSERT_TRUE(other->runString("function f() return 7 end"));
        lua_getglobal(other->state(), "f");
        // orphan is declared outside the block, so it is still there when the context and its
        // engine are destroyed at the closing brace.
        orphan = eng::ScriptCallback::fromStack(other->state(), -1);
        lua_pop(other->state(), 1);
        EXPECT_EQ(orphan.call(0), 7);
    }
    // With its engine gone the callback has no stack: call answers 0 and drop does nothing. The
    // size checked last shows that the drop did not reach into the outer engine's registry
    // instead.
    EXPECT_EQ(orphan.stack(), nullptr);
    EXPECT_EQ(orphan.call(0), 0);
    orphan.drop();
    EXPECT_EQ(stack().handlers().size(), before);
}

TEST_F(ScriptEngineTest, HandlerAnswersKeepTheirSign) {
    // Non-zero answers stay non-zero as an int, whatever their size.
    const struct {
        // A Lua expression, pasted after "return" in the function built below.
        const char* answer;
        // Fractions are cut toward zero (7.9 gives 7), but one that would be cut to 0 becomes 1 or
        // -1 by its sign: 0.5 gives 1 and -0.5 gives -1. Values past the range of int stop at its
        // ends, so 2^40 gives INT_MAX. NaN gives 1, true gives 1, nil and false give 0, and a
        // numeric string counts as its number.
        int expected;
    } cases[] = {{"0", 0},          {"-0", 0},          {"false", 0},        {"nil", 0},     {"true", 1},
                 {"7", 7},          {"-7", -7},         {"7.9", 7},          {"0.5", 1},     {"-0.5", -1},
                 {"2^40", INT_MAX}, {"-2^40", INT_MIN}, {"1/0", INT_MAX},    {"-1/0", INT_MIN}, {"0/0", 1},
                 {"'12'", 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        // Each round replaces the global function, so its handler has to be registered anew and
        // dropped again at the end of the round.
        ASSERT_TRUE(engine->runString(std::string("function answer() return ") + c.answer + " end"));
        int id = handlerOf("answer");
        EXPECT_EQ(stack().invokeHandler(id, 0), c.expected);
        stack().dropHandler(id);
    }
}

TEST_F(ScriptEngineTest, PushesDictionariesAndArraysAsTables) {
    // The checks are made in Lua. Only a run that reaches the end returns 1; a failed assert makes
    // the invocation answer 0 and leaves its message in the log.
    ASSERT_TRUE(engine->runString(R"(
        function check(t, n)
            assert(n == 7, "second argument")
            assert(t.name == "hero\0x", "string with nul")
            assert(t.level == 12 and t.rate == 0.5 and t.on == true and t.none == nil)
            assert(#t.list == 3 and t.list[1] == 1 and t.list[2] == "two" and t.list[3].deep[1] == false)
            assert(next(t.emptyDict) == nil and next(t.emptyList) == nil)
            local keys = 0
            for _ in pairs(t) do keys = keys + 1 end
            assert(keys == 7, "keys: " .. keys)
            return 1
        end)"));
    using V = eng::ScriptValue;
    V deep = V::makeDict();
    // Builds { deep = { false } }, the third element of the list. Index 0 of a C++ array becomes
    // index 1 in Lua.
    deep.dict["deep"] = V::makeArray();
    deep.dict["deep"].array.push_back(V::boolean(false));
    V list = V::makeArray();
    list.array = {V::integer(1), V::string("two"), deep};
    // The length 6 is given because the name holds a NUL; built from the bare literal, the string
    // would end after "hero". The map has eight entries but the script counts seven keys, since
    // "none" is nil and a Lua table keeps no key for nil.
    std::map<std::string, V> dict{{"name", V::string(std::string("hero\0x", 6))},
                                  {"level", V::integer(12)},
                                  {"rate", V::number(0.5)},
                                  {"on", V::boolean(true)},
                                  {"none", V()},
                                  {"list", list},
                                  {"emptyDict", V::makeDict()},
                                  {"emptyList", V::makeArray()}};
    int check = handlerOf("check");
    eng::LogCapture log;
    stack().pushTable(dict);
    stack().pushValue(V::integer(7));
    // On a failure the first captured log line is printed, as that is where the script's own
    // assertion message went.
    EXPECT_EQ(stack().invokeHandler(check, 2), 1) << (log.lines().empty() ? "" : log.lines()[0]);
    stack().dropHandler(check);
}

// Every file a script makes the host read (as code, or through io) is read
// as every other file: a regular file only, never blocking, at most
// files.maxReadBytes.
TEST_F(ScriptEngineTest, ScriptsReadFilesWithinTheFileBound) {
    testutil::TempDir dir;
    // The bound lies between the two modules: small_mod.lua has a few dozen bytes, big_mod.lua has
    // 8 + 2000 + 1 = 2009.
    eng::Settings::get().setInt(eng::Files::kMaxReadKey, 1024);
    testutil::writeFile(dir.file("small_mod.lua"), "#!/first line skipped\nreturn { text = 'hi' }");
    testutil::writeFile(dir.file("big_mod.lua"), "return '" + std::string(2000, 'x') + "'");
    testutil::writeFile(dir.file("broken_mod.lua"), "return {");
    // Nobody writes to this FIFO, so a plain blocking open for reading would wait forever: a
    // mistake here shows as a hanging test, not as a failed expectation.
    ASSERT_EQ(::mkfifo(dir.file("fifo_mod.lua").c_str(), 0644), 0);
    std::filesystem::create_directories(dir.file("folder_mod.lua"));
    eng::Files::get().prependSearchFolder(dir.path());
    // dofile, loadfile and io get the file's path, whereas require gets a module name and goes
    // through the search folder.
    const std::string big = dir.file("big_mod.lua"), fifo = dir.file("fifo_mod.lua");
    const struct {
        const char* name;
        // Expected failures are caught in the snippet, by pcall or by the pair of nil and message,
        // and the message is passed on to assert. When the wrong error comes, its text is what
        // gets reported.
        std::string code;  // runs without an error
    } cases[] = {
        {"a module within the bound", "assert(require('small_mod').text == 'hi')"},
        {"a module past the bound",
         "local ok, e = pcall(require, 'big_mod'); assert(not ok and e:find('larger than files.maxReadBytes'), e)"},
        {"a FIFO module does not block", "local ok, e = pcall(require, 'fifo_mod'); assert(not ok and e:find('not a regular file'), e)"},
        {"a folder module", "local ok, e = pcall(require, 'folder_mod'); assert(not ok and e:find('folder_mod'), e)"},
        {"a syntax error names the file",
         "local ok, e = pcall(require, 'broken_mod'); assert(not ok and e:find(\"error loading module 'broken_mod'\"), e)"},
        {"a missing module lists where it looked",
         "local ok, e = pcall(require, 'no_such_mod'); assert(not ok and e:find(\"no file '\", 1, true), e)"},
        {"dofile past the bound", "local ok, e = pcall(dofile, '" + big + "'); assert(not ok and e:find('larger'), e)"},
        {"loadfile past the bound", "local f, e = loadfile('" + big + "'); assert(f == nil and e:find('larger'), e)"},
        {"loadfile of a FIFO", "local f, e = loadfile('" + fifo + "'); assert(f == nil and e:find('regular'), e)"},
        {"io.open past the bound", "local f, e = io.open('" + big + "'); assert(f == nil and e:find('larger'), e)"},
        {"io.open of a FIFO does not block",
         "local f, e = io.open('" + fifo + "', 'rb'); assert(f == nil and e:find('not a regular file'), e)"},
        {"io.lines of a FIFO raises", "local ok, e = pcall(io.lines, '" + fifo + "'); assert(not ok and e:find('regular'), e)"},
        {"io.open within the bound", "local f = assert(io.open('" + dir.file("small_mod.lua") + "')); f:close()"},
        {"loadfile within the bound, with an environment",
         "local f = assert(loadfile('" + dir.file("small_mod.lua") + "', 't', {})); assert(f().text == 'hi')"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(engine->runString(c.code));
    }
}

TEST_F(ScriptEngineTest, RequireFollowsSearchPathsAndFindsCjson) {
    testutil::TempDir dir;
    testutil::writeFile(dir.file("greeting_mod.lua"), "return { text = 'hi' }");
    // A list of folders copied when the engine was made would miss this one, and the require below
    // would fail.
    eng::Files::get().prependSearchFolder(dir.path());  // after the engine exists
    EXPECT_TRUE(engine->runString("assert(require('greeting_mod').text == 'hi')"));

    ASSERT_TRUE(eng::openLuaExtensions(L));
    ASSERT_TRUE(eng::openLuaExtensions(L));  // twice: no duplicate entries
    // Encodes and decodes a nested table, then splits package.cpath at its semicolons and fails on
    // an entry met twice, naming it.
    EXPECT_TRUE(engine->runString(
        "local cjson = require 'cjson'\n"
        "local t = cjson.decode(cjson.encode({ a = { 1, 2 } }))\n"
        "assert(t.a[2] == 2)\n"
        "local seen = {}\n"
        "for entry in package.cpath:gmatch('[^;]+') do assert(not seen[entry], entry); seen[entry] = true end"));
}

TEST_F(ScriptEngineTest, EngineTableDrivesTheLoop) {
    eng::Loop& loop = eng::Loop::get();
    // The id that schedule returns is kept in a Lua global, because a later chunk needs it for
    // unschedule.
    ASSERT_TRUE(engine->runString(R"(
        ticks, lastDt = 0, nil
        tickId = Engine.schedule(function(dt) ticks = ticks + 1; lastDt = dt end)
        Engine.log("from script " .. Engine.frameCount())
    )"));
    // Counted after the script has scheduled its function, so the count includes it and must be
    // one lower once it is unscheduled.
    const size_t handlers = stack().handlers().size();
    loop.runFrame();
    loop.runFrame();
    // Two frames run back to back still report a step of 1/60, so dt is not the time that really
    // passed. The second unschedule finds nothing left under the id and returns false.
    ASSERT_TRUE(engine->runString(R"(
        assert(ticks == 2, "ticks " .. ticks)
        assert(math.abs(lastDt - 1/60) < 1e-9)
        assert(Engine.frameCount() >= 2)
        assert(Engine.unschedule(tickId) == true)
        assert(Engine.unschedule(tickId) == false)
    )"));
    EXPECT_EQ(stack().handlers().size(), handlers - 1) << "unschedule must release the function";
    loop.runFrame();
    EXPECT_TRUE(engine->runString("assert(ticks == 2)"));

    EXPECT_FALSE(loop.quitRequested());
    // Quitting is a request: the script call itself returns normally, and the loop merely reports
    // that it was asked.
    EXPECT_TRUE(engine->runString("Engine.quit()"));
    EXPECT_TRUE(loop.quitRequested());

    eng::LogCapture log;
    EXPECT_FALSE(engine->runString("Engine.schedule(42)"));
    EXPECT_TRUE(log.contains("bad argument #1 to 'schedule'"));
}

// print goes to the log in order with its other lines; a save written with
// a relative path lands in the writable folder, an absolute one where it says.
TEST_F(ScriptEngineTest, PrintLogsInOrderAndIoOpenOfARelativePathLandsInTheWritableFolder) {
    eng::LogCapture log;
    ASSERT_TRUE(engine->runString("Engine.log('before'); print('a', 1, nil, true); print(); Engine.log('after')"));
    // Four calls make four lines. print joins its arguments with tabs and writes nil and true as
    // words, and a print without arguments still gives a line, holding the prefix alone.
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "print: a\t1\tnil\ttrue");
    EXPECT_EQ(lines[2], "print: ");
    EXPECT_EQ(lines[3], "after");
    // print needs a string from __tostring; a table in its place is an error, as it is in Lua's
    // own print.
    EXPECT_FALSE(engine->runString("print(setmetatable({}, {__tostring = function() return {} end}))"));

    testutil::TempDir writable, elsewhere;
    // Has to be set before the script runs, since its relative paths are resolved against this
    // folder.
    eng::Files::get().setWritableFolder(writable.path());
    // Writes one file by a relative name and one by its path, and reads the first back by the same
    // relative name. A file that does not exist must give nil and a message with the path as the
    // script wrote it; the plain search (last argument true) keeps the dot from acting as a
    // pattern.
    const std::string code = "assert(Engine.writablePath() == '" + writable.path() + "')\n"
        "local f = assert(io.open('save.txt', 'w')); f:write('level 3'); f:close()\n"
        "f = assert(io.open('" + elsewhere.file("abs.txt") + "', 'w')); f:write('x'); f:close()\n"
        "assert(io.open('save.txt'):read('*a') == 'level 3')\n"
        "local none, why = io.open('missing/none.txt'); assert(none == nil and why:find('missing/none.txt', 1, true))\n";
    ASSERT_TRUE(engine->runString(code));
    std::string saved;
    // Read by its path in the folder: this shows where the file is, not merely that the script can
    // find it again.
    EXPECT_TRUE(eng::Files::get().readAll(writable.file("save.txt"), "rb", saved));
    EXPECT_EQ(saved, "level 3");
    EXPECT_TRUE(std::filesystem::exists(elsewhere.file("abs.txt")));
    EXPECT_FALSE(std::filesystem::exists("save.txt")) << "not in the working directory";
}

// From a coroutine the function is on the coroutine's stack, not on the
// engine's: what is scheduled must be that function.
TEST_F(ScriptEngineTest, ScheduleFromACoroutineSchedulesItsFunction) {
    eng::Loop& loop = eng::Loop::get();
    eng::LogCapture log;
    // A decoy: a schedule that looked at the engine's stack would find this string at index 1
    // instead of the function.
    lua_pushstring(L, "something else at index 1 of the engine's stack");
    // The first function is made and scheduled inside a coroutine and adds 1 per frame. The second
    // is handed to a coroutine that yields before scheduling it and adds 10. Two frames give 2 *
    // (1 + 10) = 22.
    ASSERT_TRUE(engine->runString(R"(
        coTicks = 0
        coroutine.wrap(function() coId = Engine.schedule(function() coTicks = coTicks + 1 end) end)()
        local co = coroutine.create(function(fn) coroutine.yield(); Engine.schedule(fn) end)
        coroutine.resume(co, function() coTicks = coTicks + 10 end)
        coroutine.resume(co)
    )"));
    // Takes the decoy off before the frames run.
    lua_settop(L, 0);
    loop.runFrame();
    loop.runFrame();
    EXPECT_TRUE(engine->runString("assert(coTicks == 22, 'ticks ' .. coTicks)"));
    EXPECT_EQ(log.count("[LUA ERROR]"), 0u);
    // The id was obtained inside a coroutine but is valid from the main chunk as well.
    EXPECT_TRUE(engine->runString("assert(Engine.unschedule(coId))"));
}

}  // namespace
