// Trees that an update replaced are removed off the main thread: a tree of
// a million files takes seconds to remove.
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/Context.h"
#include "engine/core/Log.h"
#include "engine/net/UpdaterParts.h"

namespace fs = std::filesystem;

namespace eng {
namespace update {

namespace {

// Removes trees off the main thread: a tree of a million files takes
// seconds to remove. discard() renames the tree to "<storage>.trash.<n>" (one
// call) and a worker removes it; a removal still running when the context
// ends stops, and the next recover() takes up what is left.
class Remover {
public:
    ~Remover() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (worker_.joinable()) worker_.join();
    }

    // Main thread. Moves `path` (when it exists) out of the way at once.
    void discard(const std::string& path, const std::string& storage) {
        if (!exists(path)) return;
        for (int attempt = 0; attempt < 1000; ++attempt) {
            std::string trash = storage + ".trash." + std::to_string(::getpid()) + "-" + std::to_string(++serial_);
            if (exists(trash)) continue;
            if (std::rename(path.c_str(), trash.c_str()) != 0) break;
            queue(trash);
            return;
        }
        removeAll(path);  // cannot be moved: removed here after all
    }

    // Main thread. Queues trash that an ended process left.
    void takeLeftovers(const std::string& storage) {
        fs::path folder = fs::path(storage).parent_path();
        const std::string prefix = fs::path(storage).filename().string() + ".trash.";
        std::error_code ec;
        for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.compare(0, prefix.size(), prefix) == 0 && !queued(it->path().string())) queue(it->path().string());
        }
    }

    // Blocks until every queued tree is removed.
    void waitIdle() {
        std::unique_lock<std::mutex> lock(mutex_);
        idle_.wait(lock, [&] { return (pending_.empty() && !busy_) || stop_; });
    }

private:
    bool queued(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string& p : pending_)
            if (p == path) return true;
        return busyPath_ == path;
    }

    void queue(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.push_back(path);
        if (!worker_.joinable()) {
            try {
                worker_ = std::thread([this] { run(); });
            } catch (...) {
                pending_.pop_back();
                log("ResourceUpdater: cannot start the removal worker; %s is left for the next start", path.c_str());
                return;
            }
        }
        wake_.notify_all();
    }

    // Removes `path` depth first, stopping between entries when asked.
    bool removeTree(const fs::path& path) {
        std::error_code ec;
        fs::file_status st = fs::symlink_status(path, ec);
        if (ec) return false;
        if (st.type() == fs::file_type::directory) {
            for (auto it = fs::directory_iterator(path, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
                if (stop_) return false;
                if (!removeTree(it->path())) return false;
            }
        }
        return fs::remove(path, ec) && !ec;
    }

    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || !pending_.empty(); });
            if (stop_) break;
            busyPath_ = pending_.front();
            pending_.erase(pending_.begin());
            busy_ = true;
            lock.unlock();
            bool done = false;
            try {
                done = removeTree(busyPath_);
            } catch (...) {
            }
            if (done) log("ResourceUpdater: removed the replaced files (%s)", busyPath_.c_str());
            lock.lock();
            busy_ = false;
            busyPath_.clear();
            idle_.notify_all();
        }
        idle_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::vector<std::string> pending_;
    std::string busyPath_;
    bool busy_ = false;
    std::atomic<bool> stop_{false};
    unsigned long serial_ = 0;
    std::thread worker_;
};

Remover& remover() { return Context::current().service<Remover>(); }

}  // namespace

void discard(const std::string& path, const std::string& storage) { remover().discard(path, storage); }

void takeLeftovers(const std::string& storage) { remover().takeLeftovers(storage); }

void waitForTrash() { remover().waitIdle(); }

}  // namespace update
}  // namespace eng
