/*
 * Chooses who carries out the GL recovery steps: an object installed in the current context's
 * service slot comes first, and an empty slot falls through to the renderer.
 */
#include "engine/render/GlResources.h"

#include "engine/render/Renderer.h"
#include "engine/core/Context.h"

namespace eng {
namespace {

struct GlResourcesSlot {
    std::unique_ptr<GlResources> installed;
};

}  // namespace

GlResources& GlResources::get() {
    GlResourcesSlot& slot = Context::current().service<GlResourcesSlot>();
    if (slot.installed) return *slot.installed;
    return Renderer::get();
}

void GlResources::install(std::unique_ptr<GlResources> resources) {
    Context::current().service<GlResourcesSlot>().installed = std::move(resources);
}

}  // namespace eng
