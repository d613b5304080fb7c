// PNG files of every kind libpng writes (palette, grey, RGB, with alpha or
// a transparent colour, 1 to 16 bits, interlaced) for the decoder's tests
// and the fuzz seeds; the engine itself only writes 8-bit RGBA.
#pragma once

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testutil {

struct PngPicture {
    int width = 1, height = 1;
    int colorType = PNG_COLOR_TYPE_RGB;  // PNG_COLOR_TYPE_*
    int bitDepth = 8;
    bool interlaced = false;
    // Samples row by row, channel by channel, each of bitDepth bits (palette
    // pictures: indices).
    std::vector<uint16_t> samples;
    std::vector<png_color> palette;
    std::vector<uint8_t> paletteAlpha;  // tRNS of a palette picture
};

inline int pngChannels(int colorType) {
    switch (colorType) {
        case PNG_COLOR_TYPE_GRAY: return 1;
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        case PNG_COLOR_TYPE_RGB: return 3;
        case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
        default: return 1;  // palette
    }
}

// The file's bytes; empty when libpng refuses the description.
inline std::string writePng(const PngPicture& picture) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(png ? &png : nullptr, nullptr);
        return out;
    }
    const int channels = pngChannels(picture.colorType);
    const size_t rowBytes = (static_cast<size_t>(picture.width) * channels * picture.bitDepth + 7) / 8;
    std::vector<std::vector<png_byte>> rows(picture.height, std::vector<png_byte>(rowBytes, 0));
    size_t at = 0;
    for (int y = 0; y < picture.height; ++y) {
        size_t bit = 0;
        for (int i = 0; i < picture.width * channels; ++i, bit += picture.bitDepth) {
            uint16_t v = at < picture.samples.size() ? picture.samples[at++] : 0;
            if (picture.bitDepth == 16) {
                rows[y][bit / 8] = static_cast<png_byte>(v >> 8);
                rows[y][bit / 8 + 1] = static_cast<png_byte>(v & 0xFF);
            } else {
                int shift = 8 - picture.bitDepth - static_cast<int>(bit % 8);
                rows[y][bit / 8] = static_cast<png_byte>(rows[y][bit / 8] | ((v & ((1 << picture.bitDepth) - 1)) << shift));
            }
        }
    }
    std::vector<png_bytep> pointers;
    for (auto& r : rows) pointers.push_back(r.data());
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return std::string();
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, size_t n) {
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), n);
        },
        nullptr);
    png_set_IHDR(png, info, picture.width, picture.height, picture.bitDepth, picture.colorType,
                 picture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!picture.palette.empty())
        png_set_PLTE(png, info, picture.palette.data(), static_cast<int>(picture.palette.size()));
    if (!picture.paletteAlpha.empty())
        png_set_tRNS(png, info, picture.paletteAlpha.data(), static_cast<int>(picture.paletteAlpha.size()), nullptr);
    png_write_info(png, info);
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace testutil
