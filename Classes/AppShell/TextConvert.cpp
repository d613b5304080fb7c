#include "TextConvert.h"

#include <cstring>
#include <iconv.h>
#include <vector>

int code_convert(const char* from, const char* to, const char* in, size_t inLen, char* out, size_t outLen) {
    if (out && outLen) std::memset(out, 0, outLen);
    if (!from || !to) return -1;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return -1;
    char* inPtr = const_cast<char*>(in);  // iconv reads the input, never writes it
    size_t inLeft = in ? inLen : 0;
    char* outPtr = out;
    size_t outLeft = out ? outLen : 0;
    size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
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
