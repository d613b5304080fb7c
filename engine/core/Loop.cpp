#include "engine/core/Loop.h"

#include <algorithm>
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
    steps_.push_back(Step{id, phase, std::move(step)});
    return id;
}

void Loop::removeStep(int id) {
    steps_.erase(std::remove_if(steps_.begin(), steps_.end(), [id](const Step& s) { return s.id == id; }),
                 steps_.end());
}

void Loop::runFrame() {
    MainQueue::get().drain();
    if (animating_ && !steps_.empty()) {
        // Steps may add or remove steps: walk a list of ids taken now and
        // call a copy, so the vector may change under us. A step added
        // during the frame first runs in the next one.
        std::vector<std::pair<Phase, int>> order;
        order.reserve(steps_.size());
        for (const Step& s : steps_) order.emplace_back(s.phase, s.id);
        std::stable_sort(order.begin(), order.end(),
                         [](const std::pair<Phase, int>& a, const std::pair<Phase, int>& b) { return a.first < b.first; });
        for (const auto& entry : order) {
            int id = entry.second;
            auto it = std::find_if(steps_.begin(), steps_.end(), [id](const Step& s) { return s.id == id; });
            if (it == steps_.end()) continue;
            std::function<void(double)> fn = it->fn;
            try {
                fn(interval_);
            } catch (const std::exception& e) {
                logError("Loop: frame step %d threw: %s", id, e.what());
            } catch (...) {
                logError("Loop: frame step %d threw an unknown exception", id);
            }
        }
    }
    Object::drainPool();
    ++frames_;
}

}  // namespace eng
