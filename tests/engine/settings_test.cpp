/*
 * Checks the settings store through its public calls and through the files it leaves on disk.
 * Values set in memory reach settings.json in the writable folder by flush, and reload makes the
 * store read from disk again, which stands in for a restart. The tests write damaged, foreign or
 * leftover files between those steps, or make the write fail, and then look at the values, the log
 * and the folder's contents. The store is one shared object, so each test points it to a fresh
 * temporary folder and reloads it first.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <json/json.h>

#include <cstdio>
#include <memory>

#include "engine/core/Files.h"
#include "engine/core/Log.h"
#include "engine/core/Settings.h"
#include "engine_test_util.h"

namespace {

// Gives false for text that does not parse. The tests use it as a reader independent of the
// settings store, and the parser's error text is dropped.
bool parseJson(const std::string& text, Json::Value& out) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), &out, &errors);
}

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        // The folder must be set before the reload, so that no value from the folder of an earlier
        // test is read.
        eng::Files::get().setWritableFolder(dir.path());
        eng::Settings::get().reload();
    }
    testutil::TempDir dir;
    eng::Settings& settings = eng::Settings::get();
};

TEST_F(SettingsTest, ValuesSurviveARestart) {
    const char raw[] = "quote\" backslash\\ newline\n nul\0 tab\t \xE4\xBD\xA0\xE5\xA5\xBD";
    // The length is given because the text holds a zero byte, where a plain conversion would stop.
    // The - 1 leaves out the terminating zero of the literal.
    const std::string text(raw, sizeof raw - 1);
    settings.setBool("42SoundSwitch", false);
    settings.setBool("42EffectSoundSwitch", true);
    settings.setInt("count", -7);
    settings.setString("name", text);
    ASSERT_TRUE(settings.flush());
    EXPECT_EQ(settings.filePath(), dir.file("settings.json"));

    settings.reload();  // what a new process sees
    EXPECT_FALSE(settings.getBool("42SoundSwitch", true));
    EXPECT_TRUE(settings.getBool("42EffectSoundSwitch", false));
    EXPECT_EQ(settings.getInt("count"), -7);
    EXPECT_EQ(settings.getString("name"), text);
    EXPECT_FALSE(settings.hasKey("absent"));
    EXPECT_TRUE(settings.getBool("absent", true));
}

TEST_F(SettingsTest, ValuesOfTheWrongTypeYieldTheDefault) {
    settings.setString("b", "yes");
    // A string is read as an integer only if all of it is a number that fits: "12abc" is not cut
    // to 12, and 99999999999, above the int limit of 2147483647, is not clamped. Both give the
    // default 5.
    settings.setString("i", "12abc");
    settings.setString("big", "99999999999");
    EXPECT_TRUE(settings.getBool("b", true));
    EXPECT_EQ(settings.getInt("i", 5), 5);
    EXPECT_EQ(settings.getInt("big", 5), 5);
}

TEST_F(SettingsTest, DamagedFileReadsAsEmptyAndIsLogged) {
    // Empty and cut-off text, text that is not JSON, an array where an object belongs, binary
    // bytes with an explicit length because the first is zero, nesting 100000 levels deep, and a
    // valid object with text after it.
    const std::string cases[] = {
        "",
        "{",
        "{\"42SoundSwitch\": ",
        "not json at all",
        "[\"42SoundSwitch\", false]",
        std::string("\0\xff\xfe garbage", 11),
        std::string(100000, '[') + std::string(100000, ']'),
        "{\"42SoundSwitch\": \"false\"} trailing",
    };
    for (const auto& content : cases) {
        // The trace shows 40 characters at most, since one of the cases is 200000 characters long.
        SCOPED_TRACE(content.substr(0, 40));
        testutil::writeFile(settings.filePath(), content);
        settings.reload();
        // The capture starts after reload and still sees the message, so the file is read at the
        // first lookup and not in reload itself. The count of 1 also shows that the second lookup
        // does not report it again.
        eng::LogCapture log;
        EXPECT_FALSE(settings.hasKey("42SoundSwitch"));
        EXPECT_TRUE(settings.getBool("42SoundSwitch", true));
        EXPECT_EQ(log.count("damaged settings file"), 1u);
        // Moved aside, byte for byte, not left to be overwritten.
        EXPECT_FALSE(eng::Files::get().fileExists(settings.filePath()));
        EXPECT_EQ(testutil::readFile(settings.filePath() + ".damaged"), content);
        // The name must be free again for the next case, because an existing .damaged file is kept
        // and the next one gets a numbered name.
        std::remove((settings.filePath() + ".damaged").c_str());
    }
    // The store stays usable; a second damaged file does not replace the
    // first one set aside.
    testutil::writeFile(settings.filePath(), "{first");
    settings.reload();
    settings.setBool("42SoundSwitch", false);
    ASSERT_TRUE(settings.flush());
    testutil::writeFile(settings.filePath(), "{second");
    settings.reload();
    EXPECT_FALSE(settings.hasKey("42SoundSwitch"));
    EXPECT_EQ(testutil::readFile(settings.filePath() + ".damaged"), "{first");
    EXPECT_EQ(testutil::readFile(settings.filePath() + ".damaged.2"), "{second");
    settings.setBool("42SoundSwitch", false);
    ASSERT_TRUE(settings.flush());
    settings.reload();
    EXPECT_FALSE(settings.getBool("42SoundSwitch", true));
}

// Whatever the file held comes back at the next flush exactly as it was:
// values the store does not read itself (nested objects and arrays, null)
// and numbers to the last digit.
TEST_F(SettingsTest, FlushKeepsEveryValueTheFileHeld) {
    std::string deep = "1";
    // Wraps the number 1 in 70 nested arrays, deep enough to show that nesting within a value
    // survives the rewrite.
    for (int i = 0; i < 70; ++i) deep = "[" + deep + "]";
    // The numbers sit at the edges of their types: 5e-324 and 1.7976931348623157e308 are the
    // smallest and largest positive doubles, 18446744073709551615 is 2^64 - 1, and
    // -9223372036854775808 is -2^63.
    const std::string file = "{\"42SoundSwitch\": false, \"deep\": " + deep +
                             ", \"pi\": 3.14159265358979, \"tiny\": 5e-324, \"huge\": 1.7976931348623157e308,"
                             " \"third\": 0.1, \"big\": 18446744073709551615, \"low\": -9223372036854775808,"
                             " \"obj\": {\"a\": [1, \"x\", null, {\"b\": true}]}, \"none\": null,"
                             " \"count\": 7, \"name\": \"n\"}";
    testutil::writeFile(settings.filePath(), file);
    settings.reload();
    EXPECT_FALSE(settings.getBool("42SoundSwitch", true)) << "a stored false must not read as the default";
    EXPECT_EQ(settings.getInt("count"), 7);
    EXPECT_EQ(settings.getString("name"), "n");
    EXPECT_TRUE(settings.hasKey("deep"));
    settings.setBool("added", true);
    ASSERT_TRUE(settings.flush());

    // Both texts are parsed and compared value by value, so spacing and key order may differ
    // between the file and its rewrite.
    Json::Value before, after;
    ASSERT_TRUE(parseJson(file, before));
    ASSERT_TRUE(parseJson(testutil::readFile(settings.filePath()), after));
    for (const std::string& key : before.getMemberNames())
        EXPECT_TRUE(after[key] == before[key]) << key << ": " << after[key].toStyledString();
    // A value set through the store is written as a JSON string, while the false read from the
    // file above was a real JSON boolean; both forms are understood.
    EXPECT_EQ(after["added"].asString(), "true");
    EXPECT_EQ(after.size(), before.size() + 1);
}

// A flush killed half-way leaves its temporary file; the next start removes
// those of processes that are gone, never one a live process is writing.
TEST_F(SettingsTest, TemporaryFilesOfEndedProcessesAreRemoved) {
    pid_t child = fork();
    // _exit leaves at once, without running the exit handlers or flushing the buffers the child
    // copied from the test process.
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    // Until it is waited for, an ended child remains as a zombie and its process id still counts
    // as existing.
    waitpid(child, nullptr, 0);  // a process that is gone
    const std::string base = settings.filePath() + ".tmp";
    const std::string gone = base + std::to_string(child) + "-Ab3xYz";
    const std::string old = base + "Q1w2E3";  // the older naming, without a process id
    // The parent of the test process is still running, so a file carrying its id must be left
    // alone.
    const std::string live = base + std::to_string(getppid()) + "-Zz9Yy8";
    for (const std::string& f : {gone, old, live}) testutil::writeFile(f, std::string(1000, 'x'));
    testutil::writeFile(dir.file("notes.tmp123"), "not ours");

    settings.reload();
    EXPECT_FALSE(settings.hasKey("x"));
    EXPECT_FALSE(eng::Files::get().fileExists(gone));
    EXPECT_FALSE(eng::Files::get().fileExists(old));
    EXPECT_TRUE(eng::Files::get().fileExists(live));
    EXPECT_TRUE(eng::Files::get().fileExists(dir.file("notes.tmp123")));
}

TEST_F(SettingsTest, FailedFlushKeepsTheOldFile) {
    settings.setBool("42SoundSwitch", false);
    ASSERT_TRUE(settings.flush());
    const std::string before = testutil::readFile(settings.filePath());
    ASSERT_FALSE(before.empty());

    // More than 10000 bytes of values, far above the 512-byte limit set below, so the flush cannot
    // fit.
    for (int i = 0; i < 100; ++i) settings.setString("key" + std::to_string(i), std::string(100, 'x'));
    // Root ignores file permissions, so make the write itself fail: a file
    // size limit turns the long write into EFBIG.
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays, which lets the process raise the soft
    // one again afterwards.
    small.rlim_cur = 512;
    // By default this signal ends the process when the limit is passed; ignored, it lets the write
    // return an error instead.
    signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool flushed;
    {
        eng::LogCapture log;
        flushed = settings.flush();
        EXPECT_TRUE(log.contains("failed"));
    }
    // The limit holds for the whole process, so it is lifted before anything else is checked or
    // written.
    setrlimit(RLIMIT_FSIZE, &old);

    EXPECT_FALSE(flushed);
    EXPECT_EQ(testutil::readFile(settings.filePath()), before);
    EXPECT_EQ(testutil::countEntries(dir.path()), 1u) << "temporary file left behind";
    EXPECT_EQ(settings.getString("key99"), std::string(100, 'x')) << "values in memory lost";

    // The same values are flushed again without being set again, which shows that the failed
    // attempt left the store able to retry.
    ASSERT_TRUE(settings.flush());
    settings.reload();
    EXPECT_EQ(settings.getString("key99"), std::string(100, 'x'));
    EXPECT_FALSE(settings.getBool("42SoundSwitch", true));
}

TEST_F(SettingsTest, FollowsAChangeOfWritablePath) {
    testutil::TempDir other;
    settings.setBool("here", true);
    ASSERT_TRUE(settings.flush());

    eng::Files::get().setWritableFolder(other.path());
    // No reload is called here: the store notices the new folder by itself and stops showing the
    // old folder's values. Going back brings those of the first folder into view and hides the
    // others.
    EXPECT_FALSE(settings.hasKey("here"));
    settings.setBool("there", true);
    ASSERT_TRUE(settings.flush());
    EXPECT_EQ(settings.filePath(), other.file("settings.json"));

    eng::Files::get().setWritableFolder(dir.path());
    EXPECT_TRUE(settings.hasKey("here"));
    EXPECT_FALSE(settings.hasKey("there"));
}

}  // namespace
