#include "engine/render/Image.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/core/Files.h"

namespace eng {
namespace {

// A picture of at most 8192 pixels on a side and 16 M pixels (64 MiB
// decoded): a damaged or hostile file cannot make us allocate more.
const int kMaxSide = 8192;
const unsigned long long kMaxPixels = 16ull << 20;

}  // namespace

ImageFormat detectImageFormat(const void* data, size_t size) {
    const unsigned char* b = static_cast<const unsigned char*>(data);
    if (!b) return ImageFormat::Unknown;
    if (size >= 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) return ImageFormat::Png;
    if (size >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ImageFormat::Jpeg;
    if (size >= 6 && (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0)) return ImageFormat::Gif;
    if (size >= 2 && b[0] == 'B' && b[1] == 'M') return ImageFormat::Bmp;
    if (size >= 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WEBP", 4) == 0) return ImageFormat::Webp;
    return ImageFormat::Unknown;
}

const char* imageFormatName(ImageFormat format) {
    switch (format) {
        case ImageFormat::Png: return "PNG";
        case ImageFormat::Jpeg: return "JPEG";
        case ImageFormat::Gif: return "GIF";
        case ImageFormat::Bmp: return "BMP";
        case ImageFormat::Webp: return "WebP";
        case ImageFormat::Unknown: break;
    }
    return "unknown";
}

bool decodeImage(const void* data, size_t size, Image& out, std::string* error) {
    out = Image();
    ImageFormat format = detectImageFormat(data, size);
    if (format != ImageFormat::Png) {
        if (error) *error = std::string("unsupported picture format: ") + imageFormatName(format);
        return false;
    }
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, data, size)) {
        if (error) *error = std::string("damaged PNG: ") + img.message;
        return false;
    }
    if (img.width == 0 || img.height == 0 || img.width > kMaxSide || img.height > kMaxSide ||
        static_cast<unsigned long long>(img.width) * img.height > kMaxPixels) {
        png_image_free(&img);
        if (error) *error = "PNG size out of range";
        return false;
    }
    img.format = PNG_FORMAT_RGBA;
    Image decoded;
    decoded.width = static_cast<int>(img.width);
    decoded.height = static_cast<int>(img.height);
    decoded.rgba.resize(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, decoded.rgba.data(), 0, nullptr)) {
        if (error) *error = std::string("damaged PNG: ") + img.message;
        png_image_free(&img);
        return false;
    }
    out = std::move(decoded);
    return true;
}

namespace {

// The PNG signature and the IHDR chunk that must follow it: enough to know
// the format and the size before the rest of a file is read.
const size_t kPngHeadBytes = 8 + 8 + 13 + 4;

bool headerInRange(const std::string& head, std::string* error) {
    ImageFormat format = detectImageFormat(head.data(), head.size());
    if (format != ImageFormat::Png) {
        if (error) *error = std::string("unsupported picture format: ") + imageFormatName(format);
        return false;
    }
    const unsigned char* b = reinterpret_cast<const unsigned char*>(head.data());
    if (head.size() < 24 || std::memcmp(b + 12, "IHDR", 4) != 0) {
        if (error) *error = "damaged PNG: no header chunk";
        return false;
    }
    auto be32 = [](const unsigned char* p) {
        return (static_cast<unsigned long long>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    };
    unsigned long long w = be32(b + 16), h = be32(b + 20);
    const unsigned long long side = kMaxSide;
    if (w == 0 || h == 0 || w > side || h > side || w * h > kMaxPixels) {
        if (error) *error = "PNG size out of range";
        return false;
    }
    return true;
}

}  // namespace

bool loadImageFile(const std::string& path, Image& out, std::string* error, size_t maxBytes) {
    out = Image();
    InputFile file;
    std::string why;
    if (!file.open(path, &why)) {
        if (error) *error = "cannot read " + path + ": " + why;
        return false;
    }
    if (file.size() > maxBytes) {
        if (error) *error = "more than " + std::to_string(maxBytes) + " bytes";
        return false;
    }
    std::string bytes;
    if (!file.read(std::min(kPngHeadBytes, maxBytes), bytes, &why)) {
        if (error) *error = "cannot read " + path + ": " + why;
        return false;
    }
    if (!headerInRange(bytes, error)) return false;
    // The rest, and one byte more to notice a file that grew past the bound.
    if (!file.read(maxBytes + 1 - bytes.size(), bytes, &why)) {
        if (error) *error = "cannot read " + path + ": " + why;
        return false;
    }
    if (bytes.size() > maxBytes) {
        if (error) *error = "more than " + std::to_string(maxBytes) + " bytes";
        return false;
    }
    return decodeImage(bytes.data(), bytes.size(), out, error);
}

bool encodePng(const Image& image, std::string& out) {
    out.clear();
    if (image.empty() || image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) return false;
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = static_cast<png_uint_32>(image.width);
    img.height = static_cast<png_uint_32>(image.height);
    img.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_get_memory_size(img, size, 0, image.rgba.data(), 0, nullptr)) return false;
    out.resize(size);
    if (!png_image_write_to_memory(&img, &out[0], &size, 0, image.rgba.data(), 0, nullptr)) {
        out.clear();
        return false;
    }
    out.resize(size);
    return true;
}

bool writePngFile(const Image& image, const std::string& path) {
    std::string bytes;
    return encodePng(image, bytes) && Files::get().writeAtomically(path, bytes);
}

}  // namespace eng
