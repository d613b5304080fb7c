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

    // Per-frame callbacks (main thread), called with dt = the frame interval
    // so game time does not depend on how fast the host runs frames.
    // Returns an id for unschedule.
    int schedule(std::function<void(double dt)> callback);
    void unschedule(int id);

    // One frame: drains the main-thread queue, then (when animating) calls the
    // scheduled callbacks, then drains the autorelease pool.
    void runFrame();
    uint64_t frameCount() const { return frames_; }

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
    int nextId_ = 1;
    std::vector<std::pair<int, std::function<void(double)>>> callbacks_;
};

}  // namespace eng
