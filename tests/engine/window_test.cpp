// The window back end turns the window system's events into the engine's
// input: the left mouse button is the touch, typed text and backspace feed
// the input method. SDL's event queue is filled directly, so this runs on
// any video driver SDL finds (Xvfb's X11 in CI, its off-screen driver
// elsewhere).
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>

#include <lua.hpp>

#include <string>
#include <vector>

#include "engine/bind/EngineBinding.h"
#include "engine/core/Context.h"
#include "engine/core/Input.h"
#include "engine/core/Loop.h"
#include "engine/render/Renderer.h"
#include "engine/scene/Stage.h"
#include "engine/script/Script.h"
#include "engine/render/Surface.h"

#include "engine/core/Sanitizer.h"
#if ENG_ASAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// The window system's libraries (SDL's video driver and the GL driver it
// loads and unloads) keep allocations of their own that the leak checker
// cannot attribute: what they allocate while the window lives is theirs.
struct WindowSystemAllocationsIgnored {
#if ENG_ASAN
    WindowSystemAllocationsIgnored() { __lsan_disable(); }
    ~WindowSystemAllocationsIgnored() { __lsan_enable(); }
#else
    WindowSystemAllocationsIgnored() {}
#endif
};

TEST(WindowSurface, MouseIsTheTouchAndTheKeyboardTypes) {
    WindowSystemAllocationsIgnored theirs;
    std::unique_ptr<eng::Surface> window = eng::makeWindowSurface(64, 48, "test");
    ASSERT_NE(window, nullptr) << "SDL2 could not open a window with a GL ES 2 context";
    EXPECT_EQ(window->width(), 64);
    EXPECT_TRUE(window->makeCurrent());
    eng::InputQueue::get().take();
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);

    auto mouse = [](Uint32 type, int x, int y, Uint8 button) {
        SDL_Event e;
        std::memset(&e, 0, sizeof e);
        e.type = type;
        if (type == SDL_MOUSEMOTION) {
            e.motion.x = x;
            e.motion.y = y;
        } else {
            e.button.x = x;
            e.button.y = y;
            e.button.button = button;
        }
        SDL_PushEvent(&e);
    };
    mouse(SDL_MOUSEMOTION, 1, 1, 0);  // no button held: no touch
    mouse(SDL_MOUSEBUTTONDOWN, 10, 20, SDL_BUTTON_RIGHT);
    mouse(SDL_MOUSEBUTTONDOWN, 10, 20, SDL_BUTTON_LEFT);
    mouse(SDL_MOUSEMOTION, 12, 22, 0);
    mouse(SDL_MOUSEBUTTONUP, 13, 23, SDL_BUTTON_LEFT);
    SDL_Event text;
    std::memset(&text, 0, sizeof text);
    text.type = SDL_TEXTINPUT;
    std::strcpy(text.text.text, "\xE4\xB8\xAD");
    SDL_PushEvent(&text);
    SDL_Event key;
    std::memset(&key, 0, sizeof key);
    key.type = SDL_KEYDOWN;
    key.key.keysym.sym = SDLK_BACKSPACE;
    SDL_PushEvent(&key);

    EXPECT_TRUE(window->pumpEvents());
    std::vector<eng::InputEvent> got = eng::InputQueue::get().take();
    using K = eng::InputEvent;
    struct Want {
        K::Kind kind;
        float x, y;
        const char* text;
    };
    const Want want[] = {{K::TouchBegan, 10, 20, ""}, {K::TouchMoved, 12, 22, ""}, {K::TouchEnded, 13, 23, ""},
                         {K::InsertText, 0, 0, "\xE4\xB8\xAD"}, {K::Key, 0, 0, "backspace"},
                         {K::DeleteBackward, 0, 0, ""}};
    ASSERT_EQ(got.size(), sizeof want / sizeof want[0]);
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].kind, want[i].kind);
        EXPECT_EQ(got[i].x, want[i].x);
        EXPECT_EQ(got[i].y, want[i].y);
        EXPECT_EQ(got[i].text, want[i].text);
    }

    SDL_Event quit;
    std::memset(&quit, 0, sizeof quit);
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    EXPECT_FALSE(window->pumpEvents()) << "closing the window ends the run";
}

// Keys from the window system reach a script's Engine.onKey; without one,
// Esc and Ctrl+Q end the run (they close the window), other keys do not.
TEST(WindowKeys, EscAndCtrlQCloseTheWindowUnlessAScriptTakesKeys) {
    WindowSystemAllocationsIgnored theirs;
    struct Press {
        SDL_Keycode key;
        Uint16 mod;
        bool down;
    };
    struct Case {
        const char* what;
        const char* script;  // run before the keys; "" for none
        std::vector<Press> keys;
        bool closes;
        const char* seen;  // what the script's handler saw
    };
    const Case cases[] = {
        {"Esc", "", {{SDLK_ESCAPE, KMOD_NONE, true}}, true, ""},
        {"Ctrl+Q", "", {{SDLK_q, KMOD_LCTRL, true}}, true, ""},
        {"Q alone", "", {{SDLK_q, KMOD_NONE, true}, {SDLK_q, KMOD_NONE, false}}, false, ""},
        {"Esc let go only", "", {{SDLK_ESCAPE, KMOD_NONE, false}}, false, ""},
        {"a script takes keys",
         "seen = '' Engine.onKey(function(k, p) seen = seen .. k .. (p and '+' or '-') .. ' ' end)",
         {{SDLK_ESCAPE, KMOD_NONE, true}, {SDLK_ESCAPE, KMOD_NONE, false}, {SDLK_q, KMOD_LCTRL, true},
          {SDLK_LEFT, KMOD_NONE, true}},
         false, "escape+ escape- q+ left+ "},
        {"a script gives keys back", "seen = '' Engine.onKey(function(k) seen = seen .. k end) Engine.onKey(nil)",
         {{SDLK_ESCAPE, KMOD_NONE, true}}, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        eng::Context context;
        std::unique_ptr<eng::Surface> window = eng::makeWindowSurface(64, 48, "keys");
        ASSERT_NE(window, nullptr);
        eng::Surface* surface = window.get();
        eng::Renderer::useSurface(std::move(window));
        eng::Stage::get();
        eng::ScriptEngine* engine = eng::ScriptEngine::mainEngine();
        eng::ScriptEngine::makeCurrent(engine);
        eng::openEngineBinding(engine->state());
        if (*c.script) {
            ASSERT_TRUE(engine->runString(c.script));
        }
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        for (const Press& p : c.keys) {
            SDL_Event e;
            std::memset(&e, 0, sizeof e);
            e.type = p.down ? SDL_KEYDOWN : SDL_KEYUP;
            e.key.keysym.sym = p.key;
            e.key.keysym.mod = p.mod;
            SDL_PushEvent(&e);
        }
        EXPECT_TRUE(surface->pumpEvents());
        eng::Loop::get().runFrame();
        EXPECT_EQ(eng::Loop::get().quitRequested(), c.closes);
        if (*c.script) {
            ASSERT_TRUE(engine->runString("result = tostring(seen)"));
            lua_getglobal(engine->state(), "result");
            EXPECT_STREQ(lua_tostring(engine->state(), -1), c.seen);
            lua_pop(engine->state(), 1);
        }
    }
}

}  // namespace
