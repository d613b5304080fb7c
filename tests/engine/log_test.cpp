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

// ------------------------------------------------ formatting and the block

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <thread>
#include <vector>

#include "engine/core/Context.h"
#include "engine/core/Loop.h"

namespace {

std::string formatted(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* fmt, ...) {
    std::string out;
    va_list ap;
    va_start(ap, fmt);
    eng::formatLogLine(out, fmt, ap);
    va_end(ap);
    return out;
}

std::string printfText(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string printfText(const char* fmt, ...) {
    va_list ap, again;
    va_start(ap, fmt);
    va_copy(again, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, ap);
    std::string out(static_cast<size_t>(n > 0 ? n : 0) + 1, '\0');
    std::vsnprintf(&out[0], out.size(), fmt, again);
    va_end(again);
    va_end(ap);
    out.pop_back();
    return out;
}

#define SAME_AS_PRINTF(...) EXPECT_EQ(formatted(__VA_ARGS__), printfText(__VA_ARGS__)) << #__VA_ARGS__

TEST(LogFormat, LinesReadAsPrintfWritesThem) {
    // The core's own lines, then the corners of what is written directly,
    // then formats left to vsnprintf.
    SAME_AS_PRINTF("NetData::initStruct----> parse single packet = %02x%02x, %d, %d, cmd_value:%d", 1, 6, 1, 6, 262);
    SAME_AS_PRINTF("@@HTTP@@ receive headCMD: %02x %02x =>>>>>>>>>>>>>>>>>>>>> length:%d", 0x14, 0x01, 1234);
    SAME_AS_PRINTF("-----1401 packet DW_HASH_KEY:%lu, head.dwHashKey:%lu, SERVER_ID:%d", 4294967295UL, 0UL, -5);
    SAME_AS_PRINTF("ConvertValue_convertChar");
    SAME_AS_PRINTF("%d %d %d %d", 0, -1, INT_MAX, INT_MIN);
    SAME_AS_PRINTF("%lld %llu %llx", LLONG_MIN, ULLONG_MAX, 0x1234abcdULL);
    // Ints past what hh and h hold: the conversion cuts them (clang warns
    // that an int is not a char or a short; that is the case).
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wformat"
#endif
    SAME_AS_PRINTF("%hhd %hhu %hd %hu %hhx", 300, 300, 70000, 70000, -1);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
    SAME_AS_PRINTF("%zu %zd %ld %lX", static_cast<size_t>(12), static_cast<ssize_t>(-12), -7L, 0xbeefUL);
    SAME_AS_PRINTF("[%5d][%-5d][%05d][%05d][%1d][%-3x]", 42, 42, 42, -42, 12345, 10);
    SAME_AS_PRINTF("[%s][%8s][%-8s][%.2s][%5.1s][%s]", "abc", "abc", "abc", "abc", "abc", "");
    SAME_AS_PRINTF("[%c][%3c][%-3c] 100%% done", 'x', 'y', 'z');
    SAME_AS_PRINTF("%s", "张三 \xff bytes");
    SAME_AS_PRINTF("%.3f %g %e", 1.5, 0.1, 1e300);
    SAME_AS_PRINTF("[%+d][% d][%#x][%.3d][%*d][%p]", 5, 5, 255, 7, 4, 9, static_cast<void*>(nullptr));
    SAME_AS_PRINTF("%ls", L"wide");
    // A format is known by its text, not its address: the same buffer
    // holding another format is read anew.
    char mutableFormat[32];
    std::snprintf(mutableFormat, sizeof mutableFormat, "%s", "n=%d;");
    EXPECT_EQ(formatted(mutableFormat, 7), "n=7;");
    std::snprintf(mutableFormat, sizeof mutableFormat, "%s", "s=%s;");
    EXPECT_EQ(formatted(mutableFormat, "seven"), "s=seven;");
    std::snprintf(mutableFormat, sizeof mutableFormat, "%s", "%.2f;");
    EXPECT_EQ(formatted(mutableFormat, 7.0), "7.00;");
    std::string longFormat(300, 'L');
    longFormat += "%d";
    EXPECT_EQ(formatted(longFormat.c_str(), 5), std::string(300, 'L') + "5");
    std::string big(3000, 'q');
    SAME_AS_PRINTF("%s|%d", big.c_str(), 1);
    SAME_AS_PRINTF("%-3000.2f|", 2.5);
}

TEST(LogFormat, OneFormatReadsEachCallsOwnArguments) {
    // A literal format is found again by its address: the same program with
    // numbers of every length and sign, and texts short, empty and past the
    // line buffer (the ops after a long text are written behind it).
    const long long values[] = {0, 1, 9, 10, 99, 100, 65535, 65536, 999999999, INT_MAX, -1, -9, -10, -99999, INT_MIN};
    for (long long v : values) {
        SCOPED_TRACE(v);
        const int i = static_cast<int>(v);
        const unsigned u = static_cast<unsigned>(v);
        SAME_AS_PRINTF("%d|%i|%u|%x|%X|", i, i, u, u, u);
        SAME_AS_PRINTF("[%2d][%5d][%05d][%016d][%16u][%02x][%08X][%3x]", i, i, i, i, u, u, u, u);
        SAME_AS_PRINTF("[%17d][%-4d][%-5x][%020x][%lld][%llx][%hd][%hhx]", i, i, i, u, v, static_cast<unsigned long long>(v),
                       static_cast<short>(v), static_cast<unsigned char>(v));
    }
    const std::string texts[] = {"", "a", std::string(15, 't'), std::string(16, 't'), std::string(17, 't'),
                                 std::string(900, 'm'), std::string(1000, 'n'), std::string(1023, 'o'),
                                 std::string(1024, 'p'), std::string(5000, 'q')};
    for (const std::string& t : texts) {
        SCOPED_TRACE(t.size());
        SAME_AS_PRINTF("%s", t.c_str());
        SAME_AS_PRINTF("<%s|%05d|%s|%x|%-12s|%c>", t.c_str(), 42, t.c_str(), 0xabcU, t.c_str(), 'z');
        SAME_AS_PRINTF("%020d %s %.700s %8s", -7, t.c_str(), t.c_str(), t.c_str());
    }
    // More conversions than a kept format holds, fields too wide together,
    // and the longest format kept and one past it.
    SAME_AS_PRINTF("%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
                   15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26);
    SAME_AS_PRINTF("[%900d][%200x]", 5, 6U);
    std::string edge(190, 'e');
    for (int extra = 0; extra < 4; ++extra) {
        SCOPED_TRACE(extra);
        const std::string f = edge + std::string(static_cast<size_t>(extra), 'f') + "%d";
        EXPECT_EQ(formatted(f.c_str(), 31), printfText(f.c_str(), 31));
    }
}

TEST(LogFormat, FormatsInBuffersAreReadAnewAsTheirTextChanges) {
    // More formats than kept slots, from buffers reused for another text of
    // the same length, between lines of one literal format.
    std::vector<std::string> formats;
    for (int i = 0; i < 40; ++i) formats.push_back("k" + std::to_string(i % 10) + (i % 2 ? "=%d;" : "=%x;"));
    for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < formats.size(); ++i) {
            SCOPED_TRACE(formats[i]);
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "%s", formats[i].c_str());
            EXPECT_EQ(formatted(buffer, 255), printfText(formats[i].c_str(), 255));
            EXPECT_EQ(formatted(formats[i].c_str(), round), printfText(formats[i].c_str(), round));
            EXPECT_EQ(formatted("lit %d", static_cast<int>(i)), "lit " + std::to_string(i));
        }
    }
}

#undef SAME_AS_PRINTF

// A child process whose standard error is a pipe: `body` logs and ends the
// child its way; the parent reads what reached the pipe (until it closes,
// or, with `kill`, until `expect` has come and then kills the child).
std::string childStderr(void (*body)(), const std::string& expect = "", bool kill = false) {
    int fds[2];
    if (pipe(fds) != 0) return "no pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 2);
        close(fds[1]);
        eng::setLogSink(eng::LogSink());
        eng::setLogEnabled(true);
        eng::setLogLevel(eng::LogLevel::Debug);
        body();
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        if (kill && !expect.empty() && out.find(expect) != std::string::npos) break;
        if (std::chrono::steady_clock::now() > until) break;
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(fds[0]);
    return out;
}

void logSome() {
    for (int i = 0; i < 50; ++i) eng::logDebug("debug line %d", i);
    eng::log("info line last");
}

TEST(LogBlock, NothingLoggedIsLostHoweverTheProcessEnds) {
    struct Case {
        const char* how;
        void (*body)();
    };
    const Case cases[] = {
        {"a fault (a write to a read-only page)",
         [] {
             logSome();
             void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
             *static_cast<volatile int*>(page) = 1;
         }},
        {"a trap instruction", [] {
             logSome();
             __builtin_trap();
         }},
        {"abort", [] {
             logSome();
             std::abort();
         }},
        {"a SIGBUS sent to itself", [] {
             logSome();
             ::kill(getpid(), SIGBUS);
             for (;;) pause();
         }},
        {"exit", [] {
             logSome();
             std::exit(3);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        const std::string out = childStderr(c.body);
        EXPECT_NE(out.find("debug line 0\ndebug line 1\n"), std::string::npos) << out;
        EXPECT_NE(out.find("debug line 49\ninfo line last\n"), std::string::npos) << out;
    }
}

TEST(LogBlock, AWarningAndAFrameEndWriteAtOnce) {
    // The child stays alive (the parent kills it with SIGKILL, which no
    // handler sees): what it logged must already be in the pipe.
    const std::string warned = childStderr(
        [] {
            eng::log("before the warning");
            eng::logWarning("the warning");
            for (;;) pause();
        },
        "the warning", true);
    EXPECT_NE(warned.find("before the warning\nthe warning\n"), std::string::npos) << warned;

    const std::string framed = childStderr(
        [] {
            eng::Context context;
            eng::log("in the frame");
            eng::Loop::get().runFrame();
            for (;;) pause();
        },
        "in the frame", true);
    EXPECT_NE(framed.find("in the frame\n"), std::string::npos) << framed;
}

TEST(LogBlock, LinesFromManyThreadsComeWholeAndAllOfThem) {
    // Eight threads log at once, long and short lines, while the main
    // thread flushes: every line reaches the pipe once, never cut.
    const std::string out = childStderr([] {
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([t] {
                const std::string pad(t * 300, 'x');
                for (int i = 0; i < 2000; ++i) eng::log("thread %d line %d %s end", t, i, pad.c_str());
            });
        for (int i = 0; i < 200; ++i) eng::flushLog();
        for (auto& th : threads) th.join();
        std::exit(0);
    });
    size_t lines = 0;
    size_t start = 0;
    while (start < out.size()) {
        const size_t end = out.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "a line without its end";
        const std::string line = out.substr(start, end - start);
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d", &t, &i), 2) << line.substr(0, 80);
        EXPECT_EQ(line.size(), std::string("thread 0 line  end").size() + std::to_string(i).size() + 1 + t * 300)
            << line.substr(0, 80);
        ++lines;
        start = end + 1;
    }
    EXPECT_EQ(lines, 8u * 2000u);
}

TEST(LogBlock, LinesWaitForTheBlockUntilAFlush) {
    // Without a flush an info line is not yet written (the point of the
    // block); the flush writes it.
    const std::string out = childStderr(
        [] {
            eng::log("held");
            ::write(2, "marker\n", 7);
            eng::flushLog();
            for (;;) pause();
        },
        "held", true);
    EXPECT_EQ(out, "marker\nheld\n");
}

}  // namespace
