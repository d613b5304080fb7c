#include "GlResources.h"

#include "engine/Context.h"

namespace eng {
namespace {

// Until the renderer comes: nothing to rebuild.
class NoResources : public GlResources {
    void invalidateStateCache() override {}
    void reloadDefaultPrograms() override {}
    void initPrimitives() override {}
    void reloadTextures() override {}
    void restoreDefaults() override {}
};

struct GlResourcesSlot {
    std::unique_ptr<GlResources> installed;
};

}  // namespace

GlResources& GlResources::get() {
    GlResourcesSlot& slot = Context::current().service<GlResourcesSlot>();
    if (!slot.installed) slot.installed.reset(new NoResources());
    return *slot.installed;
}

void GlResources::install(std::unique_ptr<GlResources> resources) {
    Context::current().service<GlResourcesSlot>().installed = std::move(resources);
}

}  // namespace eng
