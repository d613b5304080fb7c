// What a lost GL context asks of the renderer once a new context exists, one
// operation per step, called by the renderer-init entry point in this order:
// invalidate the state cache, reload the default programs, re-initialise
// primitive drawing, reload every texture, (the entry point posts its
// notice,) restore the GL defaults. Main (GL) thread only.
//
// The context's renderer implements it; a test installs a recorder instead.
#pragma once

#include <memory>

namespace eng {

class GlResources {
public:
    // The installed implementation, or else the context's renderer.
    static GlResources& get();
    // Replaces it for this context (null goes back to the renderer).
    static void install(std::unique_ptr<GlResources> resources);

    virtual ~GlResources() = default;
    virtual void invalidateStateCache() = 0;
    virtual void reloadDefaultPrograms() = 0;
    virtual void initPrimitives() = 0;
    virtual void reloadTextures() = 0;
    virtual void restoreDefaults() = 0;
};

}  // namespace eng
