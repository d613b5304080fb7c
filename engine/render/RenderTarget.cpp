/*
 * Gives each target a framebuffer around a texture of its own and switches the renderer over to it
 * and back. create() builds both and registers the target with the renderer, so that rebuild() can
 * be called once a new context exists. begin() saves the framebuffer, viewport and projection in
 * the object and end() restores them, so nested targets must be ended in the reverse order. Both
 * flush the renderer's queue before they switch, because queued quads land in whatever framebuffer
 * is bound when they are drawn.
 */
#include "engine/render/RenderTarget.h"

#include <algorithm>

#include "engine/render/Gl.h"
#include "engine/render/Renderer.h"
#include "engine/core/Log.h"

namespace eng {

RenderTarget* RenderTarget::create(int width, int height) {
    Renderer& renderer = Renderer::get();
    if (!renderer.ready()) return nullptr;
    Texture* texture = Texture::createBlank(width, height);
    if (!texture) return nullptr;
    Ref<RenderTarget> t = eng::make<RenderTarget>();
    t->width_ = width;
    t->height_ = height;
    t->texture_.reset(texture);
    // On failure the Ref drops the target before it was tracked; the destructor's untrack() then
    // finds nothing to remove.
    if (!t->make()) return nullptr;
    renderer.track(t.get());
    return t.autorelease();
}

RenderTarget::~RenderTarget() {
    // Asks existing(), not get(), so that destroying a target never creates a renderer.
    if (Renderer* r = Renderer::existing()) {
        r->untrack(this);
        if (fbo_ && r->ready()) {
            GLuint fbo = fbo_;
            glDeleteFramebuffers(1, &fbo);
        }
    }
}

// Leaves the framebuffer binding as it found it, and sets fbo_ only when the framebuffer is
// complete. The other methods take fbo_ == 0 as having no target to draw into.
bool RenderTarget::make() {
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_->id(), 0);
    bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    if (!complete) {
        log("RenderTarget: framebuffer of %dx%d is incomplete", width_, height_);
        glDeleteFramebuffers(1, &fbo);
        return false;
    }
    fbo_ = fbo;
    return true;
}

void RenderTarget::begin(float r, float g, float b, float a) {
    Renderer& renderer = Renderer::get();
    // A second begin() on an active target does nothing, as it would overwrite the saved state
    // with the target's own.
    if (!renderer.ready() || !fbo_ || active_) return;
    renderer.flush();  // what was queued belongs to the framebuffer bound before
    active_ = true;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &savedFbo_);
    renderer.viewport(savedViewport_);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    renderer.setViewport(0, 0, width_, height_);
    glClearColor(r, g, b, a);
    glClear(GL_COLOR_BUFFER_BIT);
    renderer.pushMatrix();
    renderer.setModelView(Mat4());
    savedProjection_ = renderer.projection();
    renderer.setProjection(Mat4::ortho(0, static_cast<float>(width_), 0, static_cast<float>(height_)));
}

void RenderTarget::end() {
    if (!active_) return;
    active_ = false;
    Renderer& renderer = Renderer::get();
    // Must come before the projection and framebuffer change back: the queued quads were meant for
    // this target.
    renderer.flush();
    renderer.setProjection(savedProjection_);
    renderer.popMatrix();
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(savedFbo_));
    renderer.setViewport(savedViewport_[0], savedViewport_[1], savedViewport_[2], savedViewport_[3]);
}

bool RenderTarget::readBack(Image& out) {
    out = Image();
    if (!fbo_ || !Renderer::get().ready()) return false;
    Renderer::get().flush();
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    Image image;
    image.width = width_;
    image.height = height_;
    image.rgba.resize(static_cast<size_t>(width_) * height_ * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    if (!glCheck("RenderTarget::readBack")) return false;
    // GL rows run bottom to top.
    size_t row = static_cast<size_t>(width_) * 4;
    // Swaps rows from both ends towards the middle: with height 5, rows 0 and 1 trade places with
    // 4 and 3, and row 2 stays.
    for (int y = 0; y < height_ / 2; ++y)
        std::swap_ranges(image.rgba.begin() + y * row, image.rgba.begin() + (y + 1) * row,
                         image.rgba.begin() + (height_ - 1 - y) * row);
    out = std::move(image);
    return true;
}

void RenderTarget::rebuild() {
    // The old name belonged to the lost context; deleting it now could hit an unrelated
    // framebuffer of the new one.
    fbo_ = 0;
    make();
}

}  // namespace eng
