#include "Classes/LuaCustom/BerzierTool.h"

#include <cmath>

void BerzierTool::getCCPoint(eng::Point& out, const eng::Point& p0, const eng::Point& p1,
                             const eng::Point& p2, double t) {
    const double u = 1.0 - t;
    const double a = u * u;
    const double b = 2.0 * t * u;
    const double c = t * t;
    out.x = static_cast<float>(a * p0.x + b * p1.x + c * p2.x);
    out.y = static_cast<float>(a * p0.y + b * p1.y + c * p2.y);
}

float BerzierTool::BerzierLength(const eng::Point& p0, const eng::Point& p1, const eng::Point& p2) {
    const float ax = p0.x - 2 * p1.x + p2.x;
    const float ay = p0.y - 2 * p1.y + p2.y;
    const float bx = 2 * p1.x - 2 * p0.x;
    const float by = 2 * p1.y - 2 * p0.y;
    if (ax == 0 && ay == 0) return p0.distance(p2);

    // Speed along the curve is sqrt(A t^2 + B t + C).
    const double A = 4.0 * (double(ax) * ax + double(ay) * ay);
    const double B = 4.0 * (double(ax) * bx + double(ay) * by);
    const double C = double(bx) * bx + double(by) * by;
    const double S = std::sqrt(A + B + C);
    const double R = std::sqrt(C);
    const double sa = std::sqrt(A);
    const double len = (2.0 * sa * ((2.0 * A + B) * S - B * R) +
                        (B * B - 4.0 * A * C) * (std::log(B + 2.0 * sa * R) - std::log(2.0 * A + B + 2.0 * sa * S))) /
                       (8.0 * std::pow(A, 1.5));
    if (std::isfinite(len)) return static_cast<float>(len);

    // Collinear control points with the curve stopping at some t0 (p1 on p0
    // or p2, or the path folding back): a logarithm meets 0 and the closed
    // form gives 0 * inf. There the speed is sqrt(A) * |t - t0|.
    const double t0 = -B / (2.0 * A);
    double f;
    if (t0 <= 0.0) {
        f = 0.5 - t0;
    } else if (t0 >= 1.0) {
        f = t0 - 0.5;
    } else {
        f = (t0 * t0 + (1.0 - t0) * (1.0 - t0)) / 2.0;
    }
    return static_cast<float>(sa * f);
}
