/*
 * Registers an application object with the context current at its construction, where current()
 * finds it, and starts it through its launch handler.
 */
#include "engine/core/Application.h"

#include "engine/core/Context.h"
#include "engine/core/Log.h"

namespace eng {

Application::Application() : context_(&Context::current()) {
    ENG_ASSERT(context_->app_ == nullptr, "a second application object was created");
    if (!context_->app_) context_->app_ = this;
}

Application::~Application() {
    // A second object never took the place, so its end must not clear the first one's.
    if (context_->app_ == this) context_->app_ = nullptr;
}

Application* Application::current() { return Context::current().application(); }

bool Application::run() { return onLaunch(); }

}  // namespace eng
