// GBK <-> UTF-8 conversion with iconv. Any thread (each thread keeps its own
// converters). The whole-text functions succeed completely or yield ""
// (code_convert: -1); the per-value functions below are what records use.
#pragma once

#include <cstddef>
#include <string>

// Converts inLen bytes at `in` from charset `from` to `to` into `out`, which
// is zero-filled first and never written past outLen. 0 on success, -1 on
// failure (bytes converted before the failure stay in `out`).
int code_convert(const char* from, const char* to, const char* in, size_t inLen, char* out, size_t outLen);

std::string u2a(const char* s);            // UTF-8 -> GBK
std::string UTF_TO_GB2312(const char* s);  // UTF-8 -> GBK
std::string a2u(const char* s);            // GBK -> UTF-8
std::string GB2312_TO_UTF(const char* s);  // GBK -> UTF-8

// One text value of a record, as the script sees it: GBK bytes to UTF-8,
// where a sequence GBK does not define becomes U+FFFD and a lead byte cut
// off at the end of the value is dropped, so a bad byte costs only itself.
std::string gbkValueToUtf8(const char* gbk, size_t n);

// One text value from a script into GBK: false (out unspecified) when the
// text holds a character GBK cannot represent or is not valid UTF-8.
bool utf8ValueToGbk(const std::string& utf8, std::string& out);
// The same two conversions by iconv alone, value by value (what the two
// above are checked against; they fall back on these for what their
// tables do not settle).
std::string gbkValueToUtf8ByIconv(const char* gbk, size_t n);
bool utf8ValueToGbkByIconv(const std::string& utf8, std::string& out);
// Bytes below 0x80 only: the same text in UTF-8 and in GBK.
bool isAscii(const char* p, size_t n);

// The length of the longest prefix of GBK text `gbk` of at most `width`
// bytes that ends on a whole character.
size_t gbkWholePrefix(const char* gbk, size_t n, size_t width);
