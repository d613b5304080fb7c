-- Host test script: runs until the test stops the host and logs each frame
-- callback and lifecycle event, so the test can see when the loop runs, when
-- it is paused and what the scripts were told.
Engine.log("lifecycle test: started")
LuaCppGlobal:getInstance():registerLuaScriptHandler(function(event)
    Engine.log("lifecycle test: event " .. event)
end)
local frames = 0
Engine.schedule(function()
    frames = frames + 1
    Engine.log("lifecycle test: frame " .. frames)
end)
