// A seeded, script-driven property test of the script contract: random
// sequences of operations over every kind of engine object and widget a
// script holds (create, add, remove, re-parent, delete, retain/release, run
// and stop actions, touches in every phase, text input, draw, collect
// garbage), with handlers that do more of the same while the engine calls
// them. Properties: no operation crashes or touches freed memory (the
// sanitizer run checks that), every error a script sees is one of the
// documented kinds, and when the script lets go of everything the handler
// registry, the texture cache and the touch dispatcher are back at their
// baseline.
//
// IDLE_PROPERTY_OPS sets the number of operations (default 100,000) and
// IDLE_PROPERTY_SEED the seed (default fixed), for longer or other runs.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <cstdlib>
#include <string>

#include "Classes/LuaCustom/lua_Custom.h"
#include "engine/core/Files.h"
#include "engine/render/Renderer.h"
#include "engine/render/Texture.h"
#include "engine/render/View.h"
#include "engine/scene/Ime.h"
#include "engine/scene/Touch.h"
#include "DrawTest.h"
#include "ScriptTest.h"
#include "engine_test_util.h"
#include "pixel_util.h"

namespace {

// Reads a positive whole number from the environment. A variable that is unset, empty, zero,
// negative or followed by other characters gives the fallback: "500" is taken, "500x" and "0" are
// not.
long envNumber(const char* name, long fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    // A number too large for long comes back as the largest long and is accepted.
    long n = std::strtol(v, &end, 10);
    // end points at the first character strtol did not use, so a zero there means that the whole
    // text was a number.
    return end && *end == 0 && n > 0 ? n : fallback;
}

// The script: a pool of handles (alive or dead), weighted operations on
// random members of it, and the errors a script may legitimately see.
const char* const kScript = R"(
local R = math.random
retained, greys, ops, unexpected = {}, {}, 0, {}
succeeded, refused = 0, 0
local depth = 0
local files = {"a.png", "b.png"}
local phases = {"began", "moved", "ended", "cancelled"}
-- What a script may see: the binding's refusals, and its own mistakes of
-- calling a method the class lacks or indexing what an operation gave nil.
local known = {"invalid 'self'", "error in function", "bad argument", "release without a matching retain",
               "attempt to call method", "attempt to index"}

local function try(f, ...)
    local ok, err = pcall(f, ...)
    if ok then succeeded = succeeded + 1; return end
    refused = refused + 1
    err = tostring(err)
    for _, k in ipairs(known) do
        if string.find(err, k, 1, true) then return end
    end
    if #unexpected < 20 then unexpected[#unexpected + 1] = err end
end
-- Two pools, nodes and actions; most operations pick the kind they need,
-- some any handle at all.
nodes, actions = {}, {}
local function from(p)
    if #p == 0 then return nil end
    return p[R(#p)]
end
local function node() return from(nodes) end
local function action() return from(actions) end
local function pick() return R(5) == 1 and action() or node() end
local function putIn(p, o)
    if o == nil then return end
    if #p < 150 then p[#p + 1] = o else p[R(#p)] = o end
end
-- Forgets the handles of objects that have ended (most of the time only).
local function prune(p)
    for i = #p, 1, -1 do
        if not pcall(p[i].referenceCount, p[i]) then table.remove(p, i) end
    end
end
-- A handler that does a few random operations itself (not too deep) and
-- answers yes or no.
local function handler()
    return function()
        if depth < 2 and not quiet then
            depth = depth + 1
            randomOps(R(0, 3))
            depth = depth - 1
        end
        return R(0, 1)
    end
end
local function item()
    return MenuItem:createWithSprites(Sprite:create(files[R(2)]), R(2) == 1 and Sprite:create(files[1]) or nil, handler())
end

local nodeMakers = {
    function() return Node:create() end,
    function() return Sprite:create(files[R(2)]) end,
    function() return Layer:create() end,
    function() return ColorLayer:create(R(0, 255), 0, 0, 255, R(1, 100), R(1, 200)) end,
    function() local m = Menu:create(); m:addChild(item()); return m end,
    item,
    function() return TtfLabel:create("label " .. R(99), "", R(8, 24)) end,
    function() return TextField:create("field", "", 16) end,
    function()
        local f = LuaTextField:textFieldWithPlaceHolder("name", "", 16)
        f:registerLuaTextFieldScriptHandler(handler(), R(0, 2))
        return f
    end,
    function()
        local m = R(2) == 1 and CustomMenu:create(R(-5, 5), R(2) == 1, R(2) == 1, R(2) == 1)
                  or CustomMenu:createWithItem(item(), R(-5, 5), R(2) == 1, R(2) == 1, false)
        m:registerCustomEvent(handler(), handler(), handler())
        return m
    end,
    function()
        local t = CustomTouchSprite:create(files[R(2)], R(2) == 1)
        t:registerCustomEvent(handler(), handler(), handler())
        return t
    end,
    function()
        local c = CustomClippingLayer:create()
        c:setClippingRect(Rect(R(0, 50), R(0, 100), R(1, 100), R(1, 200)))
        c:setClippingToBounds(R(2) == 1)
        return c
    end,
    function() return CustomLabelTTF:create("custom", "", 14) end,
    function() return GraySprite:create(files[R(2)]) end,
    function()
        local g = GraySprite:new()
        g:initWithTexture(Sprite:create(files[1]):getTexture(), Rect(0, 0, 8, 8))
        greys[#greys + 1] = g
        return g
    end,
}
local actionMakers = {
    function() return MoveTo:create(R() * 0.2, R(0, 100), R(0, 200)) end,
    function() return MoveBy:create(R() * 0.2, R(-10, 10), R(-10, 10)) end,
    function() return DelayTime:create(R() * 0.1) end,
    function() return Sequence:create(MoveBy:create(R() * 0.1, 1, 1), DelayTime:create(R() * 0.1)) end,
    function() return Shake:create(R() * 0.2, R(0, 5)) end,
    function() return FallOffShake:createWithStrength(R() * 0.2, R(0, 5), R(0, 5)) end,
}

-- {weight, operation}
local operations = {
    {10, function() try(function() putIn(nodes, nodeMakers[R(#nodeMakers)]()) end) end},
    {3, function() try(function() putIn(actions, actionMakers[R(#actionMakers)]()) end) end},
    {10, function() try(function() node():addChild(R(10) == 1 and pick() or node(), R(-2, 2)) end) end},
    {10, function() try(function() Engine.runningScene():addChild(node()) end) end},
    {3, function() prune(nodes); prune(actions) end},
    {5, function() try(function() node():removeFromParent() end) end},
    {2, function() try(function() local c = node(); c:getParent():removeChild(c) end) end},
    {2, function() try(function() node():removeAllChildren() end) end},
    {5, function() try(function() local c, p = node(), node(); c:removeFromParent(); p:addChild(c) end) end},
    {3, function() try(function() local o = pick(); o:retain()  ; retained[#retained + 1] = o end) end},
    {3, function()
        if #retained > 0 then local o = table.remove(retained, R(#retained)); try(o.release, o) end
    end},
    {1, function() try(function() node():release() end) end},
    {5, function() try(function() node():runAction(R(10) == 1 and pick() or action()) end) end},
    {2, function() try(function() node():stopAllActions() end) end},
    {8, function() Engine.touch(phases[R(4)], R(0, 100), R(0, 200), R(0, 3)) end},
    {2, function() try(function() node():attachWithIme() end) end},
    {1, function() try(function() node():detachWithIme() end) end},
    {2, function() Engine.insertText(R(2) == 1 and "x" or "\0y") end},
    {1, function() Engine.deleteBackward() end},
    {1, function() try(function() node():setString("s" .. R(99)) end) end},
    {1, function() try(function() return node():getString() end) end},
    {3, function() try(function() local n = pick(); n:setPosition(R(0, 100), R(0, 200)); n:setVisible(R(4) > 1) end) end},
    {2, function() try(function() node():setEnabled(R(2) == 1) end) end},
    {1, function() try(function() node():activate() end) end},
    {1, function() try(function() node():getTexture():pixelsWide() end) end},
    {1, function() if #greys > 0 then try(function() local g = table.remove(greys, R(#greys)); g:delete() end) end end},
    {3, function() local p = R(2) == 1 and nodes or actions; if #p > 0 then table.remove(p, R(#p)) end end},
    {1, function() collectgarbage() end},
    {0.2, function() try(function() Engine.runScene(Scene:create()) end) end},
}
local total = 0
for _, o in ipairs(operations) do total = total + o[1] end

function randomOps(n)
    for _ = 1, n do
        ops = ops + 1
        local x = R() * total
        for _, o in ipairs(operations) do
            x = x - o[1]
            if x <= 0 then o[2](); break end
        end
    end
end

-- Lets go of everything the script made; handlers do nothing from here.
function letGo()
    quiet = true
    for _, o in ipairs(retained) do pcall(o.release, o) end
    for _, g in ipairs(greys) do pcall(g.delete, g) end
    nodes, actions, retained, greys = {}, {}, {}, {}
    Engine.runScene(Scene:create())
    collectgarbage()
end
)";

// Supplies the screen, the bindings and the two pictures on which the Lua script works. The random
// choices are made in Lua, and the C++ side only runs frames and reads the counters. The
// operations reach the objects through two pools of at most 150 handles each, and when a pool is
// full a new handle overwrites a random old one. Some objects therefore live on with no handle in
// the pools, and some handles outlive their objects.
class ScriptPropertyTest : public testutil::DrawTest<testutil::ScriptTest> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(openView(100, 200));
        openScripts({tolua_Custom_open});
        // The names must match the files list in the script. The 8 by 8 size also covers the
        // Rect(0, 0, 8, 8) that the grey sprites take from a.png.
        for (const char* name : {"a.png", "b.png"})
            writePicture(name, testutil::solidImage(8, 8, testutil::Rgba{200, 100, 50, 255}));
        searchTestFolder();
    }
};

// Takes a baseline, runs operations in rounds with a frame after each, lets go of everything and
// compares the counts with the baseline. An error the script does not know ends the rounds early,
// but the cleaning up and its checks still run.
TEST_F(ScriptPropertyTest, RandomScriptsNeverReachFreedObjectsAndLeaveNothingBehind) {
    const long budget = envNumber("IDLE_PROPERTY_OPS", 100000);
    const long seed = envNumber("IDLE_PROPERTY_SEED", 20261225);
    // Adds the seed to every failure below, so that a failing sequence can be run again through
    // the environment variable.
    SCOPED_TRACE("IDLE_PROPERTY_SEED=" + std::to_string(seed));
    // Loading only defines the pools, makers and operations and draws no random number, so seeding
    // afterwards still covers the whole sequence. randomOps, letGo and the counters are globals
    // because the C++ side calls or reads them by name.
    run(kScript);
    run("math.randomseed(" + std::to_string(seed) + ")");
    // Baseline: the pictures are in the cache, a scene runs, nothing else.
    run("Engine.runScene(Scene:create()); Sprite:create('a.png'); Sprite:create('b.png')");
    // The two sprites made above end here and only their pictures stay in the cache, so the counts
    // below do not include passing objects.
    frames(2);
    const size_t handlersBefore = handlers();
    const size_t texturesBefore = eng::TextureCache::get().size();
    const size_t delegatesBefore = eng::TouchDispatcher::get().delegateCount();

    long done = 0;
    // Each round adds at least 40 operations, so the default budget of 100,000 takes at most 2,500
    // rounds.
    while (done < budget) {
        // randomOps draws x below the sum of the weights, 92.2, and subtracts one weight after
        // another until x is no longer positive. With x = 11.5 the first weight, 10, leaves 1.5
        // and the second, 3, goes below zero, so an action is made. The weight of 0.2 replaces the
        // scene about once in 461 operations. Handlers may call randomOps again, but only two
        // levels deep, which keeps a touch inside a handler from recursing without end.
        run("randomOps(40)");
        // Objects that nothing keeps end here, so the next round meets dead handles among the
        // living ones.
        frames(1);
        // Read back from Lua instead of adding 40, because operations done inside handlers count
        // as well.
        done = std::stol(value("ops"));
        // try sorts an error by looking for one of the known texts in it and stores the others, 20
        // at most. Touches, typed text and backspaces are called without try, so an error from
        // them leaves randomOps instead of being sorted.
        if (value("#unexpected") != "0") break;
    }
    // The doubled backslash reaches Lua as \n, so the stored errors are printed one to a line.
    EXPECT_EQ(value("#unexpected"), "0") << value("table.concat(unexpected, '\\n')");
    // The last round may go past the budget, hence "at least". This fails too when an unexpected
    // error stopped the loop early.
    EXPECT_GE(done, budget);
    // The operations mostly reach live objects (a test of refusals alone
    // would prove little).
    const long succeeded = std::stol(value("succeeded")), refused = std::stol(value("refused"));
    // Only calls made through try are counted. The prune operation keeps this balance: it asks
    // each handle for its reference count and drops those that raise, so that the pools do not
    // fill up with dead objects.
    EXPECT_GT(succeeded, refused) << succeeded << " succeeded, " << refused << " refused";

    // letGo sets quiet first, so a handler called during the cleaning up starts no new operations.
    // It then gives back the outstanding retains, deletes the grey sprites still on the list,
    // empties the pools and replaces the scene, which held the nodes added to it.
    run("letGo()");
    // A release takes effect with a frame and not at once, so the counts are read only after
    // several frames have passed.
    frames(30);
    // A higher number means that an object went away without giving back a handler it had
    // registered.
    EXPECT_EQ(handlers(), handlersBefore);
    // Equality works both ways: a texture left behind would show here, and so would a baseline
    // picture that got lost.
    EXPECT_EQ(eng::TextureCache::get().size(), texturesBefore);
    EXPECT_EQ(eng::TouchDispatcher::get().delegateCount(), delegatesBefore);
    // Some operations attach random fields to the input method, and none of these may remain
    // attached once the fields are gone.
    EXPECT_EQ(eng::Ime::get().attached(), nullptr);
}

}  // namespace
