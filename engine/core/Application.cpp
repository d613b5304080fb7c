#include "Application.h"

#include "Log.h"

namespace eng {
namespace {

Application*& instance() {
    static Application* app = nullptr;
    return app;
}

}  // namespace

Application::Application() {
    ENG_ASSERT(instance() == nullptr, "a second application object was created");
    instance() = this;
}

Application::~Application() {
    if (instance() == this) instance() = nullptr;
}

Application* Application::current() { return instance(); }

bool Application::run() { return onLaunch(); }

}  // namespace eng
