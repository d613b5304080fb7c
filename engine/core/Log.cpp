#include "engine/core/Log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

namespace eng {
namespace {

std::mutex& logMutex() {
    static std::mutex m;
    return m;
}

LogSink& sinkRef() {
    static LogSink sink;
    return sink;
}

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

}  // namespace

void setLogEnabled(bool enabled) { enabledFlag().store(enabled, std::memory_order_relaxed); }
bool logEnabled() { return enabledFlag().load(std::memory_order_relaxed); }

void log(const char* fmt, ...) {
    if (!logEnabled()) return;
    char small[1024];
    va_list ap;
    va_start(ap, fmt);
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0) {
        va_end(copy);
        return;
    }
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

void setLogSink(LogSink sink) {
    std::lock_guard<std::mutex> lock(logMutex());
    sinkRef() = std::move(sink);
}

void assertFailed(const char* file, int line, const char* message) {
    log("Assert failed: %s (%s:%d)", message ? message : "", file ? file : "?", line);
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
