// The 2D layer's submission against references this file builds itself,
// headless (EGL on Mesa's software rasteriser, as many rasteriser threads
// as the bench main sets):
// - N sprites of one texture (1x1 or 64x64 pixels, each rotated and faded)
//   drawn by the engine (scene visit, batched quads) and by a minimal
//   batched GL ES 2 renderer of the same quads, frame about, after a check
//   that both draw the same picture;
// - a stroked label's text change in the engine (layout, glyphs, stroke,
//   texture update) and in SDL_ttf (outline and fill rendered, blended,
//   uploaded into a texture of the same size).
#include <GLES2/gl2.h>
#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench_screen.h"
#include "engine/core/Context.h"
#include "engine/core/Log.h"
#include "engine/render/Image.h"
#include "engine/render/Renderer.h"
#include "engine/render/Surface.h"
#include "engine/render/Texture.h"
#include "engine/render/View.h"
#include "engine/scene/Layer.h"
#include "engine/scene/Sprite.h"
#include "engine/scene/Stage.h"
#include "engine/text/Font.h"
#include "engine/text/Label.h"

namespace {

// Taken from the shared screen size, so the reference's viewport and projection follow it when it
// changes.
const int kWidth = benchutil::kScreenWidth, kHeight = benchutil::kScreenHeight;
using benchutil::Screen;

eng::Image picture(int side) { return benchutil::picture(side, side); }

// The scene: where sprite i is, how it is turned and how opaque.
struct SpriteState {
    // The reference treats x and y as the quad's centre, in pixels from the bottom left, and
    // degrees as clockwise.
    float x, y, degrees;
    uint8_t opacity;
};

// Depends on i alone, so the engine and the reference get identical scenes. Sprite 20 has x = 20 +
// 740 % 680 = 80, y = 20 + 1060 = 1080, 20 degrees and opacity 148. Opacity stays within 128 to
// 255, so the sum fits the byte and no sprite is invisible.
std::vector<SpriteState> spriteStates(int n) {
    std::vector<SpriteState> s;
    for (int i = 0; i < n; ++i)
        s.push_back(SpriteState{static_cast<float>(20 + (i * 37) % 680), static_cast<float>(20 + (i * 53) % 1240),
                                static_cast<float>(i % 90), static_cast<uint8_t>(128 + i % 128)});
    return s;
}

// The engine's scene of n sprites of one texture, on the screen.
void addSprites(Screen& screen, eng::Texture* texture, int n) {
    for (const SpriteState& s : spriteStates(n)) {
        eng::Sprite* sprite = eng::Sprite::createWithTexture(texture);
        sprite->setPosition(s.x, s.y);
        sprite->setRotation(s.degrees);
        sprite->setOpacity(s.opacity);
        screen.scene->addChild(sprite);
    }
    eng::Object::drainPool();
}

// A minimal batched GL ES 2 renderer: one program, one stream vertex buffer
// refilled each frame, one static index buffer; the quads transformed on
// the CPU.
class ReferenceRenderer {
public:
    // Needs a current GL context and must succeed before frame() is called. Returns false when a
    // shader does not compile or the program does not link.
    bool init() {
        const char* vs =
            "attribute vec2 a_position; attribute vec4 a_color; attribute vec2 a_texCoord;\n"
            "uniform mat4 u_projection; varying vec4 v_color; varying vec2 v_texCoord;\n"
            "void main() { gl_Position = u_projection * vec4(a_position, 0.0, 1.0); v_color = a_color; "
            "v_texCoord = a_texCoord; }\n";
        const char* fs =
            "precision mediump float; varying vec4 v_color; varying vec2 v_texCoord; uniform sampler2D u_texture;\n"
            "void main() { gl_FragColor = v_color * texture2D(u_texture, v_texCoord); }\n";
        GLuint v = compile(GL_VERTEX_SHADER, vs), f = compile(GL_FRAGMENT_SHADER, fs);
        if (!v || !f) return false;
        program_ = glCreateProgram();
        glAttachShader(program_, v);
        glAttachShader(program_, f);
        // Locations bound here take effect only at the next link, so these calls must come before
        // glLinkProgram. frame() relies on the numbers 0, 1 and 2.
        glBindAttribLocation(program_, 0, "a_position");
        glBindAttribLocation(program_, 1, "a_color");
        glBindAttribLocation(program_, 2, "a_texCoord");
        glLinkProgram(program_);
        GLint ok = 0;
        glGetProgramiv(program_, GL_LINK_STATUS, &ok);
        if (!ok) return false;
        glGenBuffers(1, &vbo_);
        glGenBuffers(1, &ibo_);
        // The indices are the same for every batch, so they are built once for the largest one.
        // The last quad starts at vertex 16383 * 4 = 65532 and ends at 65535, the highest value a
        // 16-bit index holds.
        std::vector<uint16_t> idx(kMaxQuads * 6);
        for (size_t q = 0; q < kMaxQuads; ++q) {
            // Two triangles sharing the diagonal between corners 1 and 2, in the corner order of
            // cx and cy in frame(). Quad 1 has b = 4 and gets 4, 5, 6, 6, 5, 7.
            const uint16_t b = static_cast<uint16_t>(q * 4), c[6] = {0, 1, 2, 2, 1, 3};
            for (int k = 0; k < 6; ++k) idx[q * 6 + k] = static_cast<uint16_t>(b + c[k]);
        }
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo_);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(idx.size() * 2), idx.data(), GL_STATIC_DRAW);
        // glUniform calls write to the program in use, so it is selected first. The program keeps
        // the values, and frame() need not set them again.
        glUseProgram(program_);
        // Column-major orthographic projection with the origin at the bottom left: x becomes 2x /
        // kWidth - 1 and y becomes 2y / kHeight - 1, so (0, 0) lands on (-1, -1) and (kWidth,
        // kHeight) on (1, 1).
        const float p[16] = {2.0f / kWidth, 0, 0, 0, 0, 2.0f / kHeight, 0, 0, 0, 0, -1, 0, -1, -1, 0, 1};
        glUniformMatrix4fv(glGetUniformLocation(program_, "u_projection"), 1, GL_FALSE, p);
        glUniform1i(glGetUniformLocation(program_, "u_texture"), 0);
        return true;
    }

    void frame(GLuint framebuffer, GLuint texture, float side, const std::vector<SpriteState>& sprites) {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glViewport(0, 0, kWidth, kHeight);
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        glUseProgram(program_);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture);
        glBindBuffer(GL_ARRAY_BUFFER, vbo_);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo_);
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        glEnableVertexAttribArray(2);
        const char* base = nullptr;
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(V), base + offsetof(V, x));
        glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(V), base + offsetof(V, r));
        glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(V), base + offsetof(V, u));
        // Corners from the bottom left, counter-clockwise turns, the
        // picture's first row at the top (v = 0), each sprite centred on its
        // position: turned about the centre, then moved there.
        const float h = side / 2;
        const float cx[4] = {0, side, 0, side}, cy[4] = {0, 0, side, side}, us[4] = {0, 1, 0, 1}, vs[4] = {1, 1, 0, 0};
        for (size_t first = 0; first < sprites.size(); first += kMaxQuads) {
            const size_t count = std::min(kMaxQuads, sprites.size() - first);
            vertices_.resize(count * 4);
            for (size_t i = 0; i < count; ++i) {
                const SpriteState& s = sprites[first + i];
                const float rad = s.degrees * 3.14159265358979f / 180.0f;
                const float c = std::cos(rad), sn = std::sin(rad);
                const float tx = s.x - (c * h + -sn * h), ty = s.y - (sn * h + c * h);
                const uint8_t a = s.opacity;
                for (int k = 0; k < 4; ++k) {
                    V& v = vertices_[i * 4 + k];
                    v.x = c * cx[k] + -sn * cy[k] + tx;
                    v.y = sn * cx[k] + c * cy[k] + ty;
                    v.r = v.g = v.b = v.a = a;
                    v.u = us[k];
                    v.v = vs[k];
                }
            }
            glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices_.size() * sizeof(V)), vertices_.data(),
                         GL_STREAM_DRAW);
            glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(count * 6), GL_UNSIGNED_SHORT, nullptr);
        }
    }

private:
    // Interleaved layout of 20 bytes: position at 0, colour at 8, texture coordinates at 12. The
    // attribute pointers in frame() must change with it.
    struct V {
        float x, y;
        uint8_t r, g, b, a;
        float u, v;
    };
    // The most quads 16-bit indices can address: 16384 * 4 = 65536 vertices.
    static constexpr size_t kMaxQuads = 16384;
    // Returns 0 on failure, a value GL never gives to a valid shader, so init() can test the
    // result directly.
    static GLuint compile(GLenum kind, const char* source) {
        GLuint s = glCreateShader(kind);
        glShaderSource(s, 1, &source, nullptr);
        glCompileShader(s);
        GLint ok = 0;
        glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
        return ok ? s : 0;
    }
    GLuint program_ = 0, vbo_ = 0, ibo_ = 0;
    std::vector<V> vertices_;
};

// The engine and the reference draw the same frame in turn, each frame
// timed on its own: both see the same load on a shared machine, so their
// ratio holds where separate runs drift apart. The benchmark's time is the
// engine's frame (scene visit, batched quads); the counters engine_ms and
// reference_ms are the mean frame of each side in the same run. It starts
// by checking the two frames match.
//
// BM_SpritesMoved: one sprite is set to where it is before each of the
// engine's frames: no pixel changes, but the scene is walked again (what
// every frame costs while something in the scene moves).
void spriteFrames(benchmark::State& state, bool moved) {
    const int side = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
    Screen screen;
    eng::Renderer& renderer = eng::Renderer::get();
    if (!renderer.ready()) {
        state.SkipWithError("no headless GL ES 2");
        return;
    }
    eng::Texture* texture = eng::Texture::create(picture(side));
    ReferenceRenderer reference;
    if (!reference.init()) {
        state.SkipWithError("the reference renderer's program does not build");
        return;
    }
    const std::vector<SpriteState> sprites = spriteStates(n);
    const GLuint framebuffer = renderer.surface()->framebuffer();
    addSprites(screen, texture, n);
    eng::Node* first = screen.scene->getChildren().front();
    auto engineFrame = [&] {
        if (moved) first->setPosition(first->getPosition());
        eng::Stage::get().drawFrame();
        renderer.finish();
    };
    auto referenceFrame = [&] {
        reference.frame(framebuffer, texture->id(), static_cast<float>(side), sprites);
        glFinish();
    };
    // The same picture, or the times compare nothing (this also draws each
    // side before timing: the rasteriser compiles its shaders then). The
    // engine's is its third frame: the first walks the new scene, the second
    // records it still, the third replays that, as the timed frames do.
    eng::Image ours, theirs;
    for (int i = 0; i < 3; ++i) engineFrame();
    renderer.readFrame(ours);
    referenceFrame();
    renderer.invalidateStateCache();  // the reference changed GL state behind the renderer
    renderer.readFrame(theirs);
    size_t differ = 0;
    if (ours.rgba.size() != theirs.rgba.size())
        differ = ours.rgba.size() / 4;
    else
        for (size_t i = 0; i < ours.rgba.size(); i += 4) differ += std::memcmp(&ours.rgba[i], &theirs.rgba[i], 4) != 0;
    if (ours.empty() || differ != 0) {
        state.SkipWithError(("the reference's frame differs from the engine's in " + std::to_string(differ) + " of " +
                             std::to_string(ours.rgba.size() / 4) + " pixels")
                                .c_str());
        return;
    }
    using Clock = std::chrono::steady_clock;
    unsigned draws = 0;
    double engineSeconds = 0, referenceSeconds = 0;
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        const unsigned before = renderer.drawCount();
        engineFrame();
        draws += renderer.drawCount() - before;
        const Clock::time_point t1 = Clock::now();
        referenceFrame();
        const Clock::time_point t2 = Clock::now();
        renderer.invalidateStateCache();
        const double engine = std::chrono::duration<double>(t1 - t0).count();
        engineSeconds += engine;
        referenceSeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(engine);
    }
    const double frames = static_cast<double>(std::max<int64_t>(1, state.iterations()));
    state.counters["engine_ms"] = engineSeconds * 1e3 / frames;
    state.counters["reference_ms"] = referenceSeconds * 1e3 / frames;
    state.counters["draws_per_frame"] = draws / frames;
}

void BM_Sprites(benchmark::State& state) { spriteFrames(state, false); }
void BM_SpritesMoved(benchmark::State& state) { spriteFrames(state, true); }

const bool spriteBenchmarks = [] {
    for (int side : {1, 64})
        for (int n : {200, 1000, 5000, 20000})
            benchmark::RegisterBenchmark("BM_Sprites", BM_Sprites)
                ->Args({side, n})
                ->ArgNames({"side", "n"})
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime();
    for (int n : {5000, 20000})
        benchmark::RegisterBenchmark("BM_SpritesMoved", BM_SpritesMoved)
            ->Args({1, n})
            ->ArgNames({"side", "n"})
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
    return true;
}();

// The stroked string both sides render: a combat power figure, as the game shows them.
std::string powerText(int n) { return "\xE6\x88\x98\xE6\x96\x97\xE5\x8A\x9B " + std::to_string(100000 + n % 900000); }

void BM_StrokedLabelChange(benchmark::State& state) {
    Screen screen;
    if (!eng::Renderer::get().ready()) {
        state.SkipWithError("no headless GL ES 2");
        return;
    }
    eng::TtfLabel* label = eng::TtfLabel::create(powerText(0), "", 28);
    // Size 28 and stroke 2 must match the font size and outline width in the SDL_ttf reference, or
    // the two would render different work.
    label->enableStroke(eng::RgbColor(0, 0, 0), 2);
    screen.scene->addChild(label);
    eng::Object::drainPool();
    state.counters["pixels"] = label->getContentSize().width * label->getContentSize().height;
    int n = 0;
    for (auto _ : state) {
        // Incrementing first makes each text differ from the one before, so no change is a repeat.
        // The number keeps six digits, from 100000 to 999999.
        label->setString(powerText(++n));
        if (n % 64 == 0) eng::Object::drainPool();  // as a frame would
    }
    // Waits after the loop, as the reference does, so the timing covers the text changes and not
    // the completion of pending GL work.
    eng::Renderer::get().finish();
    eng::Object::drainPool();
}
BENCHMARK(BM_StrokedLabelChange)->Unit(benchmark::kMicrosecond);

// SDL_ttf: the outline (2 pixels, black) and the fill rendered blended, the
// fill blended onto the outline, the result uploaded into a texture of the
// same size (a new texture when the size changes).
void BM_StrokedLabelChangeSdlTtfReference(benchmark::State& state) {
    Screen screen;
    if (!eng::Renderer::get().ready()) {
        state.SkipWithError("no headless GL ES 2");
        return;
    }
    if (TTF_Init() != 0) {
        state.SkipWithError("SDL_ttf does not start");
        return;
    }
    // Two handles on one font file, because the outline is a setting of the font and changing it
    // flushes the glyph cache. Switching a single handle twice per text would time that as well.
    TTF_Font* fill = TTF_OpenFont(eng::FontCache::fallbackFontPath(), 28);
    TTF_Font* outline = TTF_OpenFont(eng::FontCache::fallbackFontPath(), 28);
    if (!fill || !outline) {
        state.SkipWithError("SDL_ttf cannot open the CJK font");
        TTF_Quit();
        return;
    }
    TTF_SetFontOutline(outline, 2);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The default minifying filter needs mipmaps, and a texture with only level 0 would be
    // incomplete under it.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // No rendered surface has size 0, so the first iteration takes the branch that allocates the
    // texture.
    int texW = 0, texH = 0, n = 0;
    for (auto _ : state) {
        const std::string text = powerText(++n);
        SDL_Surface* back = TTF_RenderUTF8_Blended(outline, text.c_str(), SDL_Color{0, 0, 0, 255});
        SDL_Surface* front = TTF_RenderUTF8_Blended(fill, text.c_str(), SDL_Color{255, 255, 255, 255});
        if (!back || !front) {
            state.SkipWithError("SDL_ttf did not render");
            break;
        }
        // The outlined surface extends 2 pixels beyond the fill on each side, so the offset of 2
        // centres the fill in its outline.
        SDL_Rect at{2, 2, front->w, front->h};
        // With blending, transparent pixels of the fill leave the outline beneath visible; a plain
        // copy would erase it.
        SDL_SetSurfaceBlendMode(front, SDL_BLENDMODE_BLEND);
        SDL_BlitSurface(front, nullptr, back, &at);
        glBindTexture(GL_TEXTURE_2D, texture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        if (back->w == texW && back->h == texH) {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, texW, texH, GL_RGBA, GL_UNSIGNED_BYTE, back->pixels);
        } else {
            texW = back->w;
            texH = back->h;
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, texW, texH, 0, GL_RGBA, GL_UNSIGNED_BYTE, back->pixels);
        }
        // The upload copied the pixels, so both surfaces can go before the next text.
        SDL_FreeSurface(front);
        SDL_FreeSurface(back);
    }
    glFinish();
    glDeleteTextures(1, &texture);
    // Fonts must be closed while SDL_ttf is still running, hence before TTF_Quit.
    TTF_CloseFont(fill);
    TTF_CloseFont(outline);
    TTF_Quit();
}
BENCHMARK(BM_StrokedLabelChangeSdlTtfReference)->Unit(benchmark::kMicrosecond);

}  // namespace
