// GL textures and the texture cache. A texture holds its pixels
// premultiplied by alpha (the renderer blends with ONE, ONE_MINUS_SRC_ALPHA)
// and keeps a copy of them, so a lost context reloads it. Reference counted;
// the cache holds one reference to each texture it loaded. Main (GL) thread.
#pragma once

#include <map>
#include <string>

#include "engine/render/Image.h"
#include "engine/core/Object.h"

namespace eng {

class Texture : public Object {
public:
    // A texture of `image` (straight alpha unless `premultiplied`);
    // autoreleased, null when the image is empty. `source` names where it
    // came from (for the log).
    static Texture* create(const Image& image, const std::string& source = "", bool premultiplied = false);
    // An empty texture (contents undefined) of w x h pixels, for render
    // targets; it is not reloaded after a lost context.
    static Texture* createBlank(int width, int height);
    ~Texture() override;

    unsigned id() const { return id_; }
    int pixelsWide() const { return width_; }
    int pixelsHigh() const { return height_; }
    bool premultiplied() const { return true; }
    const std::string& source() const { return source_; }

    // Uploads again into the current context (after a lost context).
    void reload();
    // Replaces the pixels with `image` of the same size (straight alpha
    // unless `premultiplied`), in place; false (nothing changed) for another
    // size.
    bool update(const Image& image, bool premultiplied = false);

private:
    Texture() = default;
    void upload();
    static void premultiply(Image& image);
    unsigned id_ = 0;
    int width_ = 0, height_ = 0;
    Image pixels_;  // premultiplied; empty for a blank texture
    std::string source_;
};

class TextureCache {
public:
    // The context's cache (the renderer's).
    static TextureCache& get();

    // The texture of a picture file, loaded once per resolved path (the
    // search paths apply); null (and logged) when it cannot be read or
    // decoded. Owned by the cache; retain it to keep it past remove().
    Texture* load(const std::string& file);
    // Picture files are read up to this many bytes (the stored setting
    // kMaxPictureKey; below 1: kDefaultMaxPictureBytes). Main thread.
    static constexpr const char* kMaxPictureKey = "render.maxPictureBytes";
    static size_t maxPictureBytes();
    void remove(const std::string& file);
    void clear();
    size_t size() const { return textures_.size(); }
    ~TextureCache();

private:
    std::map<std::string, Texture*> textures_;
};

}  // namespace eng
