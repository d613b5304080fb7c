// The lifetime of engine objects as scripts hold them: a handle never reaches
// a freed object, a node moves between parents inside one handler, a dead
// object's handle raises "invalid 'self'", and retain/release keep an object
// across frames. Under ASan a fault here is a report, in the plain build a
// crash or a wrong value.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>

#include "Classes/LuaCustom/lua_Custom.h"
#include "engine/core/Context.h"
#include "engine/core/Files.h"
#include "engine/core/Log.h"
#include "engine/render/Renderer.h"
#include "engine/render/View.h"
#include "engine/scene/Ime.h"
#include "ScriptTest.h"
#include "DrawTest.h"
#include "engine_test_util.h"
#include "pixel_util.h"

namespace {

// Puts engine objects through removal, re-parenting, retain and release, runs frames so that
// whatever nothing keeps can end, and then asks the script handles what they still reach. SetUp
// defines the Lua helpers the tests share: errorOf turns a call into text, isInvalid recognises a
// dead handle, and churn makes new objects so that a stale pointer would meet other contents. The
// globals scene and clicked are shared too, so a test that replaces the scene must assign the new
// one to scene.
class ScriptLifetimeTest : public testutil::DrawTest<testutil::ScriptTest> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(openView(100, 200));
        openScripts({tolua_Custom_open});
        writePicture("button.png", testutil::solidImage(40, 40, testutil::Rgba{255, 255, 255, 255}));
        searchTestFolder();
        // isInvalid looks the method up outside pcall, so the lookup must work on a dead handle
        // and only the call may raise. It also wants the method's name in the message, so that
        // another error does not count as a dead handle. The final true makes string.find compare
        // plain text instead of a pattern.
        run(R"(
            scene = Scene:create()
            Engine.runScene(scene)
            clicked = 0
            -- "ok" or the error's text.
            function errorOf(f, ...)
                local ok, err = pcall(f, ...)
                return ok and "ok" or tostring(err)
            end
            function isInvalid(object, method)
                local err = errorOf(object[method], object)
                return string.find(err, "invalid 'self' in function '" .. method .. "'", 1, true) ~= nil
            end
            -- Handles made and dropped by the hundred, so freed memory is
            -- handed out again.
            function churn()
                for i = 1, 200 do Node:create(); Sprite:create("button.png") end
            end
        )");
    }
};

// Each row: a script, frames run after it, a second script, then a check
// that must be true.
struct LifetimeCase {
    const char* name;
    const char* script;
    // With 0 the second script runs before any frame has passed, while objects that are about to
    // end are still alive.
    int frames;
    // One more frame follows this script, so a state that lasts only until the frame ends must be
    // stored here in a global, as alive and stillThere are.
    const char* then;
    // A Lua expression that must give true itself and not just a truthy value, because its text is
    // compared with "true".
    const char* check;
};

// Several rows read the tag of an untouched node, -1, as a sign of life. In the row about reused
// memory, 300 new nodes get tag 9: a handle that knew its object only by address could then answer
// 9, where isInvalid demands an error. In the row with two retains, a single release leaves one,
// so the node outlives the frame.
const LifetimeCase kLifetimeCases[] = {
    {"a node moves to another parent in one handler",
     "a = Node:create(); b = Node:create(); scene:addChild(a); scene:addChild(b)\n"
     "n = Node:create(); a:addChild(n)\n"
     "n:removeFromParent(); b:addChild(n)",
     2, "churn()", "n:getParent() == b and n:isRunning() and #tostring(n:getTag()) > 0"},
    {"removeChild then addChild elsewhere in the same call",
     "a = Node:create(); scene:addChild(a); s = Sprite:create('button.png'); scene:addChild(s)\n"
     "scene:removeChild(s); a:addChild(s, 3)",
     1, "churn()", "s:getParent() == a and s:getZOrder() == 3"},
    {"a removed node dies at the end of the frame",
     "n = Node:create(); scene:addChild(n); n:removeFromParent()", 1, "churn()", "isInvalid(n, 'getTag')"},
    {"a sprite nothing keeps dies at the end of the frame", "s = Sprite:create('button.png')", 1, "churn()",
     "isInvalid(s, 'getOpacity') and isInvalid(s, 'removeFromParent')"},
    {"a replaced scene lives to the end of the frame", "old = scene; kid = Node:create(); old:addChild(kid)", 0,
     "Engine.runScene(Scene:create()); churn(); stillThere = kid:getParent() == old", "stillThere"},
    {"... and are gone after the frame", "old = scene; kid = Node:create(); old:addChild(kid)\n"
     "Engine.runScene(Scene:create())", 1, "churn()", "isInvalid(kid, 'getTag') and isInvalid(old, 'isRunning')"},
    {"a finished action dies", "n = Node:create(); scene:addChild(n); act = n:runAction(DelayTime:create(0))", 3,
     "churn()", "isInvalid(act, 'isDone')"},
    {"a removed node's children die with it",
     "p = Node:create(); c = Sprite:create('button.png'); p:addChild(c); scene:addChild(p); p:removeFromParent()",
     1, "churn()", "isInvalid(c, 'getParent')"},
    {"a dead handle stays dead when its memory goes to a new object", "n = Node:create(); n:setTag(7)", 1,
     "for i = 1, 300 do local m = Node:create(); m:setTag(9); scene:addChild(m) end", "isInvalid(n, 'getTag')"},
    {"retain keeps an object across frames", "k = Sprite:create('button.png'):retain()", 3, "churn()",
     "k:getOpacity() == 255 and k:getParent() == nil"},
    {"release gives it back through the frame's pool",
     "k = Sprite:create('button.png'):retain()", 1, "k:release(); alive = k:getOpacity() == 255",
     "alive"},
    {"... and it dies with the frame after the release", "k = Node:create():retain()", 1, "k:release()",
     "isInvalid(k, 'getTag')"},
    {"a release without a retain is refused", "n = Node:create()", 0,
     "err = errorOf(n.release, n)\n"
     "refused = string.find(err, 'release without a matching retain', 1, true) ~= nil and n:getTag() == -1",
     "refused"},
    {"retain counts: two retains need two releases", "k = Node:create():retain():retain()", 1,
     "k:release()", "k:getTag() == -1"},
    {"retain on a dead handle is an invalid self", "n = Node:create()", 1, "churn()", "isInvalid(n, 'retain')"},
    {"a sprite item keeps its pictures when its children are removed",
     "item = MenuItem:createWithSprites(Sprite:create('button.png'), Sprite:create('button.png'),\n"
     "                                  function() clicked = clicked + 1 end)\n"
     "item:setPosition(50, 100); menu = Menu:create(); menu:addChild(item); scene:addChild(menu)\n"
     "item:removeAllChildren()",
     2, "Engine.touch('began', 50, 100); Engine.touch('ended', 50, 100)", "item:getParent() == menu"},
};

TEST_F(ScriptLifetimeTest, HandlesFollowTheirObjects) {
    // The rows share one Lua state, so globals such as n and k keep their old handles until a
    // later row assigns them again.
    for (const LifetimeCase& c : kLifetimeCases) {
        SCOPED_TRACE(c.name);
        run(c.script);
        frames(c.frames);
        run(c.then);
        // Whatever the second script released or removed ends in this frame, before the check
        // looks at it. The row that releases k after one retain depends on this.
        frames(1);
        EXPECT_EQ(value(c.check), "true");
        // A new scene for the next row: the old one goes, together with the nodes that only it
        // kept.
        run("scene = Scene:create(); Engine.runScene(scene)");
        frames(1);
    }
}

TEST_F(ScriptLifetimeTest, MenuItemsTakenOutDuringThePress) {
    // The engine's menu: an item a script removes between began and ended
    // (here: moved elsewhere, or left to die) is neither called nor touched.
    run(R"(
        menu = Menu:create(); scene:addChild(menu)
        function newItem()
            local it = MenuItem:createWithSprites(Sprite:create('button.png'), nil,
                                                  function() clicked = clicked + 1 end)
            it:setPosition(50, 100)
            menu:addChild(it)
            return it
        end
        item = newItem()
        other = Node:create(); scene:addChild(other)
    )");
    frames(1);
    // The press starts on the item, which is the state the removal below has to interrupt.
    run("Engine.touch('began', 50, 100)");
    frames(1);
    // Removal, the move to other and the rest of the touch happen in one script with no frame
    // between them, so the item is still alive and merely belongs to another parent. The touch
    // moves by a single point, so leaving the item's area does not explain the lost click.
    run("item:removeFromParent(); other:addChild(item); Engine.touch('moved', 50, 101); Engine.touch('ended', 50, 101)");
    frames(1);
    EXPECT_EQ(value("clicked"), "0");
    EXPECT_EQ(value("item:getParent() == other"), "true");
    // A second item at the same place, this time to be dropped altogether. The first one still
    // lives under other.
    run("item = newItem(); churn()");
    frames(1);
    run("Engine.touch('began', 50, 100)");
    frames(1);
    // Clearing the global and collecting garbage drops the script's handle too, so after the
    // removal neither the scene nor Lua holds the item.
    run("item:removeFromParent(); item = nil; collectgarbage()");
    frames(2);  // the removed item is no one's any more
    // churn comes before the touch goes on, so the memory of the dead item may already belong to
    // another object when the menu handles moved and ended.
    run("churn(); Engine.touch('moved', 50, 100); Engine.touch('ended', 50, 100)");
    frames(1);
    EXPECT_EQ(value("clicked"), "0");
    // And the menu still works.
    run("item = newItem()");
    frames(1);
    run("Engine.touch('began', 50, 100); Engine.touch('ended', 50, 100)");
    frames(1);
    // clicked has counted since SetUp, so exactly 1 shows that this press was called once and that
    // neither earlier press was called late.
    EXPECT_EQ(value("clicked"), "1");
}

TEST_F(ScriptLifetimeTest, TextFieldHandlersThatDropTheField) {
    // A field whose attach handler takes it out of the scene and drops it:
    // the input method never reaches it once it is gone.
    eng::LogCapture log;
    // Handler 0 runs in the middle of attachWithIme and removes the very field that call is
    // working on. Setting the global to nil, collecting and churning inside the handler leave the
    // rest of the call without any help from the script in keeping the field alive.
    run(R"(
        field = LuaTextField:textFieldWithPlaceHolder("name", "", 20)
        scene:addChild(field)
        field:registerLuaTextFieldScriptHandler(function()
            field:removeFromParent(); field = nil; collectgarbage(); churn()
            return true
        end, 0)
        field:registerLuaTextFieldScriptHandler(function() return 0 end, 2)
        attached = field:attachWithIme()
    )");
    // The call still finishes and reports success, although its field left the scene while it ran.
    EXPECT_EQ(value("attached"), "true");
    frames(2);
    EXPECT_EQ(eng::Ime::get().attached(), nullptr) << "a field that died is detached";
    // Text and a backspace arrive with no field attached and must simply go nowhere.
    run("Engine.insertText('abc'); Engine.deleteBackward(); churn()");
    frames(2);
    EXPECT_EQ(eng::Ime::get().attached(), nullptr);
}

TEST_F(ScriptLifetimeTest, ObjectsScriptsHoldEndWithTheirEngine) {
    // A grey sprite Lua owns (new_local), retained, and a retained node: the
    // engine ending gives them back; nothing is made while it ends.
    {
        // The closing brace ends this context together with its engine, while g and n still hold
        // retains that no script will ever release.
        eng::Context inner;
        eng::ScriptEngine* other = eng::ScriptEngine::mainEngine();
        eng::ScriptEngine::makeCurrent(other);
        // The new Lua state has its own globals, so the engine's and the custom classes have to be
        // opened in it before the script can name them.
        eng::openEngineBinding(other->state());
        tolua_Custom_open(other->state());
        // g has two holders, Lua through new_local and the retain, whereas n is held by its retain
        // alone. The engine's end has to settle both kinds.
        ASSERT_TRUE(other->runString("g = GraySprite:new_local(); g:retain(); n = Node:create():retain()"));
    }
    // Even a constant has to be evaluated by the outer Lua state, so this shows that it still
    // answers after the inner one has gone.
    EXPECT_EQ(value("1"), "1") << "the outer engine is untouched";
}

TEST_F(ScriptLifetimeTest, DetachTellsTheFieldTheKeyboardHides) {
    eng::LogCapture log;
    run(R"(
        field = LuaTextField:textFieldWithPlaceHolder("name", "", 20)
        scene:addChild(field)
        attached = field:attachWithIme()
    )");
    EXPECT_EQ(value("attached"), "true");
    // Checked before the detach, so that the same line found below can only come from
    // detachWithIme.
    EXPECT_FALSE(log.contains("LuaTextField::keyboardWillHide"));
    EXPECT_EQ(value("field:detachWithIme()"), "true");
    EXPECT_TRUE(log.contains("LuaTextField::keyboardWillHide"));
    EXPECT_EQ(eng::Ime::get().attached(), nullptr);
}

}  // namespace
