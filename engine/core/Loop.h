// The frame loop and the main-thread task queue, one of each per engine
// context. The loop runs on the main thread. MainQueue::get() is for the
// main thread; a worker keeps the queue it was given and may post to it from
// any thread; its tasks run on the main thread at the start of the next frame.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace eng {

class View;

class MainQueue {
public:
    static MainQueue& get();
    // Thread-safe. Tasks run in the order they were posted.
    void post(std::function<void()> task);
    // Main thread: runs every task posted so far; returns how many ran.
    size_t drain();
    size_t pending() const;

private:
    friend class Context;
    MainQueue() = default;
    mutable std::mutex mutex_;
    std::vector<std::function<void()>> tasks_;
};

// The phases of one animated frame, in the order they run. The layers above
// the core add their steps: the touch dispatcher and the text input to
// Input, the action manager to Actions, the running scene to Draw, the
// surface to Present.
enum class Phase { Input, Schedule, Actions, Draw, Present };

class Loop {
public:
    static Loop& get();

    void attachView(View* view) { view_ = view; }
    View* attachedView() const { return view_; }

    void setFrameInterval(double seconds) { interval_ = seconds; }
    double frameInterval() const { return interval_; }
    void setStatsOverlay(bool on) { displayStats_ = on; }
    bool statsOverlay() const { return displayStats_; }

    void stopFrames() { animating_ = false; }
    void startFrames() { animating_ = true; }
    bool framesRunning() const { return animating_; }

    // A step of `phase`, called every animated frame with dt = the frame
    // interval, so game time does not depend on how fast the host runs
    // frames. Steps of one phase run in the order they were added; a step
    // may add or remove steps (itself included). Returns an id (never 0).
    // Adding and removing take logarithmic time, a frame's walk linear time
    // in the number of steps.
    int addStep(Phase phase, std::function<void(double dt)> step);
    void removeStep(int id);
    // Per-frame callbacks of the Schedule phase (scripts' Engine.schedule).
    int schedule(std::function<void(double dt)> callback) { return addStep(Phase::Schedule, std::move(callback)); }
    void unschedule(int id) { removeStep(id); }

    // One frame: drains the main-thread queue; then, when animating, runs the
    // phases Input, Schedule, Actions, Draw and Present; last it drains the
    // autorelease pool. In the background only the queue and the pool are
    // served.
    void runFrame();
    uint64_t frameCount() const { return frames_; }
    // How long the last runFrame took, in seconds of the steady clock (the
    // host's time between frames not counted): what a frame costs.
    double lastFrameSeconds() const { return lastFrameSeconds_; }

    // Scripts and the host ask the loop to end; the host checks it.
    void requestQuit() { quit_ = true; }
    bool quitRequested() const { return quit_; }

private:
    friend class Context;
    Loop() = default;
    View* view_ = nullptr;
    double interval_ = 1.0 / 60.0;
    bool displayStats_ = false;
    bool animating_ = true;
    bool quit_ = false;
    uint64_t frames_ = 0;
    double lastFrameSeconds_ = 0;
    int nextId_ = 1;
    struct Step {
        int id;
        Phase phase;
        bool removed;
        std::function<void(double)> fn;
    };
    Step* findStep(int id);
    void compactSteps();
    // In id order (ids only grow), so a step is found by binary search; a
    // removed step is only marked while a frame runs and dropped after it.
    std::vector<Step> steps_;
    size_t removedSteps_ = 0;
    int runningSteps_ = 0;  // frames walking the steps (a step may run a frame)
};

}  // namespace eng
