// The application object: configures the view and the frame loop, starts the
// script engine and the entry script, and passes background/foreground events
// to the loop, the audio player and the scripts. Created once by the
// renderer-init entry point; lives until the process ends. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "engine/core/Application.h"

class GameApp : public eng::Application {
public:
    GameApp() = default;
    ~GameApp() override;

    bool onLaunch() override;
    void onBackground() override;
    void onForeground() override;

    // The running application object (null before renderer init).
    static GameApp* current();

    // What the desktop host sets before renderer init: the scripts' global
    // `arg` (arg[0] the entry script's full path, arg[-1] the program,
    // arg[1..n] these), as stock interpreters give it.
    static void setScriptArguments(const std::string& program, const std::vector<std::string>& args);

    // Whether the entry script was found at launch (or at the last reload).
    // When it is not, the launch logs the full path it tried and the search
    // paths, and runs no script.
    bool entryScriptFound() const { return entryFound_; }

    // A fresh script state on the same view and engine: the scene, the
    // handlers, the scheduled functions, the key taker, the error panel and
    // the queued requests of the old state go; the stored settings and the
    // session globals stay. Then the entry script runs again.
    void reloadScripts();
    // A host's live reload (the native --watch, the browser's served
    // folder): `changed` scripts were saved. Logs "reload: N files
    // changed", reloads, and shows the error panel when the entry script
    // is gone.
    void reloadSaved(int changed);

private:
    void startScripts();
    bool entryFound_ = false;
};
