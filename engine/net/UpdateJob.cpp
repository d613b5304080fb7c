// One update's steps: the package is downloaded into a temporary file, its
// signature checked, unpacked into the staging folder and completed with the
// previous update's files; then the main thread's switch is posted
// (UpdateSwitch.cpp). UpdateWorker.cpp runs them on a worker thread, the
// browser's from its transfers' callbacks on the main thread.
#include <sodium.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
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

}  // namespace

Job::Job(const std::shared_ptr<ResourceUpdater::State>& s, const std::string& storage, const JobSettings& settings)
    : JobSettings(settings), state(s), paths(storage), generation(s->generation) {}

void Job::post(std::function<void(UpdaterDelegate*)> notify) {
    auto s = state;
    s->queue->post([s, notify]() {
        if (s->owner && s->delegate) notify(s->delegate);
    });
}

// The update's last notification: it has ended when the delegate hears
// it, so the delegate may start the next one from there.
void Job::postLast(std::function<void(UpdaterDelegate*)> notify) {
    auto s = state;
    const unsigned long gen = generation;
    s->queue->post([s, notify, gen]() {
        if (s->generation == gen) s->running = false;
        if (s->owner && s->delegate) notify(s->delegate);
    });
}

void Job::cleanUp() {
    removeAll(paths.staging);
    std::remove(paths.package.c_str());
}

// A stopped update reports nothing: its owner is ending.
void Job::fail(int code) {
    cleanUp();
    if (!state->cancel) postLast([code](UpdaterDelegate* d) { d->onError(code); });
}

// Posts a percentage when it has grown by a whole percent, or reached 100.
void Job::progress(float& last, float percent, bool unzip) {
    if (percent > 100) percent = 100;
    if (percent <= last) return;
    if (percent < 100 && static_cast<int>(percent) == static_cast<int>(last)) return;
    last = percent;
    if (unzip)
        post([percent](UpdaterDelegate* d) { d->onUnzipProgress(percent); });
    else
        post([percent](UpdaterDelegate* d) { d->onProgress(percent); });
}

std::shared_ptr<HttpRequest> Job::transfer(const std::string& from, const std::string& sink, uint64_t maxBytes,
                                           HttpRequest::Progress onBytes,
                                           const std::shared_ptr<std::atomic<bool>>& slow) {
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
    *slow = false;
    request->setProgress([s, onBytes, start, rate, window, slow, from](uint64_t got, uint64_t total) {
        if (s->cancel) return false;
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (seconds >= double(window) && double(got) < double(rate) * seconds) {
            if (!slow->exchange(true))
                log("ResourceUpdater: %s came at under %llu bytes a second; stopped", from.c_str(),
                    static_cast<unsigned long long>(rate));
            return false;
        }
        return onBytes ? onBytes(got, total) : true;
    });
    return request;
}

std::shared_ptr<HttpRequest> Job::packageRequest(const std::shared_ptr<std::atomic<bool>>& slow) {
    std::error_code ec;
    fs::create_directories(fs::path(paths.storage).parent_path(), ec);
    // The request's progress runs where the transfer reports it (the
    // worker, or the browser's main thread) while this job lives.
    return transfer(
        url, paths.package, maxUnpacked,
        [this](uint64_t got, uint64_t total) {
            if (total > 0) progress(lastProgress, static_cast<float>(100.0 * double(got) / double(total)), false);
            return true;
        },
        slow);
}

std::shared_ptr<HttpRequest> Job::signatureRequest(const std::shared_ptr<std::atomic<bool>>& slow) {
    return transfer(url + ".sig", std::string(), 4096, nullptr, slow);
}

// A transfer has ended: false (and cleaned up, or reported) when the update
// was stopped meanwhile or the transfer was too slow.
bool Job::transferCounts(bool tooSlow) {
    if (state->cancel) {
        cleanUp();
        return false;
    }
    if (tooSlow) {
        fail(UpdaterDelegate::kNetwork);
        return false;
    }
    return true;
}

bool Job::downloaded(HttpResponse* response, bool tooSlow) {
    if (!transferCounts(tooSlow)) return false;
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

bool Job::signatureMatches(HttpResponse* response, bool tooSlow) {
    if (!transferCounts(tooSlow)) return false;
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

bool Job::unpack() {
    removeAll(paths.staging);
    std::error_code ec;
    fs::create_directories(paths.staging, ec);
    if (ec) {
        fail(UpdaterDelegate::kCreateFile);
        return false;
    }
    bool ok = unpackPackage(paths.package, paths.staging, maxUnpacked,
                            [this](float p) { progress(lastUnzip, p, true); }, &state->cancel, maxEntries);
    if (state->cancel) {
        cleanUp();
        return false;
    }
    if (!ok) {
        fail(UpdaterDelegate::kUncompress);
        return false;
    }
    progress(lastUnzip, 100, true);
    return true;
}

// True when the package has a file where `rel` has a folder: that file
// replaces the folder, as the package's files replace the old ones.
bool Job::replacedFolder(const fs::path& rel) const {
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
bool Job::complete() {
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

void Job::install() {
    if (!unpack()) return;
    if (state->cancel) {
        cleanUp();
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
    std::function<void()> installed = onInstalled;
    s->queue->post([s, storage, name, gen, installed]() {
        if (!s->owner) return;
        bool ok = switchInstall(storage, name);
        if (s->generation == gen) s->running = false;
        if (ok && installed) installed();
        if (!s->delegate) return;
        if (ok)
            s->delegate->onSuccess();
        else
            s->delegate->onError(UpdaterDelegate::kUncompress);
    });
}

void postEnd(const std::shared_ptr<Job>& job) {
    auto s = job->state;
    const unsigned long gen = job->generation;
    s->queue->post([s, gen]() {
        if (s->generation == gen) s->running = false;
    });
}

}  // namespace update
}  // namespace eng
