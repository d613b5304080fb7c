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
    void putByte(unsigned char b);
    void putBool(bool v);
    void putShort(short v);
    void putWORD(short v);
    void putInt(int v);
    void putInt(int v, int pos);  // overwrite at pos < length, within capacity
    void putDWORD(unsigned long v);
    void putLongLongInt(long long v);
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
    bool reserve(int n);  // true when n more bytes fit; logs and marks otherwise
    void putLE(unsigned long long v, int width);
    bool take(int n);     // true when n bytes remain before the capacity
    unsigned long long getLE(int width);

    char* buffer;
    int size;
    int index;
    int length;
    bool overflowed = false;
};
