/*
 * Turns bytes into a 16-byte MD5 hash, one 64-byte block at a time. The update overloads all end
 * in the pointer form, which tops up buffer, hands full blocks to transform and keeps the
 * remainder. The low bits of count double as the fill level of buffer, so the two have to change
 * together. digest() pads and closes a copy, then caches the result under finished until the next
 * update clears that flag.
 */
#include "Classes/LuaCustom/MD5.h"

#include <cstring>

const unsigned char MD5::PADDING[64] = {0x80};
const char MD5::HEX[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                           '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

namespace {

// n has to lie in 1..31, since shifting a 32-bit value by 32 is undefined; the amounts in kShift
// run from 4 to 23.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// Per-round shift amounts and the sine-derived constants of RFC 1321.
const int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
const uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Writes each word low byte first whatever the host's byte order, so 0x67452301 comes out as 01 23
// 45 67.
void encode(unsigned char* out, const uint32_t* in, size_t words) {
    for (size_t i = 0; i < words; ++i) {
        out[4 * i] = static_cast<unsigned char>(in[i] & 0xff);
        out[4 * i + 1] = static_cast<unsigned char>((in[i] >> 8) & 0xff);
        out[4 * i + 2] = static_cast<unsigned char>((in[i] >> 16) & 0xff);
        out[4 * i + 3] = static_cast<unsigned char>((in[i] >> 24) & 0xff);
    }
}

}  // namespace

MD5::MD5() { reset(); }

MD5::MD5(const void* data, size_t length) {
    reset();
    update(data, length);
}

MD5::MD5(const std::string& text) {
    reset();
    update(text);
}

MD5::MD5(std::ifstream& file) {
    reset();
    update(file);
}

void MD5::reset() {
    state[0] = 0x67452301;
    state[1] = 0xefcdab89;
    state[2] = 0x98badcfe;
    state[3] = 0x10325476;
    count[0] = count[1] = 0;
    std::memset(buffer, 0, sizeof buffer);
    std::memset(digest_, 0, sizeof digest_);
    finished = false;
}

void MD5::transform(const unsigned char block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
        x[i] = static_cast<uint32_t>(block[4 * i]) | (static_cast<uint32_t>(block[4 * i + 1]) << 8) |
               (static_cast<uint32_t>(block[4 * i + 2]) << 16) | (static_cast<uint32_t>(block[4 * i + 3]) << 24);
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        const int round = i / 16;
        uint32_t f;
        int k;
        switch (round) {
            case 0: f = F(b, c, d); k = i; break;
            // From here on the words are read out of sequence: step 17 takes word (5 * 17 + 1) %
            // 16 = 6.
            case 1: f = G(b, c, d); k = (5 * i + 1) % 16; break;
            case 2: f = H(b, c, d); k = (3 * i + 5) % 16; break;
            default: f = I(b, c, d); k = (7 * i) % 16; break;
        }
        // Computed before the four variables shift along, because it needs the old values of all
        // of them.
        const uint32_t rotated = rotl(a + f + x[k] + kT[i], kShift[round][i % 4]);
        a = d;
        d = c;
        c = b;
        b = b + rotated;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void MD5::update(const void* data, size_t length) {
    finished = false;
    if (!data || length == 0) return;
    const unsigned char* in = static_cast<const unsigned char*>(data);
    // Read before count grows: bits / 8 modulo 64 is the number of bytes already waiting in
    // buffer.
    size_t index = (count[0] >> 3) & 0x3f;
    const uint64_t bits = ((static_cast<uint64_t>(count[1]) << 32) | count[0]) + (static_cast<uint64_t>(length) << 3);
    count[0] = static_cast<uint32_t>(bits);
    count[1] = static_cast<uint32_t>(bits >> 32);

    const size_t room = 64 - index;
    size_t i = 0;
    // With 60 bytes waiting and 70 arriving, room is 4: the first 4 complete buffer, the next 64
    // are hashed straight from the input, and the last 2 land at the start of buffer.
    if (length >= room) {
        std::memcpy(buffer + index, in, room);
        transform(buffer);
        for (i = room; i + 64 <= length; i += 64) transform(in + i);
        index = 0;
    }
    std::memcpy(buffer + index, in + i, length - i);
}

void MD5::update(const std::string& text) { update(text.data(), text.size()); }

void MD5::update(std::ifstream& file) {
    finished = false;
    char block[1024];
    try {
        while (file.good()) {
            file.read(block, sizeof block);
            // The last read may come up short and set eof, yet gcount() still reports the bytes
            // delivered, so they are hashed before the loop ends.
            const std::streamsize got = file.gcount();
            if (got > 0) update(block, static_cast<size_t>(got));
            if (file.eof()) break;
        }
        file.close();
    } catch (...) {
        // A caller may have enabled stream exceptions; end with what was read.
    }
}

// The pointer refers to digest_ itself, so a digest() taken after more input overwrites what an
// earlier caller still holds.
const unsigned char* MD5::digest() {
    if (finished) return digest_;
    finished = true;
    // Finalise a copy of the running context: padding overwrites the buffer
    // when it is more than 55 bytes full, so restoring state and count alone
    // would not let hashing continue.
    MD5 tail(*this);
    unsigned char bits[8];
    // The length comes from this object's count, not tail's, because padding tail advances its own
    // count.
    encode(bits, count, 2);
    const size_t index = (count[0] >> 3) & 0x3f;
    // Padding stops at 56 modulo 64 so that the 8 length bytes end a block: 55 waiting bytes need
    // 1, while 56 need 64 and spill into a further block.
    const size_t padLen = index < 56 ? 56 - index : 120 - index;
    tail.update(PADDING, padLen);
    tail.update(bits, 8);
    encode(digest_, tail.state, 4);
    return digest_;
}

std::string MD5::toString() {
    const unsigned char* d = digest();
    std::string out(32, '0');
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = HEX[d[i] >> 4];
        out[2 * i + 1] = HEX[d[i] & 0x0f];
    }
    return out;
}
