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
#include <cerrno>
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

constexpr size_t kChunk = 64 * 1024;
constexpr size_t kSignatureBytes = crypto_sign_BYTES;

std::string trimmedFolder(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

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

bool exists(const std::string& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

void removeAll(const std::string& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
    if (ec) log("ResourceUpdater: cannot remove %s: %s", p.c_str(), ec.message().c_str());
}

bool renamePath(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    log("ResourceUpdater: cannot move %s to %s: %s", from.c_str(), to.c_str(), std::strerror(errno));
    return false;
}

bool readSmallFile(const std::string& path, std::string& out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[512];
    size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    out.assign(buf, n);
    return true;
}

bool parseHexKey(const std::string& hex, unsigned char key[crypto_sign_PUBLICKEYBYTES]) {
    size_t len = 0;
    return sodium_hex2bin(key, crypto_sign_PUBLICKEYBYTES, hex.data(), hex.size(), nullptr, &len, nullptr) == 0 &&
           len == crypto_sign_PUBLICKEYBYTES;
}

uint64_t parseLimit(const std::string& text) {
    if (text.empty()) return ResourceUpdater::kDefaultMaxUnpacked;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (errno || !end || *end || v == 0 || text[0] == '-') return ResourceUpdater::kDefaultMaxUnpacked;
    return v;
}

// Main thread: puts the staging folder in the storage folder's place and
// records the version (defined below).
bool switchInstall(const std::string& storage, const std::string& version);

}  // namespace

// What the worker and the posted tasks share. `owner` is cleared (on the
// main thread) when the updater ends, so a task that runs later does nothing.
struct ResourceUpdater::State {
    ResourceUpdater* owner = nullptr;
    UpdaterDelegate* delegate = nullptr;
    MainQueue* queue = nullptr;
    HttpClient* client = nullptr;
    std::atomic<bool> cancel{false};
    std::atomic<bool> running{false};
    std::thread worker;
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
            s->cancel = true;
            s->join();
            s->owner = nullptr;
        }
    }
};

// Checks and unpacks one package (see unpackPackage).
struct Unpacker {
    std::string into;
    uint64_t maxUnpacked = 0;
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
        for (zip_int64_t i = 0; i < count; ++i) {
            zip_stat_t st;
            zip_stat_init(&st);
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
                unsigned mode = attr >> 16;
                unsigned type = mode & S_IFMT;
                if (type != 0 && type != S_IFREG && type != S_IFDIR) {
                    log("ResourceUpdater: refused entry \"%s\": not a regular file", name.c_str());
                    return false;
                }
            }
            bool dir = name.back() == '/';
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
    float lastProgress = -1;
    float lastUnzip = -1;

    explicit Job(const std::string& storage) : paths(storage) {}

    void post(std::function<void(UpdaterDelegate*)> notify) {
        auto s = state;
        s->queue->post([s, notify]() {
            if (s->owner && s->delegate) notify(s->delegate);
        });
    }
    void cleanUp() {
        removeAll(paths.staging);
        std::remove(paths.package.c_str());
    }
    // A stopped update reports nothing: its owner is ending.
    void fail(int code) {
        cleanUp();
        if (!state->cancel) post([code](UpdaterDelegate* d) { d->onError(code); });
    }
    // Posts a percentage when it has grown by a whole percent, or reached 100.
    void progress(float& last, float percent, bool unzip) {
        if (percent > 100) percent = 100;
        if (percent <= last) return;
        if (percent < 100 && static_cast<int>(percent) == static_cast<int>(last)) return;
        last = percent;
        if (unzip)
            post([percent](UpdaterDelegate* d) { d->onUnzipProgress(percent); });
        else
            post([percent](UpdaterDelegate* d) { d->onProgress(percent); });
    }

    std::shared_ptr<HttpResponse> fetch(const std::string& from, const std::string& sink,
                                        HttpRequest::Progress onBytes) {
        auto request = std::make_shared<HttpRequest>();
        request->setMethod(HttpRequest::Method::Get);
        request->setUrl(from);
        request->setTag("update");
        request->setTimeouts(connectTimeout, -1);
        if (!sink.empty()) {
            request->setSinkFile(sink);
            request->setMaxBodyBytes(maxUnpacked);
        }
        auto s = state;
        request->setProgress([s, onBytes](uint64_t got, uint64_t total) {
            if (s->cancel) return false;
            return onBytes ? onBytes(got, total) : true;
        });
        return state->client->sendAndWait(request);
    }

    bool download() {
        std::error_code ec;
        fs::create_directories(fs::path(paths.storage).parent_path(), ec);
        auto response = fetch(url, paths.package, [this](uint64_t got, uint64_t total) {
            if (total > 0) progress(lastProgress, static_cast<float>(100.0 * double(got) / double(total)), false);
            return true;
        });
        if (state->cancel) return false;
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
        auto response = fetch(url + ".sig", std::string(), nullptr);
        if (state->cancel) return false;
        if (!response || !response->ok() || response->body()->size() != kSignatureBytes) {
            log("ResourceUpdater: no valid signature at %s.sig", url.c_str());
            fail(UpdaterDelegate::kUncompress);
            return false;
        }
        const auto* sig = reinterpret_cast<const unsigned char*>(response->body()->data());
        crypto_sign_state st;
        crypto_sign_init(&st);
        std::FILE* f = std::fopen(paths.package.c_str(), "rb");
        if (!f) {
            fail(UpdaterDelegate::kCreateFile);
            return false;
        }
        std::vector<unsigned char> buf(kChunk);
        size_t n = 0;
        while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) crypto_sign_update(&st, buf.data(), n);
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
        removeAll(paths.staging);
        std::error_code ec;
        fs::create_directories(paths.staging, ec);
        if (ec) {
            fail(UpdaterDelegate::kCreateFile);
            return false;
        }
        bool ok = unpackPackage(paths.package, paths.staging, maxUnpacked,
                                [this](float p) { progress(lastUnzip, p, true); }, &state->cancel);
        if (state->cancel) return false;
        if (!ok) {
            fail(UpdaterDelegate::kUncompress);
            return false;
        }
        progress(lastUnzip, 100, true);
        return true;
    }

    // Links the previous update's files that the package does not replace
    // into the staging folder, so that it becomes the whole new tree.
    bool complete() {
        std::error_code ec;
        if (!fs::is_directory(paths.storage, ec)) return true;
        fs::recursive_directory_iterator it(paths.storage, fs::directory_options::none, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const fs::directory_entry& de = *it;
            std::error_code sec;
            if (!de.is_regular_file(sec) || de.is_symlink(sec)) continue;
            fs::path rel = fs::relative(de.path(), paths.storage, sec);
            if (sec) return false;
            fs::path target = fs::path(paths.staging) / rel;
            if (exists(target.string())) continue;
            fs::create_directories(target.parent_path(), sec);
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
        s->queue->post([s, storage, name]() {
            if (!s->owner) return;
            bool ok = switchInstall(storage, name);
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
    if (!files.writeAtomically(paths.journal, version)) {
        removeAll(paths.staging);
        return false;
    }
    bool hadOld = exists(paths.storage);
    if (hadOld && !renamePath(paths.storage, paths.old)) {
        std::remove(paths.journal.c_str());
        removeAll(paths.staging);
        return false;
    }
    if (!renamePath(paths.staging, paths.storage)) {
        if (hadOld) renamePath(paths.old, paths.storage);
        std::remove(paths.journal.c_str());
        removeAll(paths.staging);
        return false;
    }
    std::string previous = settings.getString(ResourceUpdater::kVersionKey);
    settings.setString(ResourceUpdater::kVersionKey, version);
    if (!settings.flush()) {
        settings.setString(ResourceUpdater::kVersionKey, previous);
        removeAll(paths.storage);
        if (hadOld) renamePath(paths.old, paths.storage);
        std::remove(paths.journal.c_str());
        return false;
    }
    std::remove(paths.journal.c_str());
    removeAll(paths.old);
    files.prependSearchFolder(paths.storage);
    log("ResourceUpdater: installed version %s", version.c_str());
    return true;
}

}  // namespace

bool unpackPackage(const std::string& zipPath, const std::string& into, uint64_t maxBytes,
                   const std::function<void(float)>& progress, const std::atomic<bool>* cancel) {
    int err = 0;
    zip_t* za = zip_open(zipPath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!za) {
        log("ResourceUpdater: the package is not a readable zip (libzip error %d)", err);
        return false;
    }
    Unpacker u;
    u.into = into;
    u.maxUnpacked = maxBytes;
    u.progress = progress;
    u.cancel = cancel;
    bool ok = false;
    try {
        std::vector<Unpacker::Entry> entries;
        uint64_t total = 0;
        ok = u.listEntries(za, entries, total);
        std::vector<char> buf(kChunk);
        uint64_t done = 0;
        for (size_t i = 0; ok && i < entries.size(); ++i) {
            ok = u.writeEntry(za, entries[i], buf, done, total);
            if (ok && total == 0 && progress)
                progress(static_cast<float>(100.0 * double(i + 1) / double(entries.size())));
        }
    } catch (...) {
        ok = false;
    }
    zip_discard(za);
    return ok && !(cancel && *cancel);
}

void ResourceUpdater::recover(const std::string& storageFolder) {
    Paths paths(storageFolder);
    try {
        std::string journal;
        if (readSmallFile(paths.journal, journal)) {
            bool recorded = !journal.empty() && Settings::get().getString(kVersionKey) == journal;
            if (recorded) {
                removeAll(paths.old);
            } else if (exists(paths.old)) {
                removeAll(paths.storage);
                renamePath(paths.old, paths.storage);
                log("ResourceUpdater: undid the interrupted install of %s", journal.c_str());
            }
            std::remove(paths.journal.c_str());
        } else if (exists(paths.old)) {
            if (exists(paths.storage))
                removeAll(paths.old);
            else
                renamePath(paths.old, paths.storage);
        }
        if (exists(paths.staging)) removeAll(paths.staging);
        std::remove(paths.package.c_str());
        std::remove(paths.signature.c_str());
    } catch (...) {
        log("ResourceUpdater: cannot clean up after an interrupted update");
    }
}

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
    if (sodium_init() < 0) log("ResourceUpdater: cannot initialise libsodium");
    recover(storage_);
}

ResourceUpdater::~ResourceUpdater() {
    state_->cancel = true;
    state_->join();
    state_->owner = nullptr;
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

std::vector<std::string> ResourceUpdater::getVersionStringList() {
    std::vector<std::string> pieces;
    if (versionFileUrl_.empty()) return pieces;
    auto request = std::make_shared<HttpRequest>();
    request->setMethod(HttpRequest::Method::Get);
    request->setUrl(versionFileUrl_);
    request->setTag("version file");
    request->setTimeouts(connectTimeout_, 0);
    auto response = state_->client->sendAndWait(request);
    if (!response || !response->ok()) {
        log("ResourceUpdater: cannot fetch the version file %s", versionFileUrl_.c_str());
        if (state_->delegate) state_->delegate->onError(UpdaterDelegate::kNetwork);
        return pieces;
    }
    std::string piece;
    for (char c : *response->body()) {
        if (c == '&' || c == '\n') {
            if (!piece.empty()) pieces.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty()) pieces.push_back(piece);
    return pieces;
}

bool ResourceUpdater::checkUpdate(const std::string& versionName) {
    if (versionFileUrl_.empty()) return false;
    version_ = versionName;
    std::string installed = Settings::get().getString(kVersionKey);
    if (!installed.empty() && installed == versionName) {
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
    state_->join();  // the previous worker has finished
    auto job = std::make_shared<Job>(storage_);
    job->state = state_;
    job->url = packageUrl_ + version_ + ".zip";
    job->version = version_;
    job->connectTimeout = connectTimeout_;
    Settings& settings = Settings::get();
    job->maxUnpacked = parseLimit(settings.getString(kMaxUnpackedKey));
    std::string key = settings.getString(kPublicKeyKey);
    if (!key.empty()) {
        if (!parseHexKey(key, job->publicKey)) {
            // A key that is set but unreadable must not turn checking off.
            log("ResourceUpdater: the stored public key is not 64 hex digits; update refused");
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
    state_->cancel = false;
    state_->running = true;
    try {
        state_->worker = std::thread([job]() {
            try {
                job->run();
            } catch (...) {
                job->fail(UpdaterDelegate::kUncompress);
            }
            // After the job's own notifications (the queue keeps order), so
            // a new update never starts before the switch has run.
            auto s = job->state;
            s->queue->post([s]() { s->running = false; });
        });
    } catch (...) {
        state_->running = false;
        log("ResourceUpdater: cannot start the update worker");
        job->fail(UpdaterDelegate::kCreateFile);
    }
}

}  // namespace eng
