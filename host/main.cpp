// Desktop host: plays the part of the phone's platform side. It sets up the
// file paths, calls the renderer-init entry point and runs frames until the
// frame count is reached or a script asks to quit. For a script author it
// also reloads the scripts when one is saved (--watch) and shows an uncaught
// script error over the frame.
//
// Signals stand in for the platform's events (tests use them):
//   SIGUSR1 app goes to the background, SIGUSR2 it comes back,
//   SIGHUP  the GL context is lost and re-created (the host drops it first),
//   SIGINT / SIGTERM end the run cleanly (exit code 0).
// Handlers only note the signal; the main thread acts on it between frames,
// in the order the signals arrived (a signal repeated before the main thread
// got to it counts once, at its latest place). A second SIGINT / SIGTERM
// ends the host at once (exit code 128 + signal), for a script that is stuck.
//
// Exit codes: 0 the run ended (frame count, Engine.quit(), the window closed,
// a signal); 1 no window could be opened or the screenshot not written;
// 2 bad arguments, a capture file that cannot be made, or no entry script;
// 3 an uncaught script error with --exit-on-error.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "Classes/AppShell/app/ErrorPanel.h"
#include "Classes/AppShell/app/GameApp.h"
#include "Classes/AppShell/app/NativeEntry.h"
#include "Classes/NetUtils/CJsonParse.h"
#include "Classes/NetUtils/traffic/TrafficCapture.h"
#include "engine/core/Context.h"
#include "engine/core/Files.h"
#include "engine/core/Log.h"
#include "engine/core/Settings.h"
#include "engine/core/Loop.h"
#include "engine/render/Renderer.h"
#include "engine/script/Script.h"
#include "Console.h"
#include "ScriptWatcher.h"
#include "engine/scene/Stage.h"
#include "engine/render/Surface.h"

#ifndef IDLE_GAME_DIR
#define IDLE_GAME_DIR "game"
#endif

namespace {

struct Options {
    std::string scripts = IDLE_GAME_DIR;
    std::string writable;  // empty: the engine's per-user default
    unsigned long long frames = 0;
    int width = 720;
    int height = 1280;
    bool realInterval = false;
    bool fast = false;
    std::string capture;  // traffic capture file; empty: none (or the stored setting)
    bool captureSecrets = false;
    bool window = false;
    std::string screenshot;  // written when the run ends
    std::string logLevel;    // empty: the stored setting, else every line
    bool watch = false;
    bool exitOnError = false;
    bool strict = false;  // an unknown or missing request key refuses the request
    bool console = false;  // Lua lines from standard input
    std::vector<std::string> scriptArgs;  // after "--"
};

const char* const kLogLevelKey = eng::setting::kLogLevel.key;

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: idle_host [OPTION]... [-- SCRIPT_ARG...]\n"
                 "Runs the game scripts; the entry script is DIR/luaEnter/main.lua (found through the\n"
                 "search paths: the scripts folder, then the writable folder's updates).\n"
                 "\n"
                 "  --scripts DIR       game scripts folder, searched first (default %s)\n"
                 "  --writable DIR      folder for settings and downloads (default: per-user data folder)\n"
                 "  --frames N          frames to run; 0 runs until a script calls Engine.quit() (default 0)\n"
                 "  --size WxH          surface size in pixels, 1 to %d a side (default 720x1280)\n"
                 "  --window            show the frames in a window (mouse: touch, keyboard: text input and\n"
                 "                      Engine.onKey; Esc or Ctrl+Q closes it unless a script takes keys);\n"
                 "                      default: headless, rendering off-screen\n"
                 "  --interval-real     wait the real frame interval between frames (the default with\n"
                 "                      --window or --watch)\n"
                 "  --fast              run frames at full speed, also with --window or --watch\n"
                 "  --watch             reload the scripts when a .lua file under the scripts folder is saved:\n"
                 "                      a fresh script state on the same window (settings and session kept)\n"
                 "  --exit-on-error     end with exit code 3 at the first uncaught script error\n"
                 "  --console           run Lua lines from standard input in the running game between frames;\n"
                 "                      an expression's values and errors are logged as \"console: ...\"\n"
                 "  --strict            refuse a request whose JSON has a key its record lacks, or lacks one\n"
                 "                      (also the stored setting net.strictRequests)\n"
                 "  --log-level LEVEL   show lines of LEVEL and above: error, warning, info or debug\n"
                 "                      (default: the stored setting %s, else debug: every line)\n"
                 "  --capture FILE      write every request and reply to FILE, one JSON line each (owner-only file)\n"
                 "  --capture-secrets   with --capture: leave secrets (hash key, login keys, passwords) unmasked\n"
                 "  --screenshot FILE   write the last frame as a PNG when the run ends\n"
                 "  --help, -h          show this help\n"
                 "  --                  the arguments after it reach the scripts as the global table arg\n"
                 "                      (arg[1], arg[2], ...; arg[0] is the entry script)\n"
                 "Options that take a value also take it as --option=value.\n"
                 "\n"
                 "An uncaught script error is logged and drawn over the frame (in the window and in\n"
                 "screenshots); the game runs on unless --exit-on-error is given.\n"
                 "\n"
                 "Signals: SIGUSR1 the app goes to the background, SIGUSR2 it comes back, SIGHUP the GL\n"
                 "context is lost and re-created, SIGINT or SIGTERM end the run (a second one ends it at once,\n"
                 "with exit code 128 + the signal).\n"
                 "\n"
                 "Exit codes: 0 the run ended; 1 no window could be opened or the screenshot not written;\n"
                 "2 bad arguments, a capture file that cannot be made, or no entry script;\n"
                 "3 an uncaught script error with --exit-on-error.\n",
                 IDLE_GAME_DIR, eng::kMaxSurfaceSide, kLogLevelKey);
}

// Decimal digits only: no sign, no spaces (strtoull would take " -1" as a
// huge count), no base prefix.
bool parseUnsigned(const char* s, unsigned long long& out) {
    if (!s || !*s) return false;
    for (const char* p = s; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtoull(s, &end, 10);
    return errno == 0 && *end == '\0';
}

bool parseSize(const std::string& s, int& w, int& h) {
    size_t x = s.find('x');
    if (x == std::string::npos) return false;
    unsigned long long a, b;
    if (!parseUnsigned(s.substr(0, x).c_str(), a) || !parseUnsigned(s.substr(x + 1).c_str(), b)) return false;
    const unsigned long long most = static_cast<unsigned long long>(eng::kMaxSurfaceSide);
    if (a == 0 || b == 0 || a > most || b > most) return false;
    w = static_cast<int>(a);
    h = static_cast<int>(b);
    return true;
}

// 0: parsed; 1: help shown; 2: bad arguments.
int parseArgs(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--") {
            o.scriptArgs.assign(argv + i + 1, argv + argc);
            break;
        }
        std::string value;
        bool hasValue = false;
        size_t eq = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            hasValue = true;
        }
        auto take = [&](std::string& out) {
            if (hasValue) {
                out = value;
                return true;
            }
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        eng::LogLevel level;
        if ((arg == "--help" || arg == "-h") && !hasValue) {
            usage(stdout);
            return 1;
        } else if (arg == "--interval-real" && !hasValue) {
            o.realInterval = true;
        } else if (arg == "--window" && !hasValue) {
            o.window = true;
        } else if (arg == "--fast" && !hasValue) {
            o.fast = true;
        } else if (arg == "--watch" && !hasValue) {
            o.watch = true;
        } else if (arg == "--exit-on-error" && !hasValue) {
            o.exitOnError = true;
        } else if (arg == "--console" && !hasValue) {
            o.console = true;
        } else if (arg == "--strict" && !hasValue) {
            o.strict = true;
        } else if (arg == "--log-level" && take(v) && eng::parseLogLevel(v, level)) {
            o.logLevel = v;
        } else if (arg == "--screenshot" && take(v) && !v.empty()) {
            o.screenshot = v;
        } else if (arg == "--capture-secrets" && !hasValue) {
            o.captureSecrets = true;
        } else if (arg == "--capture" && take(v) && !v.empty()) {
            o.capture = v;
        } else if (arg == "--scripts" && take(v)) {
            o.scripts = v;
        } else if (arg == "--writable" && take(v)) {
            o.writable = v;
        } else if (arg == "--frames" && take(v) && parseUnsigned(v.c_str(), o.frames)) {
        } else if (arg == "--size" && take(v) && parseSize(v, o.width, o.height)) {
        } else {
            std::fprintf(stderr, "idle_host: bad argument: %s\n", argv[i]);
            usage(stderr);
            return 2;
        }
    }
    return 0;
}

// Pending signals, coalesced: one slot per signal holding the order in which
// it last arrived (0: not pending). However many arrive while a script keeps
// the main thread busy, none is lost, and the main thread handles each
// pending one once, in the order of their latest arrival.
const int kSignals[] = {SIGUSR1, SIGUSR2, SIGHUP, SIGINT, SIGTERM};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
std::atomic<unsigned> g_pending[kSignalCount];
std::atomic<unsigned> g_arrivals{0};
// Stop requests so far: a second one ends a host whose main thread is stuck
// (a script that never returns never lets it act on the first).
std::atomic<int> g_stopRequests{0};

static_assert(std::atomic<unsigned>::is_always_lock_free, "signal handlers need lock-free atomics");

void onSignal(int sig) {
    if ((sig == SIGINT || sig == SIGTERM) && g_stopRequests.fetch_add(1) > 0) {
        eng::flushLogFromSignal();
        ::_exit(128 + sig);
    }
    for (int k = 0; k < kSignalCount; ++k)
        if (kSignals[k] == sig) g_pending[k].store(g_arrivals.fetch_add(1) + 1);
}

// Installed before anything else runs, and then unblocked: a lifecycle
// signal that comes early (or was pending when the host started) is noted,
// not fatal.
bool installSignals() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigset_t ours;
    sigemptyset(&ours);
    for (int sig : kSignals) {
        if (::sigaction(sig, &sa, nullptr) != 0) return false;
        sigaddset(&ours, sig);
    }
    return ::sigprocmask(SIG_UNBLOCK, &ours, nullptr) == 0;
}

void handleSignals(const Options& o) {
    std::vector<std::pair<unsigned, int>> due;
    for (int k = 0; k < kSignalCount; ++k) {
        const unsigned order = g_pending[k].exchange(0);
        if (order) due.emplace_back(order, kSignals[k]);
    }
    std::sort(due.begin(), due.end());
    for (const auto& d : due) {
        switch (d.second) {
            case SIGUSR1:
                eng::log("idle_host: background");
                appEnterBackground();
                break;
            case SIGUSR2:
                eng::log("idle_host: foreground");
                appEnterForeground();
                break;
            case SIGHUP:
                eng::log("idle_host: GL context re-created");
                eng::Renderer::get().loseContext();
                rendererInit(o.width, o.height);
                break;
            default:
                eng::log("idle_host: asked to stop");
                eng::Loop::get().requestQuit();
                break;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool signalsReady = installSignals();
    const int signalsError = errno;
    Options o;
    int parsed = parseArgs(argc, argv, o);
    if (parsed == 1) return 0;
    if (parsed == 2) return 2;
    eng::LogLevel level = eng::LogLevel::Debug;
    if (!o.logLevel.empty() && eng::parseLogLevel(o.logLevel, level)) eng::setLogLevel(level);

    // Set by the script error listener, which lives as long as the context.
    bool scriptFailed = false;
    // The engine's services for this run; they end with it.
    eng::Context context;
    if (o.strict) CJsonParse::setStrict(true);
    if (o.watch) CJsonParse::setDevelopment(true);
    eng::Files& files = eng::Files::get();
    std::error_code ec;
    if (!o.writable.empty()) {
        std::filesystem::create_directories(o.writable, ec);
        if (ec) eng::log("idle_host: cannot create writable folder %s: %s", o.writable.c_str(), ec.message().c_str());
        std::filesystem::path abs = std::filesystem::absolute(o.writable, ec);
        files.setWritableFolder(ec ? o.writable : abs.string());
    }
    if (o.logLevel.empty()) {
        const std::string stored = eng::Settings::get().text(eng::setting::kLogLevel);
        if (eng::parseLogLevel(stored, level))
            eng::setLogLevel(level);
        else if (!stored.empty())
            eng::logWarning("idle_host: the stored %s \"%s\" is not a level (error, warning, info, debug); showing every line",
                            kLogLevelKey, stored.c_str());
    }
    std::filesystem::path scripts = std::filesystem::absolute(o.scripts, ec);
    std::string scriptsDir = ec ? o.scripts : scripts.lexically_normal().string();
    if (!std::filesystem::is_directory(scriptsDir, ec))
        eng::logWarning("idle_host: scripts folder %s does not exist", scriptsDir.c_str());
    files.prependSearchFolder(scriptsDir);

    if (!o.capture.empty()) {
        const eng::Status st = TrafficCapture::current().open(o.capture, o.captureSecrets);
        if (!st.isOk()) {
            std::fprintf(stderr, "idle_host: cannot capture to %s: %s\n", o.capture.c_str(), st.message().c_str());
            return 2;
        }
    }

    if (!signalsReady) eng::log("idle_host: cannot install signal handlers: %s", std::strerror(signalsError));

    eng::log("idle_host: running (scripts %s, writable %s)", scriptsDir.c_str(), files.writableFolder().c_str());
    if (o.window) {
        std::unique_ptr<eng::Surface> window = eng::makeWindowSurface(o.width, o.height, "idle_host");
        if (!window) {
            eng::log("idle_host: no window could be opened");
            return 1;
        }
        eng::Renderer::useSurface(std::move(window));
    }
    // An uncaught script error shows over the frame; with --exit-on-error it
    // also ends the run once the frame it happened in is done.
    eng::ScriptEngine::setErrorListener([&](const std::string& message, int repeats) {
        ErrorPanel::show(message, repeats);
        if (o.exitOnError && !scriptFailed) {
            scriptFailed = true;
            eng::log("idle_host: ending at the first script error (--exit-on-error)");
            eng::Loop::get().requestQuit();
        }
    });
    GameApp::setScriptArguments(argv[0], o.scriptArgs);
    rendererInit(o.width, o.height);
    GameApp* app = GameApp::current();
    if (app && !app->entryScriptFound()) return 2;

    eng::Loop& loop = eng::Loop::get();
    // A window or a watched folder waits for a person: frames at their
    // real interval, unless asked to run at full speed.
    const bool realInterval = !o.fast && (o.realInterval || o.window || o.watch);
    std::unique_ptr<ScriptWatcher> watcher;
    if (o.watch) watcher.reset(new ScriptWatcher(scriptsDir));
    std::unique_ptr<Console> console;
    if (o.console) console.reset(new Console());
    using Clock = std::chrono::steady_clock;
    Clock::time_point next = Clock::now();
    while (!loop.quitRequested() && (o.frames == 0 || loop.frameCount() < o.frames)) {
        handleSignals(o);
        if (loop.quitRequested()) break;
        if (o.window && !eng::Renderer::get().surface()->pumpEvents()) {
            eng::log("idle_host: window closed");
            break;
        }
        if (watcher && app) {
            if (int changed = watcher->poll(Clock::now())) {
                app->reloadSaved(changed);
                if (loop.quitRequested()) break;
            }
        }
        if (console) {
            eng::ScriptEngine* engine = eng::ScriptEngine::current();
            console->runPending(engine ? engine->state() : nullptr);
            if (loop.quitRequested()) break;
        }
        loop.runFrame();
        if (realInterval) {
            next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(loop.frameInterval()));
            Clock::time_point now = Clock::now();
            if (next < now - std::chrono::seconds(1)) next = now;  // do not race to catch up after a stall
            std::this_thread::sleep_until(next);
        } else if (!loop.framesRunning()) {
            // In the background nothing is drawn: do not spin a core.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    eng::log("idle_host: stopped after %llu frames", static_cast<unsigned long long>(loop.frameCount()));
    if (!o.screenshot.empty()) {
        std::error_code shotError;
        std::filesystem::path shot = std::filesystem::absolute(o.screenshot, shotError);
        std::string path = shotError ? o.screenshot : shot.lexically_normal().string();
        if (!eng::Stage::get().screenshot(path)) {
            std::fprintf(stderr, "idle_host: cannot write the screenshot %s\n", path.c_str());
            return scriptFailed ? 3 : 1;
        }
        std::printf("idle_host: screenshot %s\n", path.c_str());
    }
    return scriptFailed ? 3 : 0;
}
