#include "Classes/LuaCustom/GraySprite.h"

#include <set>

#include "engine/render/Gl.h"
#include "engine/core/Log.h"
#include "engine/render/Program.h"
#include "engine/render/Renderer.h"
#include "engine/render/Texture.h"

namespace {

// The log names the source as the game's build knew it.
const char* const kSourceName = "jni/../../Classes/LuaCustom/GraySprite";

void checkGlError(int line) {
    GLenum code = glGetError();
    if (code != GL_NO_ERROR)
        eng::log("OpenGL error 0x%04X in %s %s %d\n", static_cast<unsigned>(code), kSourceName, "initProgram", line);
}

std::set<const GraySprite*>& heldByScripts() {
    static std::set<const GraySprite*> held;
    return held;
}

}  // namespace

void GraySprite::noteScriptReference(GraySprite* sprite) {
    if (sprite) heldByScripts().insert(sprite);
}

bool GraySprite::dropScriptReference(GraySprite* sprite) {
    if (!sprite || heldByScripts().erase(sprite) == 0) return false;
    sprite->autorelease();  // through the pool: the script call that let go may still use it
    return true;
}

const char* GraySprite::fragmentSource() {
    return "#ifdef GL_ES \n \tprecision mediump float; \n \t#endif \n\tuniform sampler2D u_texture; \n \tvarying vec2 "
           "v_texCoord; \n \tvarying vec4 v_fragmentColor; \n \tvoid main(void) \n \t{ \n \t\tfloat alpha = "
           "texture2D(u_texture, v_texCoord).a; \n \t\tfloat grey = dot(texture2D(u_texture, v_texCoord).rgb, "
           "vec3(0.299,0.587,0.114)); \n \t\tgl_FragColor = vec4(grey, grey, grey,alpha); \n \t} ";
}

GraySprite* GraySprite::create(const char* file) {
    eng::Ref<GraySprite> s = eng::make<GraySprite>();
    eng::Texture* texture = file ? eng::TextureCache::get().load(file) : nullptr;
    if (!texture ||
        !s->initWithTexture(texture, eng::Rect(0, 0, static_cast<float>(texture->pixelsWide()),
                                               static_cast<float>(texture->pixelsHigh())))) {
        return nullptr;
    }
    return s.autorelease();
}

GraySprite::~GraySprite() { heldByScripts().erase(this); }

bool GraySprite::initWithTexture(eng::Texture* texture, const eng::Rect& rect) {
    if (!eng::Sprite::initWithTexture(texture, rect)) return false;
    initProgram();
    return true;
}

void GraySprite::initProgram() {
    if (!eng::Renderer::get().ready()) return;  // no GL: nothing to build or to draw with
    // The program binds a_position, a_color and a_texCoord to 0, 1 and 2
    // before it links; the sprite keeps the only reference.
    setProgram(eng::make<eng::Program>(eng::Program::standardVertexShader(), fragmentSource()).get());
    checkGlError(61);
    checkGlError(67);
    checkGlError(71);
}

void GraySprite::listenBackToForeground(eng::Object*) {
    setProgram(nullptr);
    initProgram();
}

void GraySprite::draw(eng::Renderer& renderer) {
    eng::Texture* texture = getTexture();
    eng::Program* program = getProgram();
    if (!texture || !program) return;
    // A lost context took the program's GL name: build it again in the new
    // one (listenBackToForeground does the same when a script calls it).
    if (!program->builtForCurrentContext()) program->rebuild();
    eng::Vertex v[4];
    quad(v);
    renderer.drawQuad(v, texture, getBlendFunc(), getProgram());
}
