// The resource updater against a local server: what gets installed, what is
// refused, and that a refused, failed or interrupted update leaves the
// installed files and version as they were.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestServer.h"
#include "engine/core/Context.h"
#include "engine/core/Files.h"
#include "engine/core/Log.h"
#include "engine/core/Settings.h"
#include "engine/net/Http.h"
#include "engine/net/Updater.h"
#include "engine_test_util.h"
#include "update_fixtures.h"

namespace fs = std::filesystem;
using testsrv::Reply;
using testutil::pumpUntil;
using testutil::readFile;
using testutil::writeFile;
using namespace std::chrono_literals;
using namespace updatetest;

namespace {

// Each instance generates its own Ed25519 key pair, so two of them in one test stand for two
// unrelated signers. publicHex() gives the form that the public key setting takes, sign() the
// signature the tests expect to be accepted, and signBare() the raw step underneath it, which also
// serves as a signature that must be refused.
struct KeyPair {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    KeyPair() {
        // sodium_init returns 1 when the library is already initialised, so only a negative result
        // is a failure; a second KeyPair in the same process gets that 1. The failure is non-fatal
        // because gtest's ASSERT macros cannot be used in a constructor.
        if (sodium_init() < 0) ADD_FAILURE() << "libsodium";
        crypto_sign_keypair(pk, sk);
    }
    std::string publicHex() const {
        // Two hex digits for each of the 32 key bytes plus the terminating NUL that sodium_bin2hex
        // writes: 65 bytes. A smaller buffer makes libsodium abort the process.
        char hex[crypto_sign_PUBLICKEYBYTES * 2 + 1];
        sodium_bin2hex(hex, sizeof hex, pk, sizeof pk);
        return hex;
    }
    // The package as the publisher signs it for `version`: a tag, the name's
    // length (8 bytes, little-endian), the name, then the package bytes.
    std::string sign(const std::string& data, const std::string& version) const {
        // The length in front of the name fixes where the name ends. Without it, version "v" with
        // data "2abc" and version "v2" with data "abc" would give the same message, and one
        // signature would serve both.
        std::string message = "update package\n";
        // For "v2" this appends 02 and then seven zero bytes. The cast to 64 bits comes before the
        // shift because shifts go up to 56, which is undefined for a 32-bit size_t.
        for (int i = 0; i < 8; ++i) message += static_cast<char>((uint64_t(version.size()) >> (8 * i)) & 0xff);
        return signBare(message + version + data);
    }
    // The bytes alone, as signatures were made before they named a version.
    std::string signBare(const std::string& data) const {
        // The init/update/final calls sign a hash of the message (Ed25519ph), so the result does
        // not verify with crypto_sign_verify_detached. A checker has to use the same multi-part
        // calls.
        crypto_sign_state st;
        crypto_sign_init(&st);
        crypto_sign_update(&st, reinterpret_cast<const unsigned char*>(data.data()), data.size());
        unsigned char sig[crypto_sign_BYTES];
        // The length output may be null because the size is constant: crypto_sign_BYTES, 64. That
        // is why the "short signature" case below cuts to 63, one byte too few.
        crypto_sign_final_create(&st, sig, nullptr, sk);
        return std::string(reinterpret_cast<char*>(sig), sizeof sig);
    }
};

// A port on which nothing listens.
int closedPort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zero-initialising leaves sin_port at 0, which makes bind pick a free port. getsockname then
    // tells which one it was, and closing the socket without ever calling listen leaves a port
    // that refuses connections.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    // sin_port is in network byte order; without ntohs a little-endian machine would return a
    // different port, for example 36895 for 8080.
    return ntohs(a.sin_port);
}

// Every regular file under `folder` (relative name -> content).
std::map<std::string, std::string> snapshot(const std::string& folder) {
    std::map<std::string, std::string> files;
    // With an error code instead of an exception, a folder that does not exist gives an empty map.
    // Folders are not recorded either, so two trees that differ only in empty folders compare
    // equal.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // is_regular_file follows links, so a link to a file is first stored here with its
        // target's content. The next line then overwrites that entry, which is why the two tests
        // must stay in this order: a link never passes for a real file.
        if (it->is_regular_file()) files[fs::relative(it->path(), folder).string()] = readFile(it->path().string());
        if (it->is_symlink()) files[fs::relative(it->path(), folder).string()] = "<symlink>";
    }
    return files;
}

// Names directly in `folder`.
std::vector<std::string> listing(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        names.push_back(it->path().filename().string());
    // Directory iteration has no defined order, so the names are sorted to be comparable with a
    // literal list. The sort goes by byte value, hence "DownloadSrc" before "bundle" in the
    // expectations.
    std::sort(names.begin(), names.end());
    return names;
}

// Equal neighbours are allowed: {0, 50, 50, 100} passes, {0, 60, 50, 100} does not. An empty list
// fails, so a run that reported no progress cannot pass, and since the values never fall, checking
// the first one against 0 covers the others.
bool nonDecreasingTo100(const std::vector<float>& v) {
    if (v.empty() || v.back() != 100.0f) return false;
    for (size_t i = 1; i < v.size(); ++i)
        if (v[i] < v[i - 1]) return false;
    return v.front() >= 0;
}

// A part is refused when it is exactly "." or "..", not when it merely contains dots, so "..a/b.."
// passes. "a/.." is refused although it stays inside the folder. One trailing slash marks a folder
// and is fine, while an empty part in the middle is not.
TEST(UpdaterEntryNames, OnlyPlainRelativeNamesPass) {
    const struct {
        const char* name;
        bool ok;
    } cases[] = {
        {"a.txt", true},       {"res/ui/b.png", true}, {"res/", true},          {"..a/b..", true},
        {"", false},           {"/etc/passwd", false}, {"../x", false},         {"a/../../x", false},
        {"a/..", false},       {"./a", false},         {"a//b", false},         {"a\\..\\b", false},
        {"C:/win.ini", false}, {"c:x", false},         {"a/./b", false},        {"..", false},
    };
    for (const auto& c : cases) EXPECT_EQ(eng::ResourceUpdater::safeEntryName(c.name), c.ok) << c.name;
}

// Two updates run one after the other on the same storage folder, with bundled files lying
// underneath. That shows both how a package merges into the installed tree and how that tree takes
// precedence over the bundle.
TEST_F(UpdaterTest, AGoodPackageIsInstalledWithProgressToTheEnd) {
    testsrv::TestServer server;
    // The installed game's own files.
    const std::string bundle = dir.path() + "bundle/";
    writeFile(bundle + "res/a.txt", "bundled a");
    writeFile(bundle + "res/only.txt", "bundled only");
    eng::Files::get().setSearchFolders({bundle});
    installFirst(server);
    EXPECT_FALSE(events.offMainThread);
    EXPECT_TRUE(events.errors.empty());
    EXPECT_TRUE(nonDecreasingTo100(events.progress));
    EXPECT_TRUE(nonDecreasingTo100(events.unzip));
    EXPECT_EQ(server.requests().at(0).path, "/u/v1.zip");
    EXPECT_EQ(server.requests().at(0).method, "GET");

    // A second package replaces one file, adds one and keeps the rest.
    server.enqueue(Reply::body(makeZip({{"res/a.txt", "new a"}, {"res/", ""}, {"res/c.txt", "c"}})));
    runUpdate(server.url("/u/"), "v2");
    EXPECT_EQ(events.successes, 1);
    EXPECT_TRUE(events.errors.empty());
    // src/main.lua comes from v1 and is not in the second package, so a package adds to the
    // installed tree instead of replacing it whole. The "res/" entry does not appear because
    // snapshot() records no folders.
    std::map<std::string, std::string> want = {
        {"res/a.txt", "new a"}, {"res/c.txt", "c"}, {"src/main.lua", "return 1"}};
    EXPECT_EQ(snapshot(storage), want);
    EXPECT_EQ(recorded(), "v2");
    // Nothing but the storage folder and the settings file is left beside it.
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"DownloadSrc", "bundle", "settings.json"}));
    // The updated files shadow the bundled ones; the others are still found.
    EXPECT_EQ(eng::Files::get().searchFolders(), (std::vector<std::string>{storage + "/", bundle}));
    // res/a.txt exists in both folders and resolves to the first one in the search list.
    // res/only.txt is missing from storage, so the lookup goes on to the bundle.
    EXPECT_EQ(eng::Files::get().resolvePath("res/a.txt"), storage + "/res/a.txt");
    EXPECT_EQ(eng::Files::get().resolvePath("res/only.txt"), bundle + "res/only.txt");
    // The record survives a restart.
    eng::Settings::get().reload();
    EXPECT_EQ(recorded(), "v2");
}

TEST_F(UpdaterTest, TheInstalledVersionOnlyReportsNoNewVersion) {
    testsrv::TestServer server;
    installFirst(server);
    events = Recorder();
    // The list is emptied first so that the storage folder found in it below can only have been
    // put there by making the updater or by the check, not left over from the first install.
    eng::Files::get().setSearchFolders({});
    auto u = makeUpdater(server.url("/u/"));
    EXPECT_FALSE(u->checkUpdate("v1"));
    // The error is there as soon as checkUpdate returns, without running a frame: this
    // notification is made synchronously, inside the call.
    EXPECT_EQ(events.errors, std::vector<int>{eng::UpdaterDelegate::kNoNewVersion});
    EXPECT_EQ(eng::Files::get().searchFolders(), std::vector<std::string>{storage + "/"});
    EXPECT_EQ(server.requestCount(), 1u);  // only v1's package, earlier

    // Without a version file URL nothing is checked at all.
    eng::ResourceUpdater bare(server.url("/u/"), "", storage);
    bare.setDelegate(&events);
    EXPECT_FALSE(bare.checkUpdate("v2"));
    // events was not reset, so the one error counted is still the kNoNewVersion from above. The
    // updater without a version file URL returns false without reporting anything.
    EXPECT_EQ(events.errors.size(), 1u);
}

TEST_F(UpdaterTest, TransferFailuresReportNetworkAndInstallNothing) {
    const struct {
        const char* name;
        Reply reply;
    } cases[] = {
        {"HTTP 500", Reply::status(500, "oops")},
        {"HTTP 404", Reply::status(404, "<html>not found</html>")},
        {"dropped connection", Reply::drop()},
    };
    testsrv::TestServer server;
    installFirst(server);
    // Taken after v1 is installed and compared after each failure. The cases can share one
    // snapshot because none of them may change the tree.
    auto before = snapshot(storage);
    for (const auto& c : cases) {
        server.enqueue(c.reply);
        runUpdate(server.url("/u/"), "v2");
        EXPECT_EQ(events.errors, std::vector<int>{eng::UpdaterDelegate::kNetwork}) << c.name;
        EXPECT_EQ(events.successes, 0) << c.name;
        // An error page's bytes are not the package's: no progress at all.
        EXPECT_TRUE(events.progress.empty()) << c.name;
        EXPECT_EQ(snapshot(storage), before) << c.name;
        EXPECT_EQ(recorded(), "v1") << c.name;
    }
    // This case stands outside the table because the test server is always listening and has no
    // reply that could stand for a refused connection.
    runUpdate("http://127.0.0.1:" + std::to_string(closedPort()) + "/u/", "v2");
    EXPECT_EQ(events.errors, std::vector<int>{eng::UpdaterDelegate::kNetwork}) << "refused connection";
    EXPECT_EQ(snapshot(storage), before);
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"DownloadSrc", "settings.json"}));
}

TEST_F(UpdaterTest, ALocalFileThatCannotBeCreatedReportsCreateFile) {
    testsrv::TestServer server;
    installFirst(server);
    // The temporary package's place is taken by a folder.
    fs::create_directories(storage + ".package/x");
    auto before = snapshot(storage);
    server.enqueue(Reply::body(makeZip({{"a", "b"}})));
    events = Recorder();
    // The steps are written out instead of calling runUpdate because the folder has to appear
    // between two of them: after the constructor, whose clean-up removes what lies at that name,
    // and before update() creates the package file.
    eng::ResourceUpdater u(server.url("/u/"), server.url("/u/ver.txt"), storage);
    u.setDelegate(&events);
    fs::create_directories(storage + ".package/x");  // recreated after the start-up clean-up
    ASSERT_TRUE(u.checkUpdate("v2"));
    u.update();
    ASSERT_TRUE(pumpUntil([&] { return events.finished() && !u.updating(); }));
    EXPECT_EQ(events.errors, std::vector<int>{eng::UpdaterDelegate::kCreateFile});
    EXPECT_EQ(snapshot(storage), before);
    EXPECT_EQ(recorded(), "v1");
}

TEST_F(UpdaterTest, HostilePackagesAreRefusedWholeAndLeaveEverythingAsItWas) {
    // "../evil.txt" resolves to this path from the storage folder and equally from the staging
    // folder, since both lie directly in the test's folder. One check therefore covers an escape
    // from either.
    const std::string outside = dir.file("evil.txt");
    const std::string absolute = dir.file("absolute-target.txt");
    // Bytes that do not compress, so the middle of the package is entry data.
    std::string noise(5000, '\0');
    unsigned seed = 12345;
    // A linear congruential generator with a constant seed, so the package is the same on each
    // run. Unsigned arithmetic wraps by definition, and the shift takes bits 16 to 23 because the
    // lowest bits of such a generator repeat after very short periods.
    for (char& ch : noise) ch = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
    std::string good = makeZip({{"res/a.txt", noise}, {"res/b.txt", "fine"}});
    std::string corrupt = good;
    // The noise keeps its 5000 bytes in the zip and the header before it is only some dozens of
    // bytes long, so offset 2500 lies well inside the data. XOR with a non-zero value is certain
    // to change the byte.
    corrupt[2500] ^= 0x55;  // inside the first entry's data: its checksum fails
    // The octal values are Unix file modes: 0120777 is a symbolic link, 0020644 a character
    // device. For the size cases the limit is 1000 bytes: 4096 exceeds it in one entry, while 600
    // and 600 fit singly and fail only as a sum of 1200. The nine entries are empty, so just their
    // number, against a bound of 8, can refuse them.
    const struct {
        const char* name;
        std::string package;
    } cases[] = {
        {"truncated zip", good.substr(0, good.size() / 2)},
        {"not a zip", "this is not a zip file at all"},
        {"empty body", ""},
        {"damaged entry data", corrupt},
        {"zip slip", makeZip({{"res/ok.txt", "ok"}, {"../evil.txt", "pwned"}})},
        {"deep zip slip", makeZip({{"res/../../evil.txt", "pwned"}})},
        {"absolute path", makeZip({{"res/ok.txt", "ok"}, {absolute, "pwned"}})},
        {"backslash", makeZip({{"..\\evil.txt", "pwned"}})},
        {"drive letter", makeZip({{"C:/evil.txt", "pwned"}})},
        {"symbolic link", makeZip({{"res/ok.txt", "ok"}, {"res/link", outside, 0120777}})},
        {"device node", makeZip({{"res/dev", "", 0020644}})},
        {"duplicate name", makeZip({{"res/x.txt", "1"}, {"res/x.txt/", ""}, {"res/x.txt/y", "2"}})},
        {"oversized entry", makeZip({{"res/big.bin", std::string(4096, '\0')}})},
        {"oversized in total", makeZip({{"res/1.bin", std::string(600, '1')}, {"res/2.bin", std::string(600, '2')}})},
        {"package larger than the limit", makeZip({{"res/noise.bin", noise}})},
        {"more entries than the bound", makeZip({{"e/0", ""}, {"e/1", ""}, {"e/2", ""}, {"e/3", ""}, {"e/4", ""},
                                                 {"e/5", ""}, {"e/6", ""}, {"e/7", ""}, {"e/8", ""}})},
    };
    testsrv::TestServer server;
    installFirst(server);
    // The bounds are lowered after installFirst, so that v1 itself is not held to them.
    eng::Settings::get().setString(eng::ResourceUpdater::kMaxUnpackedKey, "1000");
    eng::Settings::get().setString(eng::ResourceUpdater::kMaxEntriesKey, "8");
    auto before = snapshot(storage);
    for (const auto& c : cases) {
        // Under the limit, the good package itself would be refused too.
        if (std::string(c.name) == "truncated zip" || std::string(c.name) == "damaged entry data")
            eng::Settings::get().setString(eng::ResourceUpdater::kMaxUnpackedKey, "");
        else
            eng::Settings::get().setString(eng::ResourceUpdater::kMaxUnpackedKey, "1000");
        server.enqueue(Reply::body(c.package));
        runUpdate(server.url("/u/"), "v2");
        // Whatever the reason, be it a bad name, type, size, count or checksum, the delegate gets
        // the same code, exactly once. A package with one good and one bad entry must not leave
        // the good one behind, which the snapshot comparison shows.
        EXPECT_EQ(events.errors, std::vector<int>{eng::UpdaterDelegate::kUncompress}) << c.name;
        EXPECT_EQ(events.successes, 0) << c.name;
        EXPECT_EQ(snapshot(storage), before) << c.name;
        EXPECT_EQ(recorded(), "v1") << c.name;
        // symlink_status looks at the name itself. A plain exists() follows links and would report
        // a dangling link planted here as absent.
        EXPECT_FALSE(fs::exists(fs::symlink_status(outside))) << c.name;
        EXPECT_FALSE(fs::exists(fs::symlink_status(absolute))) << c.name;
        EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"DownloadSrc", "settings.json"})) << c.name;
    }
    // The same server and folder still take a good package.
    eng::Settings::get().setString(eng::ResourceUpdater::kMaxUnpackedKey, "");
    // The bound of 8 entries is still in force here; this package has two.
    server.enqueue(Reply::body(good));
    runUpdate(server.url("/u/"), "v2");
    EXPECT_EQ(events.successes, 1);
    EXPECT_EQ(recorded(), "v2");
}

TEST_F(UpdaterTest, WithAPublicKeyOnlyASignedPackageIsInstalled) {
    // Both pairs are valid keys, so a signature made by "other" is well formed and can fail only
    // because it belongs to the wrong key.
    KeyPair publisher, other;
    std::string package = makeZip({{"res/a.txt", "signed"}});
    const struct {
        const char* name;
        Reply signature;
        bool installs;
    } cases[] = {
        {"missing signature", Reply::status(404), false},
        {"signature of another key", Reply::body(other.sign(package, "v2")), false},
        {"signature of other bytes", Reply::body(publisher.sign(package + "x", "v2")), false},
        {"short signature", Reply::body(publisher.sign(package, "v2").substr(0, 63)), false},
        // An old package replayed under a newer name, with its real signature.
        {"signature of this package as another version", Reply::body(publisher.sign(package, "v1")), false},
        {"signature of the bytes alone", Reply::body(publisher.signBare(package)), false},
        {"signature as a version that only starts the same", Reply::body(publisher.sign(package, "v")), false},
        {"oversized signature reply", Reply::body(std::string(1 << 20, 's')), false},
        {"good signature", Reply::body(publisher.sign(package, "v2")), true},
    };
    testsrv::TestServer server;
    installFirst(server);
    // Set only now because v1 is served without a signature; with the key in place earlier, the
    // first install would be refused.
    eng::Settings::get().setString(eng::ResourceUpdater::kPublicKeyKey, publisher.publicHex());
    auto before = snapshot(storage);
    // The good signature has to stay last in the table. It moves the record to v2 and changes the
    // tree, after which the comparisons with "v1" and the earlier snapshot would fail for any
    // refused case.
    for (const auto& c : cases) {
        // Replies are handed out in the order they are queued, so the package comes before its
        // signature, matching the order in which the updater asks for them.
        server.enqueue(Reply::body(package));
        server.enqueue(c.signature);
        size_t first = server.requestCount();
        runUpdate(server.url("/u/"), "v2");
        // Fatal on purpose: the next line reads the second of the two new requests by index, and
        // at() would throw if it had not been made.
        ASSERT_EQ(server.requestCount(), first + 2) << c.name;
        EXPECT_EQ(server.requests().at(first + 1).path, "/u/v2.zip.sig") << c.name;
        if (c.installs) {
            EXPECT_TRUE(events.errors.empty()) << c.name;
            EXPECT_EQ(events.successes, 1) << c.name;
            EXPECT_EQ(readFile(storage + "/res/a.txt"), "signed");
            EXPECT_EQ(recorded(), "v2");
        } else {
            EXPECT_EQ(events.errors, std::vector<int>{eng::UpdaterDelegate::kUncompress}) << c.name;
            EXPECT_EQ(snapshot(storage), before) << c.name;
            EXPECT_EQ(recorded(), "v1") << c.name;
        }
    }
    // A key that is set but unreadable refuses updates instead of skipping the check.
    eng::Settings::get().setString(eng::ResourceUpdater::kPublicKeyKey, "not hex");
    server.enqueue(Reply::body(package));
    runUpdate(server.url("/u/"), "v3");
    EXPECT_EQ(events.errors, std::vector<int>{eng::UpdaterDelegate::kUncompress});
    EXPECT_EQ(recorded(), "v2");

    // Without the setting, the key the build carries is used; the setting
    // wins over it.
    struct BundledKey {
        // The bundled key is static state of ResourceUpdater and would outlive this test. The
        // destructor resets it on each way out, an early return from a failed ASSERT included.
        explicit BundledKey(const std::string& hex) { eng::ResourceUpdater::setBundledPublicKey(hex); }
        ~BundledKey() { eng::ResourceUpdater::setBundledPublicKey(""); }
    } bundled(publisher.publicHex());
    testsrv::TestServer fresh;  // the refused update above left its reply queued
    eng::Settings::get().setString(eng::ResourceUpdater::kPublicKeyKey, "");
    fresh.enqueue(Reply::body(package));
    // Signed for the right version by the wrong key: the refusal shows that the bundled key is
    // really checked against, and the same package with the publisher's signature then installs.
    fresh.enqueue(Reply::body(other.sign(package, "v3")));
    runUpdate(fresh.url("/u/"), "v3");
    EXPECT_EQ(events.errors, std::vector<int>{eng::UpdaterDelegate::kUncompress});
    fresh.enqueue(Reply::body(package));
    fresh.enqueue(Reply::body(publisher.sign(package, "v3")));
    runUpdate(fresh.url("/u/"), "v3");
    EXPECT_EQ(events.successes, 1);
    // From here on the setting and the bundled key disagree. The v4 signature matches the bundled
    // one, so its refusal proves that the setting decides and that the bundled key is not tried as
    // a second chance.
    eng::Settings::get().setString(eng::ResourceUpdater::kPublicKeyKey, other.publicHex());
    fresh.enqueue(Reply::body(package));
    fresh.enqueue(Reply::body(publisher.sign(package, "v4")));
    runUpdate(fresh.url("/u/"), "v4");
    EXPECT_EQ(events.errors, std::vector<int>{eng::UpdaterDelegate::kUncompress});
    EXPECT_EQ(recorded(), "v3");
}

TEST_F(UpdaterTest, APlainHttpPackageWithoutKeyLogsOneWarning) {
    testsrv::TestServer server;
    // The capture has to exist before the install starts, or the warning would be logged before
    // anything listens.
    eng::LogCapture log;
    installFirst(server);
    EXPECT_EQ(log.count("is plain http and no public key is set"), 1u);
}

TEST_F(UpdaterTest, AVersionFilePastItsBoundsIsAFailedTransfer) {
    // Pieces are split at '&' and at line ends: four, four and the "#" make 9, and the final
    // newline adds no empty tenth. The text is 31 bytes long, so the byte bounds tried below are
    // 31, which passes, and 30, which does not.
    const std::string file = "1.0.2&1.5&0&0\n1.0.3&2.25&1&0\n#\n";  // 9 pieces
    std::string flood;
    // 400,000 pieces of three bytes each, separator included: 1.2 MB.
    for (int i = 0; i < 400000; ++i) flood += "ab&";
    const struct {
        const char* name;
        std::string body, maxBytes, maxPieces;
        size_t pieces;  // 0: refused
    } cases[] = {
        {"a real file, default bounds", file, "", "", 9},
        {"1.2 MB of pieces, default bounds", flood, "", "", 0},
        {"at the byte bound", file, std::to_string(file.size()), "", 9},
        {"a byte past", file, std::to_string(file.size() - 1), "", 0},
        {"at the piece bound", file, "", "9", 9},
        {"a piece past", file, "", "8", 0},
    };
    testsrv::TestServer server;
    for (const auto& c : cases) {
        eng::Settings::get().setString(eng::ResourceUpdater::kMaxVersionFileBytesKey, c.maxBytes);
        eng::Settings::get().setString(eng::ResourceUpdater::kMaxVersionPiecesKey, c.maxPieces);
        events = Recorder();
        auto u = makeUpdater(server.url("/u/"));
        server.enqueue(Reply::body(c.body));
        // The call returns the list itself, so the reply must already be queued and no frame loop
        // is needed. A refused file gives an empty list together with one kNetwork error, never a
        // shortened list.
        EXPECT_EQ(u->getVersionStringList().size(), c.pieces) << c.name;
        EXPECT_EQ(events.errors, c.pieces ? std::vector<int>{} : std::vector<int>{eng::UpdaterDelegate::kNetwork})
            << c.name;
    }
}

// An update has ended when its last notification arrives: a delegate that
// starts the next one from there (a retry after an error, the next version
// after a success) gets it started.
TEST_F(UpdaterTest, TheNextUpdateCanStartFromTheLastNotification) {
    // The base class records each notification first, then again() starts the next version from
    // inside it. Both callbacks do so, which covers a retry after an error as well as a follow-up
    // after a success.
    struct Chain : Recorder {
        eng::ResourceUpdater* updater = nullptr;
        std::vector<std::string> next;  // started one by one from the notifications
        void again() {
            if (next.empty()) return;
            EXPECT_FALSE(updater->updating());
            std::string v = next.front();
            // The entry is removed before checkUpdate because that call can report an error at
            // once, which leads back into again(). With the entry still in the list, the same
            // version would be started over and over. The copy in v is needed because erase
            // destroys the front element.
            next.erase(next.begin());
            if (updater->checkUpdate(v)) updater->update();
        }
        void onError(int code) override {
            Recorder::onError(code);
            again();
        }
        void onSuccess() override {
            Recorder::onSuccess();
            again();
        }
    } chain;
    testsrv::TestServer server;
    server.enqueue(Reply::status(500));
    server.enqueue(Reply::body(makeZip({{"res/a.txt", "v1"}})));
    server.enqueue(Reply::body(makeZip({{"res/a.txt", "v2"}})));
    // Declared after chain and so destroyed before it: the delegate the updater points to stays
    // valid for the updater's whole life.
    auto u = makeUpdater(server.url("/u/"));
    u->setDelegate(&chain);
    chain.updater = u.get();
    // v1 meets the 500, onError starts v1 again, its success starts v2, and v2's success finds the
    // list empty. That makes three requests, one error and two successes.
    chain.next = {"v1", "v2"};  // a retry after the failure, then the next version
    ASSERT_TRUE(u->checkUpdate("v1"));
    u->update();
    // Waits for the second success because the chain has already reported an error and a success
    // by then; a wait for just any result would stop too early.
    ASSERT_TRUE(pumpUntil([&] { return chain.successes == 2 && !u->updating(); }));
    EXPECT_EQ(chain.errors, std::vector<int>{eng::UpdaterDelegate::kNetwork});
    EXPECT_EQ(server.requestCount(), 3u);
    EXPECT_EQ(recorded(), "v2");
    EXPECT_EQ(readFile(storage + "/res/a.txt"), "v2");
}

// What was planted at the package's name after the start-up clean-up is
// never followed or opened: the update fails with error 0, and the next one
// works (the worker was not blocked).
TEST_F(UpdaterTest, ALinkOrFifoAtThePackageNameIsNotUsed) {
    const std::string outside = dir.file("outside.txt");
    const struct {
        const char* name;
        std::function<void(const std::string&)> plant;
    } cases[] = {
        {"link to a file outside", [&](const std::string& at) { fs::create_symlink(outside, at); }},
        {"dangling link", [&](const std::string& at) { fs::create_symlink(dir.file("nowhere"), at); }},
        {"FIFO", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
    };
    testsrv::TestServer server;
    installFirst(server);
    auto before = snapshot(storage);
    for (const auto& c : cases) {
        // Written anew for each case, so that content changed through a link in one round cannot
        // be hidden by, or blamed on, another.
        writeFile(outside, "keep");
        events = Recorder();
        // The order matters: making the updater clears the package name, so the link or FIFO can
        // be planted only afterwards, and it must be there before update() opens the file.
        auto u = makeUpdater(server.url("/u/"));
        c.plant(storage + ".package");
        ASSERT_TRUE(u->checkUpdate("v2"));
        u->update();
        ASSERT_TRUE(pumpUntil([&] { return events.finished() && !u->updating(); })) << c.name;
        EXPECT_EQ(events.errors, std::vector<int>{eng::UpdaterDelegate::kCreateFile}) << c.name;
        EXPECT_EQ(readFile(outside), "keep") << c.name;
        // Creating a file through the dangling link would have made its target, so the target's
        // absence shows that the link was not followed.
        EXPECT_FALSE(fs::exists(dir.file("nowhere"))) << c.name;
        EXPECT_EQ(snapshot(storage), before) << c.name;
        EXPECT_EQ(recorded(), "v1") << c.name;
        std::error_code ec;
        // Removes the link or FIFO itself, not what a link points to. The error code keeps this
        // quiet if the name is already free.
        fs::remove(storage + ".package", ec);
    }
    server.enqueue(Reply::body(makeZip({{"res/a.txt", "next"}})));
    runUpdate(server.url("/u/"), "v2");
    EXPECT_EQ(events.successes, 1);
    EXPECT_EQ(readFile(storage + "/res/a.txt"), "next");
}

TEST_F(UpdaterTest, ANewFileOrFolderTakesThePlaceOfTheOldOne) {
    const struct {
        const char* name;
        std::vector<ZipEntry> first, second;
        std::map<std::string, std::string> want;
    } cases[] = {
        {"a file where a folder was", {{"res/sub/a.txt", "a"}, {"res/sub/deep/b.txt", "b"}, {"res/keep.txt", "k"}},
         {{"res/sub", "now a file"}}, {{"res/sub", "now a file"}, {"res/keep.txt", "k"}}},
        {"a folder where a file was", {{"res/sub", "a file"}, {"res/keep.txt", "k"}},
         {{"res/sub/a.txt", "in a folder"}}, {{"res/sub/a.txt", "in a folder"}, {"res/keep.txt", "k"}}},
    };
    testsrv::TestServer server;
    int n = 0;
    for (const auto& c : cases) {
        std::error_code ec;
        // Each case starts from an empty folder, but the recorded version stays. The numbers
        // therefore go on rising through v4 instead of starting again, since a version already
        // recorded would count as no new version.
        fs::remove_all(storage, ec);
        server.enqueue(Reply::body(makeZip(c.first)));
        runUpdate(server.url("/u/"), "v" + std::to_string(++n));
        ASSERT_EQ(events.successes, 1) << c.name;
        server.enqueue(Reply::body(makeZip(c.second)));
        runUpdate(server.url("/u/"), "v" + std::to_string(++n));
        EXPECT_TRUE(events.errors.empty()) << c.name;
        EXPECT_EQ(events.successes, 1) << c.name;
        EXPECT_EQ(snapshot(storage), c.want) << c.name;
        EXPECT_EQ(recorded(), "v" + std::to_string(n)) << c.name;
    }
}

TEST_F(UpdaterTest, ATrickleFailsInBoundedTime) {
    testsrv::TestServer server;
    installFirst(server);
    auto before = snapshot(storage);
    // The floor is 100 bytes per second judged over a window of one second, short enough for the
    // test to end quickly. Both are set after installFirst so that they apply to the trickled
    // transfers.
    eng::Settings::get().setString(eng::ResourceUpdater::kMinBytesPerSecondKey, "100");
    eng::Settings::get().setString(eng::ResourceUpdater::kRateWindowKey, "1");
    server.enqueue(Reply::trickle(300ms));
    runUpdate(server.url("/u/"), "v2");
    EXPECT_EQ(events.errors, std::vector<int>{eng::UpdaterDelegate::kNetwork});
    EXPECT_EQ(snapshot(storage), before);
    // The signature's transfer is held to the same rate.
    KeyPair publisher;
    eng::Settings::get().setString(eng::ResourceUpdater::kPublicKeyKey, publisher.publicHex());
    server.enqueue(Reply::body(makeZip({{"res/a.txt", "x"}})));
    server.enqueue(Reply::trickle(300ms));
    runUpdate(server.url("/u/"), "v2");
    // A signature that never finishes arriving is a network error. That differs from a signature
    // answered with 404 in the key test above, which counts as a refused package and reports
    // kUncompress.
    EXPECT_EQ(events.errors, std::vector<int>{eng::UpdaterDelegate::kNetwork});
    EXPECT_EQ(recorded(), "v1");
}

// Replaced trees can be huge (a million files take seconds): they leave the
// main thread's way at once and a worker removes them.
TEST_F(UpdaterTest, ReplacedTreesAreRemovedOffTheMainThread) {
    struct Line {
        std::string text;
        std::thread::id thread;
    };
    std::mutex mutex;
    std::vector<Line> lines;
    // The sink is called on whichever thread logs, so the list is locked and the thread id is
    // taken inside the call. The text is copied because a string_view need not outlive the call.
    eng::setLogSink([&](std::string_view line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back({std::string(line), std::this_thread::get_id()});
    });
    // The sink refers to the local mutex and list. This guard is declared after them and so runs
    // first on the way out, before either is destroyed.
    struct Restore {
        ~Restore() { eng::setLogSink(nullptr); }
    } restore;
    // Counts the removal lines since the previous call and empties the list, so each result covers
    // one step of the test. It has to be called from the main thread, as that is the thread the
    // recorded ids are compared with.
    auto removalsOffMain = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (const Line& l : lines)
            if (l.text.find("removed the replaced files") != std::string::npos) {
                EXPECT_NE(l.thread, std::this_thread::get_id()) << l.text;
                ++n;
            }
        lines.clear();
        return n;
    };
    testsrv::TestServer server;
    installFirst(server);
    // Drops what the first install logged, so the next count starts from zero.
    removalsOffMain();
    server.enqueue(Reply::body(makeZip({{"res/a.txt", "v2"}})));
    runUpdate(server.url("/u/"), "v2");
    ASSERT_EQ(events.successes, 1);
    EXPECT_EQ(removalsOffMain(), 1);  // v1's tree
    // A staging tree that a kill left behind, at the next start.
    writeFile(storage + ".staging/res/a.txt", "half");
    eng::ResourceUpdater::recover(storage);
    // recover() leaves the deletion to a worker and may return before it is done. Without this
    // wait the count and the folder listing below could be read too early.
    eng::ResourceUpdater::waitForRemovals();
    EXPECT_EQ(removalsOffMain(), 1);
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"DownloadSrc", "settings.json"}));
    EXPECT_EQ(readFile(storage + "/res/a.txt"), "v2");
}

#ifdef PACKAGE_SIGN_PATH
// What package-sign publishes installs as its own version and no other, and
// the same folder always gives the same package.
TEST_F(UpdaterTest, APublishedVersionInstallsAsItsOwnVersion) {
    const std::string tool = PACKAGE_SIGN_PATH;
    const std::string scripts = dir.path() + "scripts", site = dir.path() + "site", again = dir.path() + "again";
    const std::map<std::string, std::string> files = {
        {"res/b.txt", "b"}, {"luaEnter/main.lua", "return 'published'"}, {"res/a/z.txt", "z"}};
    for (const auto& f : files) writeFile(scripts + "/" + f.first, f.second);
    fs::create_directories(site);
    fs::create_directories(again);
    std::string publicHex;
    if (std::FILE* p = ::popen((tool + " keygen " + dir.path() + "key").c_str(), "r")) {
        char line[200] = {0};
        // Takes at most 64 characters of the first output line, the length of a 32-byte key in
        // hex, which also leaves out the newline. If the tool fails or prints less, the size check
        // below stops the test.
        if (std::fgets(line, sizeof line, p)) publicHex.assign(line, strnlen(line, 64));
        ::pclose(p);
    }
    ASSERT_EQ(publicHex.size(), 64u);
    const std::string publish = tool + " publish " + scripts + " 1.0.3 ";
    ASSERT_EQ(std::system((publish + site + " --key " + dir.path() + "key >/dev/null").c_str()), 0);
    // The second publish gets no key, so it also shows that the package bytes do not depend on
    // signing.
    ASSERT_EQ(std::system((publish + again + " >/dev/null").c_str()), 0);
    const std::string zip = readFile(site + "/1.0.3.zip");
    EXPECT_EQ(readFile(again + "/1.0.3.zip"), zip);

    // Entries in byte order, files only.
    std::vector<std::string> names;
    int err = 0;
    if (zip_t* za = zip_open((site + "/1.0.3.zip").c_str(), ZIP_RDONLY, &err)) {
        // The names belong to the archive and are gone once it is discarded; push_back copies each
        // into a std::string. zip_discard closes without writing, so the published file stays
        // untouched. If the archive does not open, the list stays empty and the comparison fails.
        for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) names.push_back(zip_get_name(za, i, 0));
        zip_discard(za);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"luaEnter/main.lua", "res/a/z.txt", "res/b.txt"}));

    testsrv::TestServer server;
    events = Recorder();
    server.enqueue(Reply::body(readFile(site + "/version.txt")));
    EXPECT_EQ(makeUpdater(server.url("/u/"))->getVersionStringList(),
              (std::vector<std::string>{"1.0.3", "0.01", "0", "0", "#"}));
    eng::Settings::get().setString(eng::ResourceUpdater::kPublicKeyKey, publicHex);
    // Served as the next version, the package and its signature are refused.
    server.enqueue(Reply::body(zip));
    server.enqueue(Reply::body(readFile(site + "/1.0.3.zip.sig")));
    // The bytes and the signature are both genuine, but the signature names 1.0.3, so the request
    // for 1.0.4 is refused. The same two replies are then accepted under their own version.
    runUpdate(server.url("/u/"), "1.0.4");
    EXPECT_EQ(events.errors, std::vector<int>{eng::UpdaterDelegate::kUncompress});
    server.enqueue(Reply::body(zip));
    server.enqueue(Reply::body(readFile(site + "/1.0.3.zip.sig")));
    runUpdate(server.url("/u/"), "1.0.3");
    EXPECT_EQ(events.successes, 1);
    // Nothing was installed before in this test, so the tree must equal the published folder
    // exactly.
    EXPECT_EQ(snapshot(storage), files);
    EXPECT_EQ(recorded(), "1.0.3");
}
#endif

// The states a process killed during the switch can leave, and what the next
// start makes of them: always the old tree with the old version, or the new
// tree with the new version.
TEST_F(UpdaterTest, AnInterruptedSwitchIsFinishedOrUndoneAtStart) {
    const std::map<std::string, std::string> oldTree = {{"a.txt", "old"}};
    const std::map<std::string, std::string> newTree = {{"a.txt", "new"}, {"b.txt", "b"}};
    auto put = [&](const std::string& folder, const std::map<std::string, std::string>& tree) {
        for (const auto& f : tree) writeFile(folder + "/" + f.first, f.second);
    };
    // A process id above any pid_max: no such process runs, so its journal
    // temporaries are stale (no fork: the armhf run cannot fork here).
    const long ended = 99999999;
    // A journal read cut short at some buffer size would give a name unequal to the recorded one,
    // and a finished switch would be undone by mistake.
    const std::string longName(601, 'v');  // past any fixed read of the journal
    struct Case {
        const char* name;
        bool journal, storageNew, storageOld, old, staging, recordedNew;
        bool expectNew;
        std::string version = "v2";
    };
    // The recorded version decides. With the journal naming v2 and v2 recorded, the new tree stays
    // and the old one goes; with v1 still recorded, the old tree comes back, even if the new one
    // is already in place. Without a journal, a tree left aside is put back, as in "no journal,
    // tree aside".
    const Case cases[] = {
        // name                      journal storNew storOld old  staging recNew  -> new
        {"killed while unpacking",   false,  false,  true,   false, true,  false,  false},
        {"journal written",          true,   false,  true,   false, true,  false,  false},
        {"old tree moved aside",     true,   false,  false,  true,  true,  false,  false},
        {"new tree in place",        true,   true,   false,  true,  false, false,  false},
        {"version recorded",         true,   true,   false,  true,  false, true,   true},
        {"no journal, tree aside",   false,  false,  false,  true,  false, false,  false},
        {"long name recorded",       true,   true,   false,  true,  false, true,   true,  longName},
        {"long name, not recorded",  true,   true,   false,  true,  false, false,  false, longName},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        // Clears the storage folder and its side names, so that no case starts from what the one
        // before left.
        for (const char* suffix : {"", ".old", ".staging", ".switch", ".package"}) fs::remove_all(storage + suffix, ec);
        eng::Settings::get().setString(eng::ResourceUpdater::kVersionKey, c.recordedNew ? c.version : "v1");
        // A restarted process knows only what is on disk, so the recorded version is written out
        // before the state is built up.
        ASSERT_TRUE(eng::Settings::get().flush());
        if (c.journal) writeFile(storage + ".switch", c.version);
        // Killed between writing the journal's temporary file and its rename.
        writeFile(storage + ".switch.tmp" + std::to_string(ended) + "-Ab12Cd", c.version);
        if (c.storageNew) put(storage, newTree);
        if (c.storageOld) put(storage, oldTree);
        if (c.old) put(storage + ".old", oldTree);
        if (c.staging) put(storage + ".staging", newTree);
        writeFile(storage + ".package", "partial");

        eng::ResourceUpdater::recover(storage);
        eng::ResourceUpdater::waitForRemovals();
        EXPECT_EQ(snapshot(storage), c.expectNew ? newTree : oldTree) << c.name;
        EXPECT_EQ(recorded(), c.expectNew ? c.version : "v1") << c.name;
        EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"DownloadSrc", "settings.json"})) << c.name;
    }
}

// A real kill in the middle of a download: the child process runs the
// update, the parent kills it once the package is being sent, then starts
// again in the same folder.
TEST_F(UpdaterTest, AProcessKilledMidUpdateRestartsOnThePreviousVersion) {
    testsrv::TestServer server;
    installFirst(server);
    ASSERT_TRUE(eng::Settings::get().flush());
    auto before = snapshot(storage);
    // The reply is held back for 30 seconds, longer than the 20 the parent is willing to wait for
    // the request, so the child is still in the middle of its download when it is killed.
    server.enqueue(Reply::body(makeZip({{"res/a.txt", "half"}})).after(30s));
    size_t seen = server.requestCount();
    std::string base = server.url("/u/");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Fresh services: the parent's worker threads do not exist here.
        eng::Context context;
        eng::Files::get().setWritableFolder(dir.path());
        Recorder r;
        eng::ResourceUpdater u(base, base + "ver.txt", storage);
        u.setDelegate(&r);
        if (u.checkUpdate("v2")) u.update();
        // The child must never leave this loop: returning would run the remaining tests a second
        // time in a copy of the process. It ends only when it is killed.
        for (;;) {
            eng::Loop::get().runFrame();
            std::this_thread::sleep_for(10ms);
        }
    }
    // Killed on every path out of here, a failed assertion included.
    struct Reaper {
        pid_t pid;
        int status = 0;
        void reap() {
            // Makes a second call harmless once pid is 0. It also keeps 0 and negative values away
            // from kill, where they would address a whole process group or more instead of one
            // child.
            if (pid <= 0) return;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            pid = 0;
        }
        ~Reaper() { reap(); }
    } reaper{child};
    ASSERT_TRUE(server.waitForRequests(seen + 1, 20s));
    std::this_thread::sleep_for(100ms);
    reaper.reap();
    // Shows that the child was still running and died from the signal. Had it crashed on exit or
    // ended by itself, the test would prove nothing about an interrupted update.
    ASSERT_TRUE(WIFSIGNALED(reaper.status));

    // The child worked on the same settings file. Reading it again is what makes the next check
    // speak about the disk and not about the parent's own memory, which held v1 all along.
    eng::Settings::get().reload();
    EXPECT_EQ(recorded(), "v1");
    EXPECT_EQ(snapshot(storage), before);
    // The next start cleans up and updates normally.
    server.enqueue(Reply::body(makeZip({{"res/a.txt", "whole"}})));
    runUpdate(base, "v2");
    EXPECT_EQ(events.successes, 1);
    EXPECT_EQ(readFile(storage + "/res/a.txt"), "whole");
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"DownloadSrc", "settings.json"}));
}

}  // namespace
