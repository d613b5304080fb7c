/*
 * Compiles and links a pair of shaders and ties the result to the GL context it was built in. The
 * constructor and rebuild() both go through build(), which notes the renderer's context
 * generation, fixes the attribute slots, links, and looks up the built-in uniforms. Both sources
 * are kept, so the same program can be made again in a new context. setBuiltins() then uploads the
 * matrices, skipping those the program already holds.
 */
#include "engine/render/Program.h"

#include <cstring>
#include <vector>

#include "engine/render/Gl.h"
#include "engine/core/Log.h"
#include "engine/render/Renderer.h"

namespace eng {
namespace {

std::string infoLog(GLuint object, bool program) {
    GLint length = 0;
    if (program)
        glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    else
        glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    // GL counts the terminating null in this length, so 1 means an empty log.
    if (length <= 1) return "(no log)";
    std::vector<char> text(static_cast<size_t>(length));
    if (program)
        glGetProgramInfoLog(object, length, nullptr, text.data());
    else
        glGetShaderInfoLog(object, length, nullptr, text.data());
    return std::string(text.data());
}

GLuint compile(GLenum kind, const std::string& source) {
    GLuint shader = glCreateShader(kind);
    if (!shader) return 0;
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        // The log is read before the delete, while the shader's name is still valid.
        log("Program: the %s shader does not compile: %s", kind == GL_VERTEX_SHADER ? "vertex" : "fragment",
            infoLog(shader, false).c_str());
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

}  // namespace

const char* Program::standardVertexShader() {
    // Positions are 2D (the quads' vertices carry x and y only): z and w
    // as constants spare the rasteriser's vertex stage half its products.
    return "attribute vec2 a_position;\n"
           "attribute vec4 a_color;\n"
           "attribute vec2 a_texCoord;\n"
           "uniform mat4 u_modelViewProjection;\n"
           "varying vec4 v_fragmentColor;\n"
           "varying vec2 v_texCoord;\n"
           "void main() {\n"
           "    gl_Position = u_modelViewProjection * vec4(a_position, 0.0, 1.0);\n"
           "    v_fragmentColor = a_color;\n"
           "    v_texCoord = a_texCoord;\n"
           "}\n";
}

const char* Program::standardFragmentShader() {
    // GLSL ES gives fragment shaders no default float precision, so without this line the varyings
    // would not compile there.
    return "#ifdef GL_ES\n"
           "precision mediump float;\n"
           "#endif\n"
           "varying vec4 v_fragmentColor;\n"
           "varying vec2 v_texCoord;\n"
           "uniform sampler2D u_texture;\n"
           "void main() {\n"
           "    gl_FragColor = v_fragmentColor * texture2D(u_texture, v_texCoord);\n"
           "}\n";
}

Program::Program(const std::string& vertexSource, const std::string& fragmentSource)
    : vertex_(vertexSource), fragment_(fragmentSource) {
    build();
}

Program::~Program() {
    // After a lost context the name may belong to another program by now.
    Renderer* r = Renderer::existing();
    if (id_ && r && r->ready() && r->contextGeneration() == generation_) glDeleteProgram(id_);
}

bool Program::rebuild() {
    // The old name belonged to the lost context: forget it, do not delete it.
    id_ = 0;
    return build();
}

// Also true after a failed build, since build() notes the generation first: it tells whether a
// build was tried in this context, not whether the program is usable.
bool Program::builtForCurrentContext() const {
    Renderer* r = Renderer::existing();
    return r && r->contextGeneration() == generation_;
}

bool Program::build() {
    // Noted before anything can fail: a program that does not build is not
    // tried again in the same context.
    if (Renderer* r = Renderer::existing()) generation_ = r->contextGeneration();
    GLuint vs = compile(GL_VERTEX_SHADER, vertex_);
    GLuint fs = compile(GL_FRAGMENT_SHADER, fragment_);
    // Both shaders are compiled before this test, so one may exist without the other and has to be
    // freed.
    if (!vs || !fs) {
        if (vs) glDeleteShader(vs);
        if (fs) glDeleteShader(fs);
        return false;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    // Attribute bindings take effect only at the next link, so they must precede glLinkProgram.
    glBindAttribLocation(program, Position, "a_position");
    glBindAttribLocation(program, Color, "a_color");
    glBindAttribLocation(program, TexCoord, "a_texCoord");
    glLinkProgram(program);
    // Attached shaders are only marked here; GL frees them together with the program.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        log("Program: the program does not link: %s", infoLog(program, true).c_str());
        glDeleteProgram(program);
        return false;
    }
    id_ = program;
    // A new link resets the uniforms to zero, so the remembered matrices no longer describe the
    // program.
    uniformsKnown_ = false;
    // A uniform the shaders do not use gives -1, which setBuiltins() skips.
    projection_ = glGetUniformLocation(program, "u_projection");
    modelView_ = glGetUniformLocation(program, "u_modelView");
    product_ = glGetUniformLocation(program, "u_modelViewProjection");
    texture_ = glGetUniformLocation(program, "u_texture");
    return true;
}

// glUniform calls write to the program in use, so this one must be current.
void Program::setBuiltins(const Mat4& projection, const Mat4& modelView) {
    if (!id_) return;
    auto same = [](const Mat4& a, const Mat4& b) { return std::memcmp(a.m, b.m, sizeof a.m) == 0; };
    if (projection_ >= 0 && (!uniformsKnown_ || !same(projection, lastProjection_)))
        glUniformMatrix4fv(projection_, 1, GL_FALSE, projection.m);
    if (modelView_ >= 0 && (!uniformsKnown_ || !same(modelView, lastModelView_)))
        glUniformMatrix4fv(modelView_, 1, GL_FALSE, modelView.m);
    if (product_ >= 0 && (!uniformsKnown_ || !same(projection, lastProjection_) || !same(modelView, lastModelView_))) {
        // Model-view applies first: with ortho(0, 200, 0, 100) and a translation of x by 50, m[12]
        // is 0.01 * 50 - 1 = -0.5.
        const Mat4 mvp = projection * modelView;
        glUniformMatrix4fv(product_, 1, GL_FALSE, mvp.m);
    }
    // The sampler stays on texture unit 0, so one upload per link is enough.
    if (texture_ >= 0 && !uniformsKnown_) glUniform1i(texture_, 0);
    lastProjection_ = projection;
    lastModelView_ = modelView;
    uniformsKnown_ = true;
}

int Program::uniformLocation(const char* name) const { return id_ ? glGetUniformLocation(id_, name) : -1; }

}  // namespace eng
