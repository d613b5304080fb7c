#include "engine/core/Log.h"

#if defined(__linux__)
#include <link.h>
#endif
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

// A line longer than the stack buffer is made here, kept between lines.
std::string& longLine() {
    thread_local std::string line;
    line.clear();
    return line;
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

// A line is written into a buffer of kLineRoom bytes. Literal runs and pads
// are written kCopyStep bytes at a time, so the buffer and the kept format
// have that much more behind them for the last step's overrun.
constexpr size_t kLineRoom = 1024;
constexpr size_t kCopyStep = 16;
using LineBuffer = char[kLineRoom + kCopyStep];

// A format taken apart once, kept per thread: each op is a literal run of
// the format and the conversion after it (the last op may have none). The
// common conversions (%d, %u, %x, %X of an int, right-aligned in at most
// kCopyStep places: "%d", "%02x", "%5u") have ops of their own; any other
// integer goes the general way. Each op knows the most that the ops after
// it write, texts aside, so only a text checks the room left. Trivial
// types, all zero at first: a thread's programs need no constructor (and
// so no check of one on every line).
struct Program {
    enum Conv : uint8_t { End, Int, Unsigned, Hex, HexUpper, Number, Text, Char, Percent };
    struct Op {
        int32_t precision;  // Text
        uint16_t width;
        uint16_t after;     // the most the later ops write, texts aside
        uint8_t off, len;   // the literal run before the conversion, in literals()
        Conv conv;
        char numberConv;  // Number: 'd', 'u', 'x' or 'X'
        int8_t length;    // Number: as FormatField::length
        bool left, zero;
    };
    static constexpr size_t kFormatMax = 192;
    static constexpr size_t kOps = 16;  // a format with more conversions: vsnprintf
    const char* fixed;  // the format's address, when its text cannot change there
    size_t length;      // of the format; 0: an empty slot
    bool ours;          // every conversion is one written here (else vsnprintf writes the line)
    uint8_t count;
    // `count` ops, then the bytes of their literal runs: a line reads one
    // stretch of memory, the least it can (lines come between other work,
    // which has the cache).
    Op code[kOps + (kFormatMax + kCopyStep + sizeof(Op) - 1) / sizeof(Op)];
    char text[kFormatMax + 1];  // the format itself, to know it again by its text

    const char* literals() const { return reinterpret_cast<const char*>(code + count); }
    char* literals() { return reinterpret_cast<char*>(code + count); }
};
static_assert(Program::kFormatMax < 256, "an op's literal run is placed with a byte");
// The programs of a thread: sets of two, a format's set chosen by its
// address; a new format replaces the one of its set taken apart (or found
// by its text) less recently, so two formats that meet in a set do not
// push each other out.
constexpr size_t kSetBits = 5;
struct ProgramSet {
    Program way[2];
    uint8_t recent;  // the way filled or found by its text last
};
constexpr size_t kFormatMax = Program::kFormatMax;

// The most an op writes (a text: its literal run only, it checks itself).
size_t opBound(const Program::Op& op) {
    size_t conv = 0;
    switch (op.conv) {
        case Program::End:
        case Program::Text: break;
        case Program::Int:
        case Program::Unsigned: conv = op.width > 11 ? op.width : 11; break;  // "-2147483648"
        case Program::Hex:
        case Program::HexUpper: conv = op.width > 8 ? op.width : 8; break;
        case Program::Number: conv = op.width > 20 ? op.width : 20; break;  // "-9223372036854775808"
        case Program::Char: conv = op.width > 1 ? op.width : 1; break;
        case Program::Percent: conv = 1; break;
    }
    return op.len + conv;
}

void setConversion(Program::Op& op, const FormatField& s) {
    op.left = s.left;
    op.zero = s.zero && !s.left;  // '-' wins over '0'
    op.width = static_cast<uint16_t>(s.width);
    op.length = static_cast<int8_t>(s.length);
    op.precision = s.precision;
    const bool plain = s.length == 0 && !s.left && s.width <= static_cast<int>(kCopyStep);
    switch (s.conv) {
        case 'd':
        case 'i':
            op.conv = plain ? Program::Int : Program::Number;
            op.numberConv = 'd';
            break;
        case 'u':
        case 'x':
        case 'X':
            op.conv = !plain ? Program::Number
                      : s.conv == 'u' ? Program::Unsigned
                      : s.conv == 'x' ? Program::Hex
                                      : Program::HexUpper;
            op.numberConv = s.conv;
            break;
        case 's': op.conv = Program::Text; break;
        case 'c': op.conv = Program::Char; break;
        default: op.conv = Program::Percent; break;
    }
}

// Takes `p.text` apart; a format it cannot write (more conversions than
// ops, a kind of conversion not handled here, fields too wide together) is
// left to vsnprintf.
void compile(Program& p) {
    Program::Op ops[Program::kOps];
    char literals[kFormatMax];
    size_t count = 0, used = 0;
    p.count = 0;
    p.ours = false;
    const char* f = p.text;
    for (;;) {
        if (count == Program::kOps) return;
        Program::Op& op = ops[count++];
        op = Program::Op();
        const char* pct = std::strchr(f, '%');
        const size_t run = pct ? static_cast<size_t>(pct - f) : std::strlen(f);
        op.off = static_cast<uint8_t>(used);
        op.len = static_cast<uint8_t>(run);
        std::memcpy(literals + used, f, run);
        used += run;
        if (!pct) break;
        f = pct + 1;
        FormatField field;
        if (!parseField(f, field)) return;
        setConversion(op, field);
        ++f;
    }
    // A format that ends with a conversion needs no op for its empty end.
    if (count > 1 && ops[count - 1].len == 0) --count;
    size_t after = 0;
    for (size_t i = count; i-- > 0;) {
        ops[i].after = static_cast<uint16_t>(after);
        after += opBound(ops[i]);
        if (after > kLineRoom) return;
    }
    std::memcpy(p.code, ops, count * sizeof(Program::Op));
    p.count = static_cast<uint8_t>(count);
    std::memcpy(p.literals(), literals, used);
    p.ours = true;
}

// The read-only segments of the object this file is part of. A format that
// lies there is a literal of the same code as the cache, whose text cannot
// change while that code is loaded: its address alone finds its program.
// Any other format (a buffer, another library's literal) is known by its
// text.
struct FixedRanges {
    uintptr_t lo[8] = {}, hi[8] = {};
    int count = 0;
};

#if defined(__linux__)
// Any constant of this file: it lies in one of the object's read-only segments.
const char kAnchor[] = "eng::log";
#endif

FixedRanges findFixedRanges() {
    FixedRanges ranges;
#if defined(__linux__)
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
            const uintptr_t anchor = reinterpret_cast<uintptr_t>(kAnchor);
            bool ours = false;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                const uintptr_t lo = info->dlpi_addr + ph.p_vaddr;
                if (ph.p_type == PT_LOAD && anchor >= lo && anchor - lo < ph.p_memsz) ours = true;
            }
            if (!ours) return 0;
            FixedRanges& r = *static_cast<FixedRanges*>(data);
            for (int i = 0; i < info->dlpi_phnum && r.count < 8; ++i) {
                const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W)) continue;
                r.lo[r.count] = info->dlpi_addr + ph.p_vaddr;
                r.hi[r.count] = r.lo[r.count] + ph.p_memsz;
                ++r.count;
            }
            return 1;
        },
        &ranges);
#endif
    return ranges;
}

bool isFixed(const char* fmt, size_t n) {
    static const FixedRanges ranges = findFixedRanges();
    const uintptr_t a = reinterpret_cast<uintptr_t>(fmt);
    for (int i = 0; i < ranges.count; ++i)
        if (a >= ranges.lo[i] && a < ranges.hi[i] && n < ranges.hi[i] - a) return true;
    return false;
}

const Program* programByText(ProgramSet& set, const char* fmt);

// The program of `fmt`, or null when it is too long to keep.
inline const Program* programFor(const char* fmt) {
    thread_local ProgramSet sets[size_t{1} << kSetBits];
    const uint64_t a = reinterpret_cast<uintptr_t>(fmt);
    ProgramSet& set = sets[(a * 0x9E3779B97F4A7C15ULL) >> (64 - kSetBits)];
    if (set.way[0].fixed == fmt) return &set.way[0];
    if (set.way[1].fixed == fmt) return &set.way[1];
    return programByText(set, fmt);
}

// The program of the set that holds fmt's text, else fmt's taken apart in
// place of the one used less recently.
__attribute__((noinline)) const Program* programByText(ProgramSet& set, const char* fmt) {
    const size_t n = std::strlen(fmt);
    if (n == 0 || n > kFormatMax) return nullptr;
    for (uint8_t w = 0; w < 2; ++w) {
        Program& p = set.way[w];
        if (p.length == n && std::memcmp(p.text, fmt, n) == 0) {
            set.recent = w;
            return &p;
        }
    }
    set.recent = set.recent == 0 ? 1 : 0;
    Program& p = set.way[set.recent];
    p.length = 0;
    p.fixed = nullptr;
    std::memcpy(p.text, fmt, n);
    p.text[n] = '\0';
    compile(p);
    p.length = n;
    if (isFixed(fmt, n)) p.fixed = fmt;
    return &p;
}

inline int decimalCount(uint64_t v) {
    int n = 1;
    for (;;) {
        if (v < 10) return n;
        if (v < 100) return n + 1;
        if (v < 1000) return n + 2;
        if (v < 10000) return n + 3;
        v /= 10000;
        n += 4;
    }
}

// The n digits of v, written from p; returns past them. No tables here:
// the log's lines come between other work, which has the cache.
template <typename U>
inline char* putDecimal(char* p, U v, int n) {
    for (char* q = p + n; q != p; v /= 10) *--q = static_cast<char>('0' + v % 10);
    return p + n;
}

inline int hexCount(uint64_t v) { return (64 - __builtin_clzll(v | 1) + 3) / 4; }

inline char* putHex(char* p, uint64_t v, int n, bool upper) {
    const char letters = upper ? 'A' - 10 : 'a' - 10;
    for (char* q = p + n; q != p; v >>= 4) {
        const char d = static_cast<char>(v & 15);
        *--q = static_cast<char>(d + (d < 10 ? '0' : letters));
    }
    return p + n;
}

// n (1 to kCopyStep) of c, in one store.
inline char* padShort(char* p, int n, char c) {
    std::memset(p, c, kCopyStep);
    return p + n;
}

inline char* pad(char* p, int n, char c) {
    if (n <= 0) return p;
    if (n <= static_cast<int>(kCopyStep)) return padShort(p, n, c);
    std::memset(p, c, static_cast<size_t>(n));
    return p + n;
}

// An integer with its width, flags and length.
__attribute__((noinline)) char* putNumber(char* p, const Program::Op& op, va_list* ap) {
    bool negative = false;
    uint64_t v;
    if (op.numberConv == 'd') {
        long long s;
        switch (op.length) {
            case -2: s = static_cast<signed char>(va_arg(*ap, int)); break;
            case -1: s = static_cast<short>(va_arg(*ap, int)); break;
            case 1: s = va_arg(*ap, long); break;
            case 2: s = va_arg(*ap, long long); break;
            case 3: s = static_cast<long long>(va_arg(*ap, ssize_t)); break;
            default: s = va_arg(*ap, int); break;
        }
        negative = s < 0;
        v = negative ? 0ULL - static_cast<uint64_t>(s) : static_cast<uint64_t>(s);
    } else {
        switch (op.length) {
            case -2: v = static_cast<unsigned char>(va_arg(*ap, unsigned)); break;
            case -1: v = static_cast<unsigned short>(va_arg(*ap, unsigned)); break;
            case 1: v = va_arg(*ap, unsigned long); break;
            case 2: v = va_arg(*ap, unsigned long long); break;
            case 3: v = va_arg(*ap, size_t); break;
            default: v = va_arg(*ap, unsigned); break;
        }
    }
    const bool hex = op.numberConv == 'x' || op.numberConv == 'X';
    const int n = hex ? hexCount(v) : decimalCount(v);
    const int fill = op.width - n - (negative ? 1 : 0);
    if (!op.left && !op.zero) p = pad(p, fill, ' ');
    if (negative) *p++ = '-';
    if (op.zero) p = pad(p, fill, '0');
    p = hex ? putHex(p, v, n, op.numberConv == 'X') : putDecimal(p, v, n);
    if (op.left) p = pad(p, fill, ' ');
    return p;
}

// Writes the line of an `ours` program: into `small`, or, once a text does
// not fit there, appended to `*big` (grown for it; null: the thread's long
// line). `ap` is read in place: a copy of a fresh va_list stalls on the
// stores that va_start just made.
void runProgram(const Program& p, va_list* ap, LineBuffer& small, std::string* big, const char*& data,
                size_t& size) {
    char* base = small;
    char* out = small;
    size_t room = kLineRoom;  // usable from base, kCopyStep more behind it
    size_t bigStart = 0;
    bool inBig = false;
    const char* literals = p.literals();
    for (const Program::Op *op = p.code, *last = p.code + p.count; op != last; ++op) {
        const char* from = literals + op->off;
        const size_t len = op->len;
        std::memcpy(out, from, kCopyStep);
        for (size_t k = kCopyStep; k < len; k += kCopyStep) std::memcpy(out + k, from + k, kCopyStep);
        out += len;
        switch (op->conv) {
            case Program::End: break;
            case Program::Int: {
                const int v = va_arg(*ap, int);
                uint32_t u = static_cast<uint32_t>(v);
                if (v < 0) u = 0U - u;
                const int n = decimalCount(u);
                const int fill = op->width - n - (v < 0 ? 1 : 0);
                if (fill > 0 && !op->zero) out = padShort(out, fill, ' ');
                if (v < 0) *out++ = '-';
                if (fill > 0 && op->zero) out = padShort(out, fill, '0');
                out = putDecimal(out, u, n);
                break;
            }
            case Program::Unsigned: {
                const uint32_t u = va_arg(*ap, unsigned);
                const int n = decimalCount(u);
                if (n < op->width) out = padShort(out, op->width - n, op->zero ? '0' : ' ');
                out = putDecimal(out, u, n);
                break;
            }
            case Program::Hex:
            case Program::HexUpper: {
                const uint32_t u = va_arg(*ap, unsigned);
                const int n = hexCount(u);
                if (n < op->width) out = padShort(out, op->width - n, op->zero ? '0' : ' ');
                out = putHex(out, u, n, op->conv == Program::HexUpper);
                break;
            }
            case Program::Number: out = putNumber(out, *op, ap); break;
            case Program::Text: {
                const char* s = va_arg(*ap, const char*);
                if (!s) s = "(null)";
                const size_t n =
                    op->precision >= 0 ? strnlen(s, static_cast<size_t>(op->precision)) : std::strlen(s);
                const size_t fill = op->width > n ? op->width - n : 0;
                const size_t used = static_cast<size_t>(out - base);
                if (n + fill > room - used - op->after) {
                    room = used + n + fill + op->after;
                    if (!inBig) {
                        if (!big) big = &longLine();
                        bigStart = big->size();
                        big->resize(bigStart + room + kCopyStep);
                        std::memcpy(&(*big)[bigStart], small, used);
                        inBig = true;
                    } else {
                        big->resize(bigStart + room + kCopyStep);
                    }
                    base = &(*big)[bigStart];
                    out = base + used;
                }
                if (!op->left) out = pad(out, static_cast<int>(fill), ' ');
                std::memcpy(out, s, n);
                out += n;
                if (op->left) out = pad(out, static_cast<int>(fill), ' ');
                break;
            }
            case Program::Char:
                if (!op->left) out = pad(out, op->width - 1, ' ');
                *out++ = static_cast<char>(va_arg(*ap, int));
                if (op->left) out = pad(out, op->width - 1, ' ');
                break;
            case Program::Percent: *out++ = '%'; break;
        }
    }
    size = static_cast<size_t>(out - base);
    if (inBig) {
        big->resize(bigStart + size);
        data = big->data() + bigStart;
    } else {
        data = small;
    }
}

// The line into `small` when it fits there (`data` points into it), else
// appended to `*big` (null: the thread's long line; `data` points to what
// was appended). False when vsnprintf refuses the format.
bool formatLine(const char* fmt, va_list* ap, LineBuffer& small, std::string* big, const char*& data, size_t& size) {
    if (!fmt) return false;
    const Program* program = programFor(fmt);
    if (program && program->ours) {
        runProgram(*program, ap, small, big, data, size);
        return true;
    }
    // Not ours: vsnprintf measures and writes.
    va_list copy;
    va_copy(copy, *ap);
    const int n = std::vsnprintf(small, kLineRoom, fmt, copy);
    va_end(copy);
    if (n < 0) return false;
    if (static_cast<size_t>(n) < kLineRoom) {
        data = small;
        size = static_cast<size_t>(n);
        return true;
    }
    if (!big) big = &longLine();
    const size_t start = big->size();
    big->resize(start + static_cast<size_t>(n) + 1);
    std::vsnprintf(&(*big)[start], static_cast<size_t>(n) + 1, fmt, *ap);
    big->resize(start + static_cast<size_t>(n));
    data = big->data() + start;
    size = static_cast<size_t>(n);
    return true;
}

// The line is formatted outside the lock, and goes to the sink or the block
// straight from where it was written.
void vemit(LogLevel level, const char* fmt, va_list* ap) {
    LineBuffer small;
    const char* data = nullptr;
    size_t size = 0;
    if (!formatLine(fmt, ap, small, nullptr, data, size)) return;
    std::lock_guard<std::mutex> lock(logMutex());
    LogSink& sink = sinkRef();
    if (sink)
        sink(std::string_view(data, size));
    else
        toStderr(level, data, size);
}

}  // namespace

bool formatLogLine(std::string& out, const char* fmt, va_list ap) {
    LineBuffer small;
    const char* data = nullptr;
    size_t size = 0;
    va_list args;
    va_copy(args, ap);
    const bool ok = formatLine(fmt, &args, small, &out, data, size);
    va_end(args);
    if (ok && data == small) out.append(small, size);
    return ok;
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
        vemit(level, fmt, &ap);    \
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
    setLogSink([s](std::string_view line) {
        std::lock_guard<std::mutex> lock(s->m);
        s->lines.emplace_back(line);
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
