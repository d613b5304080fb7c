#include "engine/core/Log.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

// Present when a sanitizer is linked in.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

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

// ------------------------------------------------------------ the block
// Lines for standard error gather here and leave in one write(2): at the
// end of each frame, on a warning or an error, when the block is full or
// its oldest line is older than kMaxAgeNs, before the process blocks or
// ends, and from the fatal-signal handler (which reads the block without
// the lock: the buffer is fixed, and `used` only grows after the bytes are
// copied, so what it reads is whole lines).
constexpr size_t kBlockBytes = 32 * 1024;
constexpr long long kMaxAgeNs = 100LL * 1000 * 1000;

char g_block[kBlockBytes];
std::atomic<size_t> g_used{0};
long long g_oldestNs = 0;       // when the first line of the block came
bool g_unbuffered = false;      // after the exit flush: every line at once
bool g_hooksInstalled = false;

long long nowNs() {
    timespec ts;
#ifdef CLOCK_MONOTONIC_COARSE
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
#else
    clock_gettime(CLOCK_MONOTONIC, &ts);
#endif
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// write(2) until done; async-signal-safe.
void writeAll(const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(2, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;  // nowhere to report it
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// With the lock held.
void flushLocked() {
    const size_t n = g_used.load(std::memory_order_relaxed);
    if (n == 0) return;
    writeAll(g_block, n);
    g_used.store(0, std::memory_order_relaxed);
}

// ------------------------------------------------ the fatal-signal path
#ifndef __EMSCRIPTEN__
// SIGTRAP: a trap instruction on ARM (brk) raises it where x86's raises
// SIGILL.
const int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr int kFatalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];
struct sigaction g_previous[kFatalCount];

void onFatalSignal(int sig, siginfo_t* info, void*) {
    flushLogFromSignal();
    // Hand the signal to whoever had it before (the default action, or a
    // sanitizer's report): a fault comes back when the instruction runs
    // again, a sent signal is sent again. A trap is sent again whatever its
    // origin: after x86's int3 the instruction would not run again.
    for (int k = 0; k < kFatalCount; ++k)
        if (kFatalSignals[k] == sig) ::sigaction(sig, &g_previous[k], nullptr);
    if (!info || info->si_code <= 0 || sig == SIGABRT || sig == SIGTRAP) ::raise(sig);
}

// A sanitizer keeps the fault signals for its own report (it ignores the
// handlers set for them) and calls this before it ends the process.
void flushAtDeath() { flushLogFromSignal(); }

void forkPrepare() { logMutex().lock(); }
void forkParent() { logMutex().unlock(); }
// The child's copy of the block is the parent's to write.
void forkChild() {
    g_used.store(0, std::memory_order_relaxed);
    logMutex().unlock();
}
#endif

void flushAtExit() {
    std::lock_guard<std::mutex> lock(logMutex());
    flushLocked();
    // Static destructors that run after this still log: straight out.
    g_unbuffered = true;
}

// On the first line for standard error, with the lock held.
void installHooks() {
    g_hooksInstalled = true;
    std::atexit(flushAtExit);
#ifndef __EMSCRIPTEN__
    pthread_atfork(forkPrepare, forkParent, forkChild);
    if (&__sanitizer_set_death_callback) __sanitizer_set_death_callback(flushAtDeath);
    for (int k = 0; k < kFatalCount; ++k) {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_sigaction = onFatalSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        ::sigaction(kFatalSignals[k], nullptr, &g_previous[k]);
        // A signal someone chose to ignore stays ignored.
        if (!(g_previous[k].sa_flags & SA_SIGINFO) && g_previous[k].sa_handler == SIG_IGN) continue;
        ::sigaction(kFatalSignals[k], &sa, nullptr);
    }
#endif
}

// One line (without its newline) to standard error, with the lock held.
void toStderr(LogLevel level, const char* p, size_t n) {
    if (!g_hooksInstalled) installHooks();
    if (g_unbuffered) {
        writeAll(p, n);
        writeAll("\n", 1);
        return;
    }
    size_t used = g_used.load(std::memory_order_relaxed);
    if (used > 0 && used + n + 1 > kBlockBytes) {
        flushLocked();
        used = 0;
    }
    if (n + 1 > kBlockBytes) {  // longer than a block: on its own
        writeAll(p, n);
        writeAll("\n", 1);
        return;
    }
    std::memcpy(g_block + used, p, n);
    g_block[used + n] = '\n';
    g_used.store(used + n + 1, std::memory_order_release);
    const long long now = nowNs();
    if (used == 0) g_oldestNs = now;
    if (level <= LogLevel::Warning || now - g_oldestNs >= kMaxAgeNs) flushLocked();
}

// Each thread formats into its own buffer, kept between lines.
std::string& lineBuffer() {
    thread_local std::string line;
    return line;
}

void emit(LogLevel level, const std::string& line) {
    std::lock_guard<std::mutex> lock(logMutex());
    if (sinkRef())
        sinkRef()(line);
    else
        toStderr(level, line.data(), line.size());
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

void publishLevel() {
    levelShown().store(enabledFlag().load(std::memory_order_relaxed) ? chosenLevel().load(std::memory_order_relaxed) : -1,
                       std::memory_order_relaxed);
}

inline bool shown(LogLevel level) { return static_cast<int>(level) <= levelShown().load(std::memory_order_relaxed); }

void vemit(LogLevel level, const char* fmt, va_list ap) {
    std::string& line = lineBuffer();
    line.clear();
    if (!formatLogLine(line, fmt, ap)) return;
    emit(level, line);
}

const char* const kLevelNames[] = {"error", "warning", "info", "debug"};

// ------------------------------------------------------ formatting
// The lines' own formats are integers and short texts: those are written
// here in one pass; at the first conversion of any other kind (reals, '*'
// widths, '#', '+', ...) the whole line goes to vsnprintf instead.

struct FormatField {
    bool left = false, zero = false;
    int width = 0;
    int precision = -1;
    int length = 0;  // -2 hh, -1 h, 0, 1 l, 2 ll, 3 z
    char conv = 0;
};

// Parses one conversion after '%'; false when it is not one handled here.
inline bool parseField(const char*& f, FormatField& s) {
    for (;; ++f) {
        if (*f == '-')
            s.left = true;
        else if (*f == '0')
            s.zero = true;
        else
            break;
    }
    while (*f >= '0' && *f <= '9') {
        s.width = s.width * 10 + (*f++ - '0');
        if (s.width > 4096) return false;
    }
    if (*f == '.') {
        ++f;
        s.precision = 0;
        while (*f >= '0' && *f <= '9') {
            s.precision = s.precision * 10 + (*f++ - '0');
            if (s.precision > 1 << 20) return false;
        }
    }
    if (*f == 'h') {
        ++f;
        s.length = -1;
        if (*f == 'h') {
            ++f;
            s.length = -2;
        }
    } else if (*f == 'l') {
        ++f;
        s.length = 1;
        if (*f == 'l') {
            ++f;
            s.length = 2;
        }
    } else if (*f == 'z') {
        ++f;
        s.length = 3;
    }
    s.conv = *f;
    switch (s.conv) {
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
            return s.precision < 0;  // "%.3d" is vsnprintf's
        case 's':
            return s.length == 0;
        case 'c':
            return s.length == 0 && s.precision < 0;
        case '%':
            return s.width == 0 && !s.left && !s.zero && s.precision < 0 && s.length == 0;
        default:
            return false;
    }
}

// Bytes into a fixed buffer; `full` once something did not fit.
struct Writer {
    char* p;
    char* end;
    bool full = false;
    void put(char c) {
        if (p < end)
            *p++ = c;
        else
            full = true;
    }
    void put(const char* s, size_t n) {
        if (static_cast<size_t>(end - p) < n) {
            full = true;
            return;
        }
        std::memcpy(p, s, n);
        p += n;
    }
    void pad(int n, char c) {
        if (n <= 0) return;
        if (end - p < n) {
            full = true;
            return;
        }
        std::memset(p, c, static_cast<size_t>(n));
        p += n;
    }
};

inline void putDigits(Writer& w, const FormatField& s, bool negative, unsigned long long v) {
    char digits[24];
    int n = 0;
    if (s.conv == 'x' || s.conv == 'X') {
        const char* set = s.conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
        do {
            digits[n++] = set[v & 15];
            v >>= 4;
        } while (v != 0);
    } else {
        // Two digits a step.
        static const char pairs[] =
            "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
            "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
            "8081828384858687888990919293949596979899";
        while (v >= 100) {
            const unsigned r = static_cast<unsigned>(v % 100);
            v /= 100;
            digits[n++] = pairs[2 * r + 1];
            digits[n++] = pairs[2 * r];
        }
        if (v >= 10) {
            digits[n++] = pairs[2 * v + 1];
            digits[n++] = pairs[2 * v];
        } else {
            digits[n++] = static_cast<char>('0' + v);
        }
    }
    const int fill = s.width - n - (negative ? 1 : 0);
    if (!s.left && !s.zero) w.pad(fill, ' ');
    if (negative) w.put('-');
    if (!s.left && s.zero) w.pad(fill, '0');
    if (w.end - w.p < n) {
        w.full = true;
        return;
    }
    while (n > 0) *w.p++ = digits[--n];
    if (s.left) w.pad(fill, ' ');
}

// One conversion's argument, written.
void putConversion(Writer& w, const FormatField& s, va_list* ap) {
    switch (s.conv) {
        case 'd':
        case 'i': {
            long long v;
            switch (s.length) {
                case -2: v = static_cast<signed char>(va_arg(*ap, int)); break;
                case -1: v = static_cast<short>(va_arg(*ap, int)); break;
                case 1: v = va_arg(*ap, long); break;
                case 2: v = va_arg(*ap, long long); break;
                case 3: v = static_cast<long long>(va_arg(*ap, ssize_t)); break;
                default: v = va_arg(*ap, int); break;
            }
            const unsigned long long mag =
                v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
            putDigits(w, s, v < 0, mag);
            return;
        }
        case 'u':
        case 'x':
        case 'X': {
            unsigned long long v;
            switch (s.length) {
                case -2: v = static_cast<unsigned char>(va_arg(*ap, unsigned)); break;
                case -1: v = static_cast<unsigned short>(va_arg(*ap, unsigned)); break;
                case 1: v = va_arg(*ap, unsigned long); break;
                case 2: v = va_arg(*ap, unsigned long long); break;
                case 3: v = va_arg(*ap, size_t); break;
                default: v = va_arg(*ap, unsigned); break;
            }
            putDigits(w, s, false, v);
            return;
        }
        case 's': {
            const char* p = va_arg(*ap, const char*);
            if (!p) p = "(null)";
            const size_t n = s.precision >= 0 ? strnlen(p, static_cast<size_t>(s.precision)) : std::strlen(p);
            const int fill = s.width > static_cast<int>(n) ? s.width - static_cast<int>(n) : 0;
            if (!s.left) w.pad(fill, ' ');
            w.put(p, n);
            if (s.left) w.pad(fill, ' ');
            return;
        }
        case 'c': {
            const char c = static_cast<char>(va_arg(*ap, int));
            if (!s.left) w.pad(s.width - 1, ' ');
            w.put(c);
            if (s.left) w.pad(s.width - 1, ' ');
            return;
        }
        default: w.put('%'); return;
    }
}

// A format taken apart once: its literal runs and its conversions, kept per
// thread by the format's text (the same text, the same program, wherever
// it lies), so a line that comes again is only copied and converted.
struct Program {
    struct Op {
        uint16_t off = 0, len = 0;  // a literal run of `text`
        bool conv = false;
        FormatField field;
    };
    size_t length = 0;  // of the format; 0: an empty slot
    bool ours = false;  // every conversion is one written here (else vsnprintf writes the line)
    char text[192];
    uint8_t count = 0;
    Op ops[24];
};
constexpr size_t kPrograms = 16;

// The program of `fmt`, or null when it is too long to keep.
const Program* programFor(const char* fmt) {
    thread_local Program programs[kPrograms];
    const size_t n = std::strlen(fmt);
    if (n == 0 || n >= sizeof(Program::text)) return nullptr;
    Program& p = programs[(reinterpret_cast<uintptr_t>(fmt) >> 3) % kPrograms];
    if (p.length == n && std::memcmp(p.text, fmt, n) == 0) return &p;
    p.length = 0;
    std::memcpy(p.text, fmt, n);
    p.text[n] = '\0';
    p.count = 0;
    p.ours = true;
    for (const char* f = p.text; *f && p.ours; ++f) {
        if (p.count == sizeof p.ops / sizeof p.ops[0]) return nullptr;
        Program::Op& op = p.ops[p.count++];
        if (*f != '%') {
            const char* pct = std::strchr(f, '%');
            const size_t run = pct ? static_cast<size_t>(pct - f) : std::strlen(f);
            op.conv = false;
            op.off = static_cast<uint16_t>(f - p.text);
            op.len = static_cast<uint16_t>(run);
            f += run - 1;
            continue;
        }
        ++f;
        op.conv = true;
        op.field = FormatField();
        p.ours = parseField(f, op.field);
    }
    p.length = n;
    return &p;
}

// 1: written; 0: a conversion not handled here; -1: longer than the buffer.
int fastFormat(Writer& w, const Program& p, va_list ap) {
    if (!p.ours) return 0;
    va_list args;
    va_copy(args, ap);
    for (uint8_t i = 0; i < p.count && !w.full; ++i) {
        const Program::Op& op = p.ops[i];
        if (op.conv)
            putConversion(w, op.field, &args);
        else
            w.put(p.text + op.off, op.len);
    }
    va_end(args);
    return w.full ? -1 : 1;
}

}  // namespace

bool formatLogLine(std::string& out, const char* fmt, va_list ap) {
    if (!fmt) return false;
    char small[1024];
    va_list copy;
    va_copy(copy, ap);
    Writer w{small, small + sizeof small};
    const Program* program = programFor(fmt);
    if (program && fastFormat(w, *program, ap) == 1) {
        va_end(copy);
        out.append(small, static_cast<size_t>(w.p - small));
        return true;
    }
    // Not ours, or longer than the buffer: vsnprintf measures and writes.
    va_list again;
    va_copy(again, copy);
    const int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) {
        va_end(again);
        return false;
    }
    if (static_cast<size_t>(n) < sizeof small) {
        va_end(again);
        out.append(small, static_cast<size_t>(n));
        return true;
    }
    const size_t start = out.size();
    out.resize(start + static_cast<size_t>(n) + 1);
    std::vsnprintf(&out[start], static_cast<size_t>(n) + 1, fmt, again);
    va_end(again);
    out.resize(start + static_cast<size_t>(n));
    return true;
}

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

bool parseLogLevel(const std::string& name, LogLevel& out) {
    for (int i = 0; i < 4; ++i) {
        if (name == kLevelNames[i]) {
            out = static_cast<LogLevel>(i);
            return true;
        }
    }
    return false;
}

#define ENG_LOG_AT(level)          \
    do {                           \
        if (!shown(level)) return; \
        va_list ap;                \
        va_start(ap, fmt);         \
        vemit(level, fmt, ap);     \
        va_end(ap);                \
    } while (0)

void log(const char* fmt, ...) { ENG_LOG_AT(LogLevel::Info); }
void logError(const char* fmt, ...) { ENG_LOG_AT(LogLevel::Error); }
void logWarning(const char* fmt, ...) { ENG_LOG_AT(LogLevel::Warning); }
void logDebug(const char* fmt, ...) { ENG_LOG_AT(LogLevel::Debug); }
void logAt(LogLevel level, const char* fmt, ...) { ENG_LOG_AT(level); }

#undef ENG_LOG_AT

void flushLog() {
    if (g_used.load(std::memory_order_relaxed) == 0) return;
    std::lock_guard<std::mutex> lock(logMutex());
    flushLocked();
}

void flushLogFromSignal() {
    const size_t n = g_used.load(std::memory_order_acquire);
    if (n > 0 && n <= kBlockBytes) writeAll(g_block, n);
    g_used.store(0, std::memory_order_relaxed);
}

void setLogSink(LogSink sink) {
    std::lock_guard<std::mutex> lock(logMutex());
    flushLocked();  // what was written before goes out first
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
