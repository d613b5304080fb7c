// The resource updater's class: reads the version file, decides each
// update's settings and starts its worker (UpdaterParts.h lists the pieces).
#include "engine/net/Updater.h"

#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Context.h"
#include "engine/core/Files.h"
#include "engine/core/Log.h"
#include "engine/core/Loop.h"
#include "engine/core/Settings.h"
#include "engine/net/Http.h"
#include "engine/net/UpdaterParts.h"

namespace eng {

namespace {

using update::trimmedFolder;

// Only exactly 64 hex digits pass. With no ignore list and no end pointer, sodium_hex2bin fails on
// any other character, on an odd digit or on more than 32 bytes. The length test catches short
// keys: 62 digits decode cleanly, but to 31 bytes. After a failure `key` may be partly written.
bool parseHexKey(const std::string& hex, unsigned char key[update::kPublicKeyBytes]) {
    size_t len = 0;
    return sodium_hex2bin(key, crypto_sign_PUBLICKEYBYTES, hex.data(), hex.size(), nullptr, &len, nullptr) == 0 &&
           len == crypto_sign_PUBLICKEYBYTES;
}

// A stored bound, as its row allows (a positive decimal, else the default).
uint64_t storedLimit(const Setting& row) { return static_cast<uint64_t>(Settings::get().integer(row)); }

// One string for the whole process, shared by all updaters and made on first use. It has no lock.
std::string& bundledKey() {
    static std::string key;
    return key;
}

// Every live updater of a context, so that the context's end stops their
// workers before the queue and the HTTP client they use are destroyed.
struct UpdaterRegistry {
    std::vector<std::shared_ptr<ResourceUpdater::State>> states;
    ~UpdaterRegistry() {
        for (auto& s : states) {
            // Cancel comes before join so that the worker can stop early. `owner` is cleared after
            // the join, so a task still queued finds no updater to report to.
            s->cancel = true;
            s->join();
            s->owner = nullptr;
        }
    }
};

}  // namespace

std::string ResourceUpdater::packageSignaturePrefix(const std::string& versionName) {
    std::string out = "update package\n";
    uint64_t n = versionName.size();
    // Lowest byte first: a 3-byte name gives 03 and seven zeros. The fixed width marks where the
    // name ends, so name "1" before a package starting with "2" cannot read the same as name "12".
    for (int i = 0; i < 8; ++i) out += static_cast<char>((n >> (8 * i)) & 0xff);
    return out + versionName;
}

void ResourceUpdater::waitForRemovals() { update::waitForTrash(); }

// The text is not checked here; a malformed key shows up only in update(), which refuses to start.
void ResourceUpdater::setBundledPublicKey(const std::string& hex) { bundledKey() = hex; }

const std::string& ResourceUpdater::bundledPublicKey() { return bundledKey(); }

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
    // Only a negative result is a failure: a second updater gets 1, for already initialised.
    if (sodium_init() < 0) log("ResourceUpdater: cannot initialise libsodium");
    recover(storage_);
}

ResourceUpdater::~ResourceUpdater() {
    // The same order as in the registry's destructor. The join blocks the main thread until the
    // worker ends.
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
    // Zero restores the default of 8 seconds. A running update keeps the value it was started
    // with.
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
    // Unsigned and small: a few lines per version. Anything past the bounds
    // is refused before it costs the main thread more than reading it.
    const uint64_t maxBytes = storedLimit(setting::kUpdateMaxVersionFileBytes);
    const uint64_t maxPieces = storedLimit(setting::kUpdateMaxVersionPieces);
    request->setMaxBodyBytes(maxBytes);
    auto response = state_->client->sendAndWait(request);
    // Unlike the errors of update(), this one reaches the delegate before the call returns. The
    // list is emptied, so a failure never yields some of the pieces.
    auto refuse = [&](const char* why) {
        log("ResourceUpdater: cannot fetch the version file %s%s", versionFileUrl_.c_str(), why);
        pieces.clear();
        if (state_->delegate) state_->delegate->onError(UpdaterDelegate::kNetwork);
        return pieces;
    };
    if (!response || !response->ok()) return refuse(response && response->tooLarge() ? ": too large" : "");
    const std::vector<char>& body = *response->body();
    // With a limit of 2, "a&&b" passes as two pieces, while "a&b&c" is refused at the third.
    if (!splitVersionFile(std::string(body.begin(), body.end()), maxPieces, pieces)) return refuse(": too many pieces");
    return pieces;
}

bool ResourceUpdater::checkUpdate(const std::string& versionName) {
    if (versionFileUrl_.empty()) return false;
    // Kept even when the answer is false, since update() takes its version from here.
    version_ = versionName;
    std::string installed = Settings::get().text(setting::kUpdateInstalledVersion);
    if (!installed.empty() && installed == versionName) {
        Files::get().prependSearchFolder(storage_);
        if (state_->delegate) state_->delegate->onError(UpdaterDelegate::kNoNewVersion);
        return false;
    }
    // Only equality counts: with "1.2" installed, "1.1" also gives true.
    return true;
}

bool ResourceUpdater::updating() const { return state_->running; }

void ResourceUpdater::update() {
    if (state_->running) {
        log("ResourceUpdater: an update is already running");
        return;
    }
    // `running` can turn false before the thread is joined, and assigning a new thread over a
    // joinable one would terminate the process. Joining before `cancel` is reset also keeps a
    // stopped worker from seeing it cleared.
    state_->join();  // the previous worker has finished
    update::JobSettings job;
    // Plain joining, no slash added: "pkg/" and "1.2" give "pkg/1.2.zip".
    job.url = packageUrl_ + version_ + ".zip";
    job.version = version_;
    job.connectTimeout = connectTimeout_;
    Settings& settings = Settings::get();
    job.maxUnpacked = storedLimit(setting::kUpdateMaxUnpackedBytes);
    job.maxEntries = storedLimit(setting::kUpdateMaxEntries);
    job.minRate = storedLimit(setting::kUpdateMinBytesPerSecond);
    job.rateWindow = storedLimit(setting::kUpdateRateWindowSeconds);
    std::string key = settings.text(setting::kUpdatePublicKey);
    // The bundled key fills in only for an empty setting; a malformed stored key does not fall
    // back to it.
    if (key.empty()) key = bundledKey();
    if (!key.empty()) {
        if (!parseHexKey(key, job.publicKey)) {
            // A key that is set but unreadable must not turn checking off.
            log("ResourceUpdater: the stored public key is not 64 hex digits; update refused");
            // Posted so that the delegate hears after update() has returned. The task holds the
            // shared state, not `this`, so the updater may be gone by then.
            state_->queue->post([s = state_]() {
                if (s->owner && s->delegate) s->delegate->onError(UpdaterDelegate::kUncompress);
            });
            return;
        }
        job.checkSignature = true;
    } else if (job.url.compare(0, 7, "http://") == 0) {
        log("ResourceUpdater: warning: %s is plain http and no public key is set; the package is not "
            "authenticated",
            job.url.c_str());
    }
    state_->cancel = false;
    // Set before startJob, which clears it when the thread cannot start; set afterwards, it would
    // leave the updater busy for good.
    state_->running = true;
    ++state_->generation;
    update::startJob(state_, storage_, job);
}

}  // namespace eng
