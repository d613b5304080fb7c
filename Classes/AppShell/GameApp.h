// The application object: configures the view and the frame loop, starts the
// script engine and the entry script, and passes background/foreground events
// to the loop, the audio player and the scripts. Created once by the
// renderer-init entry point; lives until the process ends. Main thread only.
#pragma once

#include "engine/core/Application.h"

class GameApp : public eng::Application {
public:
    GameApp() = default;
    ~GameApp() override;

    bool onLaunch() override;
    void onBackground() override;
    void onForeground() override;
};
