#include "Classes/HotUpdate/CustomAssetsManager.h"

#include <dirent.h>
#include <sys/stat.h>

#include <array>
#include <cstdlib>

#include "engine/core/Files.h"
#include "engine/core/Log.h"
#include "engine/core/Loop.h"
#include "engine/core/Settings.h"

namespace {

CustomAssetsManager* instance = nullptr;

eng::ScriptStack* scriptStack() {
    eng::ScriptEngine* engine = eng::ScriptEngine::current();
    if (!engine) engine = eng::ScriptEngine::mainEngine();
    return engine ? &engine->luaStack() : nullptr;
}

// Calls a script handler with one table (or none) through the script stack.
void invoke(int handler, const std::map<std::string, eng::ScriptValue>* table) {
    if (handler <= 0) return;
    eng::ScriptStack* stack = scriptStack();
    if (!stack) return;
    stack->clean();
    if (table) stack->pushTable(*table);
    stack->invokeHandler(handler, table ? 1 : 0);
    stack->clean();
}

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
        if (!files.fileExists(path)) continue;
        std::string text;
        if (!files.readAll(path, "rb", text)) text = "unreadable";  // refuses updates rather than skipping checks
        size_t begin = text.find_first_not_of(" \t\r\n"), end = text.find_last_not_of(" \t\r\n");
        text = begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
        if (text.empty()) {
            eng::log("CustomAssetsManager: %s is empty; packages are not checked", path.c_str());
            return;
        }
        eng::ResourceUpdater::setBundledPublicKey(text);
        eng::log("CustomAssetsManager: update packages are checked with the key of %s", path.c_str());
        return;
    }
}

void CustomAssetsManager::prepareAtLaunch() {
    readBundledPublicKey();
    std::string folder = downloadFolder();
    eng::ResourceUpdater::recover(folder);
    struct stat st;
    if (!eng::Settings::get().getString(eng::ResourceUpdater::kVersionKey).empty() && stat(folder.c_str(), &st) == 0 &&
        S_ISDIR(st.st_mode))
        eng::Files::get().prependSearchFolder(folder);
}

void CustomAssetsManager::createDownloadedDir() {
    downloadDir_ = downloadFolder();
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
    if (updater_) return;
    std::string versionFileUrl = baseUrl_ + versionFileName_ + ".txt";
    updater_.reset(new eng::ResourceUpdater(baseUrl_, versionFileUrl, downloadDir_));
    updater_->setDelegate(this);
    updater_->setConnectionTimeout(8);
}

std::string CustomAssetsManager::versionListJson(const std::vector<std::string>& pieces) {
    Json::Value list(Json::nullValue);
    for (size_t i = 0; i + 3 < pieces.size(); i += 4) {
        if (pieces[i].size() == 1) break;  // the end mark
        VersionInfo info;
        info.versionName = pieces[i];
        info.packageSize = static_cast<float>(std::strtod(pieces[i + 1].c_str(), nullptr));
        info.bForced = std::atoi(pieces[i + 2].c_str()) != 0;
        info.bDownLoadApp = std::atoi(pieces[i + 3].c_str()) != 0;
        list.append(info.DoSerialize());
    }
    return CJsonSerialize::JsonValueToString(list);
}

std::string CustomAssetsManager::getVersionList(std::string baseUrl, std::string versionFileName) {
    baseUrl_ = baseUrl;
    versionFileName_ = versionFileName;
    createDownloadedDir();
    initAssetsManager();
    std::vector<std::string> pieces = updater_->getVersionStringList();
    if (pieces.empty()) return std::string();
    return versionListJson(pieces);
}

void CustomAssetsManager::downLoad(std::string versionName, float packageSize, int onError, int onProgress,
                                   int onSuccess, int onUnzip) {
    // Handler ids start at 1; 0 is the registry's "none".
    int given[] = {onError, onProgress, onSuccess, onUnzip};
    if (onError <= 0 || onProgress <= 0 || onSuccess <= 0 || onUnzip <= 0 || versionName.empty()) {
        eng::log("CustomAssetsManager::downLoad error...");
        // The binding registered the functions for this call only.
        dropHandlers(given, nullptr);
        return;
    }
    int previous[] = {errorHandler_, progressHandler_, successHandler_, unzipHandler_};
    if (updater_ && updater_->updating()) {
        // The running update keeps its handlers; this call hears only its
        // own refusal, never another update's events. The refusal comes
        // from the queue: a handler that retries at once must not recurse.
        eng::log("CustomAssetsManager::downLoad: an update is running; %s refused", versionName.c_str());
        std::array<int, 4> ids = {onError, onProgress, onSuccess, onUnzip};
        eng::MainQueue::get().post([ids]() {
            std::map<std::string, eng::ScriptValue> t;
            t["code"] = eng::ScriptValue::integer(eng::UpdaterDelegate::kNetwork);
            invoke(ids[0], &t);
            const int refused[4] = {ids[0], ids[1], ids[2], ids[3]};
            if (instance) {
                const int kept[4] = {instance->errorHandler_, instance->progressHandler_, instance->successHandler_,
                                     instance->unzipHandler_};
                dropHandlers(refused, &kept);
            } else {
                dropHandlers(refused, nullptr);
            }
        });
        return;
    }
    dropHandlers(previous, &given);
    errorHandler_ = onError;
    progressHandler_ = onProgress;
    successHandler_ = onSuccess;
    unzipHandler_ = onUnzip;
    if (!updater_) {
        // No version list was read, so there is no server to update from.
        eng::log("CustomAssetsManager::downLoad: no version list was read");
        this->onError(eng::UpdaterDelegate::kNetwork);
        return;
    }
    if (updater_->checkUpdate(versionName)) {
        packageSize_ = packageSize;
        updater_->update();
    }
}

void CustomAssetsManager::release() {
    updater_.reset();
    if (instance == this) instance = nullptr;
    delete this;
}

CustomAssetsManager::~CustomAssetsManager() {
    updater_.reset();
    if (instance == this) instance = nullptr;
    int ids[] = {errorHandler_, progressHandler_, successHandler_, unzipHandler_};
    dropHandlers(ids, nullptr);
}

void CustomAssetsManager::dropHandlers(const int (&ids)[4], const int (*keep)[4]) {
    eng::ScriptStack* stack = scriptStack();
    if (!stack) return;
    for (int i = 0; i < 4; ++i) {
        bool skip = ids[i] <= 0;
        for (int j = 0; j < i; ++j) skip = skip || ids[j] == ids[i];
        for (int j = 0; keep && j < 4; ++j) skip = skip || (*keep)[j] == ids[i];
        if (!skip) stack->dropHandler(ids[i]);
    }
}

void CustomAssetsManager::callHandler(int handler, const std::map<std::string, eng::ScriptValue>* table) {
    invoke(handler, table);
}

void CustomAssetsManager::onProgress(float percent) {
    std::map<std::string, eng::ScriptValue> t;
    t["size"] = eng::ScriptValue::number(packageSize_);
    t["percent"] = eng::ScriptValue::number(percent);
    callHandler(progressHandler_, &t);
}

void CustomAssetsManager::onUnzipProgress(float percent) {
    std::map<std::string, eng::ScriptValue> t;
    t["percent"] = eng::ScriptValue::number(percent);
    callHandler(unzipHandler_, &t);
}

void CustomAssetsManager::onError(int code) {
    std::map<std::string, eng::ScriptValue> t;
    t["code"] = eng::ScriptValue::integer(code);
    callHandler(errorHandler_, &t);
}

void CustomAssetsManager::onSuccess() { callHandler(successHandler_, nullptr); }
