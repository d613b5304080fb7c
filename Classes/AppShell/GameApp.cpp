/*
 * Launch attaches the view to the frame loop, opens the script bindings on the main engine,
 * prepares updated files and runs the entry script, in that order. Going to the background stops
 * frames and audio before the script handler hears of it through LuaCppGlobal. Coming back
 * restarts frames, resumes the audio the player's switches allow, and tells the handler last.
 */
#include "Classes/AppShell/GameApp.h"

#include <lua.hpp>

#include "Classes/HotUpdate/CustomAssetsManager.h"
#include "Classes/AppShell/LuaCppGlobal.h"
#include "Classes/LuaCustom/lua_Custom.h"
#include "engine/core/Audio.h"
#include "engine/bind/EngineBinding.h"
#include "engine/core/Files.h"
#include "engine/core/Log.h"
#include "engine/core/Loop.h"
#include "engine/script/Script.h"
#include "engine/render/View.h"

namespace {

const float kDesignWidth = 720;
const float kDesignHeight = 1280;
const char* const kEntryScript = "luaEnter/main.lua";

}  // namespace

GameApp::~GameApp() { eng::Audio::get().end(); }

bool GameApp::onLaunch() {
    eng::Loop& loop = eng::Loop::get();
    eng::View* view = eng::View::shared();
    if (!view) {
        // The renderer-init entry point creates the view first; a host that
        // skipped it still gets a working (design-sized) one.
        eng::log("GameApp: no GL view yet, creating one of the design size");
        view = eng::View::create(kDesignWidth, kDesignHeight);
    }
    loop.attachView(view);
    view->setDesignSize(kDesignWidth, kDesignHeight, eng::FitPolicy::ShowAll);
    loop.setStatsOverlay(false);
    // Sixty frames a second, about 16.7 ms each.
    loop.setFrameInterval(1.0 / 60);

    eng::ScriptEngine* engine = eng::ScriptEngine::mainEngine();
    eng::ScriptEngine::makeCurrent(engine);

    lua_State* L = engine->state();
    if (L) {
        // The stack height is kept so that both lua_settop calls drop whatever the open functions
        // leave behind, and the entry script starts on a balanced stack.
        int top = lua_gettop(L);
        eng::log("GameApp: scene-file reader binding is not part of this engine, skipped");
        eng::log("GameApp: web-socket binding is not part of this engine, skipped");
        // The engine's own scene binding, which the Custom types derive from.
        eng::openEngineBinding(L);
        tolua_Custom_open(L);
        lua_settop(L, top);
        eng::openLuaExtensions(L);
        eng::log("GameApp: LuaXML binding is not part of this engine, skipped");
        eng::log("GameApp: Lua-to-Java bridge is not part of this engine, skipped");
        lua_settop(L, top);
    }

    // Before any script reads an updated file.
    CustomAssetsManager::prepareAtLaunch();
    // The path is resolved only after prepareAtLaunch, so the lookup sees the files as that step
    // left them.
    std::string path = eng::Files::get().resolvePath(kEntryScript);
    engine->runFile(path);
    return true;
}

void GameApp::onBackground() {
    eng::Loop::get().stopFrames();
    eng::Audio& audio = eng::Audio::get();
    audio.pauseMusic();
    audio.pauseSounds();
    LuaCppGlobal::getInstance()->applicationDidEnterBackground();
}

void GameApp::onForeground() {
    eng::Loop::get().startFrames();
    LuaCppGlobal* global = LuaCppGlobal::getInstance();
    eng::Audio& audio = eng::Audio::get();
    // Pausing was unconditional, so the switches decide here: with music off and effects on, only
    // the sounds resume.
    if (global->getSoundSwitch()) audio.resumeMusic();
    if (global->getEffectSoundSwitch()) audio.resumeSounds();
    global->applicationWillEnterForeground();
}
