#include "engine/render/Texture.h"

#include "engine/render/Gl.h"
#include "engine/render/Renderer.h"
#include "engine/core/Files.h"
#include "engine/core/Log.h"
#include "engine/core/Settings.h"

namespace eng {

Texture* Texture::create(const Image& image, const std::string& source, bool premultiplied) {
    if (image.empty() || image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) return nullptr;
    Renderer& renderer = Renderer::get();
    Texture* t = new Texture();
    t->width_ = image.width;
    t->height_ = image.height;
    t->source_ = source;
    t->pixels_ = image;
    if (!premultiplied) premultiply(t->pixels_);
    renderer.track(t);
    t->upload();
    t->autorelease();
    return t;
}

Texture* Texture::createBlank(int width, int height) {
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return nullptr;
    Renderer& renderer = Renderer::get();
    Texture* t = new Texture();
    t->width_ = width;
    t->height_ = height;
    t->source_ = "(render target)";
    renderer.track(t);
    t->upload();
    t->autorelease();
    return t;
}

Texture::~Texture() {
    if (Renderer* r = Renderer::existing()) {
        r->untrack(this);
        if (id_ && r->ready()) {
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
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glCheck("Texture::upload");
}

void Texture::premultiply(Image& image) {
    for (size_t i = 0; i < image.rgba.size(); i += 4) {
        const unsigned a = image.rgba[i + 3];
        if (a == 255) continue;
        for (int c = 0; c < 3; ++c) image.rgba[i + c] = static_cast<uint8_t>((image.rgba[i + c] * a + 127) / 255);
    }
}

bool Texture::update(const Image& image, bool premultiplied) {
    if (pixels_.empty() || image.width != width_ || image.height != height_ ||
        image.rgba.size() != static_cast<size_t>(width_) * height_ * 4)
        return false;
    pixels_.rgba = image.rgba;
    if (!premultiplied) premultiply(pixels_);
    Renderer* r = Renderer::existing();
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
    upload();
}

TextureCache& TextureCache::get() { return Renderer::get().textures(); }

size_t TextureCache::maxPictureBytes() {
    int stored = Settings::get().getInt(kMaxPictureKey, static_cast<int>(kDefaultMaxPictureBytes));
    return stored > 0 ? static_cast<size_t>(stored) : kDefaultMaxPictureBytes;
}

Texture* TextureCache::load(const std::string& file) {
    std::string path = Files::get().resolvePath(file);
    auto it = textures_.find(path);
    if (it != textures_.end()) return it->second;
    Image image;
    std::string error;
    if (!loadImageFile(path, image, &error, maxPictureBytes())) {
        log("TextureCache: %s: %s", file.c_str(), error.c_str());
        return nullptr;
    }
    Texture* t = Texture::create(image, path);
    if (!t) return nullptr;
    t->retain();
    textures_[path] = t;
    return t;
}

void TextureCache::remove(const std::string& file) {
    auto it = textures_.find(Files::get().resolvePath(file));
    if (it == textures_.end()) return;
    Texture* t = it->second;
    textures_.erase(it);
    t->release();
}

void TextureCache::clear() {
    std::map<std::string, Texture*> all;
    all.swap(textures_);
    for (auto& kv : all) kv.second->release();
}

TextureCache::~TextureCache() { clear(); }

}  // namespace eng
