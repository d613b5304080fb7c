// Hex fixtures for tests: packets are written as hex text with optional
// spaces, the way they appear in captures.
#pragma once

#include <cctype>
#include <string>
#include <vector>

// Pairs digits across any whitespace, so "4f 01" and "4 f01" give the same two bytes. A last digit
// without a partner is dropped.
inline std::vector<char> fromHex(const std::string& hex) {
    std::vector<char> out;
    // -1 means no high digit is waiting.
    int hi = -1;
    for (char c : hex) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
        if (hi < 0) {
            hi = v;
        } else {
            // For "4f", hi is 4 and v is 15, giving 79.
            out.push_back(static_cast<char>((hi << 4) | v));
            hi = -1;
        }
    }
    return out;
}

inline std::string toHex(const char* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        // Unsigned, so bytes from 0x80 up cannot index before the table.
        unsigned char b = static_cast<unsigned char>(p[i]);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

inline std::string toHex(const std::string& s) { return toHex(s.data(), s.size()); }
inline std::string toHex(const std::vector<char>& v) { return toHex(v.data(), v.size()); }

// Little-endian pieces for building reply fixtures.
inline std::string le32(long long v) {
    // Lowest byte first: 258 gives 02 01 00 00. Higher bits are cut off, and -1 gives four ff
    // bytes.
    std::string s;
    for (int k = 0; k < 4; ++k) s += static_cast<char>((v >> (8 * k)) & 0xFF);
    return s;
}
inline std::string le16(long long v) {
    std::string s;
    for (int k = 0; k < 2; ++k) s += static_cast<char>((v >> (8 * k)) & 0xFF);
    return s;
}
inline std::string le64(long long v) {
    std::string s;
    for (int k = 0; k < 8; ++k) s += static_cast<char>((static_cast<unsigned long long>(v) >> (8 * k)) & 0xFF);
    return s;
}
// Always exactly width bytes: at width 4, "abcdef" is cut to "abcd" and "ab" gains two NULs.
inline std::string padded(const std::string& text, size_t width) {
    std::string s = text.substr(0, width);
    s.resize(width, '\0');
    return s;
}
inline std::vector<char> bytesOf(const std::string& s) { return std::vector<char>(s.begin(), s.end()); }
