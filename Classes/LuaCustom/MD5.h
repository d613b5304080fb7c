// MD5 digests (RFC 1321) of memory, strings and files. digest() may be taken
// at any point: it finalises a copy, so hashing can go on afterwards and the
// digest always covers every byte given so far. Not shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

class MD5 {
public:
    static const unsigned char PADDING[64];
    static const char HEX[16];

    MD5();
    MD5(const void* data, size_t length);
    explicit MD5(const std::string& text);
    explicit MD5(std::ifstream& file);

    void reset();
    void update(const void* data, size_t length);
    void update(const std::string& text);
    // Hashes the stream to its end in blocks of 1024 bytes, then closes it.
    void update(std::ifstream& file);

    // The 16 digest bytes; valid while the object lives.
    const unsigned char* digest();
    // 32 lowercase hexadecimal characters.
    std::string toString();

private:
    void transform(const unsigned char block[64]);

    uint32_t state[4];
    uint32_t count[2];  // bits hashed, low word first
    unsigned char buffer[64];
    unsigned char digest_[16];
    bool finished;
};
