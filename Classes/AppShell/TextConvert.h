// GBK <-> UTF-8 conversion with iconv. Any thread (each call opens its own
// converter). A conversion succeeds completely or yields "" (code_convert: -1).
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
