// Shader programs. Every program gets the attributes "a_position" (0),
// "a_color" (1) and "a_texCoord" (2) bound before linking, and the renderer
// sets its built-in uniforms before each draw: "u_projection",
// "u_modelView" and their product "u_modelViewProjection" (mat4), and the
// sampler "u_texture" (unit 0). A compile or
// link failure is logged with the driver's log; the program then draws
// nothing. Programs keep their sources so a lost context can rebuild them;
// one that dies after its context was lost leaves the new context's names
// alone.
// Reference counted; main (GL) thread only.
#pragma once

#include <string>

#include "engine/render/Matrix.h"
#include "engine/core/Object.h"

namespace eng {

class Program : public Object {
public:
    enum Attribute { Position = 0, Color = 1, TexCoord = 2 };

    // The standard position-texture-colour vertex shader (it passes
    // v_fragmentColor and v_texCoord on) and its fragment shader.
    static const char* standardVertexShader();
    static const char* standardFragmentShader();

    // Compiles and links at once; check ok().
    Program(const std::string& vertexSource, const std::string& fragmentSource);
    ~Program() override;

    bool ok() const { return id_ != 0; }
    unsigned id() const { return id_; }
    // Compiles and links again (after a lost context: the old name is gone).
    bool rebuild();
    // Whether it was last built (or tried) in the renderer's present
    // context; false after a lost context until rebuild().
    bool builtForCurrentContext() const;
    // Sets the built-in uniforms of the program that is in use (the
    // renderer's glUseProgram), each only when its value changed since it was
    // last set on this program.
    void setBuiltins(const Mat4& projection, const Mat4& modelView);
    // Forgets the uniform values set so far (a new context).
    void forgetUniforms() { uniformsKnown_ = false; }
    int uniformLocation(const char* name) const;

private:
    bool build();
    std::string vertex_, fragment_;
    unsigned id_ = 0;
    unsigned generation_ = 0;  // the renderer's context generation at the last build
    int projection_ = -1, modelView_ = -1, product_ = -1, texture_ = -1;
    bool uniformsKnown_ = false;
    Mat4 lastProjection_, lastModelView_;
};

}  // namespace eng
