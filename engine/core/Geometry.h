// Plain 2D geometry and colour values shared by the engine and the game core.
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

struct Size {
    float width = 0, height = 0;
};

// Axis-aligned rectangle: origin is the lower-left corner.
struct Rect {
    Point origin;
    Size size;

    Rect() = default;
    Rect(float x, float y, float width, float height) : origin{x, y}, size{width, height} {}

    Point getOrigin() const { return origin; }
    Size getSize() const { return size; }
    void setOrigin(const Point& p) { origin = p; }
    void setSize(const Size& s) { size = s; }
    float getMinX() const { return origin.x; }
    float getMaxX() const { return origin.x + size.width; }
    float getMinY() const { return origin.y; }
    float getMaxY() const { return origin.y + size.height; }
    // Edges included, as for a touch on the border.
    bool containsPoint(const Point& p) const {
        return p.x >= getMinX() && p.x <= getMaxX() && p.y >= getMinY() && p.y <= getMaxY();
    }
};

// 8-bit RGB colour.
struct RgbColor {
    unsigned char r = 0, g = 0, b = 0;

    RgbColor() = default;
    RgbColor(unsigned char red, unsigned char green, unsigned char blue) : r(red), g(green), b(blue) {}
};

}  // namespace eng
