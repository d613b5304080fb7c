// The file operations that every piece of the updater uses.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/core/Log.h"
#include "engine/net/UpdaterParts.h"

namespace fs = std::filesystem;

namespace eng {

namespace update {

// Path helpers for the updater's other steps, which report filesystem errors through the log or a
// return value; removal only logs, so a caller that needs the path gone has to test for it.
std::string trimmedFolder(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Looks at the link itself, so a dangling symlink counts as present; a path whose status cannot be
// read counts as absent.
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

}  // namespace update

}  // namespace eng
