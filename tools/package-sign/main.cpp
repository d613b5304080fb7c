// package-sign: makes the publisher's key pair, signs update packages and
// publishes a version to an update site.
//
//   package-sign keygen SECRET_FILE     writes the secret key (mode 0600) and
//                                       prints the public key (64 hex digits)
//   package-sign sign SECRET_FILE ZIP [VERSION]
//                                       writes ZIP.sig (64 bytes) for VERSION
//                                       (default: ZIP's name without ".zip")
//   package-sign verify PUBLIC_HEX ZIP [VERSION]
//                                       checks ZIP.sig; exit 0 when it matches
//   package-sign publish SCRIPTS_DIR VERSION SITE_DIR [--key SECRET_FILE]
//                        [--forced] [--list NAME]
//                                       SITE_DIR/VERSION.zip of the folder's
//                                       files, its .sig with --key, and the
//                                       version's line in SITE_DIR/NAME.txt
//                                       (default "version")
//
// A signature is Ed25519 in libsodium's multi-part form (Ed25519ph) over the
// updater's signature prefix for the version name followed by the package
// bytes, so it proves that the key's owner made these bytes as that version
// (see engine/net/Updater.h).
//
// Exit status: 0 done, 1 failed (the reason on stderr), 2 wrong usage.
#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/net/Updater.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: package-sign keygen SECRET_FILE\n"
                 "       package-sign sign SECRET_FILE ZIP [VERSION]\n"
                 "       package-sign verify PUBLIC_HEX ZIP [VERSION]\n"
                 "       package-sign publish SCRIPTS_DIR VERSION SITE_DIR [--key SECRET_FILE] [--forced]"
                 " [--list NAME]\n");
    return 2;
}

// The version a package's file name stands for: "1.0.3.zip" is 1.0.3.
std::string versionOfZip(const std::string& zip) {
    std::string name = zip.substr(zip.rfind('/') == std::string::npos ? 0 : zip.rfind('/') + 1);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".zip") == 0) name.resize(name.size() - 4);
    return name;
}

// Opens the regular file `path` for reading without following a final link
// and without blocking (a FIFO does not hold the tool); -1 for anything else.
// `st` receives what was opened.
int openRegular(const std::string& path, struct stat& st) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// Up to `n` bytes at the descriptor's position, retried on interruption.
ssize_t readSome(int fd, void* buf, size_t n) {
    for (;;) {
        ssize_t got = ::read(fd, buf, n);
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

bool hashFile(const std::string& path, const std::string& version, crypto_sign_state* st) {
    struct stat info;
    int fd = openRegular(path, info);
    if (fd < 0) {
        std::fprintf(stderr, "package-sign: cannot read %s (a regular file)\n", path.c_str());
        return false;
    }
    crypto_sign_init(st);
    const std::string prefix = eng::ResourceUpdater::packageSignaturePrefix(version);
    crypto_sign_update(st, reinterpret_cast<const unsigned char*>(prefix.data()), prefix.size());
    std::vector<unsigned char> buf(64 * 1024);
    ssize_t n = 0;
    while ((n = readSome(fd, buf.data(), buf.size())) > 0) crypto_sign_update(st, buf.data(), static_cast<size_t>(n));
    ::close(fd);
    return n == 0;
}

bool readExact(const std::string& path, unsigned char* out, size_t n) {
    struct stat info;
    int fd = openRegular(path, info);
    if (fd < 0) return false;
    size_t got = 0;
    ssize_t r = 0;
    while (got < n && (r = readSome(fd, out + got, n - got)) > 0) got += static_cast<size_t>(r);
    unsigned char extra;
    const bool more = readSome(fd, &extra, 1) != 0;
    ::close(fd);
    return got == n && !more;
}

// The whole regular file, at most `maxBytes` (false past it).
bool readText(const std::string& path, std::string& out, size_t maxBytes) {
    struct stat info;
    int fd = openRegular(path, info);
    if (fd < 0) return false;
    char buf[4096];
    ssize_t n = 0;
    while ((n = readSome(fd, buf, sizeof buf)) > 0 && out.size() <= maxBytes) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return n == 0 && out.size() <= maxBytes;
}

// Written beside `path` and renamed over it, so a reader sees the old file
// or the new one.
bool writeAtomically(const std::string& path, const std::string& data) {
    std::string tmp = path + ".tmpXXXXXX";
    int fd = ::mkstemp(&tmp[0]);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0644) == 0;
    size_t done = 0;
    while (ok && done < data.size()) {
        ssize_t w = ::write(fd, data.data() + done, data.size() - done);
        if (w <= 0) ok = false;
        else done += static_cast<size_t>(w);
    }
    ok = ::close(fd) == 0 && ok;
    ok = ok && std::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

int keygen(const char* secretFile) {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    int fd = ::open(secretFile, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "package-sign: cannot create %s (it must not exist yet)\n", secretFile);
        return 1;
    }
    bool ok = ::write(fd, sk, sizeof sk) == static_cast<ssize_t>(sizeof sk);
    ok = ::close(fd) == 0 && ok;
    sodium_memzero(sk, sizeof sk);
    if (!ok) {
        std::fprintf(stderr, "package-sign: cannot write %s\n", secretFile);
        return 1;
    }
    char hex[sizeof pk * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, pk, sizeof pk);
    std::printf("%s\n", hex);
    return 0;
}

int sign(const std::string& secretFile, const std::string& zip, const std::string& version) {
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    if (!readExact(secretFile, sk, sizeof sk)) {
        std::fprintf(stderr, "package-sign: %s is not a secret key file\n", secretFile.c_str());
        return 1;
    }
    crypto_sign_state st;
    if (!hashFile(zip, version, &st)) {
        sodium_memzero(sk, sizeof sk);
        return 1;
    }
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_final_create(&st, sig, nullptr, sk);
    sodium_memzero(sk, sizeof sk);
    std::string out = zip + ".sig";
    if (!writeAtomically(out, std::string(reinterpret_cast<char*>(sig), sizeof sig))) {
        std::fprintf(stderr, "package-sign: cannot write %s\n", out.c_str());
        return 1;
    }
    std::printf("%s (version %s)\n", out.c_str(), version.c_str());
    return 0;
}

int verify(const char* publicHex, const std::string& zip, const std::string& version) {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    size_t len = 0;
    if (sodium_hex2bin(pk, sizeof pk, publicHex, std::strlen(publicHex), nullptr, &len, nullptr) != 0 ||
        len != sizeof pk) {
        std::fprintf(stderr, "package-sign: the public key must be 64 hex digits\n");
        return 2;
    }
    unsigned char sig[crypto_sign_BYTES];
    if (!readExact(zip + ".sig", sig, sizeof sig)) {
        std::fprintf(stderr, "package-sign: %s.sig is missing or not 64 bytes\n", zip.c_str());
        return 1;
    }
    crypto_sign_state st;
    if (!hashFile(zip, version, &st)) return 1;
    if (crypto_sign_final_verify(&st, sig, pk) != 0) {
        std::fprintf(stderr, "package-sign: the signature does not match (for version %s)\n", version.c_str());
        return 1;
    }
    std::printf("good signature (version %s)\n", version.c_str());
    return 0;
}

// ---- publish ----

// What the default client takes: publish refuses to write past it.
constexpr uint64_t kMaxVersionFileBytes = eng::ResourceUpdater::kDefaultMaxVersionFileBytes;
constexpr uint64_t kMaxVersionPieces = eng::ResourceUpdater::kDefaultMaxVersionPieces;
constexpr uint64_t kMaxEntries = eng::ResourceUpdater::kDefaultMaxEntries;
constexpr uint64_t kMaxPackageBytes = eng::ResourceUpdater::kDefaultMaxUnpacked;

// A version name that is a safe file name and URL part, and that the version
// list reads as a version (a one-character piece ends the list).
bool goodVersionName(const std::string& v) {
    if (v.size() < 2 || v.size() > 128 || v[0] == '.' || v[0] == '-') return false;
    for (unsigned char c : v)
        if (!std::isalnum(c) && c != '.' && c != '_' && c != '-') return false;
    return true;
}

// A file of the package as it was checked when the folder was walked: the
// zip is written from that very file (its device and inode), never from
// whatever has the name by then.
struct Checked {
    std::string name;
    dev_t dev = 0;
    ino_t ino = 0;
    uint64_t size = 0;
    bool operator<(const Checked& o) const { return name < o.name; }
};

// The regular files under `root`, as relative names; false (said on stderr)
// for a link or any other kind of file, which a package must not hold.
bool collectFiles(const std::string& root, const std::string& rel, std::vector<Checked>& out) {
    std::string folder = rel.empty() ? root : root + "/" + rel;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        std::fprintf(stderr, "package-sign: cannot read the folder %s\n", folder.c_str());
        return false;
    }
    bool ok = true;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string relName = rel.empty() ? name : rel + "/" + name;
        struct stat st;
        if (::lstat((root + "/" + relName).c_str(), &st) != 0) {
            std::fprintf(stderr, "package-sign: cannot read %s\n", relName.c_str());
            ok = false;
        } else if (S_ISDIR(st.st_mode)) {
            ok = collectFiles(root, relName, out) && ok;
        } else if (!S_ISREG(st.st_mode)) {
            std::fprintf(stderr, "package-sign: %s is %s, not a regular file; a package holds none\n",
                         relName.c_str(), S_ISLNK(st.st_mode) ? "a symbolic link" : "a special file");
            ok = false;
        } else if (!eng::ResourceUpdater::safeEntryName(relName)) {
            std::fprintf(stderr, "package-sign: %s is not a name the updater installs\n", relName.c_str());
            ok = false;
        } else {
            out.push_back(Checked{relName, st.st_dev, st.st_ino, static_cast<uint64_t>(st.st_size)});
        }
    }
    ::closedir(dir);
    return ok;
}

// A zip source that reads one checked file through its own descriptor:
// opened without following a link and without blocking, and only when it
// is still the file that was checked (same device, inode and size); it must
// end where it ended then.
struct CheckedSource {
    std::string path;
    Checked file;
    int fd = -1;
    uint64_t done = 0;
    std::string problem;
    zip_error_t error;

    zip_int64_t fail(const std::string& why, int code = ZIP_ER_READ) {
        problem = why;
        zip_error_set(&error, code, errno);
        return -1;
    }

    static zip_int64_t call(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        return static_cast<CheckedSource*>(self)->command(data, len, cmd);
    }

    zip_int64_t command(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        switch (cmd) {
            case ZIP_SOURCE_OPEN: {
                struct stat st;
                fd = openRegular(path, st);
                if (fd < 0) return fail("is no longer a regular file (replaced since it was checked)", ZIP_ER_OPEN);
                if (st.st_dev != file.dev || st.st_ino != file.ino || static_cast<uint64_t>(st.st_size) != file.size) {
                    ::close(fd);
                    fd = -1;
                    return fail("changed since it was checked", ZIP_ER_OPEN);
                }
                done = 0;
                return 0;
            }
            case ZIP_SOURCE_READ: {
                if (done == file.size) {
                    unsigned char extra;
                    if (readSome(fd, &extra, 1) != 0) return fail("grew since it was checked");
                    return 0;
                }
                const size_t want = static_cast<size_t>(std::min<uint64_t>(len, file.size - done));
                ssize_t n = readSome(fd, data, want);
                if (n < 0) return fail(std::strerror(errno));
                if (n == 0) return fail("shrank since it was checked");
                done += static_cast<uint64_t>(n);
                return n;
            }
            case ZIP_SOURCE_CLOSE:
                if (fd >= 0) ::close(fd);
                fd = -1;
                return 0;
            case ZIP_SOURCE_STAT: {
                auto* st = static_cast<zip_stat_t*>(data);
                zip_stat_init(st);
                st->size = file.size;
                st->valid |= ZIP_STAT_SIZE;
                return sizeof(*st);
            }
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&error, data, len);
            case ZIP_SOURCE_FREE:
                return 0;
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                      ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
            default:
                zip_error_set(&error, ZIP_ER_OPNOTSUPP, 0);
                return -1;
        }
    }
};

// The zip of `files` (sorted, byte order) at `path`: deflated, every entry
// dated 1980-01-01 and mode 0644, so the same folder gives the same bytes.
bool writeZip(const std::string& path, const std::string& root, const std::vector<Checked>& files) {
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &err);
    if (!za) {
        std::fprintf(stderr, "package-sign: cannot create %s (libzip error %d)\n", path.c_str(), err);
        return false;
    }
    // Read when the zip is written (zip_close), one file at a time.
    std::vector<CheckedSource> sources(files.size());
    bool ok = true;
    for (size_t i = 0; i < files.size(); ++i) {
        CheckedSource& c = sources[i];
        c.path = root + "/" + files[i].name;
        c.file = files[i];
        zip_error_init(&c.error);
        const std::string& name = files[i].name;
        zip_source_t* src = zip_source_function(za, &CheckedSource::call, &c);
        zip_int64_t idx = src ? zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
        if (idx < 0) {
            if (src) zip_source_free(src);
            std::fprintf(stderr, "package-sign: cannot add %s: %s\n", name.c_str(), zip_strerror(za));
            ok = false;
            break;
        }
        zip_file_set_mtime(za, static_cast<zip_uint64_t>(idx), 315532800, 0);  // 1980-01-01, the zip epoch
        zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX, 0100644u << 16);
        zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 9);
    }
    if (ok && zip_close(za) != 0) {
        ok = false;
        bool told = false;
        for (const CheckedSource& c : sources)
            if (!c.problem.empty()) {
                std::fprintf(stderr, "package-sign: %s %s; nothing is published\n", c.file.name.c_str(),
                             c.problem.c_str());
                told = true;
                break;
            }
        if (!told) std::fprintf(stderr, "package-sign: cannot write %s: %s\n", path.c_str(), zip_strerror(za));
    }
    if (!ok) {
        zip_discard(za);
        ::unlink(path.c_str());
    }
    for (CheckedSource& c : sources) {
        if (c.fd >= 0) ::close(c.fd);
        zip_error_fini(&c.error);
    }
    return ok;
}

// The version file's pieces (cut at '&' and line feed, empty ones dropped).
std::vector<std::string> pieces(const std::string& text) {
    std::vector<std::string> out;
    std::string piece;
    for (char c : text) {
        if (c == '&' || c == '\n') {
            if (!piece.empty()) out.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty()) out.push_back(piece);
    return out;
}

// The size as the version list carries it: megabytes (MiB, 1,048,576
// bytes) with two decimals, rounded up, so even a tiny package shows 0.01.
std::string sizeInMegabytes(long long bytes) {
    long long hundredths = (bytes * 100 + 1048575) / 1048576;
    if (hundredths < 1) hundredths = 1;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%lld.%02lld", hundredths / 100, hundredths % 100);
    return buf;
}

int publish(const std::vector<std::string>& args) {
    std::string scripts, version, site, key, list = "version";
    bool forced = false;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--forced") {
            forced = true;
        } else if ((args[i] == "--key" || args[i] == "--list") && i + 1 < args.size()) {
            (args[i] == "--key" ? key : list) = args[i + 1];
            ++i;
        } else if (args[i].compare(0, 2, "--") == 0) {
            return usage();
        } else {
            positional.push_back(args[i]);
        }
    }
    if (positional.size() != 3) return usage();
    // "site/" names the same folder as "site": its files are "site/1.0.3.zip".
    auto folder = [](std::string path) {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        return path;
    };
    scripts = folder(positional[0]);
    version = positional[1];
    site = folder(positional[2]);
    if (!goodVersionName(version)) {
        std::fprintf(stderr,
                     "package-sign: \"%s\" is not a version name: 2 to 128 letters, digits, '.', '_' or '-', "
                     "not starting with '.' or '-'\n",
                     version.c_str());
        return 2;
    }
    if (!goodVersionName(list)) {
        std::fprintf(stderr, "package-sign: \"%s\" is not a version file name\n", list.c_str());
        return 2;
    }

    // The version file first: nothing is written when it cannot take the line.
    const std::string listPath = site + "/" + list + ".txt";
    std::string text;
    struct stat st;
    if (::lstat(listPath.c_str(), &st) == 0 && !readText(listPath, text, kMaxVersionFileBytes)) {
        std::fprintf(stderr, "package-sign: cannot read %s (a regular file of at most %llu bytes)\n",
                     listPath.c_str(), static_cast<unsigned long long>(kMaxVersionFileBytes));
        return 1;
    }
    std::vector<std::string> listed = pieces(text);
    size_t groups = 0;
    for (size_t i = 0; i + 3 < listed.size() && listed[i].size() != 1; i += 4, ++groups)
        if (listed[i] == version) {
            std::fprintf(stderr, "package-sign: %s already lists %s\n", listPath.c_str(), version.c_str());
            return 1;
        }
    // What follows the complete groups must be nothing or the end mark alone:
    // the file is written again from its groups.
    const size_t rest = listed.size() - groups * 4;
    if (rest > 1 || (rest == 1 && listed[groups * 4].size() != 1)) {
        std::fprintf(stderr, "package-sign: %s has pieces after its versions that are not an end mark\n",
                     listPath.c_str());
        return 1;
    }

    // The version file as it will be, with the longest size the package may
    // have: a file past the bounds of the default client reads as no list
    // at all there, for every version.
    std::string out;
    for (size_t i = 0; i < groups * 4; i += 4)
        out += listed[i] + "&" + listed[i + 1] + "&" + listed[i + 2] + "&" + listed[i + 3] + "\n";
    auto lineOf = [&](const std::string& size) { return version + "&" + size + "&" + (forced ? "1" : "0") + "&0\n#\n"; };
    const size_t pieceCount = groups * 4 + 5;
    const size_t fileBytes = (out + lineOf(sizeInMegabytes(static_cast<long long>(kMaxPackageBytes)))).size();
    if (pieceCount > kMaxVersionPieces || fileBytes > kMaxVersionFileBytes) {
        std::fprintf(stderr,
                     "package-sign: %s would hold %zu pieces in %zu bytes; the updater reads at most %llu pieces "
                     "(update.maxVersionPieces) in %llu bytes (update.maxVersionFileBytes)\n",
                     listPath.c_str(), pieceCount, fileBytes, static_cast<unsigned long long>(kMaxVersionPieces),
                     static_cast<unsigned long long>(kMaxVersionFileBytes));
        return 1;
    }

    std::vector<Checked> files;
    if (!collectFiles(scripts, "", files)) return 1;
    if (files.empty()) {
        std::fprintf(stderr, "package-sign: %s holds no files\n", scripts.c_str());
        return 1;
    }
    std::sort(files.begin(), files.end());
    uint64_t unpacked = 0;
    for (const Checked& f : files) unpacked += f.size;
    if (files.size() > kMaxEntries) {
        std::fprintf(stderr, "package-sign: %s holds %zu files; the updater takes at most %llu entries "
                             "(update.maxEntries)\n",
                     scripts.c_str(), files.size(), static_cast<unsigned long long>(kMaxEntries));
        return 1;
    }
    if (unpacked > kMaxPackageBytes) {
        std::fprintf(stderr, "package-sign: %s holds %llu bytes; the updater unpacks at most %llu "
                             "(update.maxUnpackedBytes)\n",
                     scripts.c_str(), static_cast<unsigned long long>(unpacked),
                     static_cast<unsigned long long>(kMaxPackageBytes));
        return 1;
    }

    const std::string zip = site + "/" + version + ".zip";
    if (::lstat(zip.c_str(), &st) == 0) {
        std::fprintf(stderr, "package-sign: %s exists; a published version is never replaced\n", zip.c_str());
        return 1;
    }
    if (!writeZip(zip, scripts, files)) return 1;
    if (::lstat(zip.c_str(), &st) != 0) return 1;
    // The download is bounded as the unpacked files are.
    if (static_cast<uint64_t>(st.st_size) > kMaxPackageBytes) {
        std::fprintf(stderr, "package-sign: %s is %lld bytes; the updater downloads at most %llu "
                             "(update.maxUnpackedBytes)\n",
                     zip.c_str(), static_cast<long long>(st.st_size), static_cast<unsigned long long>(kMaxPackageBytes));
        ::unlink(zip.c_str());
        return 1;
    }
    if (!key.empty() && sign(key, zip, version) != 0) {
        ::unlink(zip.c_str());
        return 1;
    }

    out += lineOf(sizeInMegabytes(st.st_size));
    if (!writeAtomically(listPath, out)) {
        std::fprintf(stderr, "package-sign: cannot write %s\n", listPath.c_str());
        ::unlink(zip.c_str());
        ::unlink((zip + ".sig").c_str());
        return 1;
    }
    std::printf("published %s: %zu files, %lld bytes (%s MB)%s\n", zip.c_str(), files.size(),
                static_cast<long long>(st.st_size), sizeInMegabytes(st.st_size).c_str(),
                key.empty() ? ", unsigned" : ", signed");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) {
        std::fprintf(stderr, "package-sign: cannot initialise libsodium\n");
        return 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "keygen") == 0) return keygen(argv[2]);
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "sign") == 0)
        return sign(argv[2], argv[3], argc == 5 ? argv[4] : versionOfZip(argv[3]));
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "verify") == 0)
        return verify(argv[2], argv[3], argc == 5 ? argv[4] : versionOfZip(argv[3]));
    if (argc >= 2 && std::strcmp(argv[1], "publish") == 0)
        return publish(std::vector<std::string>(argv + 2, argv + argc));
    return usage();
}
