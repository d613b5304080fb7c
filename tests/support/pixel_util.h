// Pixel checks for the render, scene and text tests: read a named point of a
// read-back image and compare it with a tolerance that admits the
// rasteriser's rounding but not a wrong colour.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/render/Image.h"

namespace testutil {

struct Rgba {
    int r, g, b, a;
};

inline ::testing::AssertionResult pixelNear(const eng::Image& image, int x, int y, Rgba want, int tolerance = 3) {
    const uint8_t* p = image.at(x, y);
    if (!p) return ::testing::AssertionFailure() << "(" << x << ", " << y << ") is outside the image";
    int got[4] = {p[0], p[1], p[2], p[3]};
    int expected[4] = {want.r, want.g, want.b, want.a};
    for (int i = 0; i < 4; ++i) {
        if (expected[i] < 0) continue;  // -1: any value
        if (std::abs(got[i] - expected[i]) > tolerance)
            return ::testing::AssertionFailure()
                   << "pixel (" << x << ", " << y << ") is " << got[0] << "," << got[1] << "," << got[2] << ","
                   << got[3] << "; expected " << want.r << "," << want.g << "," << want.b << "," << want.a
                   << " +- " << tolerance;
    }
    return ::testing::AssertionSuccess();
}

// An image of w x h filled with one colour.
inline eng::Image solidImage(int w, int h, Rgba c) {
    eng::Image img;
    img.width = w;
    img.height = h;
    img.rgba.resize(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < img.rgba.size(); i += 4) {
        img.rgba[i] = static_cast<uint8_t>(c.r);
        img.rgba[i + 1] = static_cast<uint8_t>(c.g);
        img.rgba[i + 2] = static_cast<uint8_t>(c.b);
        img.rgba[i + 3] = static_cast<uint8_t>(c.a);
    }
    return img;
}

// Pixels that differ by more than `tolerance` in any channel.
inline size_t differingPixels(const eng::Image& a, const eng::Image& b, int tolerance = 0) {
    if (a.width != b.width || a.height != b.height) return static_cast<size_t>(-1);
    size_t n = 0;
    for (size_t i = 0; i < a.rgba.size(); i += 4)
        for (int c = 0; c < 4; ++c)
            if (std::abs(int(a.rgba[i + c]) - int(b.rgba[i + c])) > tolerance) {
                ++n;
                break;
            }
    return n;
}

}  // namespace testutil

namespace testutil {

// Four coloured quarters, top row first: red | green over blue | white at
// half alpha.
inline eng::Image quarters(int w, int h) {
    eng::Image img = solidImage(w, h, Rgba{0, 0, 0, 0});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &img.rgba[(static_cast<size_t>(y) * w + x) * 4];
            bool right = x >= w / 2, bottom = y >= h / 2;
            Rgba c = !bottom ? (right ? Rgba{0, 255, 0, 255} : Rgba{255, 0, 0, 255})
                             : (right ? Rgba{255, 255, 255, 128} : Rgba{0, 0, 255, 255});
            p[0] = uint8_t(c.r), p[1] = uint8_t(c.g), p[2] = uint8_t(c.b), p[3] = uint8_t(c.a);
        }
    return img;
}

}  // namespace testutil
