/*
 * Starts the game and carries it through background and foreground changes. Launch settles the
 * view and the frame loop first, then makes the script engine current, adds the native bindings to
 * its Lua state and runs the entry script last, so the script finds all of that in place. The two
 * lifecycle handlers stop or restart frames and sound, then pass the event on through
 * LuaCppGlobal.
 */
#include "AppDelegate.h"

#include <lua.hpp>

#include "LuaCppGlobal.h"
#include "LuaCustom/lua_Custom.h"
#include "engine/Audio.h"
#include "engine/Files.h"
#include "engine/Log.h"
#include "engine/Loop.h"
#include "engine/Script.h"
#include "engine/View.h"

namespace {

const float kDesignWidth = 720;
const float kDesignHeight = 1280;
const char* const kEntryScript = "luaEnter/main.lua";

}  // namespace

AppDelegate::~AppDelegate() { eng::Audio::get().end(); }

bool AppDelegate::applicationDidFinishLaunching() {
    eng::Loop& loop = eng::Loop::get();
    eng::View* view = eng::View::shared();
    if (!view) {
        // The renderer-init entry point creates the view first; a host that
        // skipped it still gets a working (design-sized) one.
        eng::log("AppDelegate: no GL view yet, creating one of the design size");
        view = eng::View::create(kDesignWidth, kDesignHeight);
    }
    loop.setOpenGLView(view);
    view->setDesignResolutionSize(kDesignWidth, kDesignHeight, eng::ResolutionPolicy::ShowAll);
    loop.setDisplayStats(false);
    // The 1.0 keeps the division in floating point; 1 / 60 in integers would give an interval of
    // 0.
    loop.setAnimationInterval(1.0 / 60);

    eng::ScriptEngine* engine = eng::ScriptEngine::defaultEngine();
    eng::ScriptEngine::setScriptEngine(engine);

    lua_State* L = engine->getLuaState();
    if (L) {
        // The stack height is kept so that values left behind by the binding openers can be
        // dropped.
        int top = lua_gettop(L);
        eng::log("AppDelegate: scene-file reader binding is not part of this engine, skipped");
        eng::log("AppDelegate: web-socket binding is not part of this engine, skipped");
        tolua_Custom_open(L);
        lua_settop(L, top);
        eng::openLuaExtensions(L);
        eng::log("AppDelegate: LuaXML binding is not part of this engine, skipped");
        eng::log("AppDelegate: Lua-to-Java bridge is not part of this engine, skipped");
        lua_settop(L, top);
    }

    std::string path = eng::Files::get().fullPathForFilename(kEntryScript);
    engine->executeScriptFile(path);
    return true;
}

void AppDelegate::applicationDidEnterBackground() {
    eng::Loop::get().stopAnimation();
    eng::Audio& audio = eng::Audio::get();
    audio.pauseBackgroundMusic();
    audio.pauseAllEffects();
    LuaCppGlobal::getInstance()->applicationDidEnterBackground();
}

void AppDelegate::applicationWillEnterForeground() {
    eng::Loop::get().startAnimation();
    LuaCppGlobal* global = LuaCppGlobal::getInstance();
    eng::Audio& audio = eng::Audio::get();
    // Going to the background pauses music and effects regardless of the switches, so each switch
    // is checked here; otherwise a player who had turned music off would hear it on return.
    if (global->getSoundSwitch()) audio.resumeBackgroundMusic();
    if (global->getEffectSoundSwitch()) audio.resumeAllEffects();
    global->applicationWillEnterForeground();
}
