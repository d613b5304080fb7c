// File utilities: writable path, search paths, path resolution and whole-file
// reads. Main thread only (reads with an explicit bound are also safe from a
// worker thread as long as the search paths are not changed meanwhile).
//
// Every read opens only a regular file, without blocking (a FIFO or a device
// never holds the thread), and reads at most a bound, checked against the
// file's size before anything is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/SettingsTable.h"
#include "engine/core/Status.h"

namespace eng {

// A regular file open for reading. Any thread; owns its descriptor.
class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Not ok when `path` cannot be opened (NotFound, IoError) or is not a
    // regular file (Invalid: a folder, FIFO, device or socket).
    Status open(const std::string& path);
    // The size when it was opened.
    uint64_t size() const { return size_; }
    // Appends up to `count` bytes to `out` (fewer at the end of the file);
    // IoError on a read error.
    Status read(size_t count, std::string& out);

private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

class Files {
public:
    static Files& get();

    // Folder for files the game writes (settings, downloads); ends with '/'.
    // The host sets it; by default it is a per-user data folder.
    const std::string& writableFolder() const { return writablePath_; }
    void setWritableFolder(const std::string& path);  // adds the trailing '/'

    // Folders tried, in order, to resolve relative names; each ends with '/'.
    const std::vector<std::string>& searchFolders() const { return searchPaths_; }
    void setSearchFolders(const std::vector<std::string>& paths);
    void prependSearchFolder(const std::string& path);
    // Changes whenever the search paths change (the script engine follows
    // them in package.path).
    unsigned searchFoldersRevision() const { return revision_; }

    // Absolute names are returned unchanged; a relative name is tried in each
    // search path and then as given. When no file exists the name is
    // returned as given.
    std::string resolvePath(const std::string& name) const;
    // `name` resolved against the folder of the file `relativeTo`; with an
    // empty `relativeTo`, the same as resolvePath.
    std::string resolveBeside(const std::string& name, const std::string& relativeTo) const;

    bool fileExists(const std::string& path) const;

    // Reads the whole file (a relative name is resolved as by
    // resolvePath). `mode` is "r" (text) or "rb" (binary); both give
    // the bytes unchanged on this platform. Returns false, logs once and
    // leaves `out` empty when the file cannot be read, is not a regular file
    // or holds more than `maxBytes` (by default the stored setting
    // kMaxReadKey, read on the main thread).
    bool readAll(const std::string& path, const char* mode, std::string& out) const;
    bool readAll(const std::string& path, const char* mode, std::string& out, size_t maxBytes) const;
    static constexpr const char* kMaxReadKey = setting::kFilesMaxReadBytes.key;
    static constexpr size_t kDefaultMaxReadBytes = setting::kFilesMaxReadBytes.defaultInt;
    // The stored bound (setting::kFilesMaxReadBytes).
    static size_t maxReadBytes();

    // Writes `data` to `path` via a temporary file renamed over it, so a crash
    // leaves either the old or the new content. Creates missing folders.
    // Replaces only a regular file or a symbolic link (the link itself, not
    // what it points to); anything else at `path` (a device, FIFO, socket
    // or folder) is refused with a log line.
    // The temporary file is `path` + ".tmp" + the writer's process id + "-"
    // and six random characters.
    bool writeAtomically(const std::string& path, const std::string& data) const;
    // Removes what writeAtomically(path) left behind in processes that ended
    // half-way (killed during a write), and leftovers of the older naming
    // without a process id; never the temporary file of a live process.
    // Returns the number removed.
    int removeStaleTemporaries(const std::string& path) const;
    // Renames `path` to `path` + suffix, or, when that is taken, to the same
    // followed by ".2", ".3", ... (never over an existing file). Returns the
    // new name, or "" when it could not be moved.
    std::string moveAside(const std::string& path, const std::string& suffix) const;

private:
    friend class Context;
    Files();
    std::string writablePath_;
    std::vector<std::string> searchPaths_;
    unsigned revision_ = 0;
};

}  // namespace eng
