// Watches the script folder for saved .lua files (the host's --watch). It
// polls: a file's identity is its inode, size and modification and change
// times. A save shows as one change however the editor writes the file
// (a new file renamed over the old one, or truncated and written again):
// a change is reported once the folder has been still for a short while.
// Main thread only.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <tuple>

class ScriptWatcher {
public:
    using Clock = std::chrono::steady_clock;
    explicit ScriptWatcher(std::string folder);

    // Looks again when enough time has passed; returns the number of .lua
    // files that were added, removed or changed since the last reported
    // change once the folder is still, and 0 otherwise.
    int poll(Clock::time_point now);

private:
    using Stamp = std::tuple<unsigned long long, long long, long long, long long>;  // inode, size, mtime, ctime (ns)
    using Snapshot = std::map<std::string, Stamp>;
    Snapshot scan() const;

    std::string folder_;
    Snapshot reported_;  // as of the last reload
    Snapshot seen_;      // as of the last look
    Clock::time_point nextLook_;
    Clock::time_point lastChange_;
    bool pending_ = false;
};
