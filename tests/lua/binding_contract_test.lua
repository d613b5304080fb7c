-- The Custom module's contract from the script side: registered names,
-- overload fallback, the error texts, invalid 'self', ownership of returned
-- objects, and function parameters.
-- usage: luajit binding_contract_test.lua BUILD/lib
package.cpath = arg[1] .. "/?.so;" .. package.cpath
package.path = (arg[0]:match("^(.*)/") or ".") .. "/lib/?.lua;" .. package.path
local C = require("Custom")
local check = require("check")
local eq, fails = check.eq, check.fails

check.case("require returns the global table that holds the module", function()
    eq(C, _G)
    eq(EstUserLogin, 0, "EstUserLogin")
    for _, name in ipairs({ "CJsonParse", "ByteBuffer", "LuaCppGlobal", "LuaNetWork", "MD5", "ToolsForLua",
                            "stValue" }) do
        eq(type(_G[name]), "table", name)
    end
    for _, name in ipairs({ "code_convert", "u2a", "a2u", "UTF_TO_GB2312", "GB2312_TO_UTF", "locStrToUtf" }) do
        eq(type(_G[name]), "function", name)
    end
end)

check.case("every type name the module mentions is declared", function()
    local registry = debug.getregistry()
    local names = {
        "CustomClippingLayer", "CustomAssetsManager", "CustomLabelTTF", "LuaCppGlobal", "LuaNetWork", "MD5",
        "CJsonParse", "LuaTextField", "GraySprite", "Shake", "stValue", "CustomTouchSprite", "ToolsForLua",
        "CustomMenu", "ByteBuffer", "FallOffShake",
        "eng::Texture", "eng::Menu", "eng::TextAlignment", "eng::RgbColor", "eng::Rect", "eng::TouchDelegate",
        "eng::Size", "eng::MenuItem", "eng::IntervalAction", "eng::UpdaterDelegate", "eng::FontDefinition",
        "eng::TtfLabel", "eng::Point", "eng::TextField", "eng::Layer", "eng::Sprite", "eng::Object",
        "ifstream", "const", "size_t", "vector<string>", "DWORD", "int64", "BYTE", "byte",
    }
    for _, name in ipairs(names) do
        eq(type(registry[name]), "table", name)
    end
end)

check.case("the last registered overload is tried first and falls back", function()
    local b = ByteBuffer:new_local()
    b:putInt(5)       -- the two-argument form fails, the one-argument form runs
    b:putInt(6, 0)    -- the two-argument form runs
    eq(b:getLength(), 4, "one int written")
    eq(b:getInt(), 6, "then overwritten")
    eq(ByteBuffer:new("5"):getSize(), 5, "(bytes, length) fails on the missing length, (n) takes \"5\"")
end)

check.case("a failed check raises #ferror with the Lua name and runs no native code", function()
    local b = ByteBuffer:new_local()
    -- both putInt forms fail: the error names putInt and the extra argument
    -- (the report is the first-registered form's: its extra argument is #3)
    fails(function() b:putInt(1, 2, 3) end, "error in function 'putInt'", "argument #3")
    fails(function() b:putInt("x") end, "error in function 'putInt'", "argument #2")
    eq(b:getLength(), 0, "nothing written")
    fails(function() ByteBuffer:new({}) end, "error in function 'new'")
    fails(function() ByteBuffer.new(16) end, "error in function 'new'", "argument #1")
    fails(function() ByteBuffer.getLength(ByteBuffer) end, "error in function 'getLength'")
    fails(function() CJsonParse:readJsonFile() end, "error in function 'readJsonFile'")
    fails(function() u2a({}) end, "error in function 'u2a'")
    fails(function() LuaCppGlobal:getInstance():setOnlyId("one") end, "error in function 'setOnlyId'")
end)

-- The report starts with the line of the script that called, also where a
-- native is reached through an operator (a + b calls .add from tolua++'s
-- event function) or a tail call (the calling frame is gone: the nearest
-- script line is the caller's caller).
check.case("an argument error starts with the calling script's file:line", function()
    local a = stValue:new_local(1, 2)
    local here = debug.getinfo(1, "S").short_src
    local function at(line) return here .. ":" .. line .. ": error in function" end
    local rows = {
        { function() local x = code_convert("a", "b", "c", 1, "d", 1) end, "'code_convert'" },
        { function() return code_convert(1) end, "'code_convert'", tail = true },
        { function() local x = a:More(3) end, "'More'" },
        { function() return a:More(3) end, "'More'", tail = true },
        { function() local x = a + 3 end, "'.add'" },
        { function() local x = a * "x" end, "'.mul'" },
        { function() local b = ByteBuffer:new_local(); b:putInt(1, 2, 3) end, "'putInt'" },
        { function() return ByteBuffer.getLength(nil) end, "invalid 'self'", tail = true },
    }
    for i, row in ipairs(rows) do
        local line = debug.getinfo(row[1], "S").linedefined
        local ok, err = pcall(row[1])
        eq(ok, false, "row " .. i)
        -- a tail call's nearest script line is this loop's pcall
        local want = row.tail and (here .. ":" .. (debug.getinfo(1, "l").currentline - 3) .. ":") or at(line)
        if not string.find(err, want, 1, true) or not string.find(err, row[2], 1, true) then
            error("row " .. i .. ": " .. err .. " does not start with " .. want)
        end
    end
end)

check.case("a null object raises invalid 'self' with the native method's name", function()
    fails(function() ByteBuffer.getLength(nil) end, "invalid 'self' in function 'getLength'")
    fails(function() ByteBuffer.putInt(nil, 1) end, "invalid 'self' in function 'putInt'")
    fails(function() ByteBuffer.getBuffer(nil) end, "invalid 'self' in function 'getBuffer'")
    fails(function() LuaCppGlobal.getAccount(nil) end, "invalid 'self' in function 'getAccount'")
end)

-- Count the class's collector runs: tolua++ calls the ".collector" of the
-- class metatable when Lua collects an object that Lua owns.
local function countCollections(typeName, body)
    local mt = debug.getregistry()[typeName]
    local collector = rawget(mt, ".collector")
    collectgarbage()  -- earlier garbage is not counted
    local runs = 0
    rawset(mt, ".collector", function(u)
        runs = runs + 1
        return collector(u)
    end)
    body()
    collectgarbage()
    collectgarbage()
    rawset(mt, ".collector", collector)
    return runs
end

check.case("new leaves the object to the script; new_local and the class call give it to Lua", function()
    local kept
    eq(countCollections("ByteBuffer", function()
        kept = ByteBuffer:new(8)
        ByteBuffer:new(8)
    end), 0, "new: never collected")
    eq(kept:getSize(), 8, "a new object is still alive after collection")
    kept:delete()
    kept = nil  -- its userdata would be handed out again for a new object at the same address
    eq(countCollections("ByteBuffer", function()
        ByteBuffer:new_local(8)
        ByteBuffer("abc", 3)
        ByteBuffer()
    end), 3, "new_local and .call")
    local held
    eq(countCollections("ByteBuffer", function() held = ByteBuffer() end), 0, "still referenced")
    eq(held:getSize(), 1024, "held object intact")
end)

check.case("values returned by value are new objects that Lua collects", function()
    eq(countCollections("eng::Point", function()
        local p = Point:new(1, 2)
        local q = p + p
        eq(q.x, 2, "sum x")
        eq(q.y, 4, "sum y")
        p:delete()
    end), 1, "the sum, not the operand made by new")
    eq(countCollections("stValue", function()
        local a = stValue:new_local()
        eq(tolua.type(a + a), "stValue", "stValue sum")
    end), 2, "stValue operand and sum")
end)

check.case("function parameters take only functions", function()
    local g = LuaCppGlobal:getInstance()
    fails(function() g:registerLuaScriptHandler(nil) end, "error in function 'registerLuaScriptHandler'")
    fails(function() g:registerLuaScriptHandler(7) end, "'function' expected")
    fails(function() g:registerLuaScriptHandler("print") end, "'function' expected")
end)

-- The engine's handler registry keeps the functions in this interpreter's
-- registry (the module attached the engine to it).
local function registered(fn)
    for _, f in pairs(debug.getregistry()["eng.handlers"] or {}) do
        if f == fn then return true end
    end
    return false
end

check.case("a handler function is stored in the engine's registry, also from a coroutine", function()
    local g = LuaCppGlobal:getInstance()
    local first, second = function() end, function() end
    g:registerLuaScriptHandler(first)
    check.truthy(registered(first), "registered from the main thread")
    assert(coroutine.resume(coroutine.create(function() g:registerLuaScriptHandler(second) end)))
    check.truthy(registered(second), "registered from a coroutine")
    g:unregisterLuaScriptHandler()
end)

check.case("sendGameData and sendJsonData check their handlers first", function()
    fails(function() LuaNetWork:sendGameData(52, "{}", "http://127.0.0.1:9/", nil, print) end,
          "error in function 'sendGameData'", "argument #5")
    fails(function() LuaNetWork:sendJsonData("{}", "http://127.0.0.1:9/", print) end,
          "error in function 'sendJsonData'", "argument #5")
end)

check.done()
