// 4x4 matrices (column-major, as GL takes them) for the 2D transforms of the
// renderer and the scene: orthographic projection, translation, rotation
// about z, scale, products and the inverse of a 2D affine transform.
// Header-only value type; any thread.
#pragma once

#include <cmath>

#include "engine/core/Geometry.h"

namespace eng {

struct Mat4 {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    static Mat4 identity() { return Mat4(); }
    static Mat4 ortho(float left, float right, float bottom, float top) {
        Mat4 r;
        r.m[0] = 2 / (right - left);
        r.m[5] = 2 / (top - bottom);
        r.m[10] = -1;
        r.m[12] = -(right + left) / (right - left);
        r.m[13] = -(top + bottom) / (top - bottom);
        return r;
    }
    // The 2D affine transform x' = a x + c y + tx, y' = b x + d y + ty.
    static Mat4 affine(float a, float b, float c, float d, float tx, float ty) {
        Mat4 r;
        r.m[0] = a;
        r.m[1] = b;
        r.m[4] = c;
        r.m[5] = d;
        r.m[12] = tx;
        r.m[13] = ty;
        return r;
    }

    // x' = a x + c y + tx, y' = b x + d y + ty and nothing else (a node's transform).
    bool isAffine2D() const {
        return m[2] == 0 && m[3] == 0 && m[6] == 0 && m[7] == 0 && m[8] == 0 && m[9] == 0 && m[10] == 1 &&
               m[11] == 0 && m[14] == 0 && m[15] == 1;
    }

    Mat4 operator*(const Mat4& o) const {
        if (isAffine2D() && o.isAffine2D()) {
            // The terms the general product would add as zeros are left out;
            // the sums keep its order, so the result is the same.
            return affine(m[0] * o.m[0] + m[4] * o.m[1], m[1] * o.m[0] + m[5] * o.m[1], m[0] * o.m[4] + m[4] * o.m[5],
                          m[1] * o.m[4] + m[5] * o.m[5], m[0] * o.m[12] + m[4] * o.m[13] + m[12],
                          m[1] * o.m[12] + m[5] * o.m[13] + m[13]);
        }
        Mat4 r;
        for (int col = 0; col < 4; ++col)
            for (int row = 0; row < 4; ++row) {
                float s = 0;
                for (int k = 0; k < 4; ++k) s += m[k * 4 + row] * o.m[col * 4 + k];
                r.m[col * 4 + row] = s;
            }
        return r;
    }

    Point apply(const Point& p) const { return Point{m[0] * p.x + m[4] * p.y + m[12], m[1] * p.x + m[5] * p.y + m[13]}; }

    // Inverse of the 2D affine part; a singular transform (a zero scale)
    // gives the identity rather than infinities.
    Mat4 affineInverse() const {
        float a = m[0], b = m[1], c = m[4], d = m[5], tx = m[12], ty = m[13];
        float det = a * d - b * c;
        if (det == 0 || !std::isfinite(det)) return Mat4();
        float ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
        return affine(ia, ib, ic, id, -(ia * tx + ic * ty), -(ib * tx + id * ty));
    }
};

}  // namespace eng
