// RGBA images in memory (8 bits per component, rows from top to bottom) and
// their files: PNG decoding and encoding through libpng. The format of a
// picture is detected from its bytes, never from its name. Any thread; the
// functions share no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/SettingsTable.h"
#include "engine/core/Status.h"

namespace eng {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4 bytes

    bool empty() const { return width <= 0 || height <= 0; }
    // The four bytes at (x, y), y counted from the top; null outside.
    const uint8_t* at(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return nullptr;
        return &rgba[(static_cast<size_t>(y) * width + x) * 4];
    }
};

enum class ImageFormat { Unknown, Png, Jpeg, Gif, Bmp, Webp };
ImageFormat detectImageFormat(const void* data, size_t size);
const char* imageFormatName(ImageFormat format);

// Decodes a picture of any supported format (PNG) into straight (not
// premultiplied) RGBA. Not ok for bytes of another or no format
// (Unsupported), a damaged file (Invalid), or one larger than 8192 pixels
// on a side or 16 M pixels (TooLarge).
Status decodeImage(const void* data, size_t size, Image& out);
// Reads and decodes a file (a full path; no search paths here): only a
// regular file, opened without blocking, of at most `maxBytes`; its header
// (format and size) is checked before the rest is read. Not ok as
// decodeImage, or as the file's InputFile, or TooLarge past `maxBytes`.
const size_t kDefaultMaxPictureBytes = setting::kRenderMaxPictureBytes.defaultInt;
Status loadImageFile(const std::string& path, Image& out, size_t maxBytes = kDefaultMaxPictureBytes);

bool encodePng(const Image& image, std::string& out);
bool writePngFile(const Image& image, const std::string& path);

}  // namespace eng
