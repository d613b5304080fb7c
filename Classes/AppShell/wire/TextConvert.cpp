#include "Classes/AppShell/wire/TextConvert.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <cerrno>
#include <iconv.h>
#include <vector>

namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// Opening a converter costs more than most conversions: each thread keeps
// one per direction it has used, reset before every use.
struct Converters {
    struct Slot {
        std::string from, to;
        iconv_t cd = kNoConverter;
    };
    Slot slots[4];
    ~Converters() {
        for (Slot& s : slots)
            if (s.cd != kNoConverter) iconv_close(s.cd);
    }
    iconv_t get(const char* from, const char* to) {
        for (Slot& s : slots) {
            if (s.cd != kNoConverter && s.from == from && s.to == to) {
                iconv(s.cd, nullptr, nullptr, nullptr, nullptr);
                return s.cd;
            }
        }
        for (Slot& s : slots) {
            if (s.cd == kNoConverter) {
                s.cd = iconv_open(to, from);
                if (s.cd == kNoConverter) return kNoConverter;
                s.from = from;
                s.to = to;
                return s.cd;
            }
        }
        return kNoConverter;  // callers name at most four directions
    }
};

iconv_t converter(const char* from, const char* to) {
    thread_local Converters converters;
    return converters.get(from, to);
}

}  // namespace

int code_convert(const char* from, const char* to, const char* in, size_t inLen, char* out, size_t outLen) {
    if (out && outLen) std::memset(out, 0, outLen);
    if (!from || !to) return -1;
    iconv_t cd = converter(from, to);
    bool own = false;
    if (cd == kNoConverter) {
        cd = iconv_open(to, from);
        if (cd == kNoConverter) return -1;
        own = true;
    }
    char* inPtr = const_cast<char*>(in);  // iconv reads the input, never writes it
    size_t inLeft = in ? inLen : 0;
    char* outPtr = out;
    size_t outLeft = out ? outLen : 0;
    size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    if (own) iconv_close(cd);
    return rc == static_cast<size_t>(-1) ? -1 : 0;
}

namespace {

std::string convert(const char* from, const char* to, const char* s) {
    if (!s) return std::string();
    size_t n = std::strlen(s);
    // A GBK byte can become three UTF-8 bytes (0x80 is the euro sign), and
    // UTF-8 never grows in GBK: four bytes per input byte always fit and
    // leave the zero-filled terminator in place.
    std::vector<char> out(4 * n + 1);
    if (code_convert(from, to, s, n, out.data(), out.size()) != 0) return std::string();
    return std::string(out.data());
}

}  // namespace

std::string u2a(const char* s) { return convert("UTF-8", "GBK", s); }
std::string UTF_TO_GB2312(const char* s) { return convert("UTF-8", "GBK", s); }
std::string a2u(const char* s) { return convert("GBK", "UTF-8", s); }
std::string GB2312_TO_UTF(const char* s) { return convert("GBK", "UTF-8", s); }

bool isAscii(const char* p, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {  // a word at a time: any high bit says no
        uint64_t w;
        std::memcpy(&w, p + i, sizeof w);
        if (w & 0x8080808080808080ull) return false;
    }
    for (; i < n; ++i)
        if (static_cast<unsigned char>(p[i]) >= 0x80) return false;
    return true;
}

namespace {

// Converts n bytes at p with cd, appending to out. Lenient: a byte that
// starts no character becomes U+FFFD and a sequence cut off at the end is
// dropped; strict: either fails the whole conversion.
bool drain(iconv_t cd, const char* p, size_t n, bool lenient, std::string& out) {
    if (cd == kNoConverter) return false;
    char* in = const_cast<char*>(p);  // iconv reads the input, never writes it
    size_t inLeft = n;
    char buf[256];
    while (inLeft > 0) {
        char* o = buf;
        size_t oLeft = sizeof buf;
        const size_t rc = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buf, sizeof buf - oLeft);
        if (rc != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) continue;
        if (!lenient) return false;
        if (errno == EINVAL) break;
        out += "\xEF\xBF\xBD";
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return true;
}

}  // namespace

std::string gbkValueToUtf8ByIconv(const char* gbk, size_t n) {
    if (!gbk || n == 0) return std::string();
    std::string out;
    drain(converter("GBK", "UTF-8"), gbk, n, true, out);
    return out;
}

bool utf8ValueToGbkByIconv(const std::string& utf8, std::string& out) {
    out.clear();
    return drain(converter("UTF-8", "GBK"), utf8.data(), utf8.size(), false, out);
}

namespace {

// A text value's characters through tables that iconv itself fills: each
// GBK byte or byte pair, and each code point, is converted by iconv the
// first time a value holds it and kept, so the mapping stays the
// platform's own, byte for byte, at a look-up per character. Whatever the
// tables do not settle (a character iconv makes something else of, UTF-8
// that is not the plain form of a code point below 0x10000) sends the whole
// value through iconv, as before. Any thread: an entry is one word, and
// two threads that fill it fill it alike.
//
// GBK side, by (lead << 8 | trail) for a pair and by the byte for a byte
// of its own (0x80 to 0xFF): 0 not asked yet, else the kind in the top
// byte and a code point below.
constexpr uint32_t kAsk = 0;
constexpr uint32_t kChar = 1u << 24;     // one character, the code point below
constexpr uint32_t kLead = 2u << 24;     // a byte alone: iconv waits for a second
constexpr uint32_t kInvalid = 3u << 24;  // iconv refuses it (a pair: refuses its first byte)
constexpr uint32_t kOther = 4u << 24;    // iconv's answer is none of these
constexpr uint32_t kKind = 0xFFu << 24;
std::atomic<uint32_t> gbkChars[65536];
// UTF-8 side, by code point: 0 not asked yet, else the kind in the top byte
// and the GBK bytes below (one byte in the low byte, or a pair high then low).
constexpr uint32_t kOne = 1u << 24, kTwo = 2u << 24;
std::atomic<uint32_t> gbkCodes[65536];

void appendUtf8(uint32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The code point of `s` when it is the plain UTF-8 form of exactly one
// character below 0x10000 other than a surrogate; -1 otherwise.
long plainChar(const unsigned char* s, size_t n) {
    if (n == 1) return s[0] < 0x80 ? s[0] : -1;
    if (n == 2) {
        if (s[0] < 0xC2 || s[0] > 0xDF || (s[1] & 0xC0) != 0x80) return -1;
        return static_cast<long>((s[0] & 0x1Fu) << 6 | (s[1] & 0x3Fu));
    }
    if (n == 3) {
        if ((s[0] & 0xF0) != 0xE0 || (s[1] & 0xC0) != 0x80 || (s[2] & 0xC0) != 0x80) return -1;
        const uint32_t cp = (s[0] & 0x0Fu) << 12 | (s[1] & 0x3Fu) << 6 | (s[2] & 0x3Fu);
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
        return static_cast<long>(cp);
    }
    return -1;
}

// What iconv makes of these GBK bytes (one, or a pair), as a table entry.
uint32_t askGbk(const char* p, size_t n) {
    iconv_t cd = converter("GBK", "UTF-8");
    if (cd == kNoConverter) return kOther;
    char* in = const_cast<char*>(p);
    size_t inLeft = n;
    char buf[16];
    char* o = buf;
    size_t oLeft = sizeof buf;
    const size_t rc = iconv(cd, &in, &inLeft, &o, &oLeft);
    const size_t made = sizeof buf - oLeft;
    if (rc == static_cast<size_t>(-1)) {
        if (made == 0 && inLeft == n && errno == EINVAL && n == 1) return kLead;
        if (made == 0 && inLeft == n && errno == EILSEQ) return kInvalid;
        return kOther;
    }
    // The flush of a stateless converter writes nothing; asked all the same.
    if (iconv(cd, nullptr, nullptr, &o, &oLeft) == static_cast<size_t>(-1)) return kOther;
    const long cp = plainChar(reinterpret_cast<const unsigned char*>(buf), sizeof buf - oLeft);
    return inLeft == 0 && cp >= 0 ? kChar | static_cast<uint32_t>(cp) : kOther;
}

uint32_t gbkEntry(unsigned index, const char* p, size_t n) {
    uint32_t e = gbkChars[index].load(std::memory_order_relaxed);
    if (e == kAsk) {
        e = askGbk(p, n);
        gbkChars[index].store(e, std::memory_order_relaxed);
    }
    return e;
}

// What iconv makes of code point `cp` (its UTF-8 in `u`), as a table entry.
uint32_t askUtf8(const char* u, size_t n) {
    iconv_t cd = converter("UTF-8", "GBK");
    if (cd == kNoConverter) return kOther;
    char* in = const_cast<char*>(u);
    size_t inLeft = n;
    unsigned char buf[16];
    char* o = reinterpret_cast<char*>(buf);
    size_t oLeft = sizeof buf;
    const size_t rc = iconv(cd, &in, &inLeft, &o, &oLeft);
    const size_t made = sizeof buf - oLeft;
    if (rc == static_cast<size_t>(-1)) return made == 0 && inLeft == n && errno == EILSEQ ? kInvalid : kOther;
    if (iconv(cd, nullptr, nullptr, &o, &oLeft) == static_cast<size_t>(-1) || sizeof buf - oLeft != made) return kOther;
    if (inLeft != 0) return kOther;
    if (made == 1) return kOne | buf[0];
    if (made == 2) return kTwo | static_cast<uint32_t>(buf[0]) << 8 | buf[1];
    return kOther;
}

}  // namespace

std::string gbkValueToUtf8(const char* gbk, size_t n) {
    if (!gbk || n == 0) return std::string();
    if (isAscii(gbk, n)) return std::string(gbk, n);
    std::string out;
    out.reserve(n + n / 2 + 4);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(gbk);
    size_t i = 0;
    while (i < n) {
        const unsigned b = p[i];
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        uint32_t e = gbkEntry(b, gbk + i, 1);
        if (e == kLead) {
            if (i + 1 == n) break;  // cut off at the end: dropped
            e = gbkEntry(b << 8 | p[i + 1], gbk + i, 2);
            if ((e & kKind) == kChar) {
                appendUtf8(e & ~kKind, out);
                i += 2;
                continue;
            }
        } else if ((e & kKind) == kChar) {
            appendUtf8(e & ~kKind, out);
            ++i;
            continue;
        }
        if (e != kInvalid) return gbkValueToUtf8ByIconv(gbk, n);
        out += "\xEF\xBF\xBD";
        ++i;
    }
    return out;
}

bool utf8ValueToGbk(const std::string& utf8, std::string& out) {
    out.clear();
    const size_t n = utf8.size();
    if (isAscii(utf8.data(), n)) {
        out = utf8;
        return true;
    }
    out.reserve(n);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8.data());
    size_t i = 0;
    while (i < n) {
        const unsigned b = p[i];
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        const size_t len = b >= 0xE0 ? 3 : 2;
        const long cp = i + len <= n ? plainChar(p + i, len) : -1;
        if (cp < 0) return utf8ValueToGbkByIconv(utf8, out);
        uint32_t e = gbkCodes[cp].load(std::memory_order_relaxed);
        if (e == kAsk) {
            e = askUtf8(utf8.data() + i, len);
            gbkCodes[cp].store(e, std::memory_order_relaxed);
        }
        if (e == kInvalid) return false;
        if ((e & kKind) == kOne) {
            out += static_cast<char>(e & 0xFF);
        } else if ((e & kKind) == kTwo) {
            out += static_cast<char>((e >> 8) & 0xFF);
            out += static_cast<char>(e & 0xFF);
        } else {
            return utf8ValueToGbkByIconv(utf8, out);
        }
        i += len;
    }
    return true;
}

size_t gbkWholePrefix(const char* gbk, size_t n, size_t width) {
    size_t i = 0;
    while (i < n) {
        unsigned char b = static_cast<unsigned char>(gbk[i]);
        size_t step = (b >= 0x81 && b <= 0xFE && i + 1 < n) ? 2 : 1;
        if (i + step > width) break;
        i += step;
    }
    return i;
}
