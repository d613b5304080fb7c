-- Network exchange through the Custom module against the local demo server,
-- run by the host (replies arrive through its frame loop). The server's port
-- comes in DEMO_SERVER_PORT; see run_host_network.sh.
local here = debug.getinfo(1, "S").source:match("^@(.*)/luaEnter/[^/]*$")
package.path = here .. "/../lib/?.lua;" .. package.path
local check = require("check")
local cjson = require("cjson")
local eq = check.eq

local url = "http://127.0.0.1:" .. tostring(os.getenv("DEMO_SERVER_PORT")) .. "/"
local closedUrl = "http://127.0.0.1:1/"
local session = LuaCppGlobal:getInstance()

-- The exchanges run one after another: each handler checks its reply and
-- starts the next step.
local steps = {}
local finished = false
local function finish()
    if finished then return end
    finished = true
    LuaNetWork:clearPacketList()
    print(check.summary())
    Engine.quit()
end
local function nextStep()
    local step = table.remove(steps, 1)
    if step then step() else finish() end
end
local function keys(t)
    local list = {}
    for k in pairs(t) do list[#list + 1] = tostring(k) end
    table.sort(list)
    return table.concat(list, ",")
end
-- A handler that must not run for this request.
local function unexpected(name)
    return function(result)
        check.case(name, function() error("called with data " .. tostring(result and result.data)) end)
        nextStep()
    end
end

steps[#steps + 1] = function()
    session:setOnlyId(10001)
    local json = '{"head":{}}'
    local okCalled = false
    local sentJson, sentUrl = LuaNetWork:sendGameData(52, json, url, function(result)
        okCalled = true
        check.case("a game request's reply reaches okHandler as data[1][\"0215\"]", function()
            eq(keys(result), "data", "result keys")
            eq(#result.data, 1, "one packet")
            eq(keys(result.data[1]), "0215", "packet code")
            local reply = cjson.decode(result.data[1]["0215"])
            check.truthy(math.abs(reply.i64Time - os.time()) < 60, "server time " .. tostring(reply.i64Time))
            eq(reply.head.dwOnlyID, 10001, "only id echoed")
        end)
        check.case("the reply header refreshed the session", function()
            eq(session:getHashKey(), 324478056, "hash key 0x13572468")
            eq(session:getServerId(), 1, "server id")
        end)
        nextStep()
    end, unexpected("failHandler of the server-time request"))
    check.case("sendGameData returns the json and url strings", function()
        eq(sentJson, json, "json")
        eq(sentUrl, url, "url")
        eq(okCalled, false, "the reply comes later, through the frame loop")
    end)
end

steps[#steps + 1] = function()
    LuaNetWork:sendGameData(1, '{"szAccount":"demo","head":{}}', url, function(result)
        check.case("a bundle's packets arrive in one array", function()
            eq(#result.data, 1, "packets")
            eq(keys(result.data[1]), "0106", "code")
            eq(cjson.decode(result.data[1]["0106"]).nErrorCode, 0, "error code")
        end)
        nextStep()
    end, unexpected("failHandler of the login request"))
end

steps[#steps + 1] = function()
    local json, sentUrl = LuaNetWork:sendJsonData('{"ping":1}', url, function(result)
        check.case("a raw JSON request gets the body byte for byte", function()
            eq(type(result.data), "string", "body type")
            eq(#result.data, 18, "body length")
            eq(check.hex(result.data:sub(1, 2)), "03 FE", "reply code bytes")
        end)
        nextStep()
    end, unexpected("failHandler of the raw request"))
    check.case("sendJsonData returns the json and url strings", function()
        eq(json, '{"ping":1}', "json")
        eq(sentUrl, url, "url")
    end)
end

steps[#steps + 1] = function()
    LuaNetWork:sendGameData(52, '{"head":{}}', closedUrl, unexpected("okHandler without a server"), function(result)
        check.case("a failed transfer reaches failHandler with the status code", function()
            eq(keys(result), "data", "result keys")
            eq(result.data, 0, "no HTTP status without a connection")
        end)
        nextStep()
    end)
end

local deadline = os.time() + 20
Engine.schedule(function()
    if not finished and os.time() > deadline then
        check.case("the exchanges finish in time", function() error("timed out") end)
        finish()
    end
end)

nextStep()
