#include "Classes/AppShell/app/GameApp.h"

#include <lua.hpp>

#include "Classes/HotUpdate/CustomAssetsManager.h"
#include "Classes/AppShell/app/ErrorPanel.h"
#include "Classes/AppShell/app/ScriptModules.h"
#include "Classes/AppShell/session/LuaCppGlobal.h"
#include "Classes/NetUtils/NormalRequest.h"
#include "Classes/LuaCustom/lua_Custom.h"
#include "engine/core/Audio.h"
#include "engine/bind/EngineBinding.h"
#include "engine/core/Files.h"
#include "engine/core/Log.h"
#include "engine/core/Loop.h"
#include "engine/core/Object.h"
#include "engine/script/Script.h"
#include "engine/render/View.h"
#include "engine/scene/Stage.h"

namespace {

const float kDesignWidth = 720;
const float kDesignHeight = 1280;
const char* const kEntryScript = "luaEnter/main.lua";

GameApp* g_app = nullptr;
std::string g_program;
std::vector<std::string> g_scriptArgs;

// The global `arg` of stock interpreters: the script at 0, the program
// before it, the extra arguments from 1.
void setArgTable(lua_State* L, const std::string& entry) {
    lua_createtable(L, static_cast<int>(g_scriptArgs.size()), 2);
    lua_pushlstring(L, g_program.data(), g_program.size());
    lua_rawseti(L, -2, -1);
    lua_pushlstring(L, entry.data(), entry.size());
    lua_rawseti(L, -2, 0);
    for (size_t i = 0; i < g_scriptArgs.size(); ++i) {
        lua_pushlstring(L, g_scriptArgs[i].data(), g_scriptArgs[i].size());
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    lua_setglobal(L, "arg");
}

// Opens the optional module `name` when the build has it, else logs that
// `what` is skipped.
void openModule(lua_State* L, const char* name, const char* what) {
    if (const ScriptModule* m = findScriptModule(name))
        m->open(L);
    else
        eng::log("GameApp: %s is not part of this build, skipped", what);
}

// "a, b, c" of each search folder, with `name` appended.
std::string searchPathList(const std::string& name) {
    std::string list;
    for (const std::string& folder : eng::Files::get().searchFolders())
        list += (list.empty() ? "" : ", ") + folder + name;
    return list.empty() ? "(no search paths)" : list;
}

}  // namespace

GameApp::~GameApp() {
    if (g_app == this) g_app = nullptr;
    eng::Audio::get().end();
}

GameApp* GameApp::current() { return g_app; }

void GameApp::setScriptArguments(const std::string& program, const std::vector<std::string>& args) {
    g_program = program;
    g_scriptArgs = args;
}

bool GameApp::onLaunch() {
    g_app = this;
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
    loop.setFrameInterval(1.0 / 60);

    // Before any script reads an updated file.
    CustomAssetsManager::prepareAtLaunch();
    startScripts();
    return true;
}

void GameApp::startScripts() {
    eng::ScriptEngine* engine = eng::ScriptEngine::mainEngine();
    eng::ScriptEngine::makeCurrent(engine);

    lua_State* L = engine->state();
    eng::Files& files = eng::Files::get();
    std::string path = files.resolvePath(kEntryScript);
    entryFound_ = files.fileExists(path);
    if (L) {
        int top = lua_gettop(L);
        eng::log("GameApp: scene-file reader binding is not part of this engine, skipped");
        openModule(L, "websocket", "web-socket binding");
        // The engine's own scene binding, which the Custom types derive from.
        eng::openEngineBinding(L);
        tolua_Custom_open(L);
        lua_settop(L, top);
        eng::openLuaExtensions(L);
        openModule(L, "xml", "LuaXML binding");
        eng::log("GameApp: Lua-to-Java bridge is not part of this engine, skipped");
        setArgTable(L, path);
        lua_settop(L, top);
    }

    if (!entryFound_) {
        eng::logError("GameApp: entry script %s not found; tried %s (search paths: %s)", kEntryScript,
                      searchPathList(kEntryScript).c_str(), searchPathList("").c_str());
        return;
    }
    engine->runFile(path);
}

void GameApp::reloadScripts() {
    // What the old state asked for goes while it still lives: its queued
    // requests and the handlers they hold, its lifecycle handler, its scene
    // (and with it its widgets' touch and input registrations).
    NormalRequest::getInstance()->clearPacketList();
    LuaCppGlobal::getInstance()->unregisterLuaScriptHandler();
    eng::Stage& stage = eng::Stage::get();
    stage.setKeyTaker(eng::Stage::KeyTaker());
    ErrorPanel::hide();
    stage.runScene(nullptr);
    eng::ScriptEngine::resetMain();
    // Nodes the old state let go of end with this drain, not in the frame.
    eng::Object::drainPool();
    startScripts();
}

void GameApp::reloadSaved(int changed) {
    eng::log("reload: %d files changed", changed);
    reloadScripts();
    if (!entryFound_) ErrorPanel::show("The entry script luaEnter/main.lua is not found.");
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
    if (global->getSoundSwitch()) audio.resumeMusic();
    if (global->getEffectSoundSwitch()) audio.resumeSounds();
    global->applicationWillEnterForeground();
}
