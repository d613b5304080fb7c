// Checks on HTTP header text shared by the native and browser clients.
#pragma once

#include <cctype>
#include <cstring>
#include <string>

namespace eng {
namespace http {

// Header values may hold tabs but no other control character (CR/LF would
// end the header and start others).
inline bool hasControlCharacters(const std::string& text) {
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
    return false;
}

inline bool startsWithNoCase(const std::string& s, const char* prefix) {
    size_t n = std::strlen(prefix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

// A reply larger than this is cut off and fails; the protocol's replies are
// far smaller, so anything bigger is a broken or hostile server.
constexpr size_t kMaxBodyBytes = 64u * 1024u * 1024u;

}  // namespace http
}  // namespace eng
