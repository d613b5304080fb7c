// The engine's log. Any thread may log; lines are whole (one call, one line).
// By default lines go to standard error, gathered in a block and written
// with one write(2): at the end of each frame (Loop::runFrame), at once for
// a warning or an error, when the block fills or its oldest line is 100 ms
// old, when the process ends (exit) and from the handler of a fatal signal
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, which then goes on to whoever
// had it before), so a crash loses no line already logged. A sink (tests use
// LogCapture) takes the lines one by one instead. Assertions only log: a
// failed one never stops the process.
//
// Each line has a level: error, warning, info or debug. Lines above the level
// shown (setLogLevel) are dropped before they are formatted, so a quiet run
// pays only a comparison per line. By default every level is shown.
#pragma once

#include <cstdarg>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace eng {

// Ordered from the most to the least important.
enum class LogLevel { Error = 0, Warning = 1, Info = 2, Debug = 3 };

// An info line.
void log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logAt(LogLevel level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void logError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logWarning(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logDebug(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Lines of `level` and more important ones are shown (default: Debug, all).
void setLogLevel(LogLevel level);
LogLevel logLevel();
// Whether a line of `level` would be kept: the log is on and the level shown.
bool logShown(LogLevel level);
// "error", "warning", "info", "debug" (the names --log-level takes).
const char* logLevelName(LogLevel level);
bool parseLogLevel(const std::string& name, LogLevel& out);

// Turns the log off (false) or on again: while off, lines are not even
// formatted. Tools whose output is their result, benchmarks and fuzzing.
void setLogEnabled(bool enabled);
bool logEnabled();

// Replaces the destination of log lines; an empty function restores stderr.
// A sink is called with the log's lock held, one line at a time, with a view
// of the log's own buffer (valid for the call only).
using LogSink = std::function<void(std::string_view line)>;
void setLogSink(LogSink sink);

// Writes what the block holds now (before the caller blocks or sleeps).
void flushLog();
// The same without the lock, for a signal handler that is about to end
// the process (async-signal-safe).
void flushLogFromSignal();

// Appends the printf-style line to `out`: integers (%d %i %u %x %X with
// hh, h, l, ll, z, a width, '-' and '0'), texts (%s, %.Ns) and %c are
// written directly, from the format taken apart once per thread (a literal
// of the code the log is part of is known by its address, any other format
// by its text), any other format through vsnprintf; the same text either
// way. False when vsnprintf refuses the format.
bool formatLogLine(std::string& out, const char* fmt, va_list ap);

// Reports a failed assertion with its source position; logging only.
void assertFailed(const char* file, int line, const char* message);

// Collects every line logged while it lives (tests). Not nestable.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    // Number of lines that contain `text`.
    size_t count(const std::string& text) const;
    bool contains(const std::string& text) const { return count(text) > 0; }
    void clear();

private:
    struct State;
    State* state_;
};

}  // namespace eng

#define ENG_ASSERT(cond, msg)                                   \
    do {                                                        \
        if (!(cond)) ::eng::assertFailed(__FILE__, __LINE__, msg); \
    } while (0)
