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

-- The first screen (luaEnter/first_screen.lua) shows while the game starts,
-- with two lines of its own here: the banner, whose script an update
-- replaces, and the update's progress. Both are logged as well.
local screen = require("luaEnter.first_screen").show()
local function screenLine(y, size)
    if not (screen and screen.scene and TtfLabel) then return nil end
    local label = TtfLabel:create("", "", size)
    label:setPosition(360, y)
    screen.scene:addChild(label)
    return label
end
local bannerLabel = screenLine(420, 36)
local updateLabel = screenLine(340, 32)

local function showBanner(when)
    package.loaded["luaEnter.banner"] = nil
    local text = require("luaEnter.banner")
    if bannerLabel then bannerLabel:setString(text) end
    Engine.log("screen (" .. when .. "): " .. text)
end

local function showUpdate(text, line)
    if updateLabel then updateLabel:setString(text) end
    Engine.log(line)
end

local function startGame()
    -- With a server (IDLE_SERVER_URL) the screen flow (luaEnter/flow.lua)
    -- shows the login screen and the hero screen around the sample login
    -- (luaEnter/login.lua); either ends the run itself.
    if require("luaEnter.flow").start() then return end
    if require("luaEnter.login").start() then return end

    -- Without a server the sample ends itself after a few frames, so a host
    -- run finishes on its own. IDLE_SAMPLE_TAP=1 (the host test) taps the
    -- button first, as a finger would, at design (360, 680) whatever the
    -- surface's size.
    local tap = os.getenv("IDLE_SAMPLE_TAP") == "1"
    local framesLeft = tap and 20 or 3
    Engine.schedule(function()
        framesLeft = framesLeft - 1
        if tap and framesLeft == 18 then
            local x, y = Engine.designToView(360, 680)
            Engine.touch("began", x, y)
            Engine.touch("ended", x, y)
        end
        if framesLeft == 0 then
            Engine.log("sample game done")
            Engine.quit()
        end
    end)
end

-- Hot update: the server next to the game server lists its versions; the
-- newest one is downloaded and installed before the game starts, its
-- progress on the screen.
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
                if updateLabel then updateLabel:setString("已是最新版本 " .. newest.versionName) end
                finish("update: " .. newest.versionName .. " is already installed")
            else
                if updateLabel then updateLabel:setString("更新失败 (" .. tostring(t.code) .. ")") end
                finish("update: failed with code " .. tostring(t.code))
            end
        end,
        function(t)
            local p = math.floor(t.percent)
            showUpdate(string.format("正在下载更新 %d%%", p), string.format("update: download %d%%", p))
        end,
        function()
            showUpdate("更新完成 " .. newest.versionName, "update: success")
            finish("update: installed " .. newest.versionName)
        end,
        function(t)
            local p = math.floor(t.percent)
            showUpdate(string.format("正在解压更新 %d%%", p), string.format("update: unzip %d%%", p))
        end)
end

showBanner("at start")
checkForUpdate(startGame)
