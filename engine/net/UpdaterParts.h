// The resource updater's pieces, one file each (Updater.h says what the
// whole does):
//
//   Updater.cpp          the class: version file, checkUpdate, update()
//   UpdateJob.cpp        one update's steps: download, signature,
//                        unpack into staging, keep the previous files
//   UpdateWorker.cpp     runs them on a worker thread with blocking
//                        transfers (the browser's web/UpdateWorker.cpp
//                        chains them on the main thread, from the
//                        transfers' callbacks)
//   UpdateUnpack.cpp     the package checks and unpackPackage
//   UpdateSwitch.cpp     the main thread's switch of folders and version
//   UpdateRecovery.cpp   recover(): finish or undo a killed switch
//   UpdateRemover.cpp    replaced trees removed off the main thread
//   UpdateFiles.cpp      the file operations they share
//
// Only these files include this header.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/net/Http.h"
#include "engine/net/Updater.h"

namespace eng {

class MainQueue;

// What the worker and the posted tasks share. `owner` is cleared (on the
// main thread) when the updater ends, so a task that runs later does nothing.
struct ResourceUpdater::State {
    ResourceUpdater* owner = nullptr;
    UpdaterDelegate* delegate = nullptr;
    MainQueue* queue = nullptr;
    HttpClient* client = nullptr;
    std::atomic<bool> cancel{false};
    std::atomic<bool> running{false};
    // Counts updates (main thread), so the end of an old one never marks a
    // newer one as ended.
    unsigned long generation = 0;
    std::thread worker;
    std::mutex joinMutex;

    void join() {
        std::lock_guard<std::mutex> lock(joinMutex);
        if (worker.joinable()) worker.join();
    }
};

namespace update {

constexpr size_t kChunk = 64 * 1024;
constexpr size_t kPublicKeyBytes = 32;  // Ed25519

std::string trimmedFolder(std::string path);

// The names beside the storage folder that an update uses.
struct Paths {
    std::string storage, staging, old, journal, package, signature;
    explicit Paths(const std::string& folder)
        : storage(trimmedFolder(folder)),
          staging(storage + ".staging"),
          old(storage + ".old"),
          journal(storage + ".switch"),
          package(storage + ".package"),
          signature(storage + ".package.sig") {}
};

// UpdateFiles.cpp. True when something (a link included) is at `p`.
bool exists(const std::string& p);
// Removes the tree at `p` here and now, logging a failure.
void removeAll(const std::string& p);
// rename(2), logging a failure.
bool renamePath(const std::string& from, const std::string& to);

// What update() decides on the main thread for one update.
struct JobSettings {
    std::string url, version;
    long connectTimeout = 8;
    bool checkSignature = false;
    unsigned char publicKey[kPublicKeyBytes] = {0};
    uint64_t maxUnpacked = ResourceUpdater::kDefaultMaxUnpacked;
    uint64_t maxEntries = ResourceUpdater::kDefaultMaxEntries;
    uint64_t minRate = ResourceUpdater::kDefaultMinBytesPerSecond;
    uint64_t rateWindow = ResourceUpdater::kDefaultRateWindow;
};

// UpdateJob.cpp. One update's steps, in this order, on whichever thread
// drives them (never two at once): each returns false once the update has
// failed (reported as its last notification, the staging folder and the
// package removed) or was stopped (nothing reported).
struct Job : JobSettings {
    std::shared_ptr<ResourceUpdater::State> state;
    Paths paths;
    float lastProgress = -1;
    float lastUnzip = -1;
    unsigned long generation = 0;
    // Main thread, after a switch that succeeded (the browser writes its
    // writable folder through at once).
    std::function<void()> onInstalled;

    Job(const std::shared_ptr<ResourceUpdater::State>& s, const std::string& storage, const JobSettings& settings);

    // The transfers: no total time-out (a package may be large), but they
    // must average minRate bytes a second once rateWindow seconds have
    // passed, so their time is bounded by their size; `slow` is set when a
    // transfer stopped for that. The package goes to paths.package.
    std::shared_ptr<HttpRequest> packageRequest(const std::shared_ptr<std::atomic<bool>>& slow);
    std::shared_ptr<HttpRequest> signatureRequest(const std::shared_ptr<std::atomic<bool>>& slow);
    // The package's transfer ended with `response` (null: none).
    bool downloaded(HttpResponse* response, bool tooSlow);
    // The signature's transfer ended; checks the package with it.
    bool signatureMatches(HttpResponse* response, bool tooSlow);
    // Unpacks into the staging folder, links in the previous update's other
    // files and posts the main thread's switch (UpdateSwitch.cpp), whose
    // result is the update's last notification.
    void install();

    void fail(int code);
    void cleanUp();

private:
    std::shared_ptr<HttpRequest> transfer(const std::string& from, const std::string& sink, uint64_t maxBytes,
                                          HttpRequest::Progress onBytes, const std::shared_ptr<std::atomic<bool>>& slow);
    void post(std::function<void(UpdaterDelegate*)> notify);
    void postLast(std::function<void(UpdaterDelegate*)> notify);
    void progress(float& last, float percent, bool unzip);
    bool transferCounts(bool tooSlow);
    bool unpack();
    bool replacedFolder(const std::filesystem::path& rel) const;
    bool complete();
};

// UpdateWorker.cpp (web/UpdateWorker.cpp in the browser). Main thread, with
// state->running set and the generation counted: starts one update into
// `storage`. When it cannot start, the update ends with kCreateFile.
void startJob(const std::shared_ptr<ResourceUpdater::State>& state, const std::string& storage,
              const JobSettings& settings);
// Posted after an update's own notifications (the queue keeps order), so a
// new update never starts before the switch has run; the last notification
// has already ended it unless the job was stopped.
void postEnd(const std::shared_ptr<Job>& job);

// UpdateSwitch.cpp. Main thread: puts the staging folder in the storage
// folder's place and records the version; false leaves both as they were.
bool switchInstall(const std::string& storage, const std::string& version);

// UpdateRemover.cpp. Main thread: moves the tree at `path` (when there is
// one) aside at once, to be removed on the remover's worker.
void discard(const std::string& path, const std::string& storage);
// Queues the trash that an ended process left beside `storage`.
void takeLeftovers(const std::string& storage);
// Blocks until every queued tree is removed.
void waitForTrash();

}  // namespace update
}  // namespace eng
