// Quadratic Bezier curves: a point at parameter t and the exact arc length,
// used to move effects along curved paths at a steady speed.
#pragma once

#include "engine/core/Geometry.h"

class BerzierTool {
public:
    virtual ~BerzierTool() = default;

    // The point at t (0 gives p0, 1 gives p2), computed in double.
    static void getCCPoint(eng::Point& out, const eng::Point& p0, const eng::Point& p1,
                           const eng::Point& p2, double t);
    // Length of the curve from t = 0 to t = 1 (closed form of the integral).
    static float BerzierLength(const eng::Point& p0, const eng::Point& p1, const eng::Point& p2);
};
