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

-- The first screen's text. The screen is not drawn yet, so it is logged.
local function showBanner(when)
    package.loaded["luaEnter.banner"] = nil
    Engine.log("screen (" .. when .. "): " .. require("luaEnter.banner"))
end

local function startGame()
    -- The sample login (luaEnter/login.lua) runs when IDLE_SERVER_URL names
    -- a server, and then ends the run itself.
    if require("luaEnter.login").start() then return end

    -- A real game would show its first screen here; the sample ends itself
    -- after a few frames so a host run finishes on its own.
    local framesLeft = 3
    Engine.schedule(function(dt)
        framesLeft = framesLeft - 1
        if framesLeft == 0 then
            Engine.log("sample game done")
            Engine.quit()
        end
    end)
end

-- Hot update: the server next to the game server lists its versions; the
-- newest one is downloaded and installed before the game starts. Progress
-- goes to the log until the screen can show text.
local function checkForUpdate(continue)
    local server = os.getenv("IDLE_SERVER_URL")
    if not (server and CustomAssetsManager and ok) then return continue() end
    local base = server:gsub("/game$", "") .. "/update/"
    local mgr = CustomAssetsManager:getInstance()
    local text = mgr:getVersionList(base, "version")
    local decoded, versions = pcall(cjson.decode, text)
    if text == "" or not decoded or type(versions) ~= "table" or #versions == 0 then
        Engine.log("update: no version list at " .. base)
        return continue()
    end
    local newest = versions[#versions]
    local function finish(line)
        Engine.log(line)
        showBanner("after the update check")
        continue()
    end
    mgr:downLoad(newest.versionName, newest.packageSize,
        function(t)
            if t.code == 2 then
                finish("update: " .. newest.versionName .. " is already installed")
            else
                finish("update: failed with code " .. tostring(t.code))
            end
        end,
        function(t) Engine.log(string.format("update: download %d%%", math.floor(t.percent))) end,
        function() finish("update: installed " .. newest.versionName) end,
        function(t) Engine.log(string.format("update: unzip %d%%", math.floor(t.percent))) end)
end

showBanner("at start")
checkForUpdate(startGame)
