#include "Classes/AppShell/wire/TextConvert.h"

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

std::string gbkValueToUtf8(const char* gbk, size_t n) {
    if (!gbk || n == 0) return std::string();
    if (isAscii(gbk, n)) return std::string(gbk, n);
    std::string out;
    drain(converter("GBK", "UTF-8"), gbk, n, true, out);
    return out;
}

bool utf8ValueToGbk(const std::string& utf8, std::string& out) {
    out.clear();
    if (isAscii(utf8.data(), utf8.size())) {
        out = utf8;
        return true;
    }
    return drain(converter("UTF-8", "GBK"), utf8.data(), utf8.size(), false, out);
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
