// The window back end: SDL2 opens the window and its GL ES 2 context; the
// mouse is the touch and the keyboard feeds the input method. Built when
// SDL2 is there (ENG_HAVE_SDL2); otherwise makeWindowSurface says so.
#include "engine/render/Surface.h"
#include "engine/core/Log.h"

#if ENG_HAVE_SDL2
#include <SDL.h>

#include <cctype>
#include <string>

#include "engine/render/Gl.h"
#include "engine/core/Input.h"
#endif

namespace eng {

#if ENG_HAVE_SDL2
namespace {

// An SDL window whose events become input queue entries. init() must succeed before the other
// calls; its steps each leave a mark (started_, window_, context_) that the destructor uses to
// undo just what was done.
class WindowSurface : public Surface {
public:
    // Runs in reverse order of creation, as the context belongs to the window and the window to
    // the video subsystem. It also cleans up after an init() that stopped halfway.
    ~WindowSurface() override {
        if (context_) SDL_GL_DeleteContext(context_);
        if (window_) SDL_DestroyWindow(window_);
        if (started_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    bool init(int w, int h, const char* title) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            log("WindowSurface: no video: %s", SDL_GetError());
            return false;
        }
        started_ = true;
        // SDL reads these attributes when it creates the window and context, so they have to be
        // set before both.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
        SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        // The window is not resizable, so width_ and height_ are set once and stay.
        window_ = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, SDL_WINDOW_OPENGL);
        if (!window_) {
            log("WindowSurface: cannot open a %dx%d window: %s", w, h, SDL_GetError());
            return false;
        }
        width_ = w;
        height_ = h;
        if (!createContext()) return false;
        const char* driver = SDL_GetCurrentVideoDriver();
        log("WindowSurface: %dx%d window (video driver %s)", w, h, driver ? driver : "?");
        // SDL sends SDL_TEXTINPUT events only while text input is started.
        SDL_StartTextInput();
        return true;
    }

    int width() const override { return width_; }
    int height() const override { return height_; }
    unsigned framebuffer() const override { return 0; }
    bool makeCurrent() override { return context_ && SDL_GL_MakeCurrent(window_, context_) == 0; }
    void present() override { SDL_GL_SwapWindow(window_); }

    // If no new context can be made, context_ stays null: makeCurrent() then returns false and the
    // destructor has nothing to delete.
    bool recreateContext() override {
        if (context_) SDL_GL_DeleteContext(context_);
        context_ = nullptr;
        return createContext();
    }

    // Empties SDL's queue on each call. A quit event does not stop the loop, so events queued
    // behind it are still posted before false is returned.
    bool pumpEvents() override {
        SDL_Event e;
        bool open = true;
        while (SDL_PollEvent(&e)) {
            InputEvent in;
            switch (e.type) {
                case SDL_QUIT: open = false; break;
                case SDL_MOUSEBUTTONDOWN:
                    if (e.button.button != SDL_BUTTON_LEFT) break;
                    // pressed_ turns mouse events into one touch: moves count only between a left
                    // press and its release, and a release without a press is ignored.
                    pressed_ = true;
                    touch(InputEvent::TouchBegan, e.button.x, e.button.y);
                    break;
                case SDL_MOUSEMOTION:
                    if (pressed_) touch(InputEvent::TouchMoved, e.motion.x, e.motion.y);
                    break;
                case SDL_MOUSEBUTTONUP:
                    if (e.button.button != SDL_BUTTON_LEFT || !pressed_) break;
                    pressed_ = false;
                    touch(InputEvent::TouchEnded, e.button.x, e.button.y);
                    break;
                case SDL_TEXTINPUT:
                    in.kind = InputEvent::InsertText;
                    // One event can carry several characters, as UTF-8.
                    in.text = e.text.text;
                    InputQueue::get().post(in);
                    break;
                case SDL_KEYUP: key(e.key, false); break;
                case SDL_KEYDOWN:
                    // Auto-repeat is filtered for Key events but not for editing: holding
                    // Backspace for one press and five repeats posts one Key and six
                    // DeleteBackward events.
                    if (!e.key.repeat) key(e.key, true);
                    if (e.key.keysym.sym == SDLK_BACKSPACE) {
                        in.kind = InputEvent::DeleteBackward;
                        InputQueue::get().post(in);
                    } else if (e.key.keysym.sym == SDLK_RETURN) {
                        // Return produces no SDL_TEXTINPUT event, so its line break is posted
                        // here, beside its Key event.
                        in.kind = InputEvent::InsertText;
                        in.text = "\n";
                        InputQueue::get().post(in);
                    }
                    break;
                default: break;
            }
        }
        return open;
    }

private:
    // Our key names: the window system's, in lower case ("escape", "q",
    // "left", "f1", "keypad 5").
    static void key(const SDL_KeyboardEvent& k, bool pressed) {
        std::string name = SDL_GetKeyName(k.keysym.sym);
        // SDL gives an empty name for keys it has no name for; those are not posted.
        if (name.empty()) return;
        // Key names can hold UTF-8 bytes, which may be negative as char; std::tolower is undefined
        // for those without the cast.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        InputEvent in;
        in.kind = InputEvent::Key;
        in.text = name;
        in.pressed = pressed;
        in.ctrl = (k.keysym.mod & KMOD_CTRL) != 0;
        InputQueue::get().post(in);
    }
    // Coordinates stay as SDL gives them, from the top left with y downwards, the form
    // View::viewToPoints takes: in a window 600 high, y = 10 becomes 590 from the bottom there.
    static void touch(InputEvent::Kind k, int x, int y) {
        InputEvent in;
        in.kind = k;
        in.x = static_cast<float>(x);
        in.y = static_cast<float>(y);
        InputQueue::get().post(in);
    }

    // Used by init() and recreateContext(). SDL makes the new context current, which the swap
    // interval call relies on.
    bool createContext() {
        context_ = SDL_GL_CreateContext(window_);
        if (!context_) {
            log("WindowSurface: no GL ES 2 context: %s", SDL_GetError());
            return false;
        }
        // The interval belongs to the context, so it is set again for each new one; 0 lets
        // present() return without waiting for the display's refresh.
        SDL_GL_SetSwapInterval(0);  // the host paces the frames
        return true;
    }

    SDL_Window* window_ = nullptr;
    SDL_GLContext context_ = nullptr;
    int width_ = 0, height_ = 0;
    // Set once SDL_InitSubSystem succeeded; SDL counts those calls, so each needs exactly one
    // matching quit.
    bool started_ = false;
    bool pressed_ = false;
};

}  // namespace

std::unique_ptr<Surface> makeWindowSurface(int width, int height, const char* title) {
    auto s = std::make_unique<WindowSurface>();
    // Returning null destroys the half-built surface, which releases what init() had opened.
    if (!s->init(width, height, title)) return nullptr;
    return s;
}
#else
// Same signature as the SDL2 version, so callers build unchanged and handle null as they would
// without a display.
std::unique_ptr<Surface> makeWindowSurface(int, int, const char*) {
    log("WindowSurface: this build has no window support (SDL2 was not found)");
    return nullptr;
}
#endif

}  // namespace eng
