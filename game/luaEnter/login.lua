-- Sample login through the native transport, against the server that the
-- environment variable IDLE_SERVER_URL names (tools/run-demo.sh starts the
-- demo server and sets it):
--   1. account login      (kind 0, stUserLogin)   -> 0104, the characters
--   2. game-server login  (kind 1, SLoginNewly)   -> 0106
--   3. server time        (kind 52, SGetSeverTime) -> 0215
-- Every decoded reply is logged as the script receives it (UTF-8 JSON), then
-- the login ends with "login: done", or "login: failed: ..." and the reason.
-- After a login the tour of the game's other domains (luaEnter/tour.lua)
-- runs in the same session and ends the run.
--
-- Login.start([account [, afterTour]]) logs in as `account` (default
-- "demo"); after the tour `afterTour(failure)` runs instead of ending the
-- run. It returns false, after one log line, when there is nothing to
-- log in to (no URL) or no transport (the Custom module without LuaNetWork);
-- main.lua then goes on as usual.

local Login = {}

local ACCOUNT = "demo"
local PASSWORD_MD5 = "fe01ce2a7fbac8fafaed7c982a04e229" -- md5("demo"); the script hashes, not the record
local TIME_LIMIT_SECONDS = 20

local function log(text)
    Engine.log("login: " .. text)
end

local cjson
local url
local afterTour
local deadline
local finished = false

local function finish(failure)
    if finished then return end
    finished = true
    if failure then
        log("failed: " .. failure)
        Engine.quit()
        return
    end
    log("done")
    local whenDone = afterTour or function() Engine.quit() end
    if not require("luaEnter.tour").start(url, cjson, whenDone) then Engine.quit() end
end

-- {data = {{["0104"] = json}, ...}} -> list of {code = "0104", json = ..., value = decoded}
local function packetsOf(result)
    local list = {}
    if type(result) ~= "table" or type(result.data) ~= "table" then return list end
    for _, packet in ipairs(result.data) do
        for code, json in pairs(packet) do
            local ok, value = pcall(cjson.decode, json)
            list[#list + 1] = { code = code, json = json, value = ok and value or nil }
        end
    end
    return list
end

-- Sends one request; `onPacket(value)` runs with the decoded packet of
-- `expected` code, anything else ends the login.
local function request(kind, fields, expected, onPacket)
    local json = cjson.encode(fields)
    local function onOk(result)
        local found
        for _, p in ipairs(packetsOf(result)) do
            -- The session hash key and the login key are secrets: keep them
            -- out of the log.
            local shown = p.json:gsub('"dwHashKey":%d+', '"dwHashKey":"[redacted]"')
            shown = shown:gsub('"mkey":%b[]', '"mkey":"[redacted]"')
            log("reply " .. p.code .. " " .. shown)
            if p.code == expected and p.value then found = p.value end
        end
        if not found then
            finish("no " .. expected .. " packet in the reply to kind " .. kind)
            return
        end
        local ok, err = pcall(onPacket, found)
        if not ok then finish(tostring(err)) end
    end
    local function onFail(result)
        finish("kind " .. kind .. " got " .. tostring(result and result.data))
    end
    -- tolua++ statics take the class table first.
    LuaNetWork:sendGameData(kind, json, url, onOk, onFail)
end

local function askServerTime()
    request(52, {}, "0215", function(reply)
        local seconds = tonumber(reply.i64Time) or 0
        log("server time " .. tostring(reply.i64Time) .. " (" .. os.date("!%Y-%m-%d %H:%M:%S UTC", seconds) .. ")")
        finish()
    end)
end

local function loginGameServer(player)
    -- Every key of the record is named (a key left out sends its type's
    -- zero, and under --watch or --strict it raises); {} leaves a fixed
    -- array as its record starts it, all zeros.
    local fields = {
        account = ACCOUNT,
        playername = player.szName,
        dwOnlyID = player.dwUserOnlyId,
        idtype = 1,
        clinetver = 1,
        gamesvridtype = 1,
        svridtype = 0,
        loginnewlytype = 0,
        subline = 0,
        tokencheck = {},
        logintoken = {},
    }
    request(1, fields, "0106", function(reply)
        log("game server ok, error code " .. tostring(reply.nErrorCode) .. ", server version "
            .. tostring(reply.svrver))
        askServerTime()
    end)
end

local function loginAccount()
    local fields = {
        szAccount = ACCOUNT, szPassMd5Str = PASSWORD_MD5, fclientver = 1,
        queryhistory = 0, tokenlogin = 0, force_login = 0, reserva3 = 0, ip_type = 0, dwTradeID = 0,
        tokencheck = 0, checkParam1 = "", checkParam2 = "",
    }
    request(0, fields, "0104", function(reply)
        local players = reply.stPlayerInfo
        if type(players) ~= "table" or not players[1] then
            finish("the account has no character")
            return
        end
        local player = players[1]
        log("account ok, character " .. tostring(player.szName) .. ", level " .. tostring(player.nlevel)
            .. ", only id " .. tostring(player.dwUserOnlyId))
        if LuaCppGlobal then
            local global = LuaCppGlobal:getInstance()
            global:setAccount(ACCOUNT)
            global:setPlayerName(player.szName)
            global:setOnlyId(player.dwUserOnlyId)
        end
        loginGameServer(player)
    end)
end

function Login.start(account, whenToured)
    if account and account ~= "" then ACCOUNT = account end
    afterTour = whenToured
    url = os.getenv("IDLE_SERVER_URL")
    if not url or url == "" then
        log("IDLE_SERVER_URL is not set, skipping the sample login")
        return false
    end
    if not LuaNetWork then
        log("LuaNetWork is not available, skipping the sample login")
        return false
    end
    local ok, lib = pcall(require, "cjson")
    if not ok then
        log("cjson is missing, skipping the sample login")
        return false
    end
    cjson = lib
    log("logging in to " .. url)
    deadline = os.time() + TIME_LIMIT_SECONDS
    Engine.schedule(function()
        if os.time() > deadline then finish("no reply within " .. TIME_LIMIT_SECONDS .. " s") end
    end)
    loginAccount()
    return true
end

return Login
