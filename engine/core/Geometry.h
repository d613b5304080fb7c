// Plain 2D geometry values shared by the engine and the game core.
// Header-only; no validation: NaN or infinite coordinates simply propagate.
#pragma once

#include <cmath>

namespace eng {

struct Point {
    float x = 0.0f;
    float y = 0.0f;

    Point operator+(const Point& o) const { return Point{x + o.x, y + o.y}; }
    Point operator-(const Point& o) const { return Point{x - o.x, y - o.y}; }
    Point operator*(float k) const { return Point{x * k, y * k}; }
    bool operator==(const Point& o) const { return x == o.x && y == o.y; }
    bool operator!=(const Point& o) const { return !(*this == o); }

    float dot(const Point& o) const { return x * o.x + y * o.y; }
    float cross(const Point& o) const { return x * o.y - y * o.x; }
    float length() const { return std::hypot(x, y); }
    float distance(const Point& o) const { return (*this - o).length(); }

    // Unsigned angle between two vectors in radians, 0 to pi. atan2 keeps it
    // accurate near 0 and pi, and a zero vector gives 0 instead of NaN.
    static float angle(const Point& a, const Point& b) {
        return std::atan2(std::fabs(a.cross(b)), a.dot(b));
    }
};

}  // namespace eng
