// The resource updater of the browser build: hot update is not offered
// there. The native updater reads the version list with a transfer that
// blocks its caller and installs on a worker thread; the browser's main
// thread can do neither, so every check fails with the network error (1)
// and a log line that names the reason, and nothing is ever installed
// (the persistent folder keeps the scripts that shipped with the page).
// unpackPackage and safeEntryName have no browser form: nothing calls them.
#include "engine/net/Updater.h"

#include "engine/core/Log.h"

namespace eng {

struct ResourceUpdater::State {
    UpdaterDelegate* delegate = nullptr;
};

namespace {

const char* const kReason =
    "hot update is not available in the browser (the version list is read with a blocking transfer, "
    "which the browser's main thread cannot make)";

}  // namespace

ResourceUpdater::ResourceUpdater(const std::string& packageUrl, const std::string& versionFileUrl,
                                 const std::string& storageFolder)
    : packageUrl_(packageUrl), versionFileUrl_(versionFileUrl), storage_(storageFolder) {
    state_ = std::make_shared<State>();
}

ResourceUpdater::~ResourceUpdater() = default;

void ResourceUpdater::setDelegate(UpdaterDelegate* delegate) { state_->delegate = delegate; }

void ResourceUpdater::setConnectionTimeout(unsigned seconds) {
    connectTimeout_ = seconds > 0 ? static_cast<long>(seconds) : 8;
}

void ResourceUpdater::recover(const std::string&) {}  // nothing is ever half-installed here

void ResourceUpdater::waitForRemovals() {}  // nor removed

namespace {

std::string& bundledKey() {
    static std::string key;
    return key;
}

}  // namespace

// Kept, so the core sets it the same way; no package is ever checked.
void ResourceUpdater::setBundledPublicKey(const std::string& hex) { bundledKey() = hex; }

const std::string& ResourceUpdater::bundledPublicKey() { return bundledKey(); }

std::vector<std::string> ResourceUpdater::getVersionStringList() {
    log("ResourceUpdater: %s", kReason);
    if (state_->delegate) state_->delegate->onError(UpdaterDelegate::kNetwork);
    return {};
}

bool ResourceUpdater::checkUpdate(const std::string& versionName) {
    version_ = versionName;
    log("ResourceUpdater: %s", kReason);
    if (state_->delegate) state_->delegate->onError(UpdaterDelegate::kNetwork);
    return false;
}

void ResourceUpdater::update() {}

bool ResourceUpdater::updating() const { return false; }

}  // namespace eng
