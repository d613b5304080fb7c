/*
 * Whether a shared view exists tells the first surface from a re-created one: the first builds the
 * view and the application, later ones only rebuild GL resources. The pause and resume functions
 * forward to the current application, and the Android exports are thin wrappers over the same
 * three functions.
 */
#include "Classes/AppShell/app/NativeEntry.h"

#include "Classes/AppShell/app/GameApp.h"
#include "engine/core/Context.h"
#include "engine/render/GlResources.h"
#include "engine/core/Notices.h"
#include "engine/render/View.h"

void rendererInit(int width, int height) {
    if (!eng::View::shared()) {
        eng::View::create(static_cast<float>(width), static_cast<float>(height));
        // The view must exist before run(), since GameApp's launch creates a design-sized one when
        // it finds none. If an application already exists, only the view is made.
        if (!eng::Application::current()) {
            GameApp* app = new GameApp();
            eng::Context::current().adoptApplication(app);  // lives as long as the engine
            app->run();
        }
        return;
    }
    // The cached state describes the lost context, so it is dropped before anything is rebuilt.
    // The notice is posted once programs, primitives and textures have been reloaded.
    eng::GlResources& gl = eng::GlResources::get();
    gl.invalidateStateCache();
    gl.reloadDefaultPrograms();
    gl.initPrimitives();
    gl.reloadTextures();
    eng::Notices::get().post("event_come_to_foreground", nullptr);
    gl.restoreDefaults();
}

bool appEnterBackground() {
    eng::Application* app = eng::Application::current();
    if (!app) return false;
    app->onBackground();
    return true;
}

bool appEnterForeground() {
    eng::Application* app = eng::Application::current();
    if (!app) return false;
    app->onForeground();
    return true;
}

#ifdef __ANDROID__
#include <jni.h>

namespace {
JavaVM* g_javaVm = nullptr;  // for the engine's JNI layer
}  // namespace

extern "C" {

JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void*) {
    g_javaVm = vm;
    return JNI_VERSION_1_4;
}

JNIEXPORT void JNICALL Java_org_idlecore_engine_EngineRenderer_nativeInit(JNIEnv*, jclass, jint width, jint height) {
    rendererInit(width, height);
}

JNIEXPORT void JNICALL Java_org_idlecore_engine_EngineRenderer_nativeOnPause(JNIEnv*, jclass) {
    appEnterBackground();
}

JNIEXPORT void JNICALL Java_org_idlecore_engine_EngineRenderer_nativeOnResume(JNIEnv*, jclass) {
    appEnterForeground();
}

}  // extern "C"
#endif
