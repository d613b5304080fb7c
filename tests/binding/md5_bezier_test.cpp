/*
 * Checks an MD5 hasher against published digests and a quadratic Bezier length function against
 * numeric summation. For MD5 the same bytes must give the same digest whether they arrive as a
 * string, a pointer and length, single bytes or a file stream, and also when a digest is taken
 * halfway. For the curve, getCCPoint is first checked on known points and then serves as the
 * reference for BerzierLength.
 */
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "Classes/LuaCustom/BerzierTool.h"
#include "Classes/LuaCustom/MD5.h"

namespace {

struct Vector {
    const char* text;
    const char* hex;
};

// RFC 1321, appendix A.5.
const Vector kRfcSuite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

// Byte i is (7i + 3) mod 256, so the data starts 3, 10, 17. From index 219 on it also contains
// zero bytes, which would cut short any code that treats it as a C string.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) & 0xff);
    return s;
}

// mkstemp creates the file and overwrites the X characters in place, so the template must be a
// writable array. Only the name is needed, hence the close; the caller removes the file.
std::string tempPath() {
    char tmpl[] = "/tmp/md5_testXXXXXX";
    const int fd = mkstemp(tmpl);
    if (fd >= 0) close(fd);
    return tmpl;
}

}  // namespace

TEST(MD5, RfcSuiteThroughEveryEntryPoint) {
    for (const auto& v : kRfcSuite) {
        const std::string text = v.text;
        EXPECT_EQ(MD5(text).toString(), v.hex) << '"' << v.text << '"';
        EXPECT_EQ(MD5(text.data(), text.size()).toString(), v.hex);
        // One byte at a time makes the hasher collect partial blocks; the 80-character text also
        // crosses the 64-byte block limit.
        MD5 bytewise;
        for (char c : text) bytewise.update(&c, 1);
        EXPECT_EQ(bytewise.toString(), v.hex);
    }
}

TEST(MD5, DigestInTheMiddleLetsHashingContinue) {
    const std::string whole = pattern(200);
    // Split points around the padding boundary (56) and the block size (64).
    for (size_t cut : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 199, 200}) {
        // Padding adds one byte and an 8-byte length. At cut 55 that makes 55 + 1 + 8 = 64,
        // exactly one block; at 56 a second block is needed.
        MD5 h(whole.substr(0, cut));
        const unsigned char* first = h.digest();
        unsigned char saved[16];
        // Copied because both digest() calls may return the same buffer, and comparing that with
        // itself would prove nothing.
        std::memcpy(saved, first, 16);
        EXPECT_EQ(h.toString(), MD5(whole.substr(0, cut)).toString()) << cut;
        EXPECT_EQ(std::memcmp(h.digest(), saved, 16), 0) << "second digest without update";
        // At cut 200 substr returns an empty string, which is valid as the position equals the
        // size, and the digest must then stay as it was.
        h.update(whole.substr(cut));
        EXPECT_EQ(h.toString(), MD5(whole).toString()) << cut;
    }
    MD5 ab("a");
    // The result is dropped on purpose: the call finishes a digest, and the update after it must
    // still continue from "a".
    ab.toString();
    ab.update(std::string("b"));
    EXPECT_EQ(ab.toString(), MD5(std::string("ab")).toString());
}

// The digest of "abc" begins with 90 and ends with 72 in hex, which fixes the byte order of the
// raw array.
TEST(MD5, DigestBytesMatchTheHexText) {
    MD5 h(std::string("abc"));
    const unsigned char* d = h.digest();
    EXPECT_EQ(d[0], 0x90);
    EXPECT_EQ(d[15], 0x72);
    EXPECT_EQ(MD5::HEX[10], 'a');
    EXPECT_EQ(MD5::PADDING[0], 0x80);
    EXPECT_EQ(MD5::PADDING[63], 0);
}

TEST(MD5, ResetStartsOver) {
    MD5 h(std::string("something"));
    h.reset();
    EXPECT_EQ(h.toString(), "d41d8cd98f00b204e9800998ecf8427e");
    h.update(nullptr, 10);  // ignored
    EXPECT_EQ(h.toString(), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(MD5, HashesFilesAndClosesThem) {
    const std::string path = tempPath();
    const std::string content = pattern(3000);  // crosses several 1024-byte reads
    // The temporary stream is destroyed at the end of this statement, so the content is written
    // and closed before the file is read.
    std::ofstream(path, std::ios::binary) << content;

    std::ifstream in(path, std::ios::binary);
    // Constructing from a stream reads it to the end and closes it, so the caller cannot go on
    // reading from it.
    MD5 h(in);
    EXPECT_FALSE(in.is_open());
    EXPECT_EQ(h.toString(), MD5(content).toString());

    std::ifstream again(path, std::ios::binary);
    MD5 prefixed(std::string("x"));
    // Hashing a stream adds to what was hashed before, here the single "x", and does not start
    // over.
    prefixed.update(again);
    EXPECT_EQ(prefixed.toString(), MD5("x" + content).toString());

    // Opening with trunc is what empties the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc).flush();
    std::ifstream empty(path, std::ios::binary);
    EXPECT_EQ(MD5(empty).toString(), "d41d8cd98f00b204e9800998ecf8427e");
    std::remove(path.c_str());

    std::ifstream missing("/nonexistent/md5_input");
    // A stream that failed to open yields no bytes, so the digest is that of empty input and does
    // not tell a missing file from an empty one.
    EXPECT_EQ(MD5(missing).toString(), "d41d8cd98f00b204e9800998ecf8427e");
}

namespace {

// Polyline approximation of the arc length.
double numericLength(const eng::Point& p0, const eng::Point& p1, const eng::Point& p2) {
    const int steps = 20000;
    double len = 0;
    eng::Point prev = p0;
    for (int i = 1; i <= steps; ++i) {
        eng::Point q;
        // The cast makes this a floating-point division; with integers the parameter would be 0
        // until the last step.
        BerzierTool::getCCPoint(q, p0, p1, p2, static_cast<double>(i) / steps);
        len += std::hypot(double(q.x) - prev.x, double(q.y) - prev.y);
        prev = q;
    }
    return len;
}

}  // namespace

TEST(BerzierTool, PointsOnTheCurve) {
    const eng::Point p0{1, 2}, p1{5, 10}, p2{9, -4};
    eng::Point q;
    BerzierTool::getCCPoint(q, p0, p1, p2, 0.0);
    EXPECT_EQ(q, p0);
    BerzierTool::getCCPoint(q, p0, p1, p2, 1.0);
    EXPECT_EQ(q, p2);
    BerzierTool::getCCPoint(q, p0, p1, p2, 0.5);  // (p0 + 2 p1 + p2) / 4
    // With the numbers above, x is (1 + 10 + 9) / 4 = 5 and y is (2 + 20 - 4) / 4 = 4.5.
    EXPECT_FLOAT_EQ(q.x, 5.0f);
    EXPECT_FLOAT_EQ(q.y, 4.5f);
}

// With the control point in the middle of the chord the curve is a straight line, here of length
// 50 from sides 30 and 40. Three equal points must give 0, not a division by zero.
TEST(BerzierTool, StraightControlPolygonIsTheChord) {
    const eng::Point p0{0, 0}, p2{30, 40};
    EXPECT_FLOAT_EQ(BerzierTool::BerzierLength(p0, {15, 20}, p2), 50.0f);
    EXPECT_FLOAT_EQ(BerzierTool::BerzierLength(p0, p0, p0), 0.0f);
}

TEST(BerzierTool, LengthMatchesNumericIntegration) {
    // Besides ordinary arcs the table holds degenerate ones. In "diagonal fold" the point runs 4
    // units out, turns at t = 0.4 and ends 5 units behind the start, so the length is 4 + 9 = 13
    // although the chord is only 5.
    struct Case {
        const char* name;
        eng::Point p0, p1, p2;
    } cases[] = {
        {"arch", {0, 0}, {50, 100}, {100, 0}},
        {"skewed", {-20, 5}, {300, 40}, {10, 200}},
        {"tight", {0, 0}, {1000, 1}, {0, 2}},
        {"collinear uneven", {0, 0}, {1, 0}, {4, 0}},
        {"control on start", {0, 0}, {0, 0}, {10, 0}},
        {"control on end", {3, 4}, {9, 12}, {9, 12}},
        {"folds back", {0, 0}, {10, 0}, {0, 0}},
        {"diagonal fold", {0, 0}, {6, 8}, {-3, -4}},
    };
    for (const auto& c : cases) {
        const double want = numericLength(c.p0, c.p1, c.p2);
        const float got = BerzierTool::BerzierLength(c.p0, c.p1, c.p2);
        ASSERT_TRUE(std::isfinite(got)) << c.name;
        // The tolerance has a relative and a fixed part; for a length of 10 it is 0.0011.
        EXPECT_NEAR(got, want, 1e-4 * want + 1e-4) << c.name;
    }
}
