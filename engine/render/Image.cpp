#include "engine/render/Image.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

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

namespace {

struct PngInput {
    const unsigned char* data;
    size_t size;
    size_t at;
};

void readPngBytes(png_structp png, png_bytep out, size_t length) {
    PngInput* in = static_cast<PngInput*>(png_get_io_ptr(png));
    if (length > in->size - in->at) png_error(png, "file cut short");
    std::memcpy(out, in->data + in->at, length);
    in->at += length;
}

void pngFailed(png_structp png, png_const_charp message) {
    if (std::string* why = static_cast<std::string*>(png_get_error_ptr(png))) *why = message;
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}  // damaged ancillary chunks are skipped

// What the decoder fills; kept outside decodePng's frame, which libpng's
// errors leave by longjmp.
struct PngDecode {
    Image image;
    std::vector<png_bytep> rows;
    std::string why;
    bool sizeOutOfRange = false;
};

// Every PNG kind (palette, grey, 1 to 16 bits, with or without alpha or a
// transparent colour, interlaced) becomes 8-bit straight RGBA. A 16-bit
// channel v becomes round(v / 257): a file without gamma information is
// taken as sRGB whatever its depth (libpng's simplified reader takes 16-bit
// ones as linear light and brightened them); a file that states its gamma is
// converted to sRGB.
bool decodePng(png_structp png, png_infop info, PngInput* input, PngDecode* d) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, input, readPngBytes);
    png_read_info(png, info);
    png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    if (w == 0 || h == 0 || w > static_cast<png_uint_32>(kMaxSide) || h > static_cast<png_uint_32>(kMaxSide) ||
        static_cast<unsigned long long>(w) * h > kMaxPixels) {
        d->sizeOutOfRange = true;
        return false;
    }
    png_set_alpha_mode(png, PNG_ALPHA_PNG, PNG_GAMMA_sRGB);
    png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);  // only where there is none
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != static_cast<size_t>(w) * 4) png_error(png, "unexpected row layout");
    d->image.width = static_cast<int>(w);
    d->image.height = static_cast<int>(h);
    d->image.rgba.resize(static_cast<size_t>(w) * h * 4);
    d->rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y) d->rows[y] = &d->image.rgba[static_cast<size_t>(y) * w * 4];
    png_read_image(png, d->rows.data());
    return true;
}

// libpng allocates (and clears) a chunk before the image data at the length
// its header claims, and only warns when that passes its bound: a 50-byte
// file claiming a 1.8 GB chunk cost 1.8 GB. No chunk can be longer than
// what is left of the file, so one that is refuses the file first. The
// chunks after the first IDAT are not read.
bool chunksFitTheFile(const unsigned char* b, size_t size) {
    size_t at = 8;
    while (size - at >= 8) {
        const size_t length = (size_t(b[at]) << 24) | (size_t(b[at + 1]) << 16) | (size_t(b[at + 2]) << 8) | b[at + 3];
        if (std::memcmp(b + at + 4, "IDAT", 4) == 0) break;
        if (length > size - at - 8) return false;
        at += 8 + length;
        if (size - at < 4) break;  // its CRC cut short: libpng says so
        at += 4;
    }
    return true;
}

}  // namespace

Status decodeImage(const void* data, size_t size, Image& out) {
    out = Image();
    ImageFormat format = detectImageFormat(data, size);
    if (format != ImageFormat::Png)
        return Status::unsupported(std::string("unsupported picture format: ") + imageFormatName(format));
    if (!chunksFitTheFile(static_cast<const unsigned char*>(data), size))
        return Status::invalid("damaged PNG: a chunk is longer than the file");
    PngDecode d;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d.why, pngFailed, pngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(png ? &png : nullptr, nullptr, nullptr);
        return Status::invalid("damaged PNG: out of memory");
    }
    PngInput input{static_cast<const unsigned char*>(data), size, 0};
    bool ok = decodePng(png, info, &input, &d);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok) return d.sizeOutOfRange ? Status::tooLarge("PNG size out of range") : Status::invalid("damaged PNG: " + d.why);
    out = std::move(d.image);
    return Status::ok();
}

namespace {

// The PNG signature and the IHDR chunk that must follow it: enough to know
// the format and the size before the rest of a file is read.
const size_t kPngHeadBytes = 8 + 8 + 13 + 4;

Status headerInRange(const std::string& head) {
    ImageFormat format = detectImageFormat(head.data(), head.size());
    if (format != ImageFormat::Png)
        return Status::unsupported(std::string("unsupported picture format: ") + imageFormatName(format));
    const unsigned char* b = reinterpret_cast<const unsigned char*>(head.data());
    if (head.size() < 24 || std::memcmp(b + 12, "IHDR", 4) != 0) return Status::invalid("damaged PNG: no header chunk");
    auto be32 = [](const unsigned char* p) {
        return (static_cast<unsigned long long>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    };
    unsigned long long w = be32(b + 16), h = be32(b + 20);
    const unsigned long long side = kMaxSide;
    if (w == 0 || h == 0 || w > side || h > side || w * h > kMaxPixels) return Status::tooLarge("PNG size out of range");
    return Status::ok();
}

}  // namespace

Status loadImageFile(const std::string& path, Image& out, size_t maxBytes) {
    out = Image();
    // The file's own failure, with its name.
    auto unreadable = [&path](const Status& st) { return Status(st.code(), "cannot read " + path + ": " + st.message()); };
    const Status tooLarge = Status::tooLarge("more than " + std::to_string(maxBytes) + " bytes");
    InputFile file;
    Status st = file.open(path);
    if (!st.isOk()) return unreadable(st);
    if (file.size() > maxBytes) return tooLarge;
    std::string bytes;
    st = file.read(std::min(kPngHeadBytes, maxBytes), bytes);
    if (!st.isOk()) return unreadable(st);
    st = headerInRange(bytes);
    if (!st.isOk()) return st;
    // The rest, and one byte more to notice a file that grew past the bound.
    st = file.read(maxBytes + 1 - bytes.size(), bytes);
    if (!st.isOk()) return unreadable(st);
    if (bytes.size() > maxBytes) return tooLarge;
    return decodeImage(bytes.data(), bytes.size(), out);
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
