/*
 * Formats printf-style lines, filters them by level and delivers each one to a sink or to standard
 * error. The public functions test one published level first, then format the line and hand it to
 * the destination under a mutex. The on/off switch and the chosen level are stored apart and
 * merged into that published value whenever either changes. LogCapture installs itself as the sink
 * and collects lines in a state block of its own.
 */
#include "engine/core/Log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

namespace eng {
namespace {

// A function-local static is built on first use, so logging already works during the static
// initialisation of other files.
std::mutex& logMutex() {
    static std::mutex m;
    return m;
}

LogSink& sinkRef() {
    static LogSink sink;
    return sink;
}

// The sink runs with the mutex held, which keeps lines whole and in sequence; a sink must
// therefore not log or replace the sink, as the mutex is not recursive.
void emit(const std::string& line) {
    std::lock_guard<std::mutex> lock(logMutex());
    if (sinkRef()) {
        sinkRef()(line);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

std::atomic<bool>& enabledFlag() {
    static std::atomic<bool> on{true};
    return on;
}

// The most verbose level shown; -1 when the log is off, so one load and one
// comparison decide whether a line is formatted.
std::atomic<int>& levelShown() {
    static std::atomic<int> level{static_cast<int>(LogLevel::Debug)};
    return level;
}

std::atomic<int>& chosenLevel() {
    static std::atomic<int> level{static_cast<int>(LogLevel::Debug)};
    return level;
}

// With Warning (1) chosen, switching off publishes -1, which even Error (0) exceeds; switching on
// publishes 1 again.
void publishLevel() {
    levelShown().store(enabledFlag().load(std::memory_order_relaxed) ? chosenLevel().load(std::memory_order_relaxed) : -1,
                       std::memory_order_relaxed);
}

inline bool shown(LogLevel level) { return static_cast<int>(level) <= levelShown().load(std::memory_order_relaxed); }

void vemit(const char* fmt, va_list ap) {
    char small[1024];
    va_list copy;
    // The first vsnprintf uses up ap, so a second pass needs its own copy.
    va_copy(copy, ap);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    if (n < 0) {
        va_end(copy);
        return;
    }
    // n excludes the terminator: 1023 characters still fit, while 1024 take the heap path with a
    // 1025-byte buffer, trimmed back to 1024.
    if (static_cast<size_t>(n) < sizeof small) {
        va_end(copy);
        emit(std::string(small, static_cast<size_t>(n)));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(&big[0], big.size(), fmt, copy);
    va_end(copy);
    big.resize(static_cast<size_t>(n));
    emit(big);
}

const char* const kLevelNames[] = {"error", "warning", "info", "debug"};

}  // namespace

void setLogEnabled(bool enabled) {
    enabledFlag().store(enabled, std::memory_order_relaxed);
    publishLevel();
}
bool logEnabled() { return enabledFlag().load(std::memory_order_relaxed); }

void setLogLevel(LogLevel level) {
    chosenLevel().store(static_cast<int>(level), std::memory_order_relaxed);
    publishLevel();
}
LogLevel logLevel() { return static_cast<LogLevel>(chosenLevel().load(std::memory_order_relaxed)); }
bool logShown(LogLevel level) { return shown(level); }

const char* logLevelName(LogLevel level) {
    const int i = static_cast<int>(level);
    return i >= 0 && i < 4 ? kLevelNames[i] : "?";
}

// Matches exactly, case included; out stays untouched when no name fits.
bool parseLogLevel(const std::string& name, LogLevel& out) {
    for (int i = 0; i < 4; ++i) {
        if (name == kLevelNames[i]) {
            out = static_cast<LogLevel>(i);
            return true;
        }
    }
    return false;
}

// A macro because va_start must run in the variadic function itself; its return leaves that
// function before any formatting.
#define ENG_LOG_AT(level)        \
    do {                         \
        if (!shown(level)) return; \
        va_list ap;              \
        va_start(ap, fmt);       \
        vemit(fmt, ap);          \
        va_end(ap);              \
    } while (0)

void log(const char* fmt, ...) { ENG_LOG_AT(LogLevel::Info); }
void logError(const char* fmt, ...) { ENG_LOG_AT(LogLevel::Error); }
void logWarning(const char* fmt, ...) { ENG_LOG_AT(LogLevel::Warning); }
void logDebug(const char* fmt, ...) { ENG_LOG_AT(LogLevel::Debug); }
void logAt(LogLevel level, const char* fmt, ...) { ENG_LOG_AT(level); }

#undef ENG_LOG_AT

void setLogSink(LogSink sink) {
    std::lock_guard<std::mutex> lock(logMutex());
    sinkRef() = std::move(sink);
}

void assertFailed(const char* file, int line, const char* message) {
    logError("Assert failed: %s (%s:%d)", message ? message : "", file ? file : "?", line);
}

struct LogCapture::State {
    mutable std::mutex m;
    std::vector<std::string> lines;
};

LogCapture::LogCapture() : state_(new State) {
    State* s = state_;
    setLogSink([s](const std::string& line) {
        std::lock_guard<std::mutex> lock(s->m);
        s->lines.push_back(line);
    });
}

LogCapture::~LogCapture() {
    // Must precede the delete: setLogSink waits for a line being delivered, so afterwards no sink
    // call can reach the state.
    setLogSink(LogSink());
    delete state_;
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard<std::mutex> lock(state_->m);
    return state_->lines;
}

size_t LogCapture::count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(state_->m);
    size_t n = 0;
    for (const auto& l : state_->lines)
        if (l.find(text) != std::string::npos) ++n;
    return n;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(state_->m);
    state_->lines.clear();
}

}  // namespace eng
