// What the renderer's quad queue takes: blend factors, a placed corner and
// a recording of queued quads (see Renderer). Header-only values; main (GL)
// thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace eng {

// Blend factors (GL enums); the default suits premultiplied colours.
struct BlendFunc {
    unsigned src = 1;       // GL_ONE
    unsigned dst = 0x0303;  // GL_ONE_MINUS_SRC_ALPHA
    bool operator==(const BlendFunc& o) const { return src == o.src && dst == o.dst; }
};

// What a stretch of drawing queued, kept to be queued again as it was (a
// still subtree of the scene, see Node::visit): the placed corners in
// order, as runs of one texture and blend.
struct QuadRecording {
    struct Run {
        unsigned texture;
        BlendFunc blend;
        size_t first, vertices;
    };
    struct Vertex {
        float x, y;
        uint8_t r, g, b, a;
        float u, v;
    };
    std::vector<Vertex> vertices;
    std::vector<Run> runs;
    unsigned generation = 0;       // the context's, when recorded (texture names die with it)
    // The owner's: the model-view it was recorded under, and where each
    // part of what it recorded ends (a node: each child's and its own).
    unsigned long long stamp = 0;
    std::vector<size_t> marks;

    // Puts `part` over vertices [from, to) when it is of the same shape
    // (as many vertices, the same texture and blend for each); false, and
    // nothing changed, otherwise.
    bool patch(size_t from, size_t to, const QuadRecording& part);
    // The first run that holds vertex `at` or lies past it (a search: a
    // recording of many textures has many runs).
    std::vector<Run>::const_iterator runAt(size_t at) const;
};

}  // namespace eng
