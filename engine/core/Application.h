// Application base: the engine creates one application object, runs its
// launch handler once and forwards background/foreground events. Main thread.
#pragma once

namespace eng {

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
};

}  // namespace eng
