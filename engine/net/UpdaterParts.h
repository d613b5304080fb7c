// The resource updater's pieces, one file each (Updater.h says what the
// whole does):
//
//   Updater.cpp          the class: version file, checkUpdate, update()
//   UpdateJob.cpp        one update on its worker: download, signature,
//                        unpack into staging, keep the previous files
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
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/net/Updater.h"

namespace eng {

class HttpClient;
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

// UpdateJob.cpp. Main thread, with state->running set and the generation
// counted: starts the worker of one update into `storage`. When the worker
// cannot start, the update ends with kCreateFile.
void startJob(const std::shared_ptr<ResourceUpdater::State>& state, const std::string& storage,
              const JobSettings& settings);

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
