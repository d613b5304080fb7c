// GBK for the C library's iconv in the browser build. Emscripten's C library
// decodes GBK but refuses to open a converter to it, and the requests the
// game sends are GBK; its decoder also refuses the single byte 0x80, which
// the native C library reads as the euro sign (code page 936), as the
// server's texts use it. The build links with --wrap=iconv_open,
// --wrap=iconv,--wrap=iconv_close (web/Platform.cmake), so every iconv call
// comes here first: converters between UTF-8 and GBK (or GB2312, CP936) are
// ours, anything else is the C library's. Our tables are the C library's
// own two-byte table (read once, on first use) plus the euro sign, so both
// directions agree with it byte for byte.
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

extern "C" {
iconv_t __real_iconv_open(const char* to, const char* from);
size_t __real_iconv(iconv_t cd, char** in, size_t* inLeft, char** out, size_t* outLeft);
int __real_iconv_close(iconv_t cd);
iconv_t __wrap_iconv_open(const char* to, const char* from);
size_t __wrap_iconv(iconv_t cd, char** in, size_t* inLeft, char** out, size_t* outLeft);
int __wrap_iconv_close(iconv_t cd);
}

namespace {

// Charset names compared as the C library does: case and punctuation aside.
bool sameCharset(const char* a, const char* b) {
    for (;;) {
        while (*a && !std::isalnum(static_cast<unsigned char>(*a))) ++a;
        while (*b && !std::isalnum(static_cast<unsigned char>(*b))) ++b;
        if (!*a || !*b) return !*a && !*b;
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
        ++a;
        ++b;
    }
}

bool isGbk(const char* name) {
    return sameCharset(name, "GBK") || sameCharset(name, "GB2312") || sameCharset(name, "CP936");
}

struct Converter {
    bool gb2312;  // only the GB2312 area of GBK (lead and trail bytes 0xA1-0xFE)
    bool decode;  // GBK to UTF-8; else UTF-8 to GBK
};

bool inArea(bool gb2312, uint16_t code) {
    return !gb2312 || code <= 0xFF || ((code >> 8) >= 0xA1 && (code & 0xFF) >= 0xA1);
}

std::mutex mutex;
// Never destroyed: converters are closed from other objects' destructors
// at exit (the text conversion's per-thread cache), in no known order.
std::set<const void*>& converters() {
    static auto* set = new std::set<const void*>;
    return *set;
}

constexpr unsigned kLeads = 0xFE - 0x81 + 1;
constexpr unsigned kTrails = 0xFE - 0x40 + 1;

// The code point of each two-byte sequence (lead 0x81-0xFE, trail
// 0x40-0xFE), 0 where GBK defines none, as the C library decodes them.
const std::vector<uint32_t>& forward() {
    static const std::vector<uint32_t> t = [] {
        std::vector<uint32_t> out(kLeads * kTrails, 0);
        iconv_t cd = __real_iconv_open("UTF-32LE", "GBK");
        if (cd == reinterpret_cast<iconv_t>(-1)) return out;
        for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
            for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
                if (trail == 0x7F) continue;
                char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
                unsigned char u[8];
                char* ip = in;
                char* op = reinterpret_cast<char*>(u);
                size_t il = 2, ol = sizeof u;
                __real_iconv(cd, nullptr, nullptr, nullptr, nullptr);
                if (__real_iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0 || ol != 4) continue;
                const uint32_t cp = u[0] | (u[1] << 8) | (u[2] << 16) | (static_cast<uint32_t>(u[3]) << 24);
                if (cp >= 0x80 && cp != 0xFFFD) out[(lead - 0x81) * kTrails + (trail - 0x40)] = cp;
            }
        }
        __real_iconv_close(cd);
        return out;
    }();
    return t;
}

constexpr uint32_t kEuro = 0x20AC;

// (code point, GBK bytes) sorted by code point: the forward table turned
// round, the euro sign as 0x80.
using Table = std::vector<std::pair<uint32_t, uint16_t>>;

const Table& table() {
    static const Table t = [] {
        Table out;
        out.push_back({kEuro, 0x80});
        const std::vector<uint32_t>& f = forward();
        for (unsigned i = 0; i < f.size(); ++i)
            if (f[i]) out.push_back({f[i], static_cast<uint16_t>((0x81 + i / kTrails) << 8 | (0x40 + i % kTrails))});
        // Where two byte pairs decode to one character, the first is kept.
        std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        out.erase(std::unique(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                  out.end());
        return out;
    }();
    return t;
}

size_t fail(int error) {
    errno = error;
    return static_cast<size_t>(-1);
}

size_t putUtf8(uint32_t cp, char** out, size_t* outLeft) {
    unsigned char b[4];
    size_t n;
    if (cp < 0x80) {
        b[0] = static_cast<unsigned char>(cp);
        n = 1;
    } else if (cp < 0x800) {
        b[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        b[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp < 0x10000) {
        b[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        b[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        b[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        b[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
        b[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
        b[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        b[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        n = 4;
    }
    if (!out || !*out || *outLeft < n) return 0;
    std::memcpy(*out, b, n);
    *out += n;
    *outLeft -= n;
    return n;
}

// GBK to UTF-8: an undefined or cut sequence stops the conversion at its
// first byte (EILSEQ, or EINVAL when the input ends inside it).
size_t decode(const Converter& e, char** in, size_t* inLeft, char** out, size_t* outLeft) {
    if (!in || !*in) return 0;  // reset: no state
    const std::vector<uint32_t>& f = forward();
    while (*inLeft > 0) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(*in);
        uint32_t cp;
        size_t len = 1;
        if (p[0] < 0x80) {
            cp = p[0];
        } else if (p[0] == 0x80) {
            if (e.gb2312) return fail(EILSEQ);
            cp = kEuro;
        } else if (p[0] == 0xFF) {
            return fail(EILSEQ);
        } else {
            if (*inLeft < 2) return fail(EINVAL);
            const unsigned trail = p[1];
            if (trail < 0x40 || trail > 0xFE || trail == 0x7F) return fail(EILSEQ);
            cp = f[(p[0] - 0x81) * kTrails + (trail - 0x40)];
            if (!cp || !inArea(e.gb2312, static_cast<uint16_t>(p[0] << 8 | trail))) return fail(EILSEQ);
            len = 2;
        }
        if (!putUtf8(cp, out, outLeft)) return fail(E2BIG);
        *in += len;
        *inLeft -= len;
    }
    return 0;
}

// One UTF-8 sequence at p (n bytes left): its length, 0 when cut off at the
// end, -1 when invalid.
int utf8Next(const unsigned char* p, size_t n, uint32_t& cp) {
    const unsigned char b = p[0];
    int len;
    uint32_t min;
    if (b < 0x80) {
        cp = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        cp = b & 0x1F;
        min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        cp = b & 0x0F;
        min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        cp = b & 0x07;
        min = 0x10000;
    } else {
        return -1;
    }
    for (int i = 1; i < len; ++i) {
        if (static_cast<size_t>(i) >= n) return 0;
        if ((p[i] & 0xC0) != 0x80) return -1;
        cp = cp << 6 | (p[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    return len;
}

// UTF-8 to GBK: a character GBK lacks or a bad sequence stops the
// conversion at its first byte (EILSEQ; EINVAL when the input ends inside
// a sequence).
size_t encode(const Converter& e, char** in, size_t* inLeft, char** out, size_t* outLeft) {
    if (!in || !*in) return 0;  // reset: no state
    const Table& t = table();
    while (*inLeft > 0) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(*in);
        uint32_t cp = 0;
        const int len = utf8Next(p, *inLeft, cp);
        if (len == 0) return fail(EINVAL);
        if (len < 0) return fail(EILSEQ);
        unsigned char bytes[2];
        size_t n = 1;
        if (cp < 0x80) {
            bytes[0] = static_cast<unsigned char>(cp);
        } else {
            auto it = std::lower_bound(t.begin(), t.end(), cp, [](const auto& a, uint32_t v) { return a.first < v; });
            if (it == t.end() || it->first != cp || !inArea(e.gb2312, it->second) || (e.gb2312 && it->second <= 0xFF))
                return fail(EILSEQ);
            if (it->second <= 0xFF) {
                bytes[0] = static_cast<unsigned char>(it->second);
            } else {
                bytes[0] = static_cast<unsigned char>(it->second >> 8);
                bytes[1] = static_cast<unsigned char>(it->second & 0xFF);
                n = 2;
            }
        }
        if (!out || !*out || *outLeft < n) return fail(E2BIG);
        std::memcpy(*out, bytes, n);
        *out += n;
        *outLeft -= n;
        *in += len;
        *inLeft -= static_cast<size_t>(len);
    }
    return 0;
}

}  // namespace

extern "C" iconv_t __wrap_iconv_open(const char* to, const char* from) {
    const bool toGbk = to && from && isGbk(to) && sameCharset(from, "UTF-8");
    const bool fromGbk = to && from && isGbk(from) && sameCharset(to, "UTF-8");
    if (toGbk || fromGbk) {
        auto* e = new (std::nothrow) Converter{sameCharset(toGbk ? to : from, "GB2312"), fromGbk};
        if (!e) {
            errno = ENOMEM;
            return reinterpret_cast<iconv_t>(-1);
        }
        std::lock_guard<std::mutex> lock(mutex);
        converters().insert(e);
        return reinterpret_cast<iconv_t>(e);
    }
    return __real_iconv_open(to, from);
}

extern "C" size_t __wrap_iconv(iconv_t cd, char** in, size_t* inLeft, char** out, size_t* outLeft) {
    const Converter* e = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (converters().count(cd)) e = reinterpret_cast<const Converter*>(cd);
    }
    if (e) return e->decode ? decode(*e, in, inLeft, out, outLeft) : encode(*e, in, inLeft, out, outLeft);
    return __real_iconv(cd, in, inLeft, out, outLeft);
}

extern "C" int __wrap_iconv_close(iconv_t cd) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (converters().erase(cd)) {
            delete reinterpret_cast<Converter*>(cd);
            return 0;
        }
    }
    return __real_iconv_close(cd);
}
