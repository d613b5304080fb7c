/*
 * Turns decoded pictures into GL textures and shares them by resolved path. Pixels pass from an
 * image through premultiplication into a kept copy and then to GL; a texture made from a file
 * drops that copy once uploaded, and reload reads the file again when the context has been lost.
 * Uploading needs a ready renderer, and without one the texture keeps an id of 0 and its pixels.
 * The cache owns one reference per entry, so a count of 1 marks a texture that trim may drop.
 */
#include "engine/render/Texture.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "engine/render/Gl.h"
#include "engine/render/Renderer.h"
#include "engine/core/Files.h"
#include "engine/core/Log.h"
#include "engine/core/Settings.h"

namespace eng {

Texture* Texture::create(const Image& image, const std::string& source, bool premultiplied) {
    return make(image, source, premultiplied, false);
}

// The path is what reload opens later, so it must be usable as it stands; TextureCache::load
// passes the resolved one.
Texture* Texture::createFromFile(const Image& image, const std::string& path) {
    return make(image, path, false, true);
}

Texture* Texture::make(const Image& image, const std::string& source, bool premultiplied, bool fromFile) {
    // GL is given a bare pointer and reads width x height x 4 bytes from it, so a shorter buffer
    // would be read past its end.
    if (image.empty() || image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) return nullptr;
    Renderer& renderer = Renderer::get();
    Ref<Texture> t = eng::make<Texture>();
    t->width_ = image.width;
    t->height_ = image.height;
    t->source_ = source;
    t->fromFile_ = fromFile;
    t->pixels_ = image;
    if (!premultiplied) premultiply(t->pixels_);
    renderer.track(t.get());
    t->upload();
    return t.autorelease();
}

Texture* Texture::createBlank(int width, int height) {
    // At the limit, bytes() is 16384 x 16384 x 4 = 1 GiB, which still fits a 32-bit size_t.
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return nullptr;
    Renderer& renderer = Renderer::get();
    Ref<Texture> t = eng::make<Texture>();
    t->width_ = width;
    t->height_ = height;
    t->source_ = "(render target)";
    renderer.track(t.get());
    t->upload();
    return t.autorelease();
}

Texture::~Texture() {
    if (Renderer* r = Renderer::existing()) {
        r->untrack(this);
        if (id_ && r->ready()) {
            // The renderer must hear of it while the name is still valid, since queued quads may
            // use the texture.
            r->textureGone(id_);
            GLuint id = id_;
            glDeleteTextures(1, &id);
        }
    }
}

void Texture::upload() {
    Renderer* r = Renderer::existing();
    if (!r || !r->ready()) return;
    GLuint id = 0;
    glGenTextures(1, &id);
    id_ = id;
    r->bindTexture(id_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width_, height_, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 pixels_.empty() ? nullptr : pixels_.rgba.data());
    // GL's default minifying filter expects mipmaps, which are not made here, and GL ES 2 samples
    // sizes that are not powers of two only with edge clamping.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glCheck("Texture::upload");
    // The file holds the pixels: no second copy beside the GL one.
    if (fromFile_ && id_) pixels_ = Image();
}

void Texture::premultiply(Image& image) {
    for (size_t i = 0; i < image.rgba.size(); i += 4) {
        const unsigned a = image.rgba[i + 3];
        if (a == 255) continue;
        // Adding 127 rounds to the nearest value: 201 at alpha 100 gives 20227 / 255 = 79, where
        // plain division would give 78.
        for (int c = 0; c < 3; ++c) image.rgba[i + c] = static_cast<uint8_t>((image.rgba[i + c] * a + 127) / 255);
    }
}

bool Texture::update(const Image& image, bool premultiplied) {
    // A blank texture has neither pixels nor a file and is refused. A file texture has usually
    // dropped its pixels, so fromFile_ lets it through.
    if ((pixels_.empty() && !fromFile_) || image.width != width_ || image.height != height_ ||
        image.rgba.size() != static_cast<size_t>(width_) * height_ * 4)
        return false;
    fromFile_ = false;  // the file no longer holds these pixels
    pixels_ = image;
    if (!premultiplied) premultiply(pixels_);
    Renderer* r = Renderer::existing();
    // Without a GL texture the new pixels just wait in pixels_ for the next upload.
    if (!r || !r->ready() || !id_) return true;
    r->textureGone(id_);  // quads queued with the old pixels are drawn first
    r->bindTexture(id_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, pixels_.rgba.data());
    glCheck("Texture::update");
    return true;
}

void Texture::reload() {
    id_ = 0;  // the old name died with the old context
    // Pixels still held here were never uploaded, so the file need not be read.
    if (fromFile_ && pixels_.empty()) {
        const Status st = loadImageFile(source_, pixels_, TextureCache::maxPictureBytes());
        if (!st.isOk() || pixels_.width != width_ || pixels_.height != height_) {
            logWarning("Texture: %s cannot be reloaded (%s); drawn transparent", source_.c_str(),
                       st.isOk() ? "its size changed" : st.message().c_str());
            pixels_.width = width_;
            pixels_.height = height_;
            // Zeros of the old size keep width_, height_ and bytes() true. The upload drops them
            // again, so the next lost context tries the file once more.
            pixels_.rgba.assign(bytes(), 0);
        } else {
            premultiply(pixels_);
        }
    }
    upload();
}

TextureCache& TextureCache::get() { return Renderer::get().textures(); }

size_t TextureCache::maxPictureBytes() {
    return static_cast<size_t>(Settings::get().integer(setting::kRenderMaxPictureBytes));
}

// A hit renews lastUse, which puts the texture last in line for trim. Failures are not stored, so
// a later call reads the file again.
Texture* TextureCache::load(const std::string& file) {
    std::string path = Files::get().resolvePath(file);
    auto it = textures_.find(path);
    if (it != textures_.end()) {
        it->second.lastUse = ++uses_;
        return it->second.texture;
    }
    Image image;
    const Status st = loadImageFile(path, image, maxPictureBytes());
    if (!st.isOk()) {
        log("TextureCache: %s: %s", file.c_str(), st.message().c_str());
        return nullptr;
    }
    Texture* t = Texture::createFromFile(image, path);
    if (!t) return nullptr;
    // The new texture is autoreleased; this is the cache's own reference, given back by remove,
    // clear or trim.
    t->retain();
    textures_[path] = Entry{t, ++uses_};
    return t;
}

// Other holders keep the texture alive, but a later load of the same file makes a separate one.
void TextureCache::remove(const std::string& file) {
    auto it = textures_.find(Files::get().resolvePath(file));
    if (it == textures_.end()) return;
    Texture* t = it->second.texture;
    textures_.erase(it);
    t->release();
}

void TextureCache::clear() {
    std::map<std::string, Entry> all;
    // The map is already empty while the releases run, so no entry points to a destroyed texture.
    all.swap(textures_);
    for (auto& kv : all) kv.second.texture->release();
}

bool TextureCache::has(const std::string& file) const {
    return textures_.count(Files::get().resolvePath(file)) > 0;
}

size_t TextureCache::unusedBytes() const {
    size_t total = 0;
    for (const auto& kv : textures_)
        if (kv.second.texture->referenceCount() == 1) total += kv.second.texture->bytes();
    return total;
}

size_t TextureCache::unusedBudget() {
    return static_cast<size_t>(Settings::get().integer(setting::kRenderUnusedTextureBytes));
}

// Textures in use count neither towards the total nor as candidates. With unused ones of 4, 8 and
// 4 MB, oldest first, and a budget of 8 MB, the total falls from 16 to 12 to 4, and 2 are dropped.
size_t TextureCache::trim(size_t budgetBytes) {
    std::vector<std::pair<unsigned long long, std::string>> unused;
    size_t total = 0;
    for (const auto& kv : textures_)
        if (kv.second.texture->referenceCount() == 1) {
            unused.emplace_back(kv.second.lastUse, kv.first);
            total += kv.second.texture->bytes();
        }
    if (total <= budgetBytes) return 0;
    // Pairs sort by lastUse first, so the oldest use leads; the counter gives each entry its own
    // number.
    std::sort(unused.begin(), unused.end());
    size_t dropped = 0;
    for (const auto& u : unused) {
        if (total <= budgetBytes) break;
        auto it = textures_.find(u.second);
        Texture* t = it->second.texture;
        // The size is read before release, which may destroy the texture.
        total -= t->bytes();
        textures_.erase(it);
        t->release();
        ++dropped;
    }
    return dropped;
}

TextureCache::~TextureCache() { clear(); }

}  // namespace eng
