-- Session globals from the script side: initial values, conversions, and the
-- sound switches stored per only id (checked again by a second process).
-- usage: XDG_DATA_HOME=SCRATCH luajit session_test.lua BUILD/lib
-- The settings file goes to SCRATCH/idlecore/ and is removed first.
package.cpath = arg[1] .. "/?.so;" .. package.cpath
package.path = (arg[0]:match("^(.*)/") or ".") .. "/lib/?.lua;" .. package.path
require("Custom")
local check = require("check")
local eq = check.eq

local scratch = os.getenv("XDG_DATA_HOME")
if not scratch or scratch:sub(1, 1) ~= "/" then
    print("XDG_DATA_HOME must name a scratch folder (absolute path)")
    os.exit(2)
end
local settingsFile = scratch .. "/idlecore/settings.json"
local g = LuaCppGlobal:getInstance()

local function switches(id)
    g:setOnlyId(id)
    return g:getSoundSwitch(), g:getEffectSoundSwitch()
end

if arg[2] == "second-process" then
    check.case("switches written by the first process are read per only id", function()
        local sound, effect = switches(42)
        eq(sound, false, "42 sound")
        eq(effect, true, "42 effect")
        sound, effect = switches(43)
        eq(sound, true, "43 sound")
        eq(effect, false, "43 effect")
        sound, effect = switches(44)
        eq(sound and effect, true, "44 has nothing stored")
    end)
    check.done()
end

os.remove(settingsFile)

check.case("a fresh session", function()
    eq(g, LuaCppGlobal:getInstance(), "one instance")
    eq(g:getAccount(), "", "account")
    eq(g:getPlayerName(), "", "player name")
    eq(g:getOnlyId(), 0, "only id")
    eq(g:getHashKey(), -1, "hash key")
    eq(g:getServerId(), 0, "server id")
    eq(g:getSoundSwitch(), true, "sound")
    eq(g:getEffectSoundSwitch(), true, "effect")
    eq(g:getTargetPlatform(), 2, "platform")
end)

check.case("setters store what getters return", function()
    g:setAccount("player@example")
    eq(g:getAccount(), "player@example", "account")
    g:setPlayerName("\229\188\160\228\184\137")
    eq(g:getPlayerName(), "\229\188\160\228\184\137", "UTF-8 name")
    g:setHashKey(324478056)
    eq(g:getHashKey(), 324478056, "hash key")
    g:setServerId(1001)
    eq(g:getServerId(), 1001, "an out-of-range server id is still stored")
    g:setServerId(-1)
    eq(g:getServerId(), -1, "negative server id")
    g:setOnlyId(4294967295)
    eq(g:getOnlyId(), 4294967295, "only id is unsigned 32-bit")
    g:setOnlyId(12.9)
    eq(g:getOnlyId(), 12, "truncated toward zero")
end)

check.case("switches are stored per only id", function()
    g:setOnlyId(0)
    g:setSoundSwitch(false)
    eq(g:getSoundSwitch(), false, "set with only id 0")
    g:setOnlyId(0)
    eq(g:getSoundSwitch(), false, "setOnlyId(0) keeps the switches")
    local sound, effect = switches(42)
    eq(sound and effect, true, "nothing stored for 42")
    g:setSoundSwitch(false)
    sound, effect = switches(43)
    eq(sound and effect, true, "43 is not affected")
    g:setEffectSoundSwitch(false)
    sound, effect = switches(42)
    eq(sound, false, "42 sound back")
    eq(effect, true, "42 effect")
    local f = assert(io.open(settingsFile, "rb"))
    local text = f:read("*a")
    f:close()
    for _, key in ipairs({ "0SoundSwitch", "42SoundSwitch", "43EffectSoundSwitch" }) do
        check.truthy(text:find('"' .. key .. '"', 1, true), key .. " in the settings file")
    end
end)

check.case("a second process reads the switches back", function()
    -- A cross build's interpreter runs under its emulator (IDLE_RUN_PREFIX).
    local prefix = os.getenv("IDLE_RUN_PREFIX") or ""
    local cmd = string.format("%s %q %q %q second-process", prefix, arg[-1], arg[0], arg[1])
    local status = os.execute(cmd)
    check.truthy(status == 0 or status == true, "second process (" .. tostring(status) .. ")")
end)

check.done()
