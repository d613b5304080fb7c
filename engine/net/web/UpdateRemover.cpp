// Trees that an update replaced, in the browser: removed at once. The
// browser build has no threads, and its writable folder lives in memory
// (written through to IndexedDB), where removing a tree is quick.
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "engine/net/UpdaterParts.h"

namespace fs = std::filesystem;

namespace eng {
namespace update {

void discard(const std::string& path, const std::string&) {
    if (exists(path)) removeAll(path);
}

void takeLeftovers(const std::string& storage) {
    fs::path folder = fs::path(storage).parent_path();
    const std::string prefix = fs::path(storage).filename().string() + ".trash.";
    std::error_code ec;
    std::vector<std::string> trash;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) == 0) trash.push_back(it->path().string());
    }
    for (const std::string& t : trash) removeAll(t);
}

void waitForTrash() {}

}  // namespace update
}  // namespace eng
