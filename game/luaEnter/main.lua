-- Entry script of the sample game: the native core runs it once at launch.

Engine.log("Hello from the sample game")

-- JSON for server requests and replies comes from lua-cjson.
local ok, cjson = pcall(require, "cjson")
if ok then
    Engine.log("cjson works: " .. cjson.encode({ game = "idle", ready = true }))
else
    Engine.log("cjson is missing: " .. tostring(cjson))
end

-- Session globals come with the Custom module; run without it as well.
if LuaCppGlobal then
    local global = LuaCppGlobal:getInstance()
    global:registerLuaScriptHandler(function(event)
        Engine.log("lifecycle event: " .. event)
    end)
end

-- The sample login (luaEnter/login.lua) runs when IDLE_SERVER_URL names a
-- server, and then ends the run itself.
if require("luaEnter.login").start() then return end

-- A real game would show its first screen here; the sample ends itself after
-- a few frames so a host run finishes on its own.
local framesLeft = 3
Engine.schedule(function(dt)
    framesLeft = framesLeft - 1
    if framesLeft == 0 then
        Engine.log("sample game done")
        Engine.quit()
    end
end)
