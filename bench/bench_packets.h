// The reply packets the reply benchmarks decode: four kinds (server time,
// experience, a rename with a GBK name, a character list with one
// character), alone or in bundles.
#pragma once

#include <string>
#include <vector>

#include "Classes/AppShell/wire/TextConvert.h"

namespace benchpackets {

inline std::string le(long long v, int width) {
    std::string s;
    for (int k = 0; k < width; ++k) s += static_cast<char>((static_cast<unsigned long long>(v) >> (8 * k)) & 0xFF);
    return s;
}
inline std::string fixed(const std::string& text, size_t width) {
    std::string s = text.substr(0, width);
    s.resize(width, '\0');
    return s;
}

inline const std::string& gbkName() {
    static const std::string name = u2a("勇者无敌");
    return name;
}

inline std::string head() { return le(7, 4) + le(42, 4) + le(5, 4); }

// Packet `i` of kind `kind % 4`.
inline std::string packetOf(int kind, int i) {
    switch (kind % 4) {
        case 0:  // RGetSeverTime
            return std::string("\x02\x15", 2) + head() + le(1700000000000LL + i, 8);
        case 1:  // RExperienceUpdate
            return std::string("\x02\x38", 2) + head() + le(7, 4) + le(100 + i, 8) + le(5000000000LL + i, 8) +
                   le(9000000000LL, 8) + le(30, 4) + le(10, 4) + le(12, 4);
        case 2:  // rsChangeName
            return std::string("\x02\x64", 2) + head() + fixed(gbkName(), 17) + le(i, 4);
        default:  // UserAuthDecoder with one character
            return std::string("\x01\x04", 2) + le(0, 4) + le(5, 4) + le(6, 4) + le(1, 2) + le(2, 2) + le(3, 2) +
                   le(-1, 2) + le(0, 4) + le(1, 4) + fixed(gbkName(), 48) + le(10 + i, 4) + le(1001, 4) +
                   std::string("\x01\x02", 2) + std::string("\x01\x02\x03", 3) + le(77, 4) + le(261, 4) + le(3, 4) +
                   le(555, 4) + std::string(1, '\0') + le(1, 4) + le(2, 4) + le(3, 4) +
                   std::string("\x7f\x00\x00\x01", 4);
    }
}

// A bundle of packets 0 .. n-1, packet i of kind i.
inline std::vector<char> bundleOf(int n) {
    std::string s = std::string("\x14\x01", 2) + head() + le(n, 4);
    for (int i = 0; i < n; ++i) {
        std::string p = packetOf(i, i);
        s += le(static_cast<long long>(p.size()), 4) + p;
    }
    s += le(0, 4);
    return std::vector<char>(s.begin(), s.end());
}

}  // namespace benchpackets
