/*
 * Finds files through an ordered list of search folders, reads whole regular files up to a byte
 * bound, and replaces files through a temporary that is renamed into place. A read goes from
 * readAll through resolvePath to an InputFile, which owns the descriptor. A write creates the
 * folders, fills and syncs a temporary, then renames it; the temporary's name carries what the
 * later cleanup needs to recognise it. Folder strings end with a slash or are empty, so paths are
 * joined by plain concatenation.
 */
#include "engine/core/Files.h"

#include "engine/core/Context.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core/Log.h"
#include "engine/core/Settings.h"

namespace eng {
namespace {

// An empty folder stays empty, so a joined name is relative to the current directory; a slash
// added here would make it the root.
std::string withSlash(const std::string& folder) {
    if (folder.empty() || folder.back() == '/') return folder;
    return folder + "/";
}

bool isAbsolute(const std::string& name) { return !name.empty() && name[0] == '/'; }

// Keeps the slash: "a/b.txt" gives "a/", "/x" gives "/" and "b.txt" gives "". The length of the
// result is thus the offset of the bare file name.
std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A relative XDG_DATA_HOME is ignored. With HOME=/home/u the result is
// "/home/u/.local/share/idlecore/", with neither variable usable "/tmp/idlecore/". Nothing is
// created here; writeAtomically makes the folders when it first needs them.
std::string defaultWritablePath() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::string base;
    if (xdg && *xdg == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = (home && *home) ? std::string(home) + "/.local/share" : std::string("/tmp");
    }
    return withSlash(base) + "idlecore/";
}

// mkdir -p; true when the folder exists afterwards.
bool makeFolders(const std::string& folder) {
    if (folder.empty()) return true;
    std::string partial;
    size_t pos = 0;
    // Each round creates a longer prefix: "a/b/" goes through "a", "a/b" and "a/b/", the last one
    // ending in a harmless EEXIST. For an absolute path the first prefix is empty and skipped.
    while (pos <= folder.size()) {
        size_t next = folder.find('/', pos);
        if (next == std::string::npos) next = folder.size();
        partial = folder.substr(0, next);
        if (!partial.empty() && ::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
        pos = next + 1;
    }
    // EEXIST is also the answer when a plain file has the name, so only this check proves that the
    // result is a folder.
    struct stat st;
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// write may take fewer bytes than asked, so the rest is offered again. On false, errno is still
// that of the failed write, for the caller's message.
bool writeAll(int fd, const char* data, size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

Files& Files::get() { return Context::current().service<Files>(); }

Files::Files() : writablePath_(defaultWritablePath()) {}

void Files::setWritableFolder(const std::string& path) { writablePath_ = withSlash(path); }

void Files::setSearchFolders(const std::vector<std::string>& paths) {
    searchPaths_.clear();
    for (const auto& p : paths) {
        std::string folder = withSlash(p);
        // Compared after the slash is added, so "res" and "res/" count as one folder, which keeps
        // its first and highest place.
        if (std::find(searchPaths_.begin(), searchPaths_.end(), folder) == searchPaths_.end())
            searchPaths_.push_back(folder);
    }
    ++revision_;
}

// A folder already listed moves to the front instead of appearing twice: [a/, b/] with "b" becomes
// [b/, a/].
void Files::prependSearchFolder(const std::string& path) {
    std::string folder = withSlash(path);
    searchPaths_.erase(std::remove(searchPaths_.begin(), searchPaths_.end(), folder), searchPaths_.end());
    searchPaths_.insert(searchPaths_.begin(), folder);
    ++revision_;
}

std::string Files::resolvePath(const std::string& name) const {
    if (name.empty() || isAbsolute(name)) return name;
    for (const auto& folder : searchPaths_) {
        std::string candidate = folder + name;
        if (fileExists(candidate)) return candidate;
    }
    return name;
}

// Unlike resolvePath, this does not look whether the file exists: "img.png" beside "ui/menu.lua"
// is "ui/img.png" in any case.
std::string Files::resolveBeside(const std::string& name, const std::string& relativeTo) const {
    if (relativeTo.empty()) return resolvePath(name);
    if (isAbsolute(name)) return name;
    return folderOf(relativeTo) + name;
}

bool Files::fileExists(const std::string& path) const {
    if (path.empty()) return false;
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

Status InputFile::open(const std::string& path) {
    // The object can be reused; resetting the fields first means that a failed open leaves it
    // closed with size 0, not holding the previous file.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    size_ = 0;
    // O_NONBLOCK: opening a FIFO with no writer returns at once instead of
    // waiting for one; the type check below then refuses it.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        return err == ENOENT ? Status::notFound(std::strerror(err)) : Status::ioError(std::strerror(err));
    }
    struct stat st;
    // The open descriptor is checked, not the path, so the file judged here is the one read later
    // even if the name changes hands.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Status::invalid("not a regular file");
    }
    // Reads of a regular file never block; clear the flag all the same.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    fd_ = fd;
    size_ = static_cast<uint64_t>(st.st_size);
    return Status::ok();
}

// Appends without clearing `out`, so bytes read before an error stay there; readAll clears them
// itself.
Status InputFile::read(size_t count, std::string& out) {
    if (fd_ < 0) return Status::ioError("not open");
    char chunk[16384];
    while (count > 0) {
        ssize_t n = ::read(fd_, chunk, std::min(count, sizeof chunk));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Status::ioError(std::strerror(errno));
        if (n == 0) break;
        out.append(chunk, static_cast<size_t>(n));
        count -= static_cast<size_t>(n);
    }
    return Status::ok();
}

size_t Files::maxReadBytes() {
    return static_cast<size_t>(Settings::get().integer(setting::kFilesMaxReadBytes));
}

bool Files::readAll(const std::string& path, const char* mode, std::string& out) const {
    return readAll(path, mode, out, maxReadBytes());
}

bool Files::readAll(const std::string& path, const char* mode, std::string& out, size_t maxBytes) const {
    out.clear();
    if (!mode || (std::strcmp(mode, "r") != 0 && std::strcmp(mode, "rb") != 0)) {
        log("Files: unsupported read mode for %s", path.c_str());
        return false;
    }
    std::string full = resolvePath(path);
    // Text and binary reads are the same here: always take the bytes as they are.
    InputFile file;
    Status st = file.open(full);
    if (!st.isOk()) {
        logWarning("Files: cannot read %s: %s", full.c_str(), st.message().c_str());
        return false;
    }
    // The size is checked first, and the read stops one byte past the bound
    // in case the file grew meanwhile.
    if (file.size() <= maxBytes) st = file.read(maxBytes + 1, out);
    // With a bound of 100, a file that grew from 90 to 150 bytes yields 101 and is refused. A file
    // too large from the start is not read at all, and `st` is still ok then, which selects the
    // message.
    if (file.size() > maxBytes || !st.isOk() || out.size() > maxBytes) {
        if (st.isOk())
            logWarning("Files: cannot read %s: more than %zu bytes", full.c_str(), maxBytes);
        else
            logWarning("Files: cannot read %s: %s", full.c_str(), st.message().c_str());
        out.clear();
        return false;
    }
    return true;
}

bool Files::writeAtomically(const std::string& path, const std::string& data) const {
    if (path.empty()) {
        logWarning("Files: cannot write a file without a name");
        return false;
    }
    // The rename below replaces whatever has the name: only a regular file
    // (or a link, which is replaced, not followed) may go. A device, FIFO,
    // socket or folder stays as it is (run as root, /dev/null would
    // otherwise become a file).
    struct stat existing;
    if (::lstat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode)) {
        logWarning("Files: %s is not a regular file; not replaced", path.c_str());
        return false;
    }
    std::string folder = folderOf(path);
    if (!makeFolders(folder)) {
        logWarning("Files: cannot create folder %s: %s", folder.c_str(), std::strerror(errno));
        return false;
    }
    // The temporary lies in the target's own folder because rename cannot cross file systems. The
    // process id lets removeStaleTemporaries tell whether the writer still runs.
    std::string tmp = path + ".tmp" + std::to_string(::getpid()) + "-XXXXXX";
    // mkstemp writes its chosen characters into `tmp`, and creates the file for its owner only,
    // hence the mode change below.
    int fd = ::mkstemp(&tmp[0]);
    if (fd < 0) {
        logWarning("Files: cannot write %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    ::fchmod(fd, 0644);
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on incomplete content.
    bool ok = writeAll(fd, data.data(), data.size()) && ::fsync(fd) == 0;
    // Saved at once, since close and unlink may overwrite errno before it is logged.
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        logWarning("Files: cannot write %s: %s", path.c_str(), std::strerror(err));
        return false;
    }
    // Make the rename itself durable; failure here leaves a complete file anyway.
    int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

int Files::removeStaleTemporaries(const std::string& path) const {
    const std::string folder = folderOf(path);
    // readdir gives names without their folder, so the prefix is built from the bare name:
    // "save/a.dat" looks for "a.dat.tmp".
    const std::string prefix = path.substr(folder.size()) + ".tmp";
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return 0;
    int removed = 0;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string rest = name.substr(prefix.size());
        // "<pid>-XXXXXX", or the older "XXXXXX" without a process id.
        bool stale = false;
        const size_t dash = rest.find('-');
        // In "1234-aB3xYz" the dash is at 4 and the length is 11, which is 4 + 7: the dash and six
        // characters.
        if (dash != std::string::npos && dash > 0 && rest.size() == dash + 7 &&
            rest.find_first_not_of("0123456789") == dash) {
            const long pid = std::strtol(rest.substr(0, dash).c_str(), nullptr, 10);
            // Signal 0 only asks whether the process exists. ESRCH alone means it is gone; EPERM
            // means it lives under another user, so its file stays.
            stale = pid > 0 && pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
        } else if (rest.size() == 6 && rest.find('-') == std::string::npos) {
            stale = true;
        }
        if (stale && ::unlink((folder + name).c_str()) == 0) ++removed;
    }
    ::closedir(dir);
    if (removed > 0) log("Files: removed %d temporary file(s) left by an interrupted write of %s", removed, path.c_str());
    return removed;
}

std::string Files::moveAside(const std::string& path, const std::string& suffix) const {
    for (int n = 1; n <= 100; ++n) {
        const std::string target = path + suffix + (n == 1 ? "" : "." + std::to_string(n));
        struct stat st;
        // lstat also sees a dangling link, so such a name counts as taken.
        if (::lstat(target.c_str(), &st) == 0) continue;
        // link + unlink never replaces a file that appeared meanwhile.
        if (::link(path.c_str(), target.c_str()) == 0) {
            ::unlink(path.c_str());
            return target;
        }
        // Another process took the name after the check: try the next number.
        if (errno == EEXIST) continue;
        // No hard links here: a rename after the check above.
        if (::rename(path.c_str(), target.c_str()) == 0) return target;
        break;
    }
    logWarning("Files: cannot move %s aside: %s", path.c_str(), std::strerror(errno));
    return "";
}

}  // namespace eng
