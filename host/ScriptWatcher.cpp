/*
 * Turns repeated scans of a folder tree into one count per burst of saves. Each look is compared
 * with the previous one to see whether files still change; once they rest, it is compared with the
 * last reported snapshot to get the count. Nothing runs between calls to poll.
 */
#include "ScriptWatcher.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <utility>

namespace {

// How often the folder is looked at, and how long it must stay unchanged
// before a change counts: an editor's truncate and write, or its temporary
// file and rename, fall within one quiet period.
const std::chrono::milliseconds kLookEvery(50);
const std::chrono::milliseconds kQuietFor(300);

long long nanos(const struct timespec& t) { return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec; }

}  // namespace

ScriptWatcher::ScriptWatcher(std::string folder) : folder_(std::move(folder)) {
    // Files already present form the baseline, so they are not reported as added.
    reported_ = scan();
    seen_ = reported_;
}

ScriptWatcher::Snapshot ScriptWatcher::scan() const {
    Snapshot snap;
    std::error_code ec;
    namespace fs = std::filesystem;
    // With an error code the walk ends instead of throwing; a folder that cannot be opened gives
    // an empty snapshot.
    fs::recursive_directory_iterator it(folder_, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (p.extension() != ".lua") continue;
        struct stat st;
        if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        snap[p.string()] = Stamp(static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_size),
                                 nanos(st.st_mtim), nanos(st.st_ctim));
    }
    return snap;
}

int ScriptWatcher::poll(Clock::time_point now) {
    if (now < nextLook_) return 0;
    nextLook_ = now + kLookEvery;
    Snapshot current = scan();
    if (current != seen_) {
        seen_ = std::move(current);
        // Each new difference restarts the wait: changes seen at 0 and 200 ms are counted from 500
        // ms on.
        lastChange_ = now;
        pending_ = true;
        return 0;
    }
    if (!pending_ || now - lastChange_ < kQuietFor) return 0;
    pending_ = false;
    int changed = 0;
    for (const auto& f : seen_) {
        auto old = reported_.find(f.first);
        if (old == reported_.end() || old->second != f.second) ++changed;
    }
    // A renamed file counts twice, as one added and one removed.
    for (const auto& f : reported_)
        if (!seen_.count(f.first)) ++changed;
    reported_ = seen_;
    return changed;
}
