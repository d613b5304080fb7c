// Where the renderer draws: a GL ES 2 context with a framebuffer of a size
// in pixels. The headless surface renders with EGL into an offscreen
// framebuffer (no display, no GPU needed; Mesa's software rasteriser); a
// window surface shows it on screen. Main (GL) thread only.
#pragma once

#include <memory>

namespace eng {

// The largest side, in pixels, that a surface takes.
constexpr int kMaxSurfaceSide = 16384;

class Surface {
public:
    virtual ~Surface() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
    // Makes the surface's context current; false when there is none.
    virtual bool makeCurrent() = 0;
    // The framebuffer that frames are drawn into (0: the window's).
    virtual unsigned framebuffer() const = 0;
    // Shows the frame (window) or finishes it (headless).
    virtual void present() = 0;
    // Drops the GL context and makes a new one, as a platform does when the
    // app's GL context is lost; every GL object is gone afterwards.
    virtual bool recreateContext() = 0;
    // Serves the window's events (input goes to the input queue); false when
    // the window was closed.
    virtual bool pumpEvents() { return true; }
};

// EGL on Mesa: a surfaceless display (or a 1x1 pbuffer where surfaceless is
// missing) and a framebuffer object of width x height. Null (and logged)
// when EGL or GL ES 2 is unavailable.
std::unique_ptr<Surface> makeHeadlessSurface(int width, int height);

// A window of width x height pixels (SDL2; GL ES 2 through the window
// system): the mouse is the touch, the keyboard feeds the input method.
// Null (and logged) without a display or in a build without SDL2.
std::unique_ptr<Surface> makeWindowSurface(int width, int height, const char* title);

}  // namespace eng
