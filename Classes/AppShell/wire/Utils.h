// Readers of received bytes, the fixed-width text writer and byte dumps.
//
// A reply is decoded through a ByteReader: a view of the received bytes with
// a read offset, so decoding costs time linear in the packet size. A read
// that lacks bytes yields zero, consumes nothing, logs once per reader and
// leaves the failure mark (failed()) that the decoders test, so a truncated
// packet is reported as failed instead of decoded from zeros.
// Main thread only; the reader does not own the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/Object.h"

class ByteBuffer;

class ByteReader {
public:
    ByteReader(const char* data, size_t size) : data_(data), size_(size) {}
    explicit ByteReader(const std::vector<char>& v) : data_(v.data()), size_(v.size()) {}

    size_t remaining() const { return size_ - pos_; }
    size_t offset() const { return pos_; }
    bool empty() const { return pos_ >= size_; }
    bool failed() const { return failed_; }
    const char* current() const { return data_ + pos_; }

    // Consumes n bytes and returns a pointer to them, or null (nothing
    // consumed, failure marked) when fewer remain.
    const char* take(size_t n) {
        if (n > remaining()) {
            fail("read past the end of the packet");
            return nullptr;
        }
        const char* p = data_ + pos_;
        pos_ += n;
        return p;
    }
    // The next `width` bytes (at most 8) as a little-endian number; 0, as
    // take fails, when fewer remain.
    unsigned long long takeLE(size_t width) {
        const char* p = take(width);
        if (!p) return 0;
        unsigned long long v = 0;
        for (size_t k = 0; k < width; ++k)
            v |= static_cast<unsigned long long>(static_cast<unsigned char>(p[k])) << (8 * k);
        return v;
    }
    // Marks the failure with a reason (logged once per reader).
    void fail(const char* why);

private:
    const char* data_;
    size_t size_;
    size_t pos_ = 0;
    bool failed_ = false;
};

class Utils : public eng::Object {
public:
    static unsigned int getCharByBuffer(ByteReader* r);
    static unsigned int getUCharByBuffer(ByteReader* r);
    static unsigned int get_BYTE_ByBuffer(ByteReader* r);
    static bool getBoolByBuffer(ByteReader* r);
    static short getShortByBuffer(ByteReader* r);
    static short get_WORD_ByBuffer(ByteReader* r);
    static int getIntByBuffer(ByteReader* r);
    static unsigned int get_DWORD_ByBuffer(ByteReader* r);
    static long long get_int64_ByBuffer(ByteReader* r);
    // Copies exactly n bytes into dst (no terminator); when fewer remain,
    // dst is left untouched and the reader is marked failed.
    static void getStringByBuffer(ByteReader* r, char* dst, int n);
    static void getStringByBufferByte(ByteReader* r, unsigned char* dst, int n);

    // Appends exactly n bytes: src[i] for i < 255, zero from 255 on.
    static void addChars(ByteBuffer* buf, const char* src, int n);

    static void printBuffer(const std::vector<char>* v);
    static void printChar(const char* p, int n);
    static void printBuffer(const char* name, const std::vector<char>* v);

private:
    Utils() = default;
};

std::string IntToChar(int v);
