// Resource updater: the worker downloads, verifies, unpacks into the staging
// folder and completes it with the files of the previous update; the main
// thread then switches folders and records the version (see Updater.h).
#include "engine/net/Updater.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <iterator>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "engine/core/Context.h"
#include "engine/core/Files.h"
#include "engine/net/Http.h"
#include "engine/core/Log.h"
#include "engine/core/Loop.h"
#include "engine/core/Settings.h"

namespace fs = std::filesystem;

namespace eng {

namespace {

// Buffer size for both the signature pass over the package and the unpacking, so neither holds a
// whole package in memory.
constexpr size_t kChunk = 64 * 1024;
constexpr size_t kSignatureBytes = crypto_sign_BYTES;

// Strips final slashes because Paths appends suffixes to the result: "/data/res/" has to give
// "/data/res.staging" beside the folder, not "/data/res/.staging" inside it. The root "/" keeps
// its slash, since the loop stops at one character.
std::string trimmedFolder(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The names one install works with, all derived from the storage folder. They are siblings in the
// same parent, so a switch is a matter of renaming folders instead of copying trees. For
// "/data/res" the journal is "/data/res.switch" and the package is "/data/res.package".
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

// Looks at the name itself without following links, so a dangling symbolic link counts as
// existing. A path that cannot be examined counts as missing.
bool exists(const std::string& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// Failure is only logged and the caller goes on, so whoever depends on the path being gone has to
// notice that from its own next step.
void removeAll(const std::string& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
    if (ec) log("ResourceUpdater: cannot remove %s: %s", p.c_str(), ec.message().c_str());
}

// Returns whether the move happened; the callers decide what to undo when it did not.
bool renamePath(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    log("ResourceUpdater: cannot move %s to %s: %s", from.c_str(), to.c_str(), std::strerror(errno));
    return false;
}

// The whole file: the journal names a version of any length, and a prefix
// that matches the recorded version is not that version.
bool readWholeFile(const std::string& path, std::string& out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    out.clear();
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    // fread returns 0 both at the end of the file and on an error, and only ferror tells them
    // apart. On an error `out` may already hold part of the file, so the caller must not use it
    // when this returns false.
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool parseHexKey(const std::string& hex, unsigned char key[crypto_sign_PUBLICKEYBYTES]) {
    size_t len = 0;
    // Both tests are needed: the decoder fails on a character that is not hex or on too many
    // digits, but accepts a shorter string. 62 digits decode without error to 31 bytes, and only
    // the length check refuses them.
    return sodium_hex2bin(key, crypto_sign_PUBLICKEYBYTES, hex.data(), hex.size(), nullptr, &len, nullptr) == 0 &&
           len == crypto_sign_PUBLICKEYBYTES;
}

// A stored bound: a positive decimal number, or else the default.
uint64_t parseLimit(const std::string& text, uint64_t fallback) {
    if (text.empty()) return fallback;
    char* end = nullptr;
    // strtoull reports overflow only through errno and does not clear it on success, so a stale
    // value from an earlier call would make a good number look bad.
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    // "500" gives 500; "12x" stops at the x, "0" is no usable bound, and a number beyond 64 bits
    // sets errno, so these three give the fallback. The test for '-' is there because strtoull
    // accepts "-5" and wraps it to a huge value, which would lift the limit.
    if (errno || !end || *end || v == 0 || text[0] == '-') return fallback;
    return v;
}

uint64_t storedLimit(const char* key, uint64_t fallback) {
    return parseLimit(Settings::get().getString(key), fallback);
}

// One key for the whole process, not one per context. Empty means none was bundled; update()
// consults it only when the settings hold no key.
std::string& bundledKey() {
    static std::string key;
    return key;
}

// Main thread: puts the staging folder in the storage folder's place and
// records the version (defined below).
bool switchInstall(const std::string& storage, const std::string& version);

// Removes trees off the main thread: a tree of a million files takes
// seconds to remove. discard() renames the tree to "<storage>.trash.<n>" (one
// call) and a worker removes it; a removal still running when the context
// ends stops, and the next recover() takes up what is left.
class Remover {
public:
    // The flag is set under the mutex so that the worker cannot miss the wake-up between testing
    // its condition and going to sleep. The join then lasts at most until the entry being removed
    // is done, because removeTree() tests the flag between entries.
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
        // Nothing to move is normal, for example the old folder after a first install, so callers
        // need not test for it.
        if (!exists(path)) return;
        for (int attempt = 0; attempt < 1000; ++attempt) {
            // The process id and the serial keep names apart, for instance "res.trash.4711-1" and
            // then "res.trash.4711-2". An earlier process may have had the same id and left a tree
            // behind, hence the test for an existing name, which just moves on to the next serial.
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
        // Finds trash by name alone, so trees left by other processes are found as well. Siblings
        // such as "res.staging" do not match the prefix "res.trash.".
        fs::path folder = fs::path(storage).parent_path();
        const std::string prefix = fs::path(storage).filename().string() + ".trash.";
        std::error_code ec;
        for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const std::string name = it->path().filename().string();
            // The scan can meet trees that discard() handed over a moment ago. Queuing one twice
            // would make the worker try to remove a path that is already gone.
            if (name.compare(0, prefix.size(), prefix) == 0 && !queued(it->path().string())) queue(it->path().string());
        }
    }

    // Blocks until every queued tree is removed.
    void waitIdle() {
        std::unique_lock<std::mutex> lock(mutex_);
        // Both conditions are needed, because the worker takes a path out of pending_ before it
        // starts on it: an empty queue alone may still mean a removal in progress. The stop flag
        // releases waiters when the remover ends with work left.
        idle_.wait(lock, [&] { return (pending_.empty() && !busy_) || stop_; });
    }

private:
    bool queued(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string& p : pending_)
            if (p == path) return true;
        // The tree being removed is no longer in pending_, so it has to be compared separately.
        return busyPath_ == path;
    }

    void queue(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.push_back(path);
        // The worker is started by the first tree and then kept, so a context that never replaces
        // files never has the thread. It is created while the mutex is held, and run() waits for
        // that mutex before it looks at the queue.
        if (!worker_.joinable()) {
            try {
                worker_ = std::thread([this] { run(); });
            } catch (...) {
                // Without a worker nothing would ever empty the queue and waitIdle() would block
                // for good, so the entry is taken back. The renamed tree stays on disk, where
                // takeLeftovers() finds it later.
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
        // The status of the entry itself, not of what it points to: a symbolic link to a folder is
        // removed as a link, and the files behind it stay untouched.
        fs::file_status st = fs::symlink_status(path, ec);
        if (ec) return false;
        if (st.type() == fs::file_type::directory) {
            for (auto it = fs::directory_iterator(path, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
                if (stop_) return false;
                if (!removeTree(it->path())) return false;
            }
        }
        // When the listing above ended early on an error, the folder still has entries and this
        // removal fails, so a partly removed tree is not reported as done.
        return fs::remove(path, ec) && !ec;
    }

    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || !pending_.empty(); });
            if (stop_) break;
            // The path moves from pending_ to busyPath_ under one lock, so queued() finds it in
            // one place or the other at every moment.
            busyPath_ = pending_.front();
            pending_.erase(pending_.begin());
            busy_ = true;
            // The removal runs unlocked because it may take seconds, and the main thread needs the
            // mutex in queue() and queued(). Reading busyPath_ without the lock works because this
            // thread alone writes it.
            lock.unlock();
            bool done = false;
            // An exception leaving the thread function would end the process. A tree that could
            // not be removed is not queued again here; it keeps its trash name for the next
            // takeLeftovers().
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
        // Wakes a waitIdle() that would otherwise sleep on when the worker stops with trees still
        // queued.
        idle_.notify_all();
    }

    // Guards pending_, busyPath_ and busy_. stop_ is atomic as well because removeTree() reads it
    // without the lock.
    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::vector<std::string> pending_;
    std::string busyPath_;
    bool busy_ = false;
    std::atomic<bool> stop_{false};
    unsigned long serial_ = 0;
    std::thread worker_;
};

// One remover per context, made on first use, so its worker ends with the context.
Remover& remover() { return Context::current().service<Remover>(); }

}  // namespace

// What the worker and the posted tasks share. `owner` is cleared (on the
// main thread) when the updater ends, so a task that runs later does nothing.
struct ResourceUpdater::State {
    ResourceUpdater* owner = nullptr;
    UpdaterDelegate* delegate = nullptr;
    MainQueue* queue = nullptr;
    HttpClient* client = nullptr;
    // Set by the main thread to stop an update. The worker sees it in the transfer's progress
    // callback, between chunks while unpacking and between the steps of Job::run().
    std::atomic<bool> cancel{false};
    // True from update() until the last notification is delivered on the main thread, which is
    // longer than the worker works: the folder switch happens in that gap.
    std::atomic<bool> running{false};
    // Counts updates (main thread), so the end of an old one never marks a
    // newer one as ended.
    unsigned long generation = 0;
    std::thread worker;
    // Makes the joinable test and the join one step, because two threads joining the same
    // std::thread at once is undefined.
    std::mutex joinMutex;

    void join() {
        std::lock_guard<std::mutex> lock(joinMutex);
        if (worker.joinable()) worker.join();
    }
};

namespace {

// Every live updater of a context, so that the context's end stops their
// workers before the queue and the HTTP client they use are destroyed.
struct UpdaterRegistry {
    std::vector<std::shared_ptr<ResourceUpdater::State>> states;
    ~UpdaterRegistry() {
        for (auto& s : states) {
            // The order matters: cancel lets the worker leave its transfer or unpacking soon, the
            // join makes sure it no longer uses the queue or the client, and clearing the owner
            // turns tasks still in the queue into no-ops.
            s->cancel = true;
            s->join();
            s->owner = nullptr;
        }
    }
};

// Checks and unpacks one package (see unpackPackage).
struct Unpacker {
    // The folder entries are created in. It has to exist and be empty for the exclusive creation
    // in writeEntry() to catch only clashes within the package.
    std::string into;
    uint64_t maxUnpacked = 0;
    uint64_t maxEntries = UINT64_MAX;
    std::function<void(float)> progress;
    const std::atomic<bool>* cancel = nullptr;

    struct Entry {
        zip_uint64_t index;
        std::string name;
        uint64_t size;
        bool dir;
    };

    // Checks every entry before a byte is written; logs why a package is refused.
    bool listEntries(zip_t* za, std::vector<Entry>& out, uint64_t& total) {
        zip_int64_t count = zip_get_num_entries(za, 0);
        total = 0;
        // The count is signed and negative when there is no archive, so it is tested before the
        // cast, which would turn -1 into a huge number.
        if (count < 0 || static_cast<uint64_t>(count) > maxEntries) {
            log("ResourceUpdater: the package has more than %llu entries", static_cast<unsigned long long>(maxEntries));
            return false;
        }
        for (zip_int64_t i = 0; i < count; ++i) {
            zip_stat_t st;
            zip_stat_init(&st);
            // libzip marks which fields it could fill in. Without a valid size the total below
            // would mean nothing, so an entry lacking name or size refuses the whole package.
            if (zip_stat_index(za, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE)) {
                log("ResourceUpdater: entry %lld of the package is unreadable", static_cast<long long>(i));
                return false;
            }
            std::string name = st.name;
            if (!ResourceUpdater::safeEntryName(name)) {
                log("ResourceUpdater: refused entry name \"%s\"", name.c_str());
                return false;
            }
            zip_uint8_t opsys = 0;
            zip_uint32_t attr = 0;
            if (zip_file_get_external_attributes(za, i, 0, &opsys, &attr) == 0 && opsys == ZIP_OPSYS_UNIX) {
                // For entries made on Unix the upper 16 bits hold the file mode: 0x81A40000 gives
                // 0100644, a regular file. Links, devices and FIFOs are refused. A type of 0 is
                // let through, since it only means that the mode records no type.
                unsigned mode = attr >> 16;
                unsigned type = mode & S_IFMT;
                if (type != 0 && type != S_IFREG && type != S_IFDIR) {
                    log("ResourceUpdater: refused entry \"%s\": not a regular file", name.c_str());
                    return false;
                }
            }
            // back() needs a non-empty name, which safeEntryName() has just ensured.
            bool dir = name.back() == '/';
            // Written as a subtraction because total + size could overflow with a huge stated
            // size. It cannot wrap, since total never exceeds maxUnpacked. With a limit of 100 and
            // 70 counted so far, an entry of 40 is refused because 40 > 30.
            if (st.size > maxUnpacked - total) {
                log("ResourceUpdater: the package unpacks to more than %llu bytes",
                    static_cast<unsigned long long>(maxUnpacked));
                return false;
            }
            total += st.size;
            out.push_back(Entry{static_cast<zip_uint64_t>(i), name, static_cast<uint64_t>(st.size), dir});
        }
        return true;
    }

    bool writeEntry(zip_t* za, const Entry& e, std::vector<char>& buf, uint64_t& done, uint64_t total) {
        fs::path target = fs::path(into) / e.name;
        std::error_code ec;
        if (e.dir) {
            fs::create_directories(target, ec);
            if (ec && !fs::is_directory(target)) {
                log("ResourceUpdater: cannot create %s", target.c_str());
                return false;
            }
            return true;
        }
        // An error here needs no test of its own: if the parent folder is missing, the open below
        // fails and is logged with its cause.
        fs::create_directories(target.parent_path(), ec);
        // O_EXCL: a second entry of the same name, or one passing through
        // an earlier file, is refused rather than written through.
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            log("ResourceUpdater: cannot create %s: %s", target.c_str(), std::strerror(errno));
            return false;
        }
        zip_file_t* zf = zip_fopen_index(za, e.index, 0);
        bool ok = zf != nullptr;
        uint64_t written = 0;
        while (ok) {
            if ((cancel && *cancel)) {
                ok = false;
                break;
            }
            zip_int64_t n = zip_fread(zf, buf.data(), buf.size());
            if (n < 0) {
                log("ResourceUpdater: entry \"%s\" is damaged: %s", e.name.c_str(), zip_file_strerror(zf));
                ok = false;
                break;
            }
            if (n == 0) break;
            // Counted against the stated size before the chunk is written. Since listEntries()
            // bounded the sum of the stated sizes, this keeps the bytes on disk within maxUnpacked
            // even when an entry holds more data than it claims.
            written += static_cast<uint64_t>(n);
            if (written > e.size) {
                log("ResourceUpdater: entry \"%s\" is longer than it says", e.name.c_str());
                ok = false;
                break;
            }
            const char* p = buf.data();
            zip_int64_t left = n;
            while (left > 0) {
                ssize_t w = ::write(fd, p, static_cast<size_t>(left));
                // write() may store only part of the chunk or be interrupted by a signal; both
                // continue with the rest. A result of 0 counts as failure, as retrying it could
                // loop forever.
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) {
                    log("ResourceUpdater: cannot write %s: %s", target.c_str(), std::strerror(errno));
                    ok = false;
                    break;
                }
                p += w;
                left -= w;
            }
            done += static_cast<uint64_t>(n);
            if (total > 0 && progress) progress(static_cast<float>(100.0 * double(done) / double(total)));
        }
        if (zf) zip_fclose(zf);
        // Some file systems report a failed write only at close, so its result decides too. A
        // half-written file is not removed here; Job::fail() drops the whole staging folder.
        if (::close(fd) != 0) ok = false;
        if (ok && written != e.size) {
            log("ResourceUpdater: entry \"%s\" is shorter than it says", e.name.c_str());
            ok = false;
        }
        return ok;
    }

};

// One update's work on the worker thread.
struct Job {
    std::shared_ptr<ResourceUpdater::State> state;
    Paths paths;
    std::string url;
    std::string version;
    long connectTimeout = 8;
    bool checkSignature = false;
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES] = {0};
    uint64_t maxUnpacked = ResourceUpdater::kDefaultMaxUnpacked;
    uint64_t maxEntries = ResourceUpdater::kDefaultMaxEntries;
    uint64_t minRate = ResourceUpdater::kDefaultMinBytesPerSecond;
    uint64_t rateWindow = ResourceUpdater::kDefaultRateWindow;
    // Last percentages posted, for download and unpacking. They start at -1 so that the first
    // value, even 0, is above them and gets posted.
    float lastProgress = -1;
    float lastUnzip = -1;
    // The value of State::generation when this update began. The posted tasks compare the two to
    // see whether a newer update has started since.
    unsigned long generation = 0;

    explicit Job(const std::string& storage) : paths(storage) {}

    // Callable from the worker, as the delegate is only touched on the main thread. The task holds
    // the shared state, not the job or the updater, so it can still run after either is gone and
    // then finds the owner cleared.
    void post(std::function<void(UpdaterDelegate*)> notify) {
        auto s = state;
        s->queue->post([s, notify]() {
            if (s->owner && s->delegate) notify(s->delegate);
        });
    }
    // The update's last notification: it has ended when the delegate hears
    // it, so the delegate may start the next one from there.
    void postLast(std::function<void(UpdaterDelegate*)> notify) {
        auto s = state;
        const unsigned long gen = generation;
        s->queue->post([s, notify, gen]() {
            // Cleared before the delegate is told, because update() refuses to start while it is
            // set. If the delegate does start another update, the generation changes and later
            // tasks of this one leave the flag alone.
            if (s->generation == gen) s->running = false;
            if (s->owner && s->delegate) notify(s->delegate);
        });
    }
    // The package must go as well as the staging folder: the transfer never writes to an existing
    // file, so a leftover would fail the next download.
    void cleanUp() {
        removeAll(paths.staging);
        std::remove(paths.package.c_str());
    }
    // A stopped update reports nothing: its owner is ending.
    void fail(int code) {
        cleanUp();
        if (!state->cancel) postLast([code](UpdaterDelegate* d) { d->onError(code); });
    }
    // Posts a percentage when it has grown by a whole percent, or reached 100.
    void progress(float& last, float percent, bool unzip) {
        if (percent > 100) percent = 100;
        if (percent <= last) return;
        // With 41.2 posted last, 41.9 is dropped because both truncate to 41, while 42.0 is
        // posted. This keeps a large package from flooding the main queue with a task per chunk.
        // 100 passes regardless, and only once, because of the test above.
        if (percent < 100 && static_cast<int>(percent) == static_cast<int>(last)) return;
        last = percent;
        if (unzip)
            post([percent](UpdaterDelegate* d) { d->onUnzipProgress(percent); });
        else
            post([percent](UpdaterDelegate* d) { d->onProgress(percent); });
    }

    // A transfer without a total time-out (a package may be large) that
    // must average minRate bytes a second once rateWindow seconds have
    // passed, so its time is bounded by its size. `tooSlow` tells why it
    // stopped.
    std::shared_ptr<HttpResponse> fetch(const std::string& from, const std::string& sink, uint64_t maxBytes,
                                        HttpRequest::Progress onBytes, bool& tooSlow) {
        auto request = std::make_shared<HttpRequest>();
        request->setMethod(HttpRequest::Method::Get);
        request->setUrl(from);
        request->setTag("update");
        request->setTimeouts(connectTimeout, -1);
        if (!sink.empty()) request->setSinkFile(sink);
        request->setMaxBodyBytes(maxBytes);
        auto s = state;
        auto start = std::chrono::steady_clock::now();
        // Copied so that the callback, which runs on the client's thread, does not reach into the
        // job.
        const uint64_t rate = minRate, window = rateWindow;
        tooSlow = false;
        bool* slow = &tooSlow;  // the call blocks until the transfer ends
        request->setProgress([s, onBytes, start, rate, window, slow](uint64_t got, uint64_t total) {
            // The progress callback is also called about once a second while no bytes arrive, so a
            // stalled transfer notices a cancel just as soon.
            if (s->cancel) return false;
            double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // The average is taken from the start, connecting included. With 1000 bytes a second
            // and a window of 30 seconds, nothing is judged before second 30; then 30000 bytes
            // must have arrived, and 60000 by second 60. Error pages report 0 bytes and so count
            // as slow.
            if (seconds >= double(window) && double(got) < double(rate) * seconds) {
                *slow = true;
                return false;
            }
            return onBytes ? onBytes(got, total) : true;
        });
        auto response = state->client->sendAndWait(request);
        if (tooSlow)
            log("ResourceUpdater: %s came at under %llu bytes a second; stopped", from.c_str(),
                static_cast<unsigned long long>(rate));
        return response;
    }

    bool download() {
        std::error_code ec;
        // The package is written beside the storage folder, and before the first install that
        // parent may not exist yet.
        fs::create_directories(fs::path(paths.storage).parent_path(), ec);
        bool tooSlow = false;
        auto response = fetch(
            url, paths.package, maxUnpacked,
            [this](uint64_t got, uint64_t total) {
                // Runs on the client's thread while this one is blocked in fetch(), so
                // lastProgress is never used by both at once. Without an announced length there is
                // no percentage, and the delegate hears only the final 100.
                if (total > 0) progress(lastProgress, static_cast<float>(100.0 * double(got) / double(total)), false);
                return true;
            },
            tooSlow);
        // Tested first because an aborted transfer also looks like a failed one. A stopped update
        // reports nothing, and run() does the cleaning up.
        if (state->cancel) return false;
        if (tooSlow) {
            fail(UpdaterDelegate::kNetwork);
            return false;
        }
        // The specific causes come before ok(), which is false for them too; otherwise a full disk
        // or an oversized package would be reported as a network error.
        if (!response || response->sinkFailed()) {
            log("ResourceUpdater: cannot write the package %s", paths.package.c_str());
            fail(UpdaterDelegate::kCreateFile);
            return false;
        }
        if (response->tooLarge()) {
            // Larger than it may unpack to: refused like any oversized package.
            log("ResourceUpdater: the package %s is larger than %llu bytes", url.c_str(),
                static_cast<unsigned long long>(maxUnpacked));
            fail(UpdaterDelegate::kUncompress);
            return false;
        }
        if (!response->ok()) {
            log("ResourceUpdater: download of %s failed (status %ld): %s", url.c_str(), response->status(),
                response->error().c_str());
            fail(UpdaterDelegate::kNetwork);
            return false;
        }
        progress(lastProgress, 100, false);
        return true;
    }

    bool verify() {
        if (!checkSignature) return true;
        bool tooSlow = false;
        // The signature is held in memory, not in a file. The limit of 4096 is well above the size
        // required below, and merely stops a server from sending a large body in its place.
        auto response = fetch(url + ".sig", std::string(), 4096, nullptr, tooSlow);
        if (state->cancel) return false;
        if (tooSlow) {
            fail(UpdaterDelegate::kNetwork);
            return false;
        }
        if (!response || !response->ok() || response->body()->size() != kSignatureBytes) {
            log("ResourceUpdater: no valid signature at %s.sig", url.c_str());
            fail(UpdaterDelegate::kUncompress);
            return false;
        }
        const auto* sig = reinterpret_cast<const unsigned char*>(response->body()->data());
        crypto_sign_state st;
        crypto_sign_init(&st);
        // The version name is signed together with the package bytes, so a genuine package of one
        // version does not verify when it is served under another version's name.
        const std::string prefix = ResourceUpdater::packageSignaturePrefix(version);
        crypto_sign_update(&st, reinterpret_cast<const unsigned char*>(prefix.data()), prefix.size());
        std::FILE* f = std::fopen(paths.package.c_str(), "rb");
        if (!f) {
            fail(UpdaterDelegate::kCreateFile);
            return false;
        }
        std::vector<unsigned char> buf(kChunk);
        size_t n = 0;
        while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) crypto_sign_update(&st, buf.data(), n);
        // A read error ends the loop like the end of the file does. It is kept apart and refused,
        // since only part of the package has then been hashed.
        bool readError = std::ferror(f) != 0;
        std::fclose(f);
        if (readError || crypto_sign_final_verify(&st, const_cast<unsigned char*>(sig), publicKey) != 0) {
            log("ResourceUpdater: the signature of %s does not match", url.c_str());
            fail(UpdaterDelegate::kUncompress);
            return false;
        }
        return true;
    }

    bool unpack() {
        // Files left in the staging folder would clash with the exclusive creation of new ones, or
        // end up in the new tree.
        removeAll(paths.staging);
        std::error_code ec;
        fs::create_directories(paths.staging, ec);
        if (ec) {
            fail(UpdaterDelegate::kCreateFile);
            return false;
        }
        bool ok = unpackPackage(paths.package, paths.staging, maxUnpacked,
                                [this](float p) { progress(lastUnzip, p, true); }, &state->cancel, maxEntries);
        if (state->cancel) return false;
        if (!ok) {
            fail(UpdaterDelegate::kUncompress);
            return false;
        }
        progress(lastUnzip, 100, true);
        return true;
    }

    // True when the package has a file where `rel` has a folder: that file
    // replaces the folder, as the package's files replace the old ones.
    bool replacedFolder(const fs::path& rel) const {
        fs::path at = paths.staging;
        // Walks the parents of `rel` inside the staging folder. For "a/b/c.txt" it looks at "a"
        // and "a/b" and leaves the last part to the caller. A missing parent ends the search, as
        // nothing below it can exist; a parent that is not a folder means the old file has no
        // place left.
        for (auto it = rel.begin(); it != rel.end(); ++it) {
            if (std::next(it) == rel.end()) break;
            at /= *it;
            std::error_code ec;
            fs::file_status st = fs::symlink_status(at, ec);
            if (ec || st.type() == fs::file_type::not_found) return false;
            if (st.type() != fs::file_type::directory) return true;
        }
        return false;
    }

    // Links the previous update's files that the package does not replace
    // into the staging folder, so that it becomes the whole new tree.
    bool complete() {
        std::error_code ec;
        // No previous install: the package alone is the whole tree.
        if (!fs::is_directory(paths.storage, ec)) return true;
        fs::recursive_directory_iterator it(paths.storage, fs::directory_options::none, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const fs::directory_entry& de = *it;
            std::error_code sec;
            // is_regular_file() follows links, so links are excluded separately. Folders are
            // skipped too and recreated only when a file needs them, so empty old folders are not
            // carried over.
            if (!de.is_regular_file(sec) || de.is_symlink(sec)) continue;
            fs::path rel = fs::relative(de.path(), paths.storage, sec);
            if (sec) return false;
            fs::path target = fs::path(paths.staging) / rel;
            // The package's version of a file wins over the old one.
            if (exists(target.string()) || replacedFolder(rel)) continue;
            fs::create_directories(target.parent_path(), sec);
            // A hard link costs no copying, and the data survives when the old tree is removed,
            // because the new name still refers to it. Both trees then share the file's contents
            // until that happens. Where linking fails, for example on a file system without hard
            // links, the file is copied.
            if (::link(de.path().c_str(), target.c_str()) != 0) {
                sec.clear();
                fs::copy_file(de.path(), target, sec);
                if (sec) {
                    log("ResourceUpdater: cannot keep %s: %s", de.path().c_str(), sec.message().c_str());
                    return false;
                }
            }
        }
        return !ec;
    }

    void run() {
        // The steps run in this order so that nothing is unpacked before it is verified. A step
        // that fails has already cleaned up and posted its error; a cancelled one returns
        // silently, which leaves the cleaning to this branch.
        if (!download() || !verify() || !unpack() || state->cancel) {
            if (state->cancel) cleanUp();
            return;
        }
        if (!complete()) {
            fail(UpdaterDelegate::kUncompress);
            return;
        }
        std::remove(paths.package.c_str());
        auto s = state;
        std::string storage = paths.storage, name = version;
        const unsigned long gen = generation;
        // The switch runs on the main thread because it changes the settings and the search
        // folders. It is also the update's last notification, so it ends the update before it
        // calls the delegate.
        s->queue->post([s, storage, name, gen]() {
            // The updater ended before the switch, so nothing is installed. The finished staging
            // folder stays until the next recover() discards it.
            if (!s->owner) return;
            bool ok = switchInstall(storage, name);
            if (s->generation == gen) s->running = false;
            if (!s->delegate) return;
            if (ok)
                s->delegate->onSuccess();
            else
                s->delegate->onError(UpdaterDelegate::kUncompress);
        });
    }
};

}  // namespace

namespace {

// The staging folder takes the storage folder's place, then the version is
// recorded. The journal names the version being installed, so recover() can
// tell a finished switch from one to undo.
bool switchInstall(const std::string& storage, const std::string& version) {
    Paths paths(storage);
    Settings& settings = Settings::get();
    Files& files = Files::get();
    Remover& trash = remover();
    // The journal comes before the first move, so that a process ending at a later step leaves a
    // record of which version was on its way.
    if (!files.writeAtomically(paths.journal, version)) {
        trash.discard(paths.staging, paths.storage);
        return false;
    }
    bool hadOld = exists(paths.storage);
    // The old tree is set aside, not removed, because the steps below may still need it back. If
    // this move fails, the storage folder is untouched and only the journal and staging have to
    // go.
    if (hadOld && !renamePath(paths.storage, paths.old)) {
        std::remove(paths.journal.c_str());
        trash.discard(paths.staging, paths.storage);
        return false;
    }
    if (!renamePath(paths.staging, paths.storage)) {
        if (hadOld) renamePath(paths.old, paths.storage);
        std::remove(paths.journal.c_str());
        trash.discard(paths.staging, paths.storage);
        return false;
    }
    // Kept to put the setting back if it cannot be stored. The version is recorded after the
    // folder is in place, so a recorded version always means that its files were already there.
    std::string previous = settings.getString(ResourceUpdater::kVersionKey);
    settings.setString(ResourceUpdater::kVersionKey, version);
    if (!settings.flush()) {
        // The value in memory has to go back too, or checkUpdate() would take the undone version
        // for the installed one. Then the new tree is moved away first, since the old one needs
        // its name.
        settings.setString(ResourceUpdater::kVersionKey, previous);
        trash.discard(paths.storage, paths.storage);
        if (hadOld) renamePath(paths.old, paths.storage);
        std::remove(paths.journal.c_str());
        return false;
    }
    // The version is now stored, so the journal has done its work. If the process ends between
    // this line and the next, recover() finds an old folder beside a storage folder and no
    // journal, and discards the old one.
    std::remove(paths.journal.c_str());
    trash.discard(paths.old, paths.storage);
    // Put in front so that files of the update are found before others of the same name.
    files.prependSearchFolder(paths.storage);
    log("ResourceUpdater: installed version %s", version.c_str());
    return true;
}

}  // namespace

bool unpackPackage(const std::string& zipPath, const std::string& into, uint64_t maxBytes,
                   const std::function<void(float)>& progress, const std::atomic<bool>* cancel,
                   uint64_t maxEntries) {
    int err = 0;
    // Opened read-only and with libzip's extra consistency checks, so an archive whose directory
    // and entry headers disagree fails here, before anything is created.
    zip_t* za = zip_open(zipPath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!za) {
        log("ResourceUpdater: the package is not a readable zip (libzip error %d)", err);
        return false;
    }
    Unpacker u;
    u.into = into;
    u.maxUnpacked = maxBytes;
    u.maxEntries = maxEntries;
    u.progress = progress;
    u.cancel = cancel;
    bool ok = false;
    try {
        std::vector<Unpacker::Entry> entries;
        uint64_t total = 0;
        // The whole listing is checked before the first entry is written, so a bad last entry
        // refuses the package without leaving earlier ones unpacked.
        ok = u.listEntries(za, entries, total);
        std::vector<char> buf(kChunk);
        uint64_t done = 0;
        for (size_t i = 0; ok && i < entries.size(); ++i) {
            ok = u.writeEntry(za, entries[i], buf, done, total);
            // A package of folders and empty files has no bytes to measure progress by, so entries
            // are counted instead: the second of four gives 50. Otherwise writeEntry() reports by
            // bytes.
            if (ok && total == 0 && progress)
                progress(static_cast<float>(100.0 * double(i + 1) / double(entries.size())));
        }
    } catch (...) {
        // Also covers a progress callback that throws, so that the archive below is released in
        // every case.
        ok = false;
    }
    // Closes the archive without trying to write anything back to the file.
    zip_discard(za);
    return ok && !(cancel && *cancel);
}

void ResourceUpdater::recover(const std::string& storageFolder) {
    Paths paths(storageFolder);
    try {
        // A kill between writing the journal's temporary file and its rename.
        Files::get().removeStaleTemporaries(paths.journal);
        std::string journal;
        Remover& trash = remover();
        if (readWholeFile(paths.journal, journal)) {
            // An empty journal would equal an empty stored version, so it never counts as
            // recorded. The comparison is what decides between the two trees: equal means the
            // switch was finished, and the old files can go.
            bool recorded = !journal.empty() && Settings::get().getString(kVersionKey) == journal;
            if (recorded) {
                trash.discard(paths.old, paths.storage);
            } else if (exists(paths.old)) {
                // Interrupted between setting the old tree aside and storing the version. Whatever
                // stands in the storage folder is the unrecorded new tree, if it got there at all,
                // and the old one returns to its place. Without an old folder, as when the process
                // ended before the first move, there is nothing to undo.
                trash.discard(paths.storage, paths.storage);
                renamePath(paths.old, paths.storage);
                log("ResourceUpdater: undid the interrupted install of %s", journal.c_str());
            }
            // Removed only after the moves, so that an interruption during the recovery leaves the
            // journal for the next attempt.
            std::remove(paths.journal.c_str());
        } else if (exists(paths.old)) {
            // With both folders present the storage folder is kept and the old one discarded; with
            // the old one alone, it is the only tree left and is moved back.
            if (exists(paths.storage))
                trash.discard(paths.old, paths.storage);
            else
                renamePath(paths.old, paths.storage);
        }
        trash.discard(paths.staging, paths.storage);
        trash.takeLeftovers(paths.storage);
        std::remove(paths.package.c_str());
        std::remove(paths.signature.c_str());
    } catch (...) {
        log("ResourceUpdater: cannot clean up after an interrupted update");
    }
}

std::string ResourceUpdater::packageSignaturePrefix(const std::string& versionName) {
    std::string out = "update package\n";
    uint64_t n = versionName.size();
    // The length goes in as eight bytes, lowest first, independent of the machine's byte order. It
    // fixes where the name ends and the package begins, so bytes cannot shift from one to the
    // other and leave the signed text unchanged. For "1.2" the result is 15 + 8 + 3 = 26 bytes.
    for (int i = 0; i < 8; ++i) out += static_cast<char>((n >> (8 * i)) & 0xff);
    return out + versionName;
}

// Blocks the calling thread until the queued removals are done or the remover stops.
void ResourceUpdater::waitForRemovals() { remover().waitIdle(); }

void ResourceUpdater::setBundledPublicKey(const std::string& hex) { bundledKey() = hex; }

const std::string& ResourceUpdater::bundledPublicKey() { return bundledKey(); }

// True for a relative path that stays below the folder it is unpacked into. "img/a.png" and "img/"
// pass; "/etc/x", "../x", "a/../b", "a//b" and "C:x" do not. Backslashes are refused outright,
// since some systems treat them as separators.
bool ResourceUpdater::safeEntryName(const std::string& name) {
    if (name.empty() || name[0] == '/') return false;
    if (name.find('\\') != std::string::npos) return false;
    if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') return false;
    size_t start = 0;
    while (start < name.size()) {
        size_t slash = name.find('/', start);
        size_t stop = slash == std::string::npos ? name.size() : slash;
        std::string part = name.substr(start, stop - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string::npos) break;
        // For "img/" this makes start equal to the size and ends the loop, so the empty text after
        // the final slash is not taken for an empty part.
        start = slash + 1;  // a final '/' marks a folder
    }
    return true;
}

ResourceUpdater::ResourceUpdater(const std::string& packageUrl, const std::string& versionFileUrl,
                                 const std::string& storageFolder)
    : packageUrl_(packageUrl), versionFileUrl_(versionFileUrl), storage_(trimmedFolder(storageFolder)) {
    state_ = std::make_shared<State>();
    state_->owner = this;
    // Made before the registry, so destroyed after it (see UpdaterRegistry).
    state_->queue = &MainQueue::get();
    state_->client = HttpClient::shared();
    Settings::get();
    Files::get();
    Context::current().service<UpdaterRegistry>().states.push_back(state_);
    // libsodium has to be initialised before its other functions are used. Repeated calls are
    // harmless, so each updater may do it.
    if (sodium_init() < 0) log("ResourceUpdater: cannot initialise libsodium");
    // Runs before this updater can start a download, so leftovers of an ended process neither
    // block the package file nor mix with the staging folder.
    recover(storage_);
}

ResourceUpdater::~ResourceUpdater() {
    // Same order as in UpdaterRegistry. The join may block the main thread briefly, until the
    // worker notices the cancel.
    state_->cancel = true;
    state_->join();
    state_->owner = nullptr;
    // Only looked up, not created: when the context is ending, the registry may already be gone.
    if (UpdaterRegistry* reg = Context::current().findService<UpdaterRegistry>()) {
        auto& v = reg->states;
        for (size_t i = 0; i < v.size(); ++i)
            if (v[i] == state_) {
                v.erase(v.begin() + static_cast<long>(i));
                break;
            }
    }
}

void ResourceUpdater::setDelegate(UpdaterDelegate* delegate) { state_->delegate = delegate; }

void ResourceUpdater::setConnectionTimeout(unsigned seconds) {
    connectTimeout_ = seconds > 0 ? static_cast<long>(seconds) : 8;
}

// Blocks the calling thread until the file has arrived or the transfer fails. Text such as
// "a&&b\nc" gives a, b and c, because empty pieces are dropped. Every refusal returns an empty
// list and tells the delegate directly, not through the queue.
std::vector<std::string> ResourceUpdater::getVersionStringList() {
    std::vector<std::string> pieces;
    if (versionFileUrl_.empty()) return pieces;
    auto request = std::make_shared<HttpRequest>();
    request->setMethod(HttpRequest::Method::Get);
    request->setUrl(versionFileUrl_);
    request->setTag("version file");
    // The 0 selects the client's total time-out, unlike a package, which is transferred without
    // one.
    request->setTimeouts(connectTimeout_, 0);
    // Unsigned and small: a few lines per version. Anything past the bounds
    // is refused before it costs the main thread more than reading it.
    const uint64_t maxBytes = storedLimit(kMaxVersionFileBytesKey, kDefaultMaxVersionFileBytes);
    const uint64_t maxPieces = storedLimit(kMaxVersionPiecesKey, kDefaultMaxVersionPieces);
    request->setMaxBodyBytes(maxBytes);
    auto response = state_->client->sendAndWait(request);
    auto refuse = [&](const char* why) {
        log("ResourceUpdater: cannot fetch the version file %s%s", versionFileUrl_.c_str(), why);
        pieces.clear();
        if (state_->delegate) state_->delegate->onError(UpdaterDelegate::kNetwork);
        return pieces;
    };
    if (!response || !response->ok()) return refuse(response && response->tooLarge() ? ": too large" : "");
    std::string piece;
    for (char c : *response->body()) {
        if (c == '&' || c == '\n') {
            if (!piece.empty()) pieces.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
        // Tested while splitting, so a file made of separators and tiny pieces is refused as soon
        // as it passes the bound instead of after the list is built.
        if (pieces.size() > maxPieces) return refuse(": too many pieces");
    }
    if (!piece.empty()) pieces.push_back(piece);
    // A last piece without a separator after it is added only after the loop, so the count is
    // tested once more: with a bound of 3, "a&b&c&d" is caught here.
    if (pieces.size() > maxPieces) return refuse(": too many pieces");
    return pieces;
}

bool ResourceUpdater::checkUpdate(const std::string& versionName) {
    if (versionFileUrl_.empty()) return false;
    // Remembered for update(), which builds the package's address and the signed prefix from it,
    // so this call has to come first.
    version_ = versionName;
    std::string installed = Settings::get().getString(kVersionKey);
    // Only equality counts; names are not ordered, so a different name is taken as an update even
    // if it is older.
    if (!installed.empty() && installed == versionName) {
        // Nothing will be installed in this case, so the files of the earlier install are made
        // findable here instead of in switchInstall().
        Files::get().prependSearchFolder(storage_);
        if (state_->delegate) state_->delegate->onError(UpdaterDelegate::kNoNewVersion);
        return false;
    }
    return true;
}

bool ResourceUpdater::updating() const { return state_->running; }

void ResourceUpdater::update() {
    if (state_->running) {
        log("ResourceUpdater: an update is already running");
        return;
    }
    // The flag is cleared on the main thread while the old worker may still be posting its final
    // task, and assigning to a thread object that is still joinable would end the process.
    state_->join();  // the previous worker has finished
    auto job = std::make_shared<Job>(storage_);
    job->state = state_;
    job->url = packageUrl_ + version_ + ".zip";
    job->version = version_;
    job->connectTimeout = connectTimeout_;
    Settings& settings = Settings::get();
    job->maxUnpacked = storedLimit(kMaxUnpackedKey, kDefaultMaxUnpacked);
    job->maxEntries = storedLimit(kMaxEntriesKey, kDefaultMaxEntries);
    job->minRate = storedLimit(kMinBytesPerSecondKey, kDefaultMinBytesPerSecond);
    job->rateWindow = storedLimit(kRateWindowKey, kDefaultRateWindow);
    std::string key = settings.getString(kPublicKeyKey);
    // A key in the settings takes precedence over the bundled one. With neither, checkSignature
    // stays false and verify() accepts the package unchecked.
    if (key.empty()) key = bundledKey();
    if (!key.empty()) {
        if (!parseHexKey(key, job->publicKey)) {
            // A key that is set but unreadable must not turn checking off.
            log("ResourceUpdater: the stored public key is not 64 hex digits; update refused");
            // Posted instead of called, so the delegate hears of it after update() has returned,
            // as with other errors. The running flag was not set yet, so another update may be
            // tried.
            state_->queue->post([s = state_]() {
                if (s->owner && s->delegate) s->delegate->onError(UpdaterDelegate::kUncompress);
            });
            return;
        }
        job->checkSignature = true;
    } else if (job->url.compare(0, 7, "http://") == 0) {
        log("ResourceUpdater: warning: %s is plain http and no public key is set; the package is not "
            "authenticated",
            job->url.c_str());
    }
    // These are set before the thread starts, because the worker reads cancel at once and the
    // tasks it posts compare the generation.
    state_->cancel = false;
    state_->running = true;
    job->generation = ++state_->generation;
    try {
        state_->worker = std::thread([job]() {
            try {
                job->run();
            } catch (...) {
                // Catches what the steps throw, such as running out of memory, which would
                // otherwise end the process, and turns it into an ordinary failure with its
                // cleaning up.
                job->fail(UpdaterDelegate::kUncompress);
            }
            // After the job's own notifications (the queue keeps order), so
            // a new update never starts before the switch has run; the last
            // notification has already ended it unless the job was stopped.
            auto s = job->state;
            const unsigned long gen = job->generation;
            s->queue->post([s, gen]() {
                if (s->generation == gen) s->running = false;
            });
        });
    } catch (...) {
        state_->running = false;
        log("ResourceUpdater: cannot start the update worker");
        // There is no worker to report the failure, so it is posted from here; the delegate still
        // hears it later, through the queue.
        job->fail(UpdaterDelegate::kCreateFile);
    }
}

}  // namespace eng
