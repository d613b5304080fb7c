// The resource updater: fetches a version file, downloads an update package
// (a zip) on a worker thread, checks it, unpacks it and installs it into a
// storage folder that the game puts in front of its search paths.
//
// An update is all or nothing. The package is streamed into a temporary file
// beside the storage folder and unpacked into a staging folder there; the
// files of the previous update that the package does not replace are linked
// into the staging folder, which then takes the storage folder's place (a
// journal file beside it makes the switch recoverable), and only then is the
// version recorded in the stored settings. A failure at any point, or a
// process killed at any point, leaves the files and the recorded version as
// they were; recover() (run by the constructor, and by the game at start)
// finishes or undoes an interrupted switch and removes leftovers.
//
// Packages are refused (error kUncompress, nothing installed) when an entry
// name is absolute, has a "." or ".." or empty component, a backslash or a
// drive letter, when an entry is a symbolic link or any other non-regular
// file, when the entries' total size passes the limit (stored setting
// "update.maxUnpackedBytes", default 1 GiB), when there are more entries
// than "update.maxEntries" (default 100,000), or when the zip is damaged.
// When a public key is known (stored setting "update.publicKey", 64 hex
// digits, or else the key that setBundledPublicKey() gave), the package must
// come with a signature at its URL + ".sig": 64 bytes, an Ed25519 signature
// in libsodium's multi-part form (Ed25519ph) of packageSignaturePrefix(the
// version name) followed by the package bytes, checked before unpacking. So
// a signature proves that the publisher made these bytes as this version: a
// package signed for another version is refused. tools/package-sign makes
// keys and signatures.
//
// Bounds (stored settings, read when each fetch starts): the version file
// may hold "update.maxVersionFileBytes" bytes (default 64 KiB) and
// "update.maxVersionPieces" pieces (default 4096); past either it counts as
// a failed transfer. A download that averages under
// "update.minBytesPerSecond" (default 1024) once "update.rateWindowSeconds"
// (default 30) have passed fails as a transfer failure, so a trickle cannot
// hold an update for ever.
//
// Threads: construct, call and destroy on the main thread. Notifications
// reach the delegate on the main thread (through the main-thread queue);
// after destruction none arrive. No exception leaves this class.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/SettingsTable.h"

namespace eng {

class UpdaterDelegate {
public:
    enum ErrorCode {
        kCreateFile = 0,    // the local package file cannot be created or written
        kNetwork = 1,       // transfer failure: no connection, HTTP error status, drop, time-out
        kNoNewVersion = 2,  // the version asked for is the installed one
        kUncompress = 3,    // the package is damaged, refused or cannot be installed
    };
    virtual void onError(int code) = 0;
    // Percent of the package's bytes received, 0..100, never decreasing.
    virtual void onProgress(float percent) = 0;
    virtual void onSuccess() = 0;
    // Percent of the package's unpacked bytes written, 0..100.
    virtual void onUnzipProgress(float percent) = 0;
    virtual ~UpdaterDelegate() = default;
};

// Unpacks the zip file `zipPath` into the existing empty folder `into`, after
// checking every entry as the updater does (names, file types, the total of
// `maxBytes`, at most `maxEntries` entries); a damaged entry stops it. Progress is percent of the bytes
// written. False (logged) when the package is refused or cannot be written:
// the folder then holds a partial tree for the caller to remove. Any thread.
bool unpackPackage(const std::string& zipPath, const std::string& into, uint64_t maxBytes,
                   const std::function<void(float)>& progress = nullptr, const std::atomic<bool>* cancel = nullptr,
                   uint64_t maxEntries = UINT64_MAX);

// The version file's pieces: `text` cut at every '&' and line feed, empty
// pieces dropped. False, with no pieces, past `maxPieces`. Any thread.
inline bool splitVersionFile(const std::string& text, uint64_t maxPieces, std::vector<std::string>& pieces) {
    pieces.clear();
    std::string piece;
    for (char c : text) {
        if (c != '&' && c != '\n') {
            piece += c;
            continue;
        }
        if (piece.empty()) continue;
        if (pieces.size() >= maxPieces) {
            pieces.clear();
            return false;
        }
        pieces.push_back(std::move(piece));
        piece.clear();
    }
    if (piece.empty()) return true;
    if (pieces.size() >= maxPieces) {
        pieces.clear();
        return false;
    }
    pieces.push_back(std::move(piece));
    return true;
}

class ResourceUpdater {
public:
    // The stored settings the updater reads (their rows in
    // engine/core/SettingsTable.h).
    static constexpr const char* kVersionKey = setting::kUpdateInstalledVersion.key;
    static constexpr const char* kPublicKeyKey = setting::kUpdatePublicKey.key;
    static constexpr const char* kMaxUnpackedKey = setting::kUpdateMaxUnpackedBytes.key;
    static constexpr uint64_t kDefaultMaxUnpacked = setting::kUpdateMaxUnpackedBytes.defaultInt;
    static constexpr const char* kMaxEntriesKey = setting::kUpdateMaxEntries.key;
    static constexpr uint64_t kDefaultMaxEntries = setting::kUpdateMaxEntries.defaultInt;
    static constexpr const char* kMaxVersionFileBytesKey = setting::kUpdateMaxVersionFileBytes.key;
    static constexpr uint64_t kDefaultMaxVersionFileBytes = setting::kUpdateMaxVersionFileBytes.defaultInt;
    static constexpr const char* kMaxVersionPiecesKey = setting::kUpdateMaxVersionPieces.key;
    static constexpr uint64_t kDefaultMaxVersionPieces = setting::kUpdateMaxVersionPieces.defaultInt;
    static constexpr const char* kMinBytesPerSecondKey = setting::kUpdateMinBytesPerSecond.key;
    static constexpr uint64_t kDefaultMinBytesPerSecond = setting::kUpdateMinBytesPerSecond.defaultInt;
    static constexpr const char* kRateWindowKey = setting::kUpdateRateWindowSeconds.key;
    static constexpr uint64_t kDefaultRateWindow = setting::kUpdateRateWindowSeconds.defaultInt;

    // packageUrl + version name + ".zip" is a package; versionFileUrl the
    // version file; storageFolder where packages are installed. Runs
    // recover(storageFolder).
    ResourceUpdater(const std::string& packageUrl, const std::string& versionFileUrl,
                    const std::string& storageFolder);
    // Stops a running update (its partial work is removed) and waits for it.
    ~ResourceUpdater();
    ResourceUpdater(const ResourceUpdater&) = delete;
    ResourceUpdater& operator=(const ResourceUpdater&) = delete;

    void setDelegate(UpdaterDelegate* delegate);
    void setConnectionTimeout(unsigned seconds);

    // Fetches the version file (blocking) and cuts it at '&' and line feed,
    // dropping empty pieces. A transfer failure reports kNetwork and yields
    // no pieces.
    std::vector<std::string> getVersionStringList();
    // False when there is no version file URL; false after reporting
    // kNoNewVersion (and putting the storage folder in front of the search
    // paths) when `versionName` is the installed version; true otherwise.
    bool checkUpdate(const std::string& versionName);
    // Starts downloading and installing the version last passed to
    // checkUpdate. Ignored (logged) while an update is running.
    void update();
    // True from update() until the update's last notification (success or
    // error) reaches the delegate, which may start the next update there.
    bool updating() const;

    const std::string& storageFolder() const { return storage_; }
    // Finishes or undoes a switch that a killed process left half done and
    // removes the temporary files of an interrupted update. Main thread.
    static void recover(const std::string& storageFolder);
    // Trees that an update replaced (or that an interrupted one left) are
    // renamed aside at once and removed on a worker thread, since a large
    // tree takes seconds. This blocks until those removals are done.
    static void waitForRemovals();
    // True when `name` is a zip entry name this updater writes.
    static bool safeEntryName(const std::string& name);
    // What a package's signature covers before the package bytes: a fixed
    // tag, the length of the version name (8 bytes, little-endian) and the
    // name, so that a signature binds the package to one version.
    static std::string packageSignaturePrefix(const std::string& versionName);
    // The public key a shipped build carries (64 hex digits, read from its
    // bundled resources at launch), used when "update.publicKey" is not
    // stored. Empty: none.
    static void setBundledPublicKey(const std::string& hex);
    static const std::string& bundledPublicKey();

    struct State;  // shared with the worker and the tasks it posts

private:
    std::string packageUrl_, versionFileUrl_, storage_, version_;
    long connectTimeout_ = 8;
    std::shared_ptr<State> state_;
};

}  // namespace eng
