// Browser host: plays the part of the phone's platform side in a page. The
// page (web/page/shell.html) has mounted the persistent writable folder
// (IndexedDB) at /persistent and set the environment before this runs; the
// game's scripts and pictures are the packed bundle under /game. main()
// sets up the paths and the canvas, calls the renderer-init entry point and
// hands the frame loop to the browser's animation frames. The page's
// visibility is the app going to the background and coming back. As the
// native host does for a script author, an uncaught script error is drawn
// over the frame (and sent to console.error), and a save in a watched
// script folder reloads the scripts (the page calls idle_reload_scripts).
#include <emscripten/emscripten.h>
#include <emscripten/html5.h>

#include <memory>
#include <string>

#include "Classes/AppShell/app/ErrorPanel.h"
#include "Classes/AppShell/app/GameApp.h"
#include "Classes/AppShell/app/NativeEntry.h"
#include "engine/core/Context.h"
#include "engine/core/Files.h"
#include "engine/core/Log.h"
#include "engine/core/Loop.h"
#include "engine/render/Renderer.h"
#include "engine/render/Surface.h"
#include "engine/script/Script.h"

namespace {

constexpr int kWidth = 720;
constexpr int kHeight = 1280;

// The page lives as long as the engine's services: never destroyed.
eng::Context* context = nullptr;

// The writable folder is written through to IndexedDB now and then and
// when the page is hidden or left (web/page/shell.html).
void persist() {
    EM_ASM({
        if (Module.idlePersist) Module.idlePersist();
    });
}

void frame() {
    eng::Loop& loop = eng::Loop::get();
    loop.runFrame();
    // The browser's clock starts with the page.
    if (loop.frameCount() == 1) eng::log("idle_web: first frame drawn %.0f ms after the page started", emscripten_get_now());
    if (loop.quitRequested()) {
        emscripten_cancel_main_loop();
        eng::log("idle_web: stopped after %llu frames", static_cast<unsigned long long>(loop.frameCount()));
        persist();
        EM_ASM({
            if (Module.idleStopped) Module.idleStopped();
        });
    }
}

EM_BOOL onVisibility(int, const EmscriptenVisibilityChangeEvent* e, void*) {
    if (e->hidden) {
        appEnterBackground();
        persist();
    } else {
        appEnterForeground();
    }
    return true;
}

// The error as the author's browser shows it: console.error, its first
// line the file:line of the error.
void consoleError(const std::string& message) {
    EM_ASM({ console.error('LUA ERROR: ' + UTF8ToString($0)); }, message.c_str());
}

}  // namespace

// A save in the watched script folder has reached /game (web/page/shell.html).
extern "C" EMSCRIPTEN_KEEPALIVE void idle_reload_scripts(int changed) {
    if (GameApp* app = GameApp::current()) app->reloadSaved(changed);
}

int main() {
    context = new eng::Context;
    eng::Files& files = eng::Files::get();
    files.setWritableFolder("/persistent");
    files.prependSearchFolder("/game");
    eng::log("idle_web: running (scripts /game, writable %s)", files.writableFolder().c_str());

    std::unique_ptr<eng::Surface> canvas = eng::makeWindowSurface(kWidth, kHeight, "idle_web");
    if (!canvas) {
        eng::log("idle_web: no WebGL canvas could be made");
        return 1;
    }
    eng::Renderer::useSurface(std::move(canvas));
    // The same error again only counts on the panel: the console has it.
    eng::ScriptEngine::setErrorListener([](const std::string& message, int repeats) {
        ErrorPanel::show(message, repeats);
        if (repeats == 1) consoleError(message);
    });
    rendererInit(kWidth, kHeight);
    emscripten_set_visibilitychange_callback(nullptr, true, onVisibility);
    // 0: the browser's animation frame paces the loop; the engine's steps
    // advance by the frame interval each frame, as on the phone.
    emscripten_set_main_loop(frame, 0, false);
    return 0;
}
