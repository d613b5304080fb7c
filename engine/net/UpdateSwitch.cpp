// The switch of an update, on the main thread: the staging folder takes the
// storage folder's place, then the version is recorded.
#include <cstdio>
#include <string>

#include "engine/core/Files.h"
#include "engine/core/Log.h"
#include "engine/core/Settings.h"
#include "engine/net/UpdaterParts.h"

namespace eng {
namespace update {

// The journal names the version being installed, so recover() can
// tell a finished switch from one to undo.
bool switchInstall(const std::string& storage, const std::string& version) {
    Paths paths(storage);
    Settings& settings = Settings::get();
    Files& files = Files::get();
    if (!files.writeAtomically(paths.journal, version)) {
        discard(paths.staging, paths.storage);
        return false;
    }
    bool hadOld = exists(paths.storage);
    if (hadOld && !renamePath(paths.storage, paths.old)) {
        std::remove(paths.journal.c_str());
        discard(paths.staging, paths.storage);
        return false;
    }
    if (!renamePath(paths.staging, paths.storage)) {
        if (hadOld) renamePath(paths.old, paths.storage);
        std::remove(paths.journal.c_str());
        discard(paths.staging, paths.storage);
        return false;
    }
    std::string previous = settings.text(setting::kUpdateInstalledVersion);
    settings.setString(ResourceUpdater::kVersionKey, version);
    if (!settings.flush()) {
        settings.setString(ResourceUpdater::kVersionKey, previous);
        discard(paths.storage, paths.storage);
        if (hadOld) renamePath(paths.old, paths.storage);
        std::remove(paths.journal.c_str());
        return false;
    }
    std::remove(paths.journal.c_str());
    discard(paths.old, paths.storage);
    files.prependSearchFolder(paths.storage);
    log("ResourceUpdater: installed version %s", version.c_str());
    return true;
}

}  // namespace update
}  // namespace eng
