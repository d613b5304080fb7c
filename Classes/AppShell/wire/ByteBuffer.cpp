#include "Classes/AppShell/wire/ByteBuffer.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "engine/core/Log.h"
#include "engine/core/Sanitizer.h"

namespace {

// A request's buffer is made and dropped once per request: one block of
// the common size is kept for the next instead of going back to the heap
// (whichever thread takes it; it stays reachable until the process ends).
// Not under ASan, which would then miss a use of a dropped buffer.
constexpr int kCommonSize = 1024;
constexpr bool kKeepSpare = !ENG_ASAN;
std::atomic<char*> spareBlock{nullptr};

}  // namespace

ByteBuffer::ByteBuffer() : ByteBuffer(kCommonSize) {}

ByteBuffer::ByteBuffer(int n) : buffer(nullptr), size(n > 0 ? n : 0), index(0), length(0) {
    if (kKeepSpare && size == kCommonSize) buffer = spareBlock.exchange(nullptr, std::memory_order_acquire);
    if (buffer) {
        std::memset(buffer, 0, static_cast<size_t>(size));
        return;
    }
    buffer = static_cast<char*>(std::calloc(size > 0 ? size : 1, 1));
    if (!buffer) size = 0;
}

ByteBuffer::ByteBuffer(const char* src, int n) : ByteBuffer(n) {
    if (src && size > 0) {
        std::memcpy(buffer, src, static_cast<size_t>(size));
        length = size;
    }
}

ByteBuffer::~ByteBuffer() { clear(); }

void ByteBuffer::clear() {
    if (kKeepSpare && buffer && size == kCommonSize) buffer = spareBlock.exchange(buffer, std::memory_order_acq_rel);
    std::free(buffer);
    buffer = nullptr;
    size = 0;
    index = 0;
    length = 0;
}

bool ByteBuffer::refuse(int n) {
    if (!overflowed)
        eng::logWarning("ByteBuffer: put of %d bytes refused, %d of %d bytes used", n, length, size);
    overflowed = true;
    return false;
}

void ByteBuffer::putChar(char c) { putLE(static_cast<unsigned char>(c), 1); }
void ByteBuffer::putWORD(short v) { putShort(v); }
void ByteBuffer::put_int64(long long v) { putLongLongInt(v); }
void ByteBuffer::putFloat(float) {}

void ByteBuffer::putInt(int v, int pos) {
    // Overwrites start inside the written bytes and never pass the capacity.
    if (!buffer || pos < 0 || pos >= length || size - pos < 4) return;
    unsigned int u = static_cast<unsigned int>(v);
    for (int k = 0; k < 4; ++k) buffer[pos + k] = static_cast<char>((u >> (8 * k)) & 0xFF);
}

void ByteBuffer::putString(const char* src, int n) {
    if (n <= 0) return;
    if (!src || !reserve(n)) return;
    std::memcpy(buffer + length, src, static_cast<size_t>(n));
    length += n;
}

void ByteBuffer::putChars(const char* src, int n) { putString(src, n); }

// Storage is zero-filled, so bytes between the written length and the
// capacity are real zeros a get may consume; only the capacity bounds a read.
bool ByteBuffer::take(int n) { return buffer && n >= 0 && n <= size - index; }

unsigned long long ByteBuffer::getLE(int width) {
    if (!take(width)) return 0;
    unsigned long long v = 0;
    for (int k = 0; k < width; ++k)
        v |= static_cast<unsigned long long>(static_cast<unsigned char>(buffer[index + k])) << (8 * k);
    index += width;
    return v;
}

bool ByteBuffer::getBool() { return getLE(1) != 0; }
short ByteBuffer::getShort() { return static_cast<short>(static_cast<unsigned short>(getLE(2))); }
int ByteBuffer::getInt() { return static_cast<int>(static_cast<unsigned int>(getLE(4))); }

char* ByteBuffer::getString(int n) {
    if (n < 0) n = 0;
    char* out = static_cast<char*>(std::calloc(static_cast<size_t>(n) + 1, 1));
    if (!out) return nullptr;
    int avail = buffer ? size - index : 0;
    int copy = n < avail ? n : avail;
    if (copy > 0) {
        std::memcpy(out, buffer + index, static_cast<size_t>(copy));
        index += copy;
    }
    return out;
}
