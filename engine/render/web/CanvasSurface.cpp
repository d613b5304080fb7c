// The surface of the browser build: a WebGL 1 context (GL ES 2) on the
// page's canvas, which is both the window and the headless surface there.
// The mouse and touches on the canvas are the touch (first finger only, in
// canvas pixels however the page scales it; a drag that leaves the canvas
// is cancelled); keys go to the input queue by the native window's names,
// typed characters feed the input method, Backspace deletes and Enter
// inserts a line break. The
// browser delivers events between frames; they wait in the input queue for
// the next frame's Input phase.
#include <emscripten/html5.h>

#include <cctype>
#include <cstring>
#include <string>

#include "engine/core/Input.h"
#include "engine/core/Log.h"
#include "engine/render/Gl.h"
#include "engine/render/Surface.h"

namespace eng {
namespace {

const char* const kCanvas = "#canvas";

class CanvasSurface : public Surface {
public:
    ~CanvasSurface() override {
        if (context_) emscripten_webgl_destroy_context(context_);
    }

    bool init(int w, int h) {
        width_ = w;
        height_ = h;
        if (emscripten_set_canvas_element_size(kCanvas, w, h) != EMSCRIPTEN_RESULT_SUCCESS) {
            log("CanvasSurface: the page has no canvas %s", kCanvas);
            return false;
        }
        if (!createContext()) return false;
        emscripten_set_mousedown_callback(kCanvas, this, true, &CanvasSurface::onMouse);
        emscripten_set_mousemove_callback(kCanvas, this, true, &CanvasSurface::onMouse);
        emscripten_set_mouseup_callback(kCanvas, this, true, &CanvasSurface::onMouse);
        emscripten_set_mouseleave_callback(kCanvas, this, true, &CanvasSurface::onMouse);
        emscripten_set_touchstart_callback(kCanvas, this, true, &CanvasSurface::onTouch);
        emscripten_set_touchmove_callback(kCanvas, this, true, &CanvasSurface::onTouch);
        emscripten_set_touchend_callback(kCanvas, this, true, &CanvasSurface::onTouch);
        emscripten_set_touchcancel_callback(kCanvas, this, true, &CanvasSurface::onTouch);
        emscripten_set_keypress_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, this, true, &CanvasSurface::onKeyPress);
        emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, this, true, &CanvasSurface::onKeyDown);
        emscripten_set_keyup_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, this, true, &CanvasSurface::onKeyUp);
        log("CanvasSurface: %dx%d WebGL canvas", w, h);
        return true;
    }

    int width() const override { return width_; }
    int height() const override { return height_; }
    unsigned framebuffer() const override { return 0; }
    bool makeCurrent() override {
        return context_ && emscripten_webgl_make_context_current(context_) == EMSCRIPTEN_RESULT_SUCCESS;
    }
    // The browser shows the frame when control returns to it.
    void present() override {}

    bool recreateContext() override {
        if (context_) emscripten_webgl_destroy_context(context_);
        context_ = 0;
        return createContext();
    }

private:
    bool createContext() {
        EmscriptenWebGLContextAttributes attrs;
        emscripten_webgl_init_context_attributes(&attrs);
        attrs.alpha = false;
        attrs.depth = false;
        attrs.stencil = true;
        attrs.antialias = false;
        attrs.premultipliedAlpha = false;
        // Frames stay readable after they are shown (screenshots read them).
        attrs.preserveDrawingBuffer = true;
        attrs.majorVersion = 1;
        attrs.minorVersion = 0;
        context_ = emscripten_webgl_create_context(kCanvas, &attrs);
        if (context_ <= 0) {
            log("CanvasSurface: no WebGL context on %s (%d)", kCanvas, static_cast<int>(context_));
            context_ = 0;
            return false;
        }
        return makeCurrent();
    }

    // CSS pixels relative to the canvas, to canvas pixels.
    void post(InputEvent::Kind kind, double cssX, double cssY) {
        double cssW = 0, cssH = 0;
        emscripten_get_element_css_size(kCanvas, &cssW, &cssH);
        InputEvent in;
        in.kind = kind;
        in.x = static_cast<float>(cssW > 0 ? cssX * width_ / cssW : cssX);
        in.y = static_cast<float>(cssH > 0 ? cssY * height_ / cssH : cssY);
        InputQueue::get().post(in);
    }

    static EM_BOOL onMouse(int type, const EmscriptenMouseEvent* e, void* self) {
        auto* s = static_cast<CanvasSurface*>(self);
        if (e->button != 0 && type != EMSCRIPTEN_EVENT_MOUSEMOVE) return false;
        switch (type) {
            case EMSCRIPTEN_EVENT_MOUSEDOWN:
                s->pressed_ = true;
                s->post(InputEvent::TouchBegan, e->targetX, e->targetY);
                return true;
            case EMSCRIPTEN_EVENT_MOUSEMOVE:
                if (!s->pressed_) return false;
                s->post(InputEvent::TouchMoved, e->targetX, e->targetY);
                return true;
            case EMSCRIPTEN_EVENT_MOUSEUP:
                if (!s->pressed_) return false;
                s->pressed_ = false;
                s->post(InputEvent::TouchEnded, e->targetX, e->targetY);
                return true;
            case EMSCRIPTEN_EVENT_MOUSELEAVE:
                if (!s->pressed_) return false;
                s->pressed_ = false;
                s->post(InputEvent::TouchCancelled, e->targetX, e->targetY);
                return true;
            default: return false;
        }
    }

    static EM_BOOL onTouch(int type, const EmscriptenTouchEvent* e, void* self) {
        auto* s = static_cast<CanvasSurface*>(self);
        for (int i = 0; i < e->numTouches; ++i) {
            const EmscriptenTouchPoint& t = e->touches[i];
            if (!t.isChanged) continue;
            if (type == EMSCRIPTEN_EVENT_TOUCHSTART) {
                if (s->finger_ >= 0) continue;
                s->finger_ = static_cast<long>(t.identifier);
                s->post(InputEvent::TouchBegan, t.targetX, t.targetY);
            } else if (static_cast<long>(t.identifier) == s->finger_) {
                if (type == EMSCRIPTEN_EVENT_TOUCHMOVE) {
                    s->post(InputEvent::TouchMoved, t.targetX, t.targetY);
                } else {
                    s->finger_ = -1;
                    s->post(type == EMSCRIPTEN_EVENT_TOUCHEND ? InputEvent::TouchEnded : InputEvent::TouchCancelled,
                            t.targetX, t.targetY);
                }
            }
        }
        return true;
    }

    // Printable characters arrive as key presses with their code point.
    static EM_BOOL onKeyPress(int, const EmscriptenKeyboardEvent* e, void*) {
        if (e->ctrlKey || e->altKey || e->metaKey) return false;
        const unsigned long c = e->charCode;
        if (c < 0x20 || c == 0x7f || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return false;
        InputEvent in;
        in.kind = InputEvent::InsertText;
        in.text = utf8(c);
        InputQueue::get().post(in);
        return true;
    }

    // Keys by the native window's names: lower case, arrows as "left" and
    // so on, Enter as "return", the space bar as "space".
    static std::string keyName(const char* key) {
        std::string name = key;
        if (name == " ") return "space";
        if (name == "Enter") return "return";
        if (name.rfind("Arrow", 0) == 0) name = name.substr(5);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return name;
    }

    static void postKey(const EmscriptenKeyboardEvent* e, bool pressed) {
        if (!e->key[0]) return;
        InputEvent in;
        in.kind = InputEvent::Key;
        in.text = keyName(e->key);
        in.pressed = pressed;
        in.ctrl = e->ctrlKey;
        InputQueue::get().post(in);
    }

    static EM_BOOL onKeyUp(int, const EmscriptenKeyboardEvent* e, void*) {
        postKey(e, false);
        return false;
    }

    static EM_BOOL onKeyDown(int, const EmscriptenKeyboardEvent* e, void*) {
        if (!e->repeat) postKey(e, true);
        InputEvent in;
        if (std::strcmp(e->key, "Backspace") == 0) {
            in.kind = InputEvent::DeleteBackward;
        } else if (std::strcmp(e->key, "Enter") == 0) {
            in.kind = InputEvent::InsertText;
            in.text = "\n";
        } else {
            return false;  // let the key press event come
        }
        InputQueue::get().post(in);
        return true;
    }

    static std::string utf8(unsigned long c) {
        std::string s;
        if (c < 0x80) {
            s += static_cast<char>(c);
        } else if (c < 0x800) {
            s += static_cast<char>(0xC0 | (c >> 6));
            s += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            s += static_cast<char>(0xE0 | (c >> 12));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | (c >> 18));
            s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        }
        return s;
    }

    EMSCRIPTEN_WEBGL_CONTEXT_HANDLE context_ = 0;
    int width_ = 0, height_ = 0;
    bool pressed_ = false;
    long finger_ = -1;
};

}  // namespace

std::unique_ptr<Surface> makeWindowSurface(int width, int height, const char*) {
    auto s = std::make_unique<CanvasSurface>();
    if (!s->init(width, height)) return nullptr;
    return s;
}

// In the browser the page's canvas is the only place to draw.
std::unique_ptr<Surface> makeHeadlessSurface(int width, int height) { return makeWindowSurface(width, height, ""); }

}  // namespace eng
