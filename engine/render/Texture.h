// GL textures and the texture cache. A texture holds its pixels
// premultiplied by alpha (the renderer blends with ONE, ONE_MINUS_SRC_ALPHA).
// A texture made from an image keeps a copy of it, so a lost context
// reloads it; one of a picture file keeps none once uploaded and reads the
// file again. Reference counted; the cache holds one reference to each
// texture it loaded and lets go of those nothing else uses beyond a stored
// budget. Main (GL) thread.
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
    // A texture of `image`, decoded from the picture file `path`: once
    // uploaded it keeps no copy of the pixels, and a lost context reads the
    // file again (a file that is gone or changed size reloads as
    // transparent pixels, with a log line).
    static Texture* createFromFile(const Image& image, const std::string& path);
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
    // Bytes of the copy kept in memory beside the GL texture.
    size_t keptBytes() const { return pixels_.rgba.size(); }
    size_t bytes() const { return static_cast<size_t>(width_) * height_ * 4; }
    // Replaces the pixels with `image` of the same size (straight alpha
    // unless `premultiplied`), in place; false (nothing changed) for another
    // size.
    bool update(const Image& image, bool premultiplied = false);

private:
    friend Ref<Texture> eng::make<Texture>();
    Texture() = default;
    void upload();
    static void premultiply(Image& image);
    static Texture* make(const Image& image, const std::string& source, bool premultiplied, bool fromFile);
    unsigned id_ = 0;
    bool fromFile_ = false;  // source_ is the picture file to reload from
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
    // setting::kRenderMaxPictureBytes). Main thread.
    static constexpr const char* kMaxPictureKey = setting::kRenderMaxPictureBytes.key;
    static size_t maxPictureBytes();
    void remove(const std::string& file);
    void clear();
    size_t size() const { return textures_.size(); }
    bool has(const std::string& file) const;
    ~TextureCache();

    // Textures that only the cache holds (no sprite or anything else
    // retains them) are unused. trim drops unused ones, least recently
    // loaded first, until they take at most `budgetBytes`; the stage trims
    // to the stored budget (kUnusedBudgetKey) every frame. Returns the
    // number dropped.
    size_t trim(size_t budgetBytes);
    size_t removeUnused() { return trim(0); }
    size_t unusedBytes() const;
    static constexpr const char* kUnusedBudgetKey = setting::kRenderUnusedTextureBytes.key;
    static constexpr size_t kDefaultUnusedBudget = setting::kRenderUnusedTextureBytes.defaultInt;
    // The stored budget (setting::kRenderUnusedTextureBytes; 0 drops every
    // unused texture at the end of each frame).
    static size_t unusedBudget();

private:
    struct Entry {
        Texture* texture;
        unsigned long long lastUse;
    };
    std::map<std::string, Entry> textures_;
    unsigned long long uses_ = 0;
};

}  // namespace eng
