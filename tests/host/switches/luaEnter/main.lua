-- Host test script, run twice on one writable folder: the first run turns
-- player 42's music off, the second finds it off.
local global = LuaCppGlobal:getInstance()
global:setOnlyId(42)
if global:getSoundSwitch() then
    global:setSoundSwitch(false)
    Engine.log("switches test: stored")
else
    Engine.log("switches test: survived, effects " .. tostring(global:getEffectSoundSwitch()))
end
Engine.quit()
