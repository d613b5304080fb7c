#include "Loop.h"

#include <algorithm>
#include <exception>

#include "Context.h"
#include "Log.h"
#include "Object.h"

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
            log("MainQueue: task threw: %s", e.what());
        } catch (...) {
            log("MainQueue: task threw an unknown exception");
        }
    }
    return batch.size();
}

size_t MainQueue::pending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tasks_.size();
}

Loop& Loop::get() { return Context::current().service<Loop>(); }

int Loop::schedule(std::function<void(double dt)> callback) {
    if (!callback) return 0;
    int id = nextId_++;
    callbacks_.emplace_back(id, std::move(callback));
    return id;
}

void Loop::unschedule(int id) {
    callbacks_.erase(std::remove_if(callbacks_.begin(), callbacks_.end(),
                                    [id](const std::pair<int, std::function<void(double)>>& c) { return c.first == id; }),
                     callbacks_.end());
}

void Loop::runFrame() {
    MainQueue::get().drain();
    if (animating_ && !callbacks_.empty()) {
        // Callbacks may schedule or unschedule (themselves included): walk a
        // list of ids and call a copy, so the vector may change under us.
        std::vector<int> ids;
        ids.reserve(callbacks_.size());
        for (const auto& c : callbacks_) ids.push_back(c.first);
        for (int id : ids) {
            auto it = std::find_if(callbacks_.begin(), callbacks_.end(),
                                   [id](const std::pair<int, std::function<void(double)>>& c) { return c.first == id; });
            if (it == callbacks_.end()) continue;
            std::function<void(double)> fn = it->second;
            try {
                fn(interval_);
            } catch (const std::exception& e) {
                log("Loop: scheduled callback %d threw: %s", id, e.what());
            } catch (...) {
                log("Loop: scheduled callback %d threw an unknown exception", id);
            }
        }
    }
    Object::drainPool();
    ++frames_;
}

}  // namespace eng
