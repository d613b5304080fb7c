// Package checks and unpacking: every entry is checked before a byte is
// written (see Updater.h for what is refused).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/Log.h"
#include "engine/net/UpdaterParts.h"

namespace fs = std::filesystem;

namespace eng {

namespace {

// Checks and unpacks one package (see unpackPackage).
struct Unpacker {
    std::string into;
    uint64_t maxUnpacked = 0;
    uint64_t maxEntries = UINT64_MAX;
    std::function<void(float)> progress;
    // May be null, which means the unpacking cannot be stopped; otherwise it is polled before each
    // chunk is read.
    const std::atomic<bool>* cancel = nullptr;

    struct Entry {
        zip_uint64_t index;
        std::string name;
        // The unpacked size the archive declares; writeEntry() holds the real data to exactly this
        // number.
        uint64_t size;
        bool dir;
    };

    // Checks every entry before a byte is written; logs why a package is refused.
    bool listEntries(zip_t* za, std::vector<Entry>& out, uint64_t& total) {
        zip_int64_t count = zip_get_num_entries(za, 0);
        total = 0;
        // The sign is tested first: -1 cast to unsigned is UINT64_MAX, which would pass the
        // default maxEntries.
        if (count < 0 || static_cast<uint64_t>(count) > maxEntries) {
            log("ResourceUpdater: the package has more than %llu entries", static_cast<unsigned long long>(maxEntries));
            return false;
        }
        for (zip_int64_t i = 0; i < count; ++i) {
            zip_stat_t st;
            zip_stat_init(&st);
            if (zip_stat_index(za, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE)) {
                log("ResourceUpdater: entry %lld of the package is unreadable", static_cast<long long>(i));
                return false;
            }
            std::string name = st.name;
            if (!ResourceUpdater::safeEntryName(name)) {
                log("ResourceUpdater: refused entry name \"%s\"", name.c_str());
                return false;
            }
            zip_uint8_t opsys = 0;
            zip_uint32_t attr = 0;
            // For entries made on Unix the upper 16 bits of the attributes hold the file mode.
            // 0xA1FF0000 gives mode 0xA1FF and type 0xA000, a symlink, which is refused; type 0
            // means none was recorded and is let through.
            if (zip_file_get_external_attributes(za, i, 0, &opsys, &attr) == 0 && opsys == ZIP_OPSYS_UNIX) {
                unsigned mode = attr >> 16;
                unsigned type = mode & S_IFMT;
                if (type != 0 && type != S_IFREG && type != S_IFDIR) {
                    log("ResourceUpdater: refused entry \"%s\": not a regular file", name.c_str());
                    return false;
                }
            }
            // back() needs a non-empty name, which safeEntryName() has ensured above.
            bool dir = name.back() == '/';
            // total never exceeds maxUnpacked, so the subtraction cannot wrap, while total +
            // st.size could. With a limit of 100 and 70 already counted, an entry of 40 is refused
            // because only 30 are left.
            if (st.size > maxUnpacked - total) {
                log("ResourceUpdater: the package unpacks to more than %llu bytes",
                    static_cast<unsigned long long>(maxUnpacked));
                return false;
            }
            total += st.size;
            out.push_back(Entry{static_cast<zip_uint64_t>(i), name, static_cast<uint64_t>(st.size), dir});
        }
        return true;
    }

    // Writes one entry listed by listEntries(). `done` runs on across entries, so progress covers
    // the whole package. On failure a partly written file stays behind; the caller has to discard
    // the folder, as Job::fail() does.
    bool writeEntry(zip_t* za, const Entry& e, std::vector<char>& buf, uint64_t& done, uint64_t total) {
        fs::path target = fs::path(into) / e.name;
        std::error_code ec;
        if (e.dir) {
            fs::create_directories(target, ec);
            if (ec && !fs::is_directory(target)) {
                log("ResourceUpdater: cannot create %s", target.c_str());
                return false;
            }
            return true;
        }
        // The error is not looked at here: if the parent folder is missing, the open() below fails
        // and logs it.
        fs::create_directories(target.parent_path(), ec);
        // O_EXCL: a second entry of the same name, or one passing through
        // an earlier file, is refused rather than written through.
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            log("ResourceUpdater: cannot create %s: %s", target.c_str(), std::strerror(errno));
            return false;
        }
        zip_file_t* zf = zip_fopen_index(za, e.index, 0);
        // Without a reader the loop is skipped, but control still reaches the close() below, so fd
        // does not leak.
        bool ok = zf != nullptr;
        uint64_t written = 0;
        while (ok) {
            if ((cancel && *cancel)) {
                ok = false;
                break;
            }
            zip_int64_t n = zip_fread(zf, buf.data(), buf.size());
            if (n < 0) {
                log("ResourceUpdater: entry \"%s\" is damaged: %s", e.name.c_str(), zip_file_strerror(zf));
                ok = false;
                break;
            }
            if (n == 0) break;
            written += static_cast<uint64_t>(n);
            // Tested before the chunk is written, so no file grows past its declared size and the
            // limit checked in listEntries() holds for the real data too.
            if (written > e.size) {
                log("ResourceUpdater: entry \"%s\" is longer than it says", e.name.c_str());
                ok = false;
                break;
            }
            const char* p = buf.data();
            zip_int64_t left = n;
            // write() may take only part of the chunk or be interrupted by a signal, so it is
            // repeated until nothing is left. The break leaves only this inner loop; ok = false
            // then ends the outer one.
            while (left > 0) {
                ssize_t w = ::write(fd, p, static_cast<size_t>(left));
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) {
                    log("ResourceUpdater: cannot write %s: %s", target.c_str(), std::strerror(errno));
                    ok = false;
                    break;
                }
                p += w;
                left -= w;
            }
            done += static_cast<uint64_t>(n);
            if (total > 0 && progress) progress(static_cast<float>(100.0 * double(done) / double(total)));
        }
        if (zf) zip_fclose(zf);
        // close() can be the first call to report a failed write, so its result counts.
        if (::close(fd) != 0) ok = false;
        if (ok && written != e.size) {
            log("ResourceUpdater: entry \"%s\" is shorter than it says", e.name.c_str());
            ok = false;
        }
        return ok;
    }
};

}  // namespace

// Lists and checks the whole package first, then writes the entries in archive order, stopping at
// the first failure. Returns true only when everything was written and no cancel was requested;
// what was written before a failure is left in `into`.
bool unpackPackage(const std::string& zipPath, const std::string& into, uint64_t maxBytes,
                   const std::function<void(float)>& progress, const std::atomic<bool>* cancel,
                   uint64_t maxEntries) {
    int err = 0;
    zip_t* za = zip_open(zipPath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!za) {
        log("ResourceUpdater: the package is not a readable zip (libzip error %d)", err);
        return false;
    }
    Unpacker u;
    u.into = into;
    u.maxUnpacked = maxBytes;
    u.maxEntries = maxEntries;
    u.progress = progress;
    u.cancel = cancel;
    bool ok = false;
    try {
        std::vector<Unpacker::Entry> entries;
        uint64_t total = 0;
        ok = u.listEntries(za, entries, total);
        std::vector<char> buf(update::kChunk);
        uint64_t done = 0;
        for (size_t i = 0; ok && i < entries.size(); ++i) {
            ok = u.writeEntry(za, entries[i], buf, done, total);
            // A package of only folders and empty files has no bytes to measure, so progress
            // counts entries instead: the first of four reports 25.
            if (ok && total == 0 && progress)
                progress(static_cast<float>(100.0 * double(i + 1) / double(entries.size())));
        }
    } catch (...) {
        ok = false;
    }
    // Reached after an exception as well, since the catch above swallows it; closes the archive
    // without writing any changes to it.
    zip_discard(za);
    return ok && !(cancel && *cancel);
}

// Accepts only relative names that stay below the target folder: no leading '/', backslash, drive
// prefix such as "C:", or empty, "." or ".." part. "a/b.txt" and "a/" pass; "a//b" and "a/../b" do
// not.
bool ResourceUpdater::safeEntryName(const std::string& name) {
    if (name.empty() || name[0] == '/') return false;
    if (name.find('\\') != std::string::npos) return false;
    if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') return false;
    size_t start = 0;
    while (start < name.size()) {
        size_t slash = name.find('/', start);
        size_t stop = slash == std::string::npos ? name.size() : slash;
        std::string part = name.substr(start, stop - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string::npos) break;
        // For "a/" start becomes 2, the length of the name, so the loop ends before an empty last
        // part could be refused.
        start = slash + 1;  // a final '/' marks a folder
    }
    return true;
}

}  // namespace eng
