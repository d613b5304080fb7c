/*
 * Exercises file lookup, bounded reading and atomic writing on real temporary folders, including
 * entries that are not plain files. The fixture puts two folders, `a` before `b`, on the search
 * list of the shared Files object and restores the old list afterwards. Lookups go through that
 * list, while the write tests pass full paths and then inspect what is left on disk. Refusals are
 * checked through the return value and through the log lines caught meanwhile.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "engine/core/Files.h"
#include "engine/core/Log.h"
#include "engine/core/Settings.h"
#include "engine_test_util.h"

namespace {

class FilesTest : public ::testing::Test {
protected:
    // The old list is saved before it is replaced. both.lua exists in both folders with different
    // owners, so the path it resolves to tells which folder won; sub/only_b.lua can be found only
    // by going on to the second folder.
    void SetUp() override {
        saved = files.searchFolders();
        testutil::writeFile(a.file("both.lua"), "a");
        testutil::writeFile(b.file("both.lua"), "b");
        testutil::writeFile(b.file("sub/only_b.lua"), "b");
        files.setSearchFolders({a.path(), b.path()});
    }
    // `files` refers to an object that outlives the fixture, so without this later tests would
    // search temporary folders that are gone.
    void TearDown() override { files.setSearchFolders(saved); }

    eng::Files& files = eng::Files::get();
    std::vector<std::string> saved;
    testutil::TempDir a, b;
};

TEST_F(FilesTest, SearchPathsResolveInOrder) {
    EXPECT_EQ(files.resolvePath("both.lua"), a.file("both.lua"));
    EXPECT_EQ(files.resolvePath("sub/only_b.lua"), b.file("sub/only_b.lua"));
    // A name that is found nowhere comes back as it was given, not as an empty string. The same
    // holds for an absolute path, which is not joined to a search folder.
    EXPECT_EQ(files.resolvePath("missing.lua"), "missing.lua");
    EXPECT_EQ(files.resolvePath("/abs/missing.lua"), "/abs/missing.lua");
    EXPECT_EQ(files.resolvePath("sub"), "sub") << "a folder is not a file";

    // Entries are compared after the closing slash is made uniform: `b` without its slash still
    // matches the stored entry. The list goes from {a, b} to {b, a}, two entries and not three.
    files.prependSearchFolder(b.path().substr(0, b.path().size() - 1));  // without the '/'
    EXPECT_EQ(files.resolvePath("both.lua"), b.file("both.lua"));
    ASSERT_EQ(files.searchFolders().size(), 2u) << "moving a path to the front must not duplicate it";
    EXPECT_EQ(files.searchFolders()[1], a.path());
}

TEST_F(FilesTest, RelativeResolution) {
    // The folder of the second argument is the base: "/game/ui/main.lua" gives "/game/ui/". An
    // absolute first argument ignores it, and "main.lua" has no folder to add. An empty second
    // argument falls back to the search list, which is why both.lua is then found in `a`.
    EXPECT_EQ(files.resolveBeside("img/x.png", "/game/ui/main.lua"), "/game/ui/img/x.png");
    EXPECT_EQ(files.resolveBeside("/etc/x", "/game/ui/main.lua"), "/etc/x");
    EXPECT_EQ(files.resolveBeside("x.png", "main.lua"), "x.png");
    EXPECT_EQ(files.resolveBeside("both.lua", ""), a.file("both.lua"));
}

TEST_F(FilesTest, ReadsBytesUnchangedInBothModes) {
    // The length comes from sizeof less the terminator, because a string built from the pointer
    // alone would stop at the embedded NUL. CR LF and the bytes above 0x7f would show up any text
    // conversion in mode "r".
    const char raw[] = "line\r\nnul\0\xff\x80 end";
    const std::string bytes(raw, sizeof raw - 1);
    testutil::writeFile(a.file("data.bin"), bytes);
    for (const char* mode : {"r", "rb"}) {
        // Old content in `out` shows that a read replaces the string and does not append to it.
        std::string out = "stale";
        ASSERT_TRUE(files.readAll("data.bin", mode, out)) << mode;
        EXPECT_EQ(out, bytes) << mode;
    }
    std::string empty = "stale";
    testutil::writeFile(a.file("empty.txt"), "");
    EXPECT_TRUE(files.readAll(a.file("empty.txt"), "r", empty));
    EXPECT_TRUE(empty.empty());
}

// Only a regular file within the stored bound is read: anything else fails
// at once (a FIFO without a writer never blocks, /dev/zero is not read until
// memory runs out) with one log line and nothing in `out`.
TEST_F(FilesTest, OnlyRegularFilesWithinTheBoundAreRead) {
    // The bound is inclusive: 64 bytes are read, 65 are refused. The last check passes 65 as an
    // argument, which overrides the stored 64 for that one call.
    eng::Settings::get().setInt(eng::Files::kMaxReadKey, 64);
    testutil::writeFile(a.file("at-bound.bin"), std::string(64, 'x'));
    testutil::writeFile(a.file("past-bound.bin"), std::string(65, 'x'));
    ASSERT_EQ(::mkfifo(a.file("fifo").c_str(), 0600), 0);
    struct Case {
        std::string path;
        bool ok;
    };
    const Case cases[] = {
        {"nowhere.lua", false},       {a.path(), false},         {a.file("fifo"), false}, {"/dev/zero", false},
        {a.file("past-bound.bin"), false}, {a.file("at-bound.bin"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // A new capture for each case, so that the count of one line belongs to this path alone.
        eng::LogCapture log;
        std::string out = "stale";
        EXPECT_EQ(files.readAll(c.path, "rb", out), c.ok);
        EXPECT_EQ(out.size(), c.ok ? 64u : 0u);
        EXPECT_EQ(log.lines().size(), c.ok ? 0u : 1u) << testing::PrintToString(log.lines());
    }
    std::string out;
    EXPECT_TRUE(files.readAll(a.file("past-bound.bin"), "rb", out, 65)) << "a bound of the caller's own";
}

TEST_F(FilesTest, AtomicWriteCreatesFoldersAndReplaces) {
    const std::string target = a.file("deep/er/file.txt");
    ASSERT_TRUE(files.writeAtomically(target, "first"));
    ASSERT_TRUE(files.writeAtomically(target, "second"));
    EXPECT_EQ(testutil::readFile(target), "second");
    // One entry means that the second write replaced the file and that no helper file of either
    // write stayed in the folder.
    EXPECT_EQ(testutil::countEntries(a.file("deep/er")), 1u) << "temporary file left behind";

    eng::LogCapture log;
    // both.lua is a regular file made by the fixture, so no folder of that name can be created to
    // hold x.
    EXPECT_FALSE(files.writeAtomically(a.file("both.lua/x"), "data")) << "a file where a folder should be";
    EXPECT_TRUE(log.contains("Files: cannot"));
}

// Only a regular file or a link is replaced (the link itself: what it
// points to keeps its bytes); a FIFO, a socket or a folder is refused with a
// log line and stays what it was.
TEST_F(FilesTest, AtomicWriteReplacesOnlyRegularFilesAndLinks) {
    const std::string kept = a.file("kept.txt");
    testutil::writeFile(kept, "kept");
    struct Case {
        const char* name;
        std::function<bool(const std::string&)> make;
        bool replaced;
    };
    const Case cases[] = {
        {"regular", [](const std::string& p) { testutil::writeFile(p, "old"); return true; }, true},
        {"link", [&](const std::string& p) { return ::symlink(kept.c_str(), p.c_str()) == 0; }, true},
        {"dangling link", [](const std::string& p) { return ::symlink("/nonexistent/x", p.c_str()) == 0; }, true},
        {"fifo", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }, false},
        {"folder", [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0; }, false},
        {"socket",
         [](const std::string& p) {
             int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un addr{};
             addr.sun_family = AF_UNIX;
             if (fd < 0 || p.size() >= sizeof addr.sun_path) return false;
             std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
             // Binding creates the socket's entry in the folder, and the entry stays when the
             // descriptor is closed, so the target exists when the write is tried.
             bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
             ::close(fd);
             return ok;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = b.file(std::string("t-") + c.name);
        ASSERT_TRUE(c.make(target));
        struct stat before;
        // lstat looks at the link itself. stat would follow it, fail on the dangling one and
        // report the kept file for the other.
        ASSERT_EQ(::lstat(target.c_str(), &before), 0);
        eng::LogCapture log;
        EXPECT_EQ(files.writeAtomically(target, "new"), c.replaced);
        struct stat after;
        ASSERT_EQ(::lstat(target.c_str(), &after), 0);
        if (c.replaced) {
            EXPECT_TRUE(S_ISREG(after.st_mode));
            EXPECT_EQ(testutil::readFile(target), "new");
        } else {
            // Only the type bits are compared: the entry must still be a FIFO, a folder or a
            // socket.
            EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
            EXPECT_TRUE(log.contains("is not a regular file; not replaced")) << testing::PrintToString(log.lines());
        }
    }
    EXPECT_EQ(testutil::readFile(kept), "kept") << "a link is replaced, not followed";
}

TEST(FilesDefaults, WritablePathIsAPerUserFolder) {
    const std::string& w = eng::Files::get().writableFolder();
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w.back(), '/');
    EXPECT_NE(w.find("idlecore/"), std::string::npos);
}

}  // namespace
