// Fixed-capacity byte buffer that request packets are written into.
// Little-endian puts and gets. Main thread only (one buffer, one thread).
//
// The capacity never grows. A put that would pass it writes nothing, is
// logged, and marks the buffer as overflowed (isOverflowed) so that the
// request encoder refuses the packet. Storage is zero-filled: a get between
// the written length and the capacity reads those zeros and advances the
// read index by its width; a get that would pass the capacity yields zero
// and consumes nothing.
#pragma once

#include <cstddef>

class ByteBuffer {
public:
    ByteBuffer();
    explicit ByteBuffer(int n);
    ByteBuffer(const char* src, int n);
    ~ByteBuffer();
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    void putChar(char c);
    void putByte(unsigned char b) { putLE(b, 1); }
    void putBool(bool v) { putLE(v ? 1 : 0, 1); }
    void putShort(short v) { putLE(static_cast<unsigned short>(v), 2); }
    void putWORD(short v);
    void putInt(int v) { putLE(static_cast<unsigned int>(v), 4); }
    void putInt(int v, int pos);  // overwrite at pos < length, within capacity
    void putDWORD(unsigned long v) { putLE(static_cast<unsigned int>(v), 4); }
    void putLongLongInt(long long v) { putLE(static_cast<unsigned long long>(v), 8); }
    void put_int64(long long v);
    void putString(const char* src, int n);
    void putChars(const char* src, int n);
    void putFloat(float v);  // writes nothing, by design of the protocol

    bool getBool();
    short getShort();
    int getInt();
    // New block of n + 1 bytes (the bytes, then NUL), released with free().
    // Reads up to the capacity: a count past it yields zeros for the
    // missing part and leaves the index at the capacity; a negative count
    // yields "".
    char* getString(int n);

    char* getBuffer() const { return buffer; }
    int getSize() const { return size; }
    int getIndex() const { return index; }
    int getLength() const { return length; }
    bool isOverflowed() const { return overflowed; }

    void clear();
    void toChar() {}
    void toString() {}

private:
    // True when n more bytes fit; logs and marks otherwise. Inline for the
    // common case: a request writes one put per field.
    bool reserve(int n) { return (buffer && n >= 0 && n <= size - length) || refuse(n); }
    bool refuse(int n);  // logs the first refused put, marks the buffer, false
    void putLE(unsigned long long v, int width) {
        if (!reserve(width)) return;
        for (int k = 0; k < width; ++k) buffer[length + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
        length += width;
    }
    bool take(int n);     // true when n bytes remain before the capacity
    unsigned long long getLE(int width);

    char* buffer;
    int size;
    int index;
    int length;
    bool overflowed = false;
};
