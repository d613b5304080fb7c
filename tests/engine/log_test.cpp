// The log's levels: a line is kept when its level is at or above the level
// shown, and the log switch and the level do not undo each other.
#include <gtest/gtest.h>

#include "engine/core/Log.h"

namespace {

// The log's level is process-wide: every test leaves it as it found it.
struct LevelRestored {
    eng::LogLevel level = eng::logLevel();
    bool enabled = eng::logEnabled();
    ~LevelRestored() {
        eng::setLogLevel(level);
        eng::setLogEnabled(enabled);
    }
};

void logOneOfEach() {
    eng::logError("e %d", 1);
    eng::logWarning("w %d", 2);
    eng::log("i %d", 3);
    eng::logDebug("d %d", 4);
    eng::logAt(eng::LogLevel::Warning, "w2 %s", "x");
}

TEST(LogLevels, ALineIsKeptWhenItsLevelIsShown) {
    LevelRestored restore;
    struct Case {
        eng::LogLevel shown;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {eng::LogLevel::Debug, {"e 1", "w 2", "i 3", "d 4", "w2 x"}},
        {eng::LogLevel::Info, {"e 1", "w 2", "i 3", "w2 x"}},
        {eng::LogLevel::Warning, {"e 1", "w 2", "w2 x"}},
        {eng::LogLevel::Error, {"e 1"}},
    };
    for (const Case& c : cases) {
        eng::LogCapture capture;
        eng::setLogLevel(c.shown);
        logOneOfEach();
        EXPECT_EQ(capture.lines(), c.kept) << "shown: " << eng::logLevelName(c.shown);
    }
}

TEST(LogLevels, TheDefaultShowsEveryLineWithItsTextUnchanged) {
    EXPECT_EQ(eng::logLevel(), eng::LogLevel::Debug);
    eng::LogCapture capture;
    logOneOfEach();
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"e 1", "w 2", "i 3", "d 4", "w2 x"}));
}

TEST(LogLevels, TheSwitchAndTheLevelAreIndependent) {
    LevelRestored restore;
    eng::LogCapture capture;
    eng::setLogLevel(eng::LogLevel::Warning);
    eng::setLogEnabled(false);
    EXPECT_FALSE(eng::logShown(eng::LogLevel::Error));
    eng::logError("off");
    eng::setLogLevel(eng::LogLevel::Debug);  // choosing a level does not switch the log on
    eng::logError("still off");
    eng::setLogEnabled(true);  // switching it on keeps the level chosen meanwhile
    eng::logDebug("on");
    EXPECT_TRUE(eng::logShown(eng::LogLevel::Debug));
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"on"});
}

TEST(LogLevels, NamesRoundTripAndOthersAreRefused) {
    for (eng::LogLevel l : {eng::LogLevel::Error, eng::LogLevel::Warning, eng::LogLevel::Info, eng::LogLevel::Debug}) {
        eng::LogLevel back = eng::LogLevel::Error;
        EXPECT_TRUE(eng::parseLogLevel(eng::logLevelName(l), back));
        EXPECT_EQ(back, l);
    }
    eng::LogLevel untouched = eng::LogLevel::Info;
    for (const char* bad : {"", "ERROR", "warn", "debug ", "4"}) {
        EXPECT_FALSE(eng::parseLogLevel(bad, untouched)) << bad;
        EXPECT_EQ(untouched, eng::LogLevel::Info);
    }
}

}  // namespace
