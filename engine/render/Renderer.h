// The renderer of the engine context: the GL ES 2 surface (headless unless
// the host installs a window), a small GL state cache, the standard
// program, the model-view matrix stack and projection, quad drawing, the
// texture cache, and the rebuild after a lost context. It knows nothing of
// nodes: the scene hands it quads. Main (GL) thread only.
//
// Quads of the standard program are batched: each is transformed on the CPU
// by the model-view on top of the stack and queued; a run of quads with the
// same texture and blend is one draw call. The queue is flushed before
// anything that must see what was drawn so far or that changes state the
// queued quads depend on: another texture or blend, a quad of another
// program, a projection change, a scissor change (View), a render target's
// begin and end, a read-back, present(), finish(), and a texture's upload or
// deletion. Code that calls GL itself calls flush() first. What a stretch
// of drawing queued can be recorded and queued again in a later frame
// (beginRecording, replay): the scene's still subtrees.
//
// When no GL ES 2 is available (no EGL, no Mesa) the renderer stays not
// ready(): everything still runs, nothing is drawn, read-backs fail.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "engine/render/GlResources.h"
#include "engine/render/Image.h"
#include "engine/render/Matrix.h"
#include "engine/render/QuadRecording.h"
#include "engine/render/Surface.h"

namespace eng {

class Program;
class RenderTarget;
class Texture;
class TextureCache;

// One corner of a quad: position (z unused), colour (premultiplied by its
// alpha) and texture coordinates; 24 bytes, as the programs read them.
struct Vertex {
    float x = 0, y = 0, z = 0;
    uint8_t r = 255, g = 255, b = 255, a = 255;
    float u = 0, v = 0;
};



class Renderer : public GlResources {
public:
    // The context's renderer, made on first use: on the installed surface,
    // or else headless at the view's surface size (720 x 1280 without a
    // view); with IDLE_RENDER_WINDOW=1 in the environment, in a window of
    // that size.
    static Renderer& get();
    // Installs the surface to draw on (a window); before or after get().
    static void useSurface(std::unique_ptr<Surface> surface);
    ~Renderer() override;

    bool ready() const { return ready_; }
    Surface* surface() const { return surface_.get(); }
    // The largest texture side the GL takes (GL_MAX_TEXTURE_SIZE); 0 when
    // not ready.
    int maxTextureSize() const { return ready_ ? maxTextureSize_ : 0; }

    // Frame: binds the surface's framebuffer, sets the viewport of the view's
    // fit policy and the projection of its design size, clears to black.
    void beginFrame();
    void present();
    // Waits until the GL has finished every command given (benchmarks).
    void finish();
    // The surface's framebuffer as drawn so far, rows from top to bottom.
    bool readFrame(Image& out);

    // Matrices. modelView() is the top of the stack. Each matrix on the
    // stack has a stamp that changes whenever its value may have, so that
    // what was derived from it (a node's transform, a sprite's corners) is
    // kept while the stamp stays: the frame's identity always has
    // kIdentityStamp, a matrix set or snapped gets a new one.
    static constexpr unsigned long long kIdentityStamp = 1;
    const Mat4& projection() const { return projection_; }
    void setProjection(const Mat4& p);
    const Mat4& modelView() const { return *stack_.back().matrix; }
    unsigned long long modelViewStamp() const { return stack_.back().stamp; }
    void setModelView(const Mat4& m);
    void pushMatrix() { stack_.push_back(stack_.back()); }
    // Pushes `m` with a stamp that newStamp() gave for that value. The stack
    // refers to `m`, which must stay unchanged until it is popped (a node's
    // own transform during its visit): a still frame copies no matrices.
    void pushMatrix(const Mat4& m, unsigned long long stamp) { stack_.push_back(Stacked{&m, stamp}); }
    unsigned long long newStamp() { return ++stamps_; }
    void popMatrix() {
        if (stack_.size() > 1) stack_.pop_back();
    }
    // Moves the model-view's origin onto the nearest whole pixel of the
    // framebuffer (through the projection and the viewport), so that a quad
    // of whole-pixel size drawn from it samples its texels exactly.
    void snapOriginToPixel();
    // Sets the GL viewport and keeps it for snapOriginToPixel().
    void setViewport(int x, int y, int width, int height);
    void viewport(int out[4]) const;

    // Draws a textured quad (corners in the order bottom left, bottom right,
    // top left, top right) with the model-view on top of the stack. A null
    // texture draws the colours alone; a null program is the standard one.
    void drawQuad(const Vertex quad[4], Texture* texture, BlendFunc blend = BlendFunc(), Program* program = nullptr);
    // One corner already in the model-view's space (so drawn with the
    // identity), as the GL reads it: 20 bytes.
    using PlacedVertex = QuadRecording::Vertex;
    // The corners of quad placed by `modelView` (the same arithmetic as
    // drawQuad).
    static void place(const Vertex quad[4], const Mat4& modelView, PlacedVertex out[4]);
    // Draws a placed quad with the standard program and the texture named
    // `textureId` (a caller that keeps its corners between frames hands
    // them over as they are). Inline where the quad joins the run being
    // queued, as most do.
    void drawPlacedQuad(const PlacedVertex quad[4], unsigned textureId, BlendFunc blend = BlendFunc()) {
        if (recording_) record(quad, 4, textureId, blend);
        if (queued_ && textureId == queuedTexture_ && blend == queuedBlend_ && queued_ < kMaxQuads * 4 &&
            queued_ + 4 <= queue_.size()) {
            std::copy(quad, quad + 4, &queue_[queued_]);
            queued_ += 4;
            return;
        }
        queuePlaced(quad, textureId, blend);
    }
    // Quads per draw call at most: their vertices stay within 16-bit indices.
    static constexpr size_t kMaxQuads = 16384;
    // Draws the queued quads now.
    void flush();

    // Recording: from beginRecording on, every quad of the standard program
    // queued is also appended to `into` (emptied first), until
    // endRecording(), which tells whether queuing the recording again
    // (replay) stands for what was done meanwhile: not when anything else
    // reached the GL through the renderer (a flush from outside the queue, a
    // custom program's quad, a frame's begin or a read-back) or
    // spoilRecording() was called (a node that draws in a way of its own).
    // One recording at a time; a replay during one is recorded too.
    void beginRecording(QuadRecording& into);
    bool endRecording();
    bool recording() const { return recording_ != nullptr; }
    void spoilRecording() { spoiled_ = true; }
    // Queues the recorded quads exactly as they were queued (the same
    // vertices, runs and draw calls). The caller checks that the recording
    // is of this context (generation) and still stands for what it replaces.
    void replay(const QuadRecording& recording) { replayRange(recording, 0, recording.vertices.size()); }
    // The same for vertices [from, to) of it (whole quads).
    void replayRange(const QuadRecording& recording, size_t from, size_t to);
    // Vertices in the recording being made (0: none).
    size_t recordedVertices() const { return recording_ ? recording_->vertices.size() : 0; }
    // Draw calls given to GL since the context's renderer was made.
    unsigned drawCount() const { return draws_; }

    Program* standardProgram() const { return standard_; }
    TextureCache& textures() { return *cache_; }

    // State cache: binds only what changed.
    void bindTexture(unsigned id);
    void useBlend(BlendFunc blend);
    // A texture's name is about to be deleted or its pixels replaced: queued
    // quads that use it are drawn first.
    void textureGone(unsigned id);

    // The host's stand-in for the platform losing the GL context: drops it
    // and makes a new, empty one. The renderer-init entry point then rebuilds
    // through the GlResources steps.
    bool loseContext();
    unsigned contextGeneration() const { return generation_; }

    // GlResources.
    void invalidateStateCache() override;
    void reloadDefaultPrograms() override;
    void initPrimitives() override;
    void reloadTextures() override;
    void restoreDefaults() override;

    // Bookkeeping of the GL objects to rebuild (textures and render targets
    // register themselves).
    void track(Texture* t);
    void untrack(Texture* t);
    void track(RenderTarget* t);
    void untrack(RenderTarget* t);
    // The renderer of the current context if one was made (for destructors).
    static Renderer* existing();

private:
    friend class Context;
    Renderer();
    void start();
    void attach(std::unique_ptr<Surface> surface);
    void readLimits();
    bool makeBuffers();
    void usePointers();
    void drawNow(const Vertex quad[4], unsigned texture, BlendFunc blend, Program* program);

    std::unique_ptr<Surface> surface_;
    bool started_ = false;
    bool ready_ = false;
    int maxTextureSize_ = 0;
    unsigned generation_ = 1;
    unsigned rebuiltGeneration_ = 1;
    Program* standard_ = nullptr;
    Texture* white_ = nullptr;
    std::unique_ptr<TextureCache> cache_;
    Mat4 projection_;
    struct Stacked {
        const Mat4* matrix;
        unsigned long long stamp;
    };
    // The matrices the renderer itself holds for the stack (the frame's
    // identity, what setModelView and snapOriginToPixel make): one per
    // depth, in a deque so that those already referred to stay in place.
    Mat4& ownedAtTop();
    std::deque<Mat4> owned_{Mat4()};
    std::vector<Stacked> stack_{Stacked{&owned_.front(), kIdentityStamp}};
    unsigned long long stamps_ = kIdentityStamp;
    int viewport_[4] = {0, 0, 1, 1};
    unsigned draws_ = 0;
    unsigned boundTexture_ = ~0u;
    unsigned usedProgram_ = ~0u;
    BlendFunc blend_{0, 0};
    bool pointersSet_ = false;  // the attribute arrays point into vertexBuffer_
    // The queue: quads already in surface coordinates, of one texture and blend.
    using GlVertex = PlacedVertex;
    // Room for the next quad in the queue (flushing first what another
    // texture or blend, or a full draw, needs).
    PlacedVertex* queueSlot(unsigned textureId, BlendFunc blend);
    void queuePlaced(const PlacedVertex quad[4], unsigned textureId, BlendFunc blend);
    // Draws the queue: flush() without ending a recording (the queue's own
    // breaks between runs, which a replay makes again).
    void flushQueue();
    void record(const PlacedVertex* vertices, size_t count, unsigned textureId, BlendFunc blend);
    void queueRun(const PlacedVertex* vertices, size_t count, unsigned textureId, BlendFunc blend);
    QuadRecording* recording_ = nullptr;
    bool spoiled_ = false;
    std::vector<GlVertex> queue_;
    size_t queued_ = 0;  // vertices of queue_ in use
    unsigned queuedTexture_ = 0;
    BlendFunc queuedBlend_;
    unsigned vertexBuffer_ = 0, indexBuffer_ = 0;
    unsigned buffersGeneration_ = 0;
    std::vector<Texture*> textures_;
    std::vector<RenderTarget*> targets_;
};

}  // namespace eng
