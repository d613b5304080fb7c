-- Host test script for what a careless or hostile script does to the host.
-- The case comes from IDLE_TEST_CASE; each logs what it did so that
-- hostile.sh can check the host's answer.
local case = os.getenv("IDLE_TEST_CASE") or ""
Engine.log("hostile test: case " .. case)
LuaCppGlobal:getInstance():registerLuaScriptHandler(function(event)
    Engine.log("hostile test: event " .. event)
    if case == "early_signal" then Engine.quit() end
end)

local frames = 0
local function every(fn)
    Engine.schedule(function()
        frames = frames + 1
        fn(frames)
    end)
end

if case == "self_tostring_error" then
    -- An error object whose __tostring calls tostring on itself.
    local meta = {}
    meta.__tostring = function(e) return tostring(e) end
    every(function(n)
        if n > 5 then
            Engine.log("hostile test: frames went on")
            Engine.quit()
            return
        end
        error(setmetatable({}, meta))
    end)
elseif case == "stuck" then
    every(function()
        Engine.log("hostile test: stuck")
        while true do end
    end)
elseif case == "signal_flood" then
    -- Keeps the main thread busy sending itself signals, then asks to stop.
    local ffi = require("ffi")
    ffi.cdef [[ int getpid(void); int kill(int pid, int sig); ]]
    local SIGUSR1, SIGUSR2, SIGTERM = 10, 12, 15
    every(function(n)
        if n ~= 1 then return end
        local pid = ffi.C.getpid()
        for i = 1, 100000 do ffi.C.kill(pid, i % 2 == 0 and SIGUSR1 or SIGUSR2) end
        ffi.C.kill(pid, SIGTERM)
        Engine.log("hostile test: flood sent")
    end)
elseif case == "early_signal" then
    every(function() end)  -- the pending signal's event ends the run
elseif case == "require_custom" then
    local before = LuaCppGlobal
    package.cpath = (os.getenv("IDLE_CUSTOM_LIB") or ".") .. "/?.so;" .. package.cpath
    local ok, module = pcall(require, "Custom")
    Engine.log("hostile test: require " .. tostring(ok) .. " " .. tostring(module == _G) .. " "
               .. tostring(LuaCppGlobal == before))
    Engine.quit()
end
