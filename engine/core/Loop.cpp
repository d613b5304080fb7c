#include "engine/core/Loop.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "engine/core/Context.h"
#include "engine/core/Log.h"
#include "engine/core/Object.h"

namespace eng {

MainQueue& MainQueue::get() { return Context::current().service<MainQueue>(); }

void MainQueue::post(std::function<void()> task) {
    if (!task) return;
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
}

size_t MainQueue::drain() {
    // Take the batch under the lock and run it outside, so tasks may post
    // again (those run on the next drain) and workers never wait on a task.
    std::vector<std::function<void()>> batch;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        batch.swap(tasks_);
    }
    for (auto& task : batch) {
        try {
            task();
        } catch (const std::exception& e) {
            logError("MainQueue: task threw: %s", e.what());
        } catch (...) {
            logError("MainQueue: task threw an unknown exception");
        }
    }
    return batch.size();
}

size_t MainQueue::pending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tasks_.size();
}

Loop& Loop::get() { return Context::current().service<Loop>(); }

int Loop::addStep(Phase phase, std::function<void(double dt)> step) {
    if (!step) return 0;
    int id = nextId_++;
    steps_.push_back(Step{id, phase, false, std::move(step)});
    return id;
}

Loop::Step* Loop::findStep(int id) {
    auto it = std::lower_bound(steps_.begin(), steps_.end(), id, [](const Step& s, int v) { return s.id < v; });
    return it != steps_.end() && it->id == id && !it->removed ? &*it : nullptr;
}

void Loop::removeStep(int id) {
    Step* s = findStep(id);
    if (!s) return;
    s->removed = true;
    s->fn = nullptr;
    ++removedSteps_;
    if (runningSteps_ == 0 && removedSteps_ > steps_.size() / 2) compactSteps();
}

void Loop::compactSteps() {
    steps_.erase(std::remove_if(steps_.begin(), steps_.end(), [](const Step& s) { return s.removed; }), steps_.end());
    removedSteps_ = 0;
}

void Loop::runFrame() {
    const auto start = std::chrono::steady_clock::now();
    MainQueue::get().drain();
    if (animating_ && !steps_.empty()) {
        // Steps may add or remove steps: walk by index over the steps present
        // now (a step added during the frame first runs in the next one) and
        // call a copy, so the vector may grow under us; removals only mark.
        ++runningSteps_;
        const size_t count = steps_.size();
        for (Phase phase : {Phase::Input, Phase::Schedule, Phase::Actions, Phase::Draw, Phase::Present}) {
            for (size_t i = 0; i < count; ++i) {
                if (steps_[i].removed || steps_[i].phase != phase) continue;
                int id = steps_[i].id;
                std::function<void(double)> fn = steps_[i].fn;
                try {
                    fn(interval_);
                } catch (const std::exception& e) {
                    logError("Loop: frame step %d threw: %s", id, e.what());
                } catch (...) {
                    logError("Loop: frame step %d threw an unknown exception", id);
                }
            }
        }
        if (--runningSteps_ == 0 && removedSteps_ > 0) compactSteps();
    }
    Object::drainPool();
    ++frames_;
    flushLog();  // the frame's lines leave together
    lastFrameSeconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace eng
