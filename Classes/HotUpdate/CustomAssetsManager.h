// The scripts' hot-update manager: reads the list of versions from the update
// server, and has the engine's resource updater download and install one
// version's package into the download folder, which it puts in front of the
// search paths so that updated files shadow the installed ones. Progress,
// success and errors reach four script handlers. Main thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Classes/Protocol/CJsonSerialize.h"
#include "engine/script/ScriptCallback.h"
#include "engine/net/Updater.h"

// One entry of the version list.
class VersionInfo : public CJsonSerialize {
public:
    std::string versionName;
    float packageSize = 0;
    bool bForced = false;
    bool bDownLoadApp = false;
    VersionInfo() = default;
    void SetPropertys() override {
        jsonOnly("versionName",  JT_STRING, versionName);
        jsonOnly("packageSize",  JT_FLOAT,  packageSize);
        jsonOnly("bForced",      JT_BOOL,   bForced);
        jsonOnly("bDownLoadApp", JT_BOOL,   bDownLoadApp);
    }
};

class CustomAssetsManager : public eng::UpdaterDelegate {
public:
    static CustomAssetsManager* getInstance();

    // The list of versions as compact JSON text (an array of VersionInfo
    // objects, or null when the file holds no complete entry); "" when the
    // version file cannot be fetched or is empty.
    std::string getVersionList(std::string baseUrl, std::string versionFileName);
    // Starts the download of one version; the last four are handler ids.
    void downLoad(std::string versionName, float packageSize, int onError, int onProgress, int onSuccess,
                  int onUnzip);
    // Destroys the updater and the singleton.
    void release();

    void onError(int code) override;
    void onProgress(float percent) override;
    void onSuccess() override;
    void onUnzipProgress(float percent) override;
    ~CustomAssetsManager() override;

    // Groups the version file's pieces into records and writes them; ""
    // when a version's size is not a finite non-negative number.
    static std::string versionListJson(const std::vector<std::string>& pieces);
    // The game's download folder: the writable path + "DownloadSrc".
    static std::string downloadFolder();
    // Run once at launch, before the entry script: reads the bundled public
    // key (readBundledPublicKey) and finishes or undoes an update that a
    // killed process left half installed. The search paths stay as they are:
    // the entry script is the installed one, and the download folder goes in
    // front at getVersionList (and when checkUpdate finds the version
    // installed), as the scripts ask for updates.
    static void prepareAtLaunch();
    // The public key a shipped build carries: kBundledKeyFile (64 hex digits,
    // white space around them ignored) in the first search folder that has
    // it, never the download folder. The updater checks packages with it
    // when the stored setting "update.publicKey" is absent; a file that is
    // not a key refuses every update: one that cannot be read (a folder, a
    // FIFO, a link to nothing), is larger than kMaxKeyFileBytes or holds
    // anything but the key.
    static constexpr const char* kBundledKeyFile = "update_public_key.txt";
    static constexpr size_t kMaxKeyFileBytes = 4096;
    static void readBundledPublicKey();

    eng::ResourceUpdater* updater() const { return updater_.get(); }

private:
    CustomAssetsManager() = default;
    void createDownloadedDir();
    void initAssetsManager();

    std::unique_ptr<eng::ResourceUpdater> updater_;
    std::string downloadDir_;
    float packageSize_ = 0;
    std::string baseUrl_;
    std::string versionFileName_;
    eng::ScriptCallback errorHandler_, progressHandler_, successHandler_, unzipHandler_;
};
