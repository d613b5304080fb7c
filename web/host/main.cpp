// Browser host: plays the part of the phone's platform side in a page. The
// page (web/page/shell.html) has mounted the persistent writable folder
// (IndexedDB) at /persistent and set the environment before this runs; the
// game's scripts and pictures are the packed bundle under /game. main()
// sets up the paths and the canvas, calls the renderer-init entry point and
// hands the frame loop to the browser's animation frames. The page's
// visibility is the app going to the background and coming back.
#include <emscripten/emscripten.h>
#include <emscripten/html5.h>

#include <memory>

#include "Classes/AppShell/app/NativeEntry.h"
#include "engine/core/Context.h"
#include "engine/core/Files.h"
#include "engine/core/Log.h"
#include "engine/core/Loop.h"
#include "engine/render/Renderer.h"
#include "engine/render/Surface.h"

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

}  // namespace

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
    rendererInit(kWidth, kHeight);
    emscripten_set_visibilitychange_callback(nullptr, true, onVisibility);
    // 0: the browser's animation frame paces the loop; the engine's steps
    // advance by the frame interval each frame, as on the phone.
    emscripten_set_main_loop(frame, 0, false);
    return 0;
}
