-- The sample game's screen flow against a server (IDLE_SERVER_URL): the
-- login screen, the login and the tour (luaEnter/login.lua), then the hero
-- screen with the heroes the tour received. Without
-- the widgets of the Custom module, or with IDLE_SAMPLE_SCREENS=off, the
-- login runs at once as before.
local Flow = {}

-- True when the flow took over the start of the game.
function Flow.start()
    local Screens = require("luaEnter.screens")
    local url = os.getenv("IDLE_SERVER_URL")
    if not url or url == "" or os.getenv("IDLE_SAMPLE_SCREENS") == "off" or not Screens.available() then
        return false
    end
    if not LuaNetWork or not pcall(require, "cjson") then return false end
    Screens.login(function(account)
        local started = require("luaEnter.login").start(account, function(failure)
            if failure then
                Engine.quit()
                return
            end
            local heroes = require("luaEnter.tour").heroes or {}
            Screens.heroes(heroes, function() Engine.quit() end)
        end)
        if not started then Engine.quit() end
    end)
    return true
end

return Flow
