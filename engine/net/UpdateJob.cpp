// One update's work on its worker thread: the package is downloaded into a
// temporary file, its signature checked, unpacked into the staging folder
// and completed with the previous update's files; then the main thread's
// switch is posted (UpdateSwitch.cpp).
#include <sodium.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/Log.h"
#include "engine/core/Loop.h"
#include "engine/net/Http.h"
#include "engine/net/UpdaterParts.h"

namespace fs = std::filesystem;

namespace eng {
namespace update {

namespace {

static_assert(kPublicKeyBytes == crypto_sign_PUBLICKEYBYTES, "an Ed25519 public key");
constexpr size_t kSignatureBytes = crypto_sign_BYTES;

// One update's work on the worker thread.
struct Job : JobSettings {
    std::shared_ptr<ResourceUpdater::State> state;
    Paths paths;
    float lastProgress = -1;
    float lastUnzip = -1;
    unsigned long generation = 0;

    explicit Job(const std::string& storage) : paths(storage) {}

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
            if (s->generation == gen) s->running = false;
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
        if (!state->cancel) postLast([code](UpdaterDelegate* d) { d->onError(code); });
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
        const uint64_t rate = minRate, window = rateWindow;
        tooSlow = false;
        bool* slow = &tooSlow;  // the call blocks until the transfer ends
        request->setProgress([s, onBytes, start, rate, window, slow](uint64_t got, uint64_t total) {
            if (s->cancel) return false;
            double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
        fs::create_directories(fs::path(paths.storage).parent_path(), ec);
        bool tooSlow = false;
        auto response = fetch(
            url, paths.package, maxUnpacked,
            [this](uint64_t got, uint64_t total) {
                if (total > 0) progress(lastProgress, static_cast<float>(100.0 * double(got) / double(total)), false);
                return true;
            },
            tooSlow);
        if (state->cancel) return false;
        if (tooSlow) {
            fail(UpdaterDelegate::kNetwork);
            return false;
        }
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
        if (!fs::is_directory(paths.storage, ec)) return true;
        fs::recursive_directory_iterator it(paths.storage, fs::directory_options::none, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const fs::directory_entry& de = *it;
            std::error_code sec;
            if (!de.is_regular_file(sec) || de.is_symlink(sec)) continue;
            fs::path rel = fs::relative(de.path(), paths.storage, sec);
            if (sec) return false;
            fs::path target = fs::path(paths.staging) / rel;
            if (exists(target.string()) || replacedFolder(rel)) continue;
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
        const unsigned long gen = generation;
        s->queue->post([s, storage, name, gen]() {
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

void startJob(const std::shared_ptr<ResourceUpdater::State>& state, const std::string& storage,
              const JobSettings& settings) {
    auto job = std::make_shared<Job>(storage);
    static_cast<JobSettings&>(*job) = settings;
    job->state = state;
    job->generation = state->generation;
    try {
        state->worker = std::thread([job]() {
            try {
                job->run();
            } catch (...) {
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
        state->running = false;
        log("ResourceUpdater: cannot start the update worker");
        job->fail(UpdaterDelegate::kCreateFile);
    }
}

}  // namespace update
}  // namespace eng
