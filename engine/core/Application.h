// Application base: the engine creates one application object per context,
// runs its launch handler once and forwards background/foreground events.
// Main thread.
#pragma once

namespace eng {

class Context;

class Application {
public:
    Application();
    virtual ~Application();

    static Application* current();

    virtual bool onLaunch() = 0;
    virtual void onBackground() = 0;
    virtual void onForeground() = 0;

    // Starts the application: runs the launch handler. Returns its result.
    bool run();

private:
    Context* context_;  // the context this application belongs to
};

}  // namespace eng
