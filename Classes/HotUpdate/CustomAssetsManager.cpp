#include "Classes/HotUpdate/CustomAssetsManager.h"

#include <dirent.h>
#include <sys/stat.h>

#include <array>
#include <limits>
#include <cstdlib>
#include <memory>

#include "Classes/Protocol/JsonOut.h"
#include "engine/core/Files.h"
#include "engine/core/Log.h"
#include "engine/core/Loop.h"
#include "engine/core/Settings.h"

namespace {

// Set back to null by release() and the destructor, so a later getInstance() builds a new manager.
CustomAssetsManager* instance = nullptr;

}  // namespace

CustomAssetsManager* CustomAssetsManager::getInstance() {
    if (!instance) instance = new CustomAssetsManager();
    return instance;
}

std::string CustomAssetsManager::downloadFolder() { return eng::Files::get().writableFolder() + "DownloadSrc"; }

void CustomAssetsManager::readBundledPublicKey() {
    eng::Files& files = eng::Files::get();
    const std::string download = downloadFolder() + "/";
    for (const std::string& folder : files.searchFolders()) {
        // An update must not bring the key that checks it.
        if (folder == download || folder + "/" == download) continue;
        const std::string path = folder + kBundledKeyFile;
        // Anything at the name counts, a link that leads nowhere, a folder
        // or a FIFO included: such a name is a key that cannot be read, which
        // refuses updates rather than skipping checks (the read opens only a
        // regular file, without blocking).
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) continue;
        std::string text;
        if (!files.readAll(path, "rb", text, kMaxKeyFileBytes)) text = "unreadable";
        size_t begin = text.find_first_not_of(" \t\r\n"), end = text.find_last_not_of(" \t\r\n");
        text = begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
        // A key file without its key is not a build without one.
        const bool isKey = text.size() == 64 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
        eng::ResourceUpdater::setBundledPublicKey(isKey ? text : "not a key");
        if (isKey)
            eng::log("CustomAssetsManager: update packages are checked with the key of %s", path.c_str());
        else
            eng::log("CustomAssetsManager: %s is not a readable key; every update is refused", path.c_str());
        return;
    }
}

void CustomAssetsManager::prepareAtLaunch() {
    readBundledPublicKey();
    // The download folder is not put in front here: the entry script is
    // always the installed one, so an update cannot replace the script that
    // would fetch its fix. getVersionList and checkUpdate put it there.
    eng::ResourceUpdater::recover(downloadFolder());
}

void CustomAssetsManager::createDownloadedDir() {
    downloadDir_ = downloadFolder();
    // opendir serves only to test that the folder exists, so the handle is closed at once.
    if (DIR* dir = opendir(downloadDir_.c_str())) {
        closedir(dir);
    } else {
        mkdir(downloadDir_.c_str(), 0777);
    }
    eng::Files& files = eng::Files::get();
    std::vector<std::string> paths = files.searchFolders();
    paths.insert(paths.begin(), downloadDir_);
    files.setSearchFolders(paths);
}

void CustomAssetsManager::initAssetsManager() {
    // One updater lives until release(), so repeated calls keep it along with any update it is
    // running.
    if (updater_) return;
    // Plain concatenation, so baseUrl_ has to bring its own closing slash: "host/" and "list" give
    // "host/list.txt".
    std::string versionFileUrl = baseUrl_ + versionFileName_ + ".txt";
    updater_.reset(new eng::ResourceUpdater(baseUrl_, versionFileUrl, downloadDir_));
    updater_->setDelegate(this);
    updater_->setConnectionTimeout(8);
}

std::string CustomAssetsManager::versionListJson(const std::vector<std::string>& pieces) {
    // An array of the versions' records, null when there is none.
    std::string list;
    JsonText out(list);
    bool any = false;
    for (size_t i = 0; i + 3 < pieces.size(); i += 4) {
        if (pieces[i].size() == 1) break;  // the end mark
        VersionInfo info;
        info.versionName = pieces[i];
        const double size = std::strtod(pieces[i + 1].c_str(), nullptr);
        // NaN, infinity or a size past a float (1e39, which narrowing makes
        // infinite) is written as no JSON reader reads it, and a negative
        // size is no size: the whole list is refused, as one that cannot be
        // read. Checked before narrowing, which is undefined past the range.
        if (!(size >= 0 && size <= std::numeric_limits<float>::max())) {
            eng::log("CustomAssetsManager: version %s has the size \"%s\", not a number of megabytes; the version "
                     "list is refused",
                     pieces[i].c_str(), pieces[i + 1].c_str());
            return std::string();
        }
        info.packageSize = static_cast<float>(size);
        info.bForced = std::atoi(pieces[i + 2].c_str()) != 0;
        info.bDownLoadApp = std::atoi(pieces[i + 3].c_str()) != 0;
        if (!any) out.beginArray(0);
        any = true;
        info.emitJson(out);
    }
    if (any)
        out.endArray();
    else
        out.null();
    return list + "\n";
}

std::string CustomAssetsManager::getVersionList(std::string baseUrl, std::string versionFileName) {
    baseUrl_ = baseUrl;
    versionFileName_ = versionFileName;
    createDownloadedDir();
    initAssetsManager();
    std::vector<std::string> pieces = updater_->getVersionStringList();
    if (pieces.empty()) return std::string();
    std::string json = versionListJson(pieces);
    if (json.empty()) onError(eng::UpdaterDelegate::kNetwork);  // as a version file that cannot be read
    return json;
}

void CustomAssetsManager::downLoad(std::string versionName, float packageSize, int onError, int onProgress,
                                   int onSuccess, int onUnzip) {
    // Handler ids start at 1; 0 is the registry's "none". The binding
    // registered the functions for this call: they are ours now, kept or
    // dropped here.
    std::array<eng::ScriptCallback, 4> given = {eng::ScriptCallback::adopt(onError), eng::ScriptCallback::adopt(onProgress),
                                                eng::ScriptCallback::adopt(onSuccess), eng::ScriptCallback::adopt(onUnzip)};
    if (!given[0] || !given[1] || !given[2] || !given[3] || versionName.empty()) {
        eng::log("CustomAssetsManager::downLoad error...");
        return;
    }
    if (updater_ && updater_->updating()) {
        // The running update keeps its handlers; this call hears only its
        // own refusal, never another update's events. The refusal comes
        // from the queue: a handler that retries at once must not recurse.
        eng::log("CustomAssetsManager::downLoad: an update is running; %s refused", versionName.c_str());
        // The refused call's handlers go with its refusal and are dropped
        // after it.
        auto refused = std::make_shared<std::array<eng::ScriptCallback, 4>>(std::move(given));
        // The task captures only the refused handlers and not the manager, so it can still run
        // after release().
        eng::MainQueue::get().post([refused]() {
            std::map<std::string, eng::ScriptValue> t;
            t["code"] = eng::ScriptValue::integer(eng::UpdaterDelegate::kNetwork);
            (*refused)[0].callWith(&t);
        });
        return;
    }
    // Stored before checkUpdate, so that whatever the updater reports from there on reaches this
    // call's handlers.
    errorHandler_ = std::move(given[0]);
    progressHandler_ = std::move(given[1]);
    successHandler_ = std::move(given[2]);
    unzipHandler_ = std::move(given[3]);
    if (!updater_) {
        // No version list was read, so there is no server to update from.
        eng::log("CustomAssetsManager::downLoad: no version list was read");
        // The int parameter onError hides the method of the same name, hence the explicit this.
        this->onError(eng::UpdaterDelegate::kNetwork);
        return;
    }
    if (updater_->checkUpdate(versionName)) {
        // Kept only for an accepted version; onProgress sends it back to the script as "size".
        packageSize_ = packageSize;
        updater_->update();
    }
}

void CustomAssetsManager::release() {
    updater_.reset();
    if (instance == this) instance = nullptr;
    // Must stay the last statement, as no member may be touched after it. The destructor repeats
    // the two steps above, which then change nothing.
    delete this;
}

CustomAssetsManager::~CustomAssetsManager() {
    // Members are destroyed in reverse order of declaration, so without this line the handlers
    // would go before the updater that calls back into them.
    updater_.reset();
    if (instance == this) instance = nullptr;
}

void CustomAssetsManager::onProgress(float percent) {
    std::map<std::string, eng::ScriptValue> t;
    t["size"] = eng::ScriptValue::number(packageSize_);
    t["percent"] = eng::ScriptValue::number(percent);
    progressHandler_.callWith(&t);
}

void CustomAssetsManager::onUnzipProgress(float percent) {
    std::map<std::string, eng::ScriptValue> t;
    t["percent"] = eng::ScriptValue::number(percent);
    unzipHandler_.callWith(&t);
}

void CustomAssetsManager::onError(int code) {
    std::map<std::string, eng::ScriptValue> t;
    t["code"] = eng::ScriptValue::integer(code);
    errorHandler_.callWith(&t);
}

void CustomAssetsManager::onSuccess() { successHandler_.callWith(nullptr); }
