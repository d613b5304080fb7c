// recover(): what a killed process left half done is finished or undone
// before anything else reads the storage folder.
#include <cstdio>
#include <string>

#include "engine/core/Files.h"
#include "engine/core/Log.h"
#include "engine/core/Settings.h"
#include "engine/net/UpdaterParts.h"

namespace eng {

namespace {

// The whole file: the journal names a version of any length, and a prefix
// that matches the recorded version is not that version.
bool readWholeFile(const std::string& path, std::string& out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    out.clear();
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

}  // namespace

void ResourceUpdater::recover(const std::string& storageFolder) {
    using namespace update;
    Paths paths(storageFolder);
    try {
        // A kill between writing the journal's temporary file and its rename.
        Files::get().removeStaleTemporaries(paths.journal);
        std::string journal;
        if (readWholeFile(paths.journal, journal)) {
            bool recorded = !journal.empty() && Settings::get().text(setting::kUpdateInstalledVersion) == journal;
            if (recorded) {
                discard(paths.old, paths.storage);
            } else if (exists(paths.old)) {
                discard(paths.storage, paths.storage);
                renamePath(paths.old, paths.storage);
                log("ResourceUpdater: undid the interrupted install of %s", journal.c_str());
            }
            std::remove(paths.journal.c_str());
        } else if (exists(paths.old)) {
            if (exists(paths.storage))
                discard(paths.old, paths.storage);
            else
                renamePath(paths.old, paths.storage);
        }
        discard(paths.staging, paths.storage);
        takeLeftovers(paths.storage);
        std::remove(paths.package.c_str());
        std::remove(paths.signature.c_str());
    } catch (...) {
        log("ResourceUpdater: cannot clean up after an interrupted update");
    }
}

}  // namespace eng
