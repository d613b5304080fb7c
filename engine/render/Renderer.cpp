/*
 * Turns quads into GL draw calls, batching those that share a texture and blend. A quad is placed
 * by the matrix on top of the stack, copied into the queue and, while a recording is open, into
 * that too; flushQueue() uploads the queue and draws it with the standard program, while drawNow()
 * handles quads of other programs. Cached GL state lets repeated binds be skipped, so it must be
 * invalidated when the context changes. A generation counter, raised with each new surface or
 * context, tells which buffers, programs and recordings are stale. After such a change the rebuild
 * steps run in the order useSurface() shows.
 */
#include "engine/render/Renderer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <string>

#include "engine/render/Gl.h"
#include "engine/render/Program.h"
#include "engine/render/RenderTarget.h"
#include "engine/render/Texture.h"
#include "engine/render/View.h"
#include "engine/core/Context.h"
#include "engine/core/Log.h"

namespace eng {

// Empties GL's error flags, of which several may be set at once. The limit of 16 keeps the loop
// finite should glGetError go on reporting an error.
bool glCheck(const char* where) {
    bool clean = true;
    for (int i = 0; i < 16; ++i) {
        GLenum e = glGetError();
        if (e == GL_NO_ERROR) break;
        log("OpenGL error 0x%04X in %s", e, where);
        clean = false;
    }
    return clean;
}

namespace {

// A surface installed before the renderer was made.
struct PendingSurface {
    std::unique_ptr<Surface> surface;
};

}  // namespace

// Starts the renderer in a second step, once the context can already find it. start() sets
// started_ first, so a get() made from within it returns at once and does not recurse.
Renderer& Renderer::get() {
    Renderer& r = Context::current().service<Renderer>();
    if (!r.started_) r.start();
    return r;
}

Renderer* Renderer::existing() { return Context::current().findService<Renderer>(); }

// With a renderer already made, the new surface counts as a new context, so everything is rebuilt.
// Programs must come before reloadTextures(), which marks the generation as rebuilt and would make
// reloadDefaultPrograms() return early.
void Renderer::useSurface(std::unique_ptr<Surface> surface) {
    if (Renderer* r = existing()) {
        r->attach(std::move(surface));
        r->invalidateStateCache();
        r->reloadDefaultPrograms();
        r->initPrimitives();
        r->reloadTextures();
        r->restoreDefaults();
    } else {
        Context::current().service<PendingSurface>().surface = std::move(surface);
    }
}

Renderer::Renderer() : cache_(new TextureCache()) {}

namespace {

// Mesa's software rasteriser and the vertex uploads free and take back
// megabytes every frame; with glibc's defaults each frame returns them to
// the system and faults them in again (measured: 20,000 small sprites
// 17.9 -> 11.6 ms a frame). Kept in the heap instead, once per process.
void keepFrameMemory() {
#ifdef __GLIBC__
    // Blocks under 32 MiB then come from the heap, not from mappings of their own, and up to 64
    // MiB of free memory at the heap's top is kept. The settings are process-wide, so a second
    // renderer need not repeat them.
    static bool done = false;
    if (done) return;
    done = true;
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);  // glibc's largest on 64-bit systems
#endif
}

}  // namespace

// After construction, so that what it makes (textures) finds the renderer.
void Renderer::start() {
    started_ = true;
    keepFrameMemory();
    std::unique_ptr<Surface> surface;
    if (PendingSurface* p = Context::current().findService<PendingSurface>()) surface = std::move(p->surface);
    if (!surface) {
        int w = 720, h = 1280;
        if (View* view = View::shared()) {
            Size s = view->surfaceSize();
            // A view without a usable size leaves the 720 x 1280 fallback in place.
            if (s.width >= 1 && s.height >= 1 && s.width <= 16384 && s.height <= 16384) {
                w = static_cast<int>(s.width);
                h = static_cast<int>(s.height);
            }
        }
        // IDLE_RENDER_WINDOW=1 draws into a window instead, so that the
        // same tests also run on a real window system (CI: under Xvfb).
        const char* window = std::getenv("IDLE_RENDER_WINDOW");
        if (window && std::string(window) == "1") {
            surface = makeWindowSurface(w, h, "idle");
            log(surface ? "Renderer: drawing into a %dx%d window" : "Renderer: no %dx%d window, drawing headless", w, h);
        }
        if (!surface) surface = makeHeadlessSurface(w, h);
    }
    attach(std::move(surface));
    // started_ stays true here, so later get() calls do not try again; a surface given to
    // useSurface() can still bring the renderer to life.
    if (!ready_) {
        log("Renderer: no GL ES 2 surface; nothing will be drawn");
        return;
    }
    standard_ = new Program(Program::standardVertexShader(), Program::standardFragmentShader());
    // What is made from here on belongs to the present context, so the rebuild steps have nothing
    // to do until the generation moves on.
    rebuiltGeneration_ = generation_;
    initPrimitives();
    restoreDefaults();
}

Renderer::~Renderer() {
    queued_ = 0;
    // Textures outliving the renderer must not reach it any more.
    cache_.reset();
    if (white_) white_->release();
    if (standard_) standard_->release();
    textures_.clear();
    targets_.clear();
    surface_.reset();
}

void Renderer::attach(std::unique_ptr<Surface> surface) {
    // Draws what is queued while the old surface is still there to take it.
    flush();
    surface_ = std::move(surface);
    ready_ = surface_ && surface_->makeCurrent();
    // Raised even when the surface fails, so that nothing made earlier passes for current.
    ++generation_;
    readLimits();
}

// Runs again for each new surface or context, since the limit may differ between them.
void Renderer::readLimits() {
    maxTextureSize_ = 0;
    if (!ready_) return;
    GLint side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
    maxTextureSize_ = side > 0 ? side : 0;
}

// Gives the renderer's own matrix for the present depth. After a plain pushMatrix() the new top
// still points at the matrix below; writing to the slot of its own depth leaves that one as it was
// for popMatrix() to return to.
Mat4& Renderer::ownedAtTop() {
    const size_t depth = stack_.size() - 1;
    while (owned_.size() <= depth) owned_.emplace_back();
    return owned_[depth];
}

void Renderer::setModelView(const Mat4& m) {
    Mat4& own = ownedAtTop();
    own = m;
    Stacked& top = stack_.back();
    top.matrix = &own;
    bool identity = true;
    // An identity matrix gets the fixed stamp, so what was derived under the identity in one frame
    // stays valid in the next. Any other value gets a fresh stamp, even when it equals the one
    // before.
    for (int i = 0; i < 16 && identity; ++i) identity = m.m[i] == Mat4().m[i];
    top.stamp = identity ? kIdentityStamp : newStamp();
}

void Renderer::setViewport(int x, int y, int width, int height) {
    viewport_[0] = x;
    viewport_[1] = y;
    viewport_[2] = width;
    viewport_[3] = height;
    if (ready_) glViewport(x, y, width, height);
}

void Renderer::viewport(int out[4]) const {
    for (int i = 0; i < 4; ++i) out[i] = viewport_[i];
}

// Takes the origin to framebuffer pixels, rounds it there and brings the difference back through
// the same scale. With a viewport 360 wide at 0, p[0] = 2/720 and p[12] = -1, an origin at x = 11
// lands on pixel 5.5; that rounds to 6, and dx = 0.5 / (180 * 2/720) = 1 moves the origin to 12.
void Renderer::snapOriginToPixel() {
    const float* p = projection_.m;
    const Mat4& current = *stack_.back().matrix;
    const float* m = current.m;
    // Only an axis-aligned projection maps a point's x and y apart.
    if (p[1] != 0 || p[4] != 0 || p[0] == 0 || p[5] == 0 || viewport_[2] <= 0 || viewport_[3] <= 0) return;
    const float halfW = viewport_[2] * 0.5f, halfH = viewport_[3] * 0.5f;
    const float wx = viewport_[0] + (p[0] * m[12] + p[12] + 1) * halfW;
    const float wy = viewport_[1] + (p[5] * m[13] + p[13] + 1) * halfH;
    if (!std::isfinite(wx) || !std::isfinite(wy)) return;
    const float dx = (std::round(wx) - wx) / (halfW * p[0]), dy = (std::round(wy) - wy) / (halfH * p[5]);
    // An origin already on a pixel keeps its matrix and stamp, so corners kept for that stamp stay
    // good.
    if (dx == 0 && dy == 0) return;
    // The top may point at a matrix the caller owns, so the shifted value goes into the renderer's
    // own slot and the caller's stays unchanged.
    Mat4& own = ownedAtTop();
    own = current;
    own.m[12] += dx;
    own.m[13] += dy;
    stack_.back().matrix = &own;
    stack_.back().stamp = newStamp();
}

void Renderer::beginFrame() {
    if (!ready_ || !surface_->makeCurrent()) return;
    flush();  // quads queued before the frame belong to what was bound then
    glBindFramebuffer(GL_FRAMEBUFFER, surface_->framebuffer());
    float designW = static_cast<float>(surface_->width()), designH = static_cast<float>(surface_->height());
    float vx = 0, vy = 0, vw = designW, vh = designH;
    if (View* view = View::shared()) {
        Size d = view->designSize();
        if (d.width > 0 && d.height > 0) {
            designW = d.width;
            designH = d.height;
            vx = view->getViewportX();
            vy = view->getViewportY();
            vw = d.width * view->getScaleX();
            vh = d.height * view->getScaleY();
        }
    }
    // Adding 0.5 before the cast rounds the size to the nearest pixel: 1279.7 gives 1280, where
    // plain truncation would give 1279.
    setViewport(static_cast<GLint>(vx), static_cast<GLint>(vy), static_cast<GLsizei>(vw + 0.5f),
                static_cast<GLsizei>(vh + 0.5f));
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // Set directly, without setProjection(): the queue was already flushed above, so no quad still
    // depends on the old projection.
    projection_ = Mat4::ortho(0, designW, 0, designH);
    owned_.front() = Mat4();
    // Starts the stack afresh at one identity entry, dropping whatever an earlier frame left
    // pushed. It is never empty, which modelView() relies on.
    stack_.assign(1, Stacked{&owned_.front(), kIdentityStamp});
}

void Renderer::present() {
    if (!ready_) return;
    flush();
    surface_->present();
}

void Renderer::finish() {
    if (!ready_ || !surface_->makeCurrent()) return;
    flush();
    glFinish();
}

bool Renderer::readFrame(Image& out) {
    out = Image();
    if (!ready_ || !surface_->makeCurrent()) return false;
    flush();
    int w = surface_->width(), h = surface_->height();
    // Clears old errors first, or the check after the read would blame them on it and fail a good
    // read.
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
        // earlier errors are not the read's
    }
    // The read may come while a render target is bound, so the binding is put back afterwards.
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_FRAMEBUFFER, surface_->framebuffer());
    Image image;
    image.width = w;
    image.height = h;
    image.rgba.resize(static_cast<size_t>(w) * h * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    if (!glCheck("Renderer::readFrame")) return false;
    size_t row = static_cast<size_t>(w) * 4;
    for (int y = 0; y < h / 2; ++y)
        std::swap_ranges(image.rgba.begin() + y * row, image.rgba.begin() + (y + 1) * row,
                         image.rgba.begin() + (h - 1 - y) * row);
    out = std::move(image);
    return true;
}

// Expects texture unit 0 to be the one in use. Code that binds a texture past this cache leaves
// boundTexture_ wrong, and a later bind may then be skipped.
void Renderer::bindTexture(unsigned id) {
    if (boundTexture_ == id) return;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, id);
    boundTexture_ = id;
}

void Renderer::useBlend(BlendFunc blend) {
    if (blend == blend_) return;
    glBlendFunc(blend.src, blend.dst);
    blend_ = blend;
}

// Makes the buffers once per context. The index buffer is filled here for the largest draw and
// never changes: 16384 quads have 65536 vertices, so the highest index is 65535, the last that 16
// bits hold.
bool Renderer::makeBuffers() {
    if (buffersGeneration_ == generation_ && vertexBuffer_ && indexBuffer_) return true;
    // Names of a lost context died with it: make new ones, delete nothing.
    GLuint names[2] = {0, 0};
    glGenBuffers(2, names);
    vertexBuffer_ = names[0];
    indexBuffer_ = names[1];
    buffersGeneration_ = generation_;
    std::vector<uint16_t> indices(kMaxQuads * 6);
    for (size_t q = 0; q < kMaxQuads; ++q) {
        // Two triangles of a quad given as bottom left, bottom right, top left, top right.
        const uint16_t base = static_cast<uint16_t>(q * 4);
        // The triangles share the edge between corners 1 and 2. For the second quad base is 4,
        // which gives 4, 5, 6 and 6, 5, 7.
        const uint16_t corner[6] = {0, 1, 2, 2, 1, 3};
        for (int k = 0; k < 6; ++k) indices[q * 6 + k] = static_cast<uint16_t>(base + corner[k]);
    }
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(uint16_t)), indices.data(),
                 GL_STATIC_DRAW);
    pointersSet_ = false;
    return glCheck("Renderer::makeBuffers");
}

// Also leaves vertexBuffer_ bound, which the glBufferData calls after it depend on. The attribute
// pointers refer to the buffer, not to its contents, so they stay valid when new vertices are
// uploaded.
void Renderer::usePointers() {
    if (pointersSet_) return;
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_);
    glEnableVertexAttribArray(Program::Position);
    glEnableVertexAttribArray(Program::Color);
    glEnableVertexAttribArray(Program::TexCoord);
    // Offsets into the bound buffer, passed as pointers (arithmetic on a
    // null pointer would be undefined).
    auto offset = [](size_t bytes) { return reinterpret_cast<const void*>(bytes); };
    glVertexAttribPointer(Program::Position, 2, GL_FLOAT, GL_FALSE, sizeof(GlVertex), offset(offsetof(GlVertex, x)));
    glVertexAttribPointer(Program::Color, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(GlVertex), offset(offsetof(GlVertex, r)));
    glVertexAttribPointer(Program::TexCoord, 2, GL_FLOAT, GL_FALSE, sizeof(GlVertex), offset(offsetof(GlVertex, u)));
    pointersSet_ = true;
}

// Breaks the batch with flushQueue(), not flush(), so that an open recording survives. The
// returned pointer is good only until the queue next grows, so the four corners must be written at
// once.
Renderer::PlacedVertex* Renderer::queueSlot(unsigned textureId, BlendFunc blend) {
    if (queued_ && (textureId != queuedTexture_ || !(blend == queuedBlend_) || queued_ >= kMaxQuads * 4)) flushQueue();
    queuedTexture_ = textureId;
    queuedBlend_ = blend;
    // The queue's storage only grows (to at most one draw's worth), so the
    // steady state writes vertices and allocates nothing.
    if (queued_ + 4 > queue_.size()) queue_.resize(std::max<size_t>(256, queue_.size() * 2));
    PlacedVertex* out = &queue_[queued_];
    queued_ += 4;
    return out;
}

// Applies the two-dimensional part of the matrix: m[12] and m[13] move the point, the other four
// scale and turn it. With no turn or scale and a move of (10, 5), corner (2, 3) becomes (12, 8).
void Renderer::place(const Vertex quad[4], const Mat4& modelView, PlacedVertex out[4]) {
    const float* m = modelView.m;
    for (int i = 0; i < 4; ++i) {
        const Vertex& q = quad[i];
        out[i] = PlacedVertex{m[0] * q.x + m[4] * q.y + m[12], m[1] * q.x + m[5] * q.y + m[13], q.r, q.g, q.b, q.a, q.u, q.v};
    }
}

void Renderer::drawQuad(const Vertex quad[4], Texture* texture, BlendFunc blend, Program* program) {
    if (!ready_) return;
    Texture* t = texture ? texture : white_;
    const unsigned textureId = t ? t->id() : 0;
    if (program && program != standard_) {
        // Earlier quads must be drawn first to stay underneath. This also spoils a recording in
        // progress, as a replay could not bring this quad back.
        flush();
        drawNow(quad, textureId, blend, program);
        return;
    }
    if (!standard_ || !standard_->ok()) return;
    // The standard program's model-view is the identity: positions are
    // transformed here, so quads under different transforms share a draw.
    PlacedVertex* placed = queueSlot(textureId, blend);
    place(quad, *stack_.back().matrix, placed);
    if (recording_) record(placed, 4, textureId, blend);
}

void Renderer::queuePlaced(const PlacedVertex quad[4], unsigned textureId, BlendFunc blend) {
    if (!ready_ || !standard_ || !standard_->ok()) return;
    std::copy(quad, quad + 4, queueSlot(textureId, blend));
}

void Renderer::beginRecording(QuadRecording& into) {
    into.vertices.clear();
    into.runs.clear();
    into.generation = generation_;
    // When nested, the inner recording takes over and is spoiled from the start. Its
    // endRecording() returns false, and so does the outer one's, since by then no recording is
    // open.
    spoiled_ = recording_ != nullptr;  // nested: neither stands for what was drawn
    recording_ = &into;
}

bool Renderer::endRecording() {
    if (!recording_) return false;
    QuadRecording& r = *recording_;
    recording_ = nullptr;
    // A context change in between makes the recorded texture names worthless, so the generation
    // must still match.
    const bool ok = !spoiled_ && r.generation == generation_;
    spoiled_ = false;
    // A recording is kept for many frames: no room left over.
    if (ok && r.vertices.capacity() > r.vertices.size() + r.vertices.size() / 4) r.vertices.shrink_to_fit();
    return ok;
}

void Renderer::record(const PlacedVertex* vertices, size_t count, unsigned textureId, BlendFunc blend) {
    if (spoiled_) return;  // it will not be kept
    QuadRecording& r = *recording_;
    // Opens a new run only when the texture or blend changes, so neighbouring runs always differ.
    // QuadRecording::patch() depends on this to compare shapes run by run.
    if (r.runs.empty() || r.runs.back().texture != textureId || !(r.runs.back().blend == blend))
        r.runs.push_back(QuadRecording::Run{textureId, blend, r.vertices.size(), 0});
    r.vertices.insert(r.vertices.end(), vertices, vertices + count);
    r.runs.back().vertices += count;
}

void Renderer::replayRange(const QuadRecording& recording, size_t from, size_t to) {
    for (auto run = recording.runAt(from); run != recording.runs.end() && run->first < to; ++run) {
        // Cuts the run to the range asked for: a run over vertices 8 to 20 with a range of 12 to
        // 16 queues only those four.
        const size_t a = std::max(run->first, from), b = std::min(run->first + run->vertices, to);
        if (a < b) queueRun(&recording.vertices[a], b - a, run->texture, run->blend);
    }
}

// Finds the first run that starts after the vertex and steps back one. With runs starting at 0, 8
// and 20, vertex 10 gives the run at 8, and so does vertex 8 itself. Without runs it returns the
// end.
std::vector<QuadRecording::Run>::const_iterator QuadRecording::runAt(size_t at) const {
    auto past = std::upper_bound(runs.begin(), runs.end(), at, [](size_t v, const Run& r) { return v < r.first; });
    return past == runs.begin() ? past : past - 1;
}

bool QuadRecording::patch(size_t from, size_t to, const QuadRecording& part) {
    if (to < from || to > vertices.size() || part.vertices.size() != to - from) return false;
    // Runs are as long as they can be, so those over the stretch, cut to
    // it, are part's runs when the shapes are the same.
    size_t k = 0;
    for (auto run = runAt(from); run != runs.end() && run->first < to; ++run) {
        const size_t a = std::max(run->first, from), b = std::min(run->first + run->vertices, to);
        if (a >= b) continue;
        if (k == part.runs.size() || part.runs[k].vertices != b - a || part.runs[k].texture != run->texture ||
            !(part.runs[k].blend == run->blend))
            return false;
        ++k;
    }
    // Runs left over in the part mean the shapes differ. The vertices are copied only after every
    // check has passed, so a refusal leaves the recording as it was.
    if (k != part.runs.size()) return false;
    std::copy(part.vertices.begin(), part.vertices.end(), vertices.begin() + static_cast<std::ptrdiff_t>(from));
    return true;
}

void Renderer::queueRun(const PlacedVertex* v, size_t count, unsigned textureId, BlendFunc blend) {
    if (recording_) record(v, count, textureId, blend);
    if (!ready_ || !standard_ || !standard_->ok()) return;
    // Quad by quad as queueSlot would take them, a stretch at a time.
    while (count) {
        if (queued_ && (textureId != queuedTexture_ || !(blend == queuedBlend_) || queued_ >= kMaxQuads * 4))
            flushQueue();
        queuedTexture_ = textureId;
        queuedBlend_ = blend;
        // Fills the draw up to its limit of 65536 vertices and leaves the rest for the next round.
        // With 65500 queued and 100 to add, 36 go in, the queue is drawn, and the other 64 start a
        // new one.
        const size_t take = std::min(count, kMaxQuads * 4 - queued_);
        if (queued_ + take > queue_.size())
            queue_.resize(std::min(kMaxQuads * 4, std::max(queued_ + take, std::max<size_t>(256, queue_.size() * 2))));
        std::copy(v, v + take, &queue_[queued_]);
        queued_ += take;
        v += take;
        count -= take;
    }
}

// For callers outside the queue: they are about to do something a replay would not repeat, so an
// open recording is spoiled, even when nothing is queued.
void Renderer::flush() {
    if (recording_) spoiled_ = true;
    flushQueue();
}

void Renderer::flushQueue() {
    if (!queued_) return;
    if (!ready_ || !standard_ || !standard_->ok() || !makeBuffers()) {
        // Quads that cannot be drawn are dropped; otherwise they would wait in the queue and turn
        // up in a later frame.
        queued_ = 0;
        return;
    }
    if (usedProgram_ != standard_->id()) {
        glUseProgram(standard_->id());
        usedProgram_ = standard_->id();
    }
    // The program must be in use by now, as GL sets uniforms on the current one. The model-view is
    // the identity because the queued corners are already placed.
    standard_->setBuiltins(projection_, Mat4());
    bindTexture(queuedTexture_);
    useBlend(queuedBlend_);
    usePointers();
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(queued_ * sizeof(GlVertex)), queue_.data(), GL_STREAM_DRAW);
    // Four vertices make six indices, so 8 queued vertices draw 12. The null pointer is offset 0
    // into the bound index buffer.
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(queued_ / 4 * 6), GL_UNSIGNED_SHORT, nullptr);
    ++draws_;
    queued_ = 0;
}

void Renderer::drawNow(const Vertex quad[4], unsigned texture, BlendFunc blend, Program* program) {
    if (!program->ok() || !makeBuffers()) return;
    if (usedProgram_ != program->id()) {
        glUseProgram(program->id());
        usedProgram_ = program->id();
    }
    // Unlike in the standard path, the corners are uploaded untransformed and the program gets the
    // real model-view, so its shader can work in the quad's own coordinates.
    program->setBuiltins(projection_, *stack_.back().matrix);
    bindTexture(texture);
    useBlend(blend);
    usePointers();
    GlVertex v[4];
    for (int i = 0; i < 4; ++i) v[i] = GlVertex{quad[i].x, quad[i].y, quad[i].r, quad[i].g, quad[i].b, quad[i].a, quad[i].u, quad[i].v};
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(sizeof v), v, GL_STREAM_DRAW);
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
    ++draws_;
}

void Renderer::setProjection(const Mat4& p) {
    // Queued quads are drawn with the projection at flush time, so they must go out before it
    // changes.
    flush();
    projection_ = p;
}

void Renderer::textureGone(unsigned id) {
    if (queued_ && queuedTexture_ == id) flush();
    // GL may hand a deleted name out again. Were it still cached, binding the new texture of that
    // name would be skipped.
    if (boundTexture_ == id) boundTexture_ = ~0u;
}

bool Renderer::loseContext() {
    if (!surface_) return false;
    // Reset by hand, not flushed, so nothing is drawn and the old names never reach the new
    // context.
    queued_ = 0;  // its texture names die with the context
    ready_ = surface_->recreateContext() && surface_->makeCurrent();
    ++generation_;
    readLimits();
    return ready_;
}

// Forgets what GL is believed to hold, so the next use of each state is sent again. The blend of
// zeros differs from the default one, which lets restoreDefaults() really set it.
void Renderer::invalidateStateCache() {
    boundTexture_ = ~0u;
    usedProgram_ = ~0u;
    blend_ = BlendFunc{0, 0};
    pointersSet_ = false;
    if (standard_) standard_->forgetUniforms();
}

// Does nothing unless the context changed since the last rebuild. The standard program is missing
// when start() found no working surface; it is then made here for the first time.
void Renderer::reloadDefaultPrograms() {
    if (!ready_ || rebuiltGeneration_ == generation_) return;
    if (standard_)
        standard_->rebuild();
    else
        standard_ = new Program(Program::standardVertexShader(), Program::standardFragmentShader());
}

void Renderer::initPrimitives() {
    if (!ready_) return;
    if (!white_) {
        Image white;
        white.width = white.height = 2;
        // Two by two pixels of four bytes each, all 255: opaque white, which leaves a quad's own
        // colours unchanged when multiplied in.
        white.rgba.assign(16, 255);
        white_ = Texture::create(white, "(white)");
        if (white_) white_->retain();
    }
}

void Renderer::reloadTextures() {
    if (!ready_ || rebuiltGeneration_ == generation_) return;
    // Marks this context as done, so running the steps again without a new context rebuilds
    // nothing.
    rebuiltGeneration_ = generation_;
    invalidateStateCache();
    // Textures go first: a render target attaches its texture's name to the new framebuffer, so
    // that name must already belong to this context.
    for (Texture* t : textures_) t->reload();
    for (RenderTarget* t : targets_) t->rebuild();
    log("Renderer: %zu textures and %zu render targets rebuilt", textures_.size(), targets_.size());
}

void Renderer::restoreDefaults() {
    if (!ready_) return;
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_SCISSOR_TEST);
    glEnable(GL_BLEND);
    // Must come before useBlend(), which would skip the call if the cache already held the
    // default.
    invalidateStateCache();
    useBlend(BlendFunc());
    glCheck("Renderer::restoreDefaults");
}

// The lists hold plain pointers and own nothing, so an object has to untrack itself before it dies
// or a rebuild would reach freed memory.
void Renderer::track(Texture* t) { textures_.push_back(t); }
void Renderer::untrack(Texture* t) { textures_.erase(std::remove(textures_.begin(), textures_.end(), t), textures_.end()); }
void Renderer::track(RenderTarget* t) { targets_.push_back(t); }
// Removing a target that was never tracked is harmless, which a failed RenderTarget::create()
// relies on.
void Renderer::untrack(RenderTarget* t) { targets_.erase(std::remove(targets_.begin(), targets_.end(), t), targets_.end()); }

}  // namespace eng
