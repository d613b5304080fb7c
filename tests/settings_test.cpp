/*
 * Runs the settings store against real files in a temporary folder that each test gets for itself.
 * The store is one object for the whole process, so reload stands in for a restart: it drops the
 * values in memory, and later reads come from the last flushed file. The tests cover exact round
 * trips, damaged content, a write that fails halfway and a change of folder.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "engine/Files.h"
#include "engine/Log.h"
#include "engine/Settings.h"
#include "engine_test_util.h"

namespace {

class SettingsTest : public ::testing::Test {
protected:
    // The folder has to be set before any value is read, and reload clears what the previous test
    // left in the shared store.
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        eng::Files::get().setWritableFolder(dir.path());
        eng::Settings::get().reload();
    }
    testutil::TempDir dir;
    eng::Settings& settings = eng::Settings::get();
};

TEST_F(SettingsTest, ValuesSurviveARestart) {
    const char raw[] = "quote\" backslash\\ newline\n nul\0 tab\t \xE4\xBD\xA0\xE5\xA5\xBD";
    // sizeof minus 1 keeps the zero byte inside the text and drops only the closing one; building
    // from the pointer alone would stop after "nul".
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
    // "12abc" must not be read as 12, and 99999999999 is beyond the 2147483647 that a 32-bit int
    // can hold.
    settings.setString("i", "12abc");
    settings.setString("big", "99999999999");
    EXPECT_TRUE(settings.getBool("b", true));
    EXPECT_EQ(settings.getInt("i", 5), 5);
    EXPECT_EQ(settings.getInt("big", 5), 5);
}

TEST_F(SettingsTest, DamagedFileReadsAsEmptyAndIsLogged) {
    // The last text starts with a complete object, yet what follows it makes the whole file count
    // as damaged. The one with a zero byte in front needs its length of 11 spelled out.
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
        SCOPED_TRACE(content.substr(0, 40));
        testutil::writeFile(settings.filePath(), content);
        settings.reload();
        // Capturing starts after reload and still sees the message, so the file is read at the
        // first access. The second access must not log it again, hence a count of exactly 1.
        eng::LogCapture log;
        EXPECT_FALSE(settings.hasKey("42SoundSwitch"));
        EXPECT_TRUE(settings.getBool("42SoundSwitch", true));
        EXPECT_EQ(log.count("damaged settings file"), 1u);
    }
    // The store stays usable and the next flush replaces the damaged file.
    settings.setBool("42SoundSwitch", false);
    ASSERT_TRUE(settings.flush());
    settings.reload();
    EXPECT_FALSE(settings.getBool("42SoundSwitch", true));
}

TEST_F(SettingsTest, FailedFlushKeepsTheOldFile) {
    settings.setBool("42SoundSwitch", false);
    ASSERT_TRUE(settings.flush());
    const std::string before = testutil::readFile(settings.filePath());
    ASSERT_FALSE(before.empty());

    // Over 10000 bytes of values, far above the 512-byte limit set below, so the flush cannot fit.
    for (int i = 0; i < 100; ++i) settings.setString("key" + std::to_string(i), std::string(100, 'x'));
    // Root ignores file permissions, so make the write itself fail: a file
    // size limit turns the long write into EFBIG.
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    // Only the soft limit is lowered. The hard one stays, which lets the old value be restored
    // without privileges.
    small.rlim_cur = 512;
    // The default action of this signal ends the process; when it is ignored, the write returns an
    // error instead.
    signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool flushed;
    {
        eng::LogCapture log;
        flushed = settings.flush();
        EXPECT_TRUE(log.contains("failed"));
    }
    // The limit holds for the whole process, so it is lifted before the outcome is asserted.
    setrlimit(RLIMIT_FSIZE, &old);

    EXPECT_FALSE(flushed);
    EXPECT_EQ(testutil::readFile(settings.filePath()), before);
    EXPECT_EQ(testutil::countEntries(dir.path()), 1u) << "temporary file left behind";
    EXPECT_EQ(settings.getString("key99"), std::string(100, 'x')) << "values in memory lost";

    // The failed attempt must not mark the values as saved, or this flush would have nothing to
    // write.
    ASSERT_TRUE(settings.flush());
    settings.reload();
    EXPECT_EQ(settings.getString("key99"), std::string(100, 'x'));
    EXPECT_FALSE(settings.getBool("42SoundSwitch", true));
}

TEST_F(SettingsTest, FollowsAChangeOfWritablePath) {
    testutil::TempDir other;
    settings.setBool("here", true);
    ASSERT_TRUE(settings.flush());

    // No reload is called here: changing the folder is enough for the store to stop answering from
    // the old file.
    eng::Files::get().setWritableFolder(other.path());
    EXPECT_FALSE(settings.hasKey("here"));
    settings.setBool("there", true);
    ASSERT_TRUE(settings.flush());
    EXPECT_EQ(settings.filePath(), other.file("settings.json"));

    eng::Files::get().setWritableFolder(dir.path());
    EXPECT_TRUE(settings.hasKey("here"));
    EXPECT_FALSE(settings.hasKey("there"));
}

}  // namespace
