// Mistakes at the script edge: every argument error names the function,
// the argument's position and the expected type, at the script's own line;
// nothing reaches a native as null; handler answers and texts cross whole.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>

#include "Classes/LuaCustom/lua_Custom.h"
#include "engine/core/Files.h"
#include "engine/core/Log.h"
#include "engine/render/Renderer.h"
#include "engine/render/View.h"
#include "engine/scene/Ime.h"
#include "engine/scene/Stage.h"
#include "ScriptTest.h"
#include "DrawTest.h"
#include "engine_test_util.h"
#include "pixel_util.h"

namespace {

// Runs script calls that contain one mistake each and compares the error text, the log or the
// handler count with what a script author should see. SetUp leaves the globals scene, s and label
// alive and gone dead, and the tests use them by name. errorAtLine2 hands back an error as plain
// text, so a test can check its parts one by one.
class ScriptErrorsTest : public testutil::DrawTest<testutil::ScriptTest> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(openView(100, 200));
        openScripts({tolua_Custom_open});
        writePicture("button.png", testutil::solidImage(8, 8, testutil::Rgba{255, 255, 255, 255}));
        searchTestFolder();
        run("scene = Scene:create(); Engine.runScene(scene); s = Sprite:create('button.png'); label = "
            "TtfLabel:create('a', '', 20); gone = Node:create()");
        // This frame also ends s and label, since no parent or retain keeps them. They are made
        // again below, while gone is left as a handle to a dead object.
        frames(1);  // `gone` has ended
        run("s = Sprite:create('button.png'); label = TtfLabel:create('a', '', 20)");
    }
    // The error of `call` made on line 2 of a chunk named shop.lua.
    std::string errorAtLine2(const std::string& call) {
        const std::string chunk = "local ok, e = pcall(function()\n " + call + "\nend)\nresult = ok and 'no error' or tostring(e)";
        // The mistake itself stays inside pcall, so a false answer here means that the chunk did
        // not compile or broke outside the tested call.
        EXPECT_TRUE(engine->runString(chunk, "@shop.lua"));
        return value("result");
    }
};

// One wrong call and the pieces of text its error must contain. An empty function marks a call
// that must succeed, with "no error" as its expected text.
struct ArgumentCase {
    const char* call;
    const char* function;  // named in the message
    // With the colon form the object itself is argument #1, so the nil in scene:addChild(nil) is
    // #2. Engine.runScene(nil) uses a dot, and its nil is #1.
    const char* argument;  // "argument #n"
    const char* expected;  // the expected type
};

// A dead handle such as gone must read just like nil. The last two rows are a pair: s:retain(5)
// shows that a surplus argument is accepted, and s.retain(nil) puts nil in the place of the
// object.
const ArgumentCase kArgumentCases[] = {
    {"MenuItem:createWithSprites(s, s, nil)", "createWithSprites", "argument #4", "'function' expected"},
    {"MenuItem:createWithSprites(nil, s, print)", "createWithSprites", "argument #2", "'eng::Sprite' expected"},
    {"scene:addChild(nil)", "addChild", "argument #2", "'eng::Node' expected"},
    {"scene:addChild(gone)", "addChild", "argument #2", "'eng::Node' expected"},
    {"scene:addChild(nil, 3)", "addChild", "argument #2", "'eng::Node' expected"},
    {"scene:removeChild(nil)", "removeChild", "argument #2", "'eng::Node' expected"},
    {"scene:runAction(nil)", "runAction", "argument #2", "'eng::Action' expected"},
    {"Sequence:create(DelayTime:create(1), nil)", "create", "argument #3", "'eng::IntervalAction' expected"},
    {"label:setString(nil)", "setString", "argument #2", "'string' expected"},
    {"TtfLabel:create(nil, '', 20)", "create", "argument #2", "'string' expected"},
    {"TextField:create('name', nil, 20)", "create", "argument #3", "'string' expected"},
    {"Sprite:create(nil)", "create", "argument #2", "'string' expected"},
    {"Sprite:create({})", "create", "argument #2", "'string' expected"},
    {"Engine.runScene(nil)", "runScene", "argument #1", "'eng::Scene' expected"},
    {"Engine.runScene()", "runScene", "argument #1", "'eng::Scene' expected"},
    {"Engine.runScene(s)", "runScene", "argument #1", "'eng::Scene' expected"},
    {"CustomTouchSprite:create(nil)", "create", "argument #2", "expected"},
    {"ToolsForLua:StringSplit(nil, 44, StringVector())", "StringSplit", "argument #2", "expected"},
    {"StringVector():push_back(nil)", "push_back", "argument #2", "expected"},
    {"StringVector():push_back({})", "push_back", "argument #2", "'string' expected"},
    {"s:retain(5)", "", "", "no error"},
    {"s.retain(nil)", "retain", "argument #1", "eng::Object expected"},
};

TEST_F(ScriptErrorsTest, ArgumentErrorsNameTheFunctionThePositionAndTheType) {
    for (const ArgumentCase& c : kArgumentCases) {
        SCOPED_TRACE(c.call);
        const std::string err = errorAtLine2(c.call);
        EXPECT_NE(err.find(c.expected), std::string::npos) << err;
        // For a call that succeeds, the text above was already compared with "no error", and there
        // is no message to take apart.
        if (*c.function == 0) continue;
        EXPECT_NE(err.find("shop.lua:2:"), std::string::npos) << err;
        EXPECT_NE(err.find(std::string("'") + c.function + "'"), std::string::npos) << err;
        EXPECT_NE(err.find(c.argument), std::string::npos) << err;
        EXPECT_EQ(err.find("C++ exception"), std::string::npos) << err;
        EXPECT_EQ(err.find(".cpp"), std::string::npos) << err;
    }
    // The screen was not left without a scene.
    EXPECT_EQ(value("Engine.runningScene() == scene"), "true");
    // Gives back the retain that the s:retain(5) row took when it succeeded.
    run("s:release()");
}

TEST_F(ScriptErrorsTest, AMissingPictureIsLoggedWithTheScriptLineAndThePathsTried) {
    eng::LogCapture log;
    EXPECT_TRUE(engine->runString("\n\nmissing = Sprite:create('res/buton.png')", "@shop.lua"));
    // A file that is not found gives the script nil and raises no error, so the chunk above still
    // runs to its end.
    EXPECT_EQ(value("missing"), "nil");
    EXPECT_TRUE(log.contains("Sprite:create: no file \"res/buton.png\""));
    EXPECT_TRUE(log.contains("(called at shop.lua:3; tried ")) << log.lines().back();
    // Two spellings, because the folder's path may or may not end in a slash.
    EXPECT_TRUE(log.contains(dir.path() + "/res/buton.png") || log.contains(dir.path() + "res/buton.png"));
}

TEST_F(ScriptErrorsTest, TextFieldTextAndHandlerAnswersCrossWhole) {
    run(R"(
        field = LuaTextField:textFieldWithPlaceHolder("name", "", 20)
        scene:addChild(field)
        engineField = TextField:create("x", "", 20)
        scene:addChild(engineField)
        field:attachWithIme()
        Engine.insertText("a\0b")
    )");
    frames(1);
    // Lua turns \0 into a real zero byte, so the text has three bytes. Cut at the zero like a C
    // string it would have one.
    EXPECT_EQ(value("#field:getString()"), "3");
    run("engineField:attachWithIme(); Engine.insertText('c\\0d')");
    frames(1);
    EXPECT_EQ(value("#engineField:getString()"), "3");
    // An insert handler's non-zero answer blocks the text, however large.
    const char* answers[] = {"2^40", "-2^40", "1/0", "-1/0", "0/0", "0.5", "true", "1"};
    // These values lose their meaning in a careless conversion: 2^40 has 32 zero low bits, 0.5
    // truncates to 0, 0/0 is not a number, and true is no number at all.
    for (const char* answer : answers) {
        SCOPED_TRACE(answer);
        // The field is emptied first, so an empty text afterwards can only mean that 'typed' was
        // blocked.
        run(std::string("field:setString(''); field:registerLuaTextFieldScriptHandler(function() return ") + answer +
            " end, 2); field:attachWithIme(); Engine.insertText('typed')");
        frames(1);
        EXPECT_EQ(value("field:getString()"), "");
    }
    // The counterpart: an answer of 0 lets the text in. Without it, the loop above would also pass
    // if insertText never reached the field.
    run("field:registerLuaTextFieldScriptHandler(function() return 0 end, 2); Engine.insertText('in')");
    frames(1);
    EXPECT_EQ(value("field:getString()"), "in");
}

TEST_F(ScriptErrorsTest, CallsOnAnEndedManagerRegisterNoHandlers) {
    run("mgr = CustomAssetsManager:getInstance(); f = function() end; mgr:release()");
    // Counted after the manager has ended and before the calls, so only what those calls register
    // can change it.
    const size_t before = handlers();
    // Each call passes four functions, so registering them before checking the manager would leave
    // 400 handlers behind. pcall swallows the errors to let the loop finish.
    run("for i = 1, 100 do pcall(mgr.downLoad, mgr, 'v', 1, f, f, f, f) end");
    EXPECT_EQ(handlers(), before);
    EXPECT_NE(error("mgr:downLoad('v', 1, f, f, f, f)").find("invalid 'self'"), std::string::npos);
}

}  // namespace
