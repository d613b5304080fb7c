/*
 * Provides a GL ES 2 context without a window, drawing into a framebuffer backed by a texture.
 * makeHeadlessSurface checks the size, init picks the display and configuration, and createContext
 * builds the context, texture and framebuffer on them. recreateContext repeats only that last
 * part, so display and configuration outlive a context. destroyContext is the teardown shared by
 * failures, recreation and the destructor; it resets the handles so that it can run again.
 */
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <string>

#include "engine/render/Gl.h"
#include "engine/render/Surface.h"
#include "engine/core/Log.h"

namespace eng {
namespace {

// The extension string is checked as well as the function pointer, because eglGetProcAddress may
// return an address for a function that is not supported. The string is null where EGL has no
// client extensions.
EGLDisplay openDisplay() {
    // Surfaceless first (no window system at all), then the default display.
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    const char* ext = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    EGLDisplay d = EGL_NO_DISPLAY;
    if (getPlatformDisplay && ext && std::string(ext).find("EGL_MESA_platform_surfaceless") != std::string::npos)
        d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (d == EGL_NO_DISPLAY) d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    return d;
}

class HeadlessSurface : public Surface {
public:
    HeadlessSurface(int w, int h) : width_(w), height_(h) {}
    ~HeadlessSurface() override { destroyContext(); }

    bool init() {
        display_ = openDisplay();
        EGLint major = 0, minor = 0;
        if (display_ == EGL_NO_DISPLAY || !eglInitialize(display_, &major, &minor)) {
            log("HeadlessSurface: no EGL display (error 0x%04X)", eglGetError());
            return false;
        }
        if (!eglBindAPI(EGL_OPENGL_ES_API)) {
            log("HeadlessSurface: EGL has no OpenGL ES");
            return false;
        }
        // The 8-bit sizes are minimums, not exact matches. The pbuffer bit is needed because
        // createContext may make a pbuffer from this same configuration.
        const EGLint attrs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                                EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_NONE};
        EGLint n = 0;
        // The call succeeds even when nothing matches, so the count is checked too.
        if (!eglChooseConfig(display_, attrs, &config_, 1, &n) || n < 1) {
            log("HeadlessSurface: no RGBA8 GL ES 2 configuration");
            return false;
        }
        return createContext();
    }

    int width() const override { return width_; }
    int height() const override { return height_; }
    unsigned framebuffer() const override { return fbo_; }

    bool makeCurrent() override {
        if (context_ == EGL_NO_CONTEXT) return false;
        if (eglGetCurrentContext() == context_) return true;
        return eglMakeCurrent(display_, pbuffer_, pbuffer_, context_) == EGL_TRUE;
    }

    // With no window to swap, the flush only submits queued commands; it does not wait for them to
    // finish.
    void present() override {
        if (makeCurrent()) glFlush();
    }

    // GL names made in the old context die with it, so callers must reload them and ask
    // framebuffer() again.
    bool recreateContext() override {
        destroyContext();
        return createContext();
    }

private:
    bool createContext() {
        const EGLint ctxAttrs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
        context_ = eglCreateContext(display_, config_, EGL_NO_CONTEXT, ctxAttrs);
        if (context_ == EGL_NO_CONTEXT) {
            log("HeadlessSurface: cannot create a GL ES 2 context (error 0x%04X)", eglGetError());
            return false;
        }
        if (!eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_)) {
            // Without surfaceless contexts: a tiny pbuffer to be current on.
            const EGLint pb[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
            pbuffer_ = eglCreatePbufferSurface(display_, config_, pb);
            if (pbuffer_ == EGL_NO_SURFACE || !eglMakeCurrent(display_, pbuffer_, pbuffer_, context_)) {
                // The error is read before destroyContext, whose own EGL calls would replace it.
                log("HeadlessSurface: cannot make the context current (error 0x%04X)", eglGetError());
                destroyContext();
                return false;
            }
        }
        glGenTextures(1, &colour_);
        glBindTexture(GL_TEXTURE_2D, colour_);
        // A null pointer allocates storage without filling it, so the pixels are undefined until
        // the first clear or draw.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width_, height_, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glGenFramebuffers(1, &fbo_);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour_, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            log("HeadlessSurface: the offscreen framebuffer of %dx%d is incomplete", width_, height_);
            destroyContext();
            return false;
        }
        return true;
    }

    // Copes with a half-built surface: GL names are deleted only if the context can be made
    // current, and otherwise go with the context itself.
    void destroyContext() {
        if (context_ != EGL_NO_CONTEXT) {
            if (makeCurrent()) {
                if (fbo_) glDeleteFramebuffers(1, &fbo_);
                if (colour_) glDeleteTextures(1, &colour_);
            }
            // Released first, since a context that is still current is only marked for deletion.
            eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            eglDestroyContext(display_, context_);
        }
        if (pbuffer_ != EGL_NO_SURFACE) eglDestroySurface(display_, pbuffer_);
        context_ = EGL_NO_CONTEXT;
        pbuffer_ = EGL_NO_SURFACE;
        fbo_ = colour_ = 0;
    }

    int width_, height_;
    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLConfig config_ = nullptr;
    EGLContext context_ = EGL_NO_CONTEXT;
    EGLSurface pbuffer_ = EGL_NO_SURFACE;
    GLuint fbo_ = 0, colour_ = 0;
};

}  // namespace

// Returns null for a bad size or a failed init; after a failed init the destructor of s releases
// what was built.
std::unique_ptr<Surface> makeHeadlessSurface(int width, int height) {
    if (width <= 0 || height <= 0 || width > kMaxSurfaceSide || height > kMaxSurfaceSide) {
        log("HeadlessSurface: bad size %dx%d", width, height);
        return nullptr;
    }
    auto s = std::make_unique<HeadlessSurface>(width, height);
    if (!s->init()) return nullptr;
    return s;
}

}  // namespace eng
