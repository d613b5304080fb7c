/*
 * Checks the wire buffer's byte layout and its limits at both ends. A put appends at the written
 * length, a get advances a separate read index, and both are bounded by the capacity fixed at
 * construction. Most tests build a small buffer, run a few puts or gets, then compare the bytes as
 * hex along with the length or index. The remaining ones cover the overflow mark, clear() and the
 * zero-filling of new storage.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "Classes/AppShell/wire/ByteBuffer.h"
#include "engine/core/Log.h"
#include "engine/core/Sanitizer.h"
#if ENG_ASAN
#include <sanitizer/asan_interface.h>
#endif
#include "hex.h"

namespace {

// Dumps only the bytes up to the written length, not the capacity, so an empty string means that
// nothing was appended.
std::string written(const ByteBuffer& b) { return toHex(b.getBuffer(), static_cast<size_t>(b.getLength())); }

}  // namespace

TEST(ByteBuffer, PutsAreLittleEndian) {
    struct Case {
        const char* name;
        std::function<void(ByteBuffer&)> put;
        const char* hex;
    } cases[] = {
        {"short -2", [](ByteBuffer& b) { b.putShort(-2); }, "feff"},
        {"word", [](ByteBuffer& b) { b.putWORD(0x1234); }, "3412"},
        {"int 258", [](ByteBuffer& b) { b.putInt(258); }, "02010000"},
        {"dword 258", [](ByteBuffer& b) { b.putDWORD(258); }, "02010000"},
        {"dword wraps to 32 bits", [](ByteBuffer& b) { b.putDWORD(0xFFFFFFFFul); }, "ffffffff"},
        {"long long 1", [](ByteBuffer& b) { b.putLongLongInt(1); }, "0100000000000000"},
        {"int64 -1", [](ByteBuffer& b) { b.put_int64(-1); }, "ffffffffffffffff"},
        {"bool", [](ByteBuffer& b) { b.putBool(true); b.putBool(false); }, "0100"},
        {"char and byte", [](ByteBuffer& b) { b.putChar('\xF0'); b.putByte(7); }, "f007"},
        {"string keeps NULs", [](ByteBuffer& b) { b.putString("a\0b", 3); }, "610062"},
        {"chars", [](ByteBuffer& b) { b.putChars("xy", 2); }, "7879"},
        {"string of n <= 0", [](ByteBuffer& b) { b.putString("abc", 0); b.putString("abc", -4); }, ""},
        {"float writes nothing", [](ByteBuffer& b) { b.putFloat(1.5f); }, ""},
    };
    for (const auto& c : cases) {
        // A new buffer for each row keeps earlier bytes out of the dump and lets the index check
        // start from zero.
        ByteBuffer b;
        c.put(b);
        EXPECT_EQ(written(b), c.hex) << c.name;
        // Writing must leave the read index alone, otherwise a buffer could not be filled and then
        // read from its start.
        EXPECT_EQ(b.getIndex(), 0) << c.name;
    }
}

TEST(ByteBuffer, FixedWidthTextIsPaddedWithZeros) {
    char field[48] = "ab";
    ByteBuffer b;
    b.putString(field, 48);
    ASSERT_EQ(b.getLength(), 48);
    // 48 bytes make 96 hex digits: four for "ab" and 92 for the 46 zeros that the array
    // initializer filled in.
    EXPECT_EQ(written(b), "6162" + std::string(92, '0'));
}

TEST(ByteBuffer, OverwriteStaysInsideWrittenBytes) {
    ByteBuffer b;
    b.putInt(1);
    b.putInt(7, b.getLength());  // at the end: nothing
    EXPECT_EQ(written(b), "01000000");
    b.putInt(7, 0);
    EXPECT_EQ(written(b), "07000000");
    EXPECT_EQ(b.getLength(), 4);
    // A negative offset is ignored just like one at the end, so the 7 written before stays.
    b.putInt(9, -1);
    EXPECT_EQ(written(b), "07000000");

    ByteBuffer small(6);
    small.putInt(0);
    // Offset 3 lies inside the four written bytes, but 3 + 4 = 7 exceeds the capacity of 6. The
    // write is dropped whole: not even byte 3 changes.
    small.putInt(0x01020304, 3);  // would pass the capacity
    EXPECT_EQ(written(small), "00000000");
}

TEST(ByteBuffer, GetsReadWhatWasWritten) {
    const char bytes[] = {0x34, 0x12, static_cast<char>(0xFE), static_cast<char>(0xFF), static_cast<char>(0xFF),
                          static_cast<char>(0xFF)};
    ByteBuffer b(bytes, 6);
    EXPECT_EQ(b.getLength(), 6);
    EXPECT_EQ(b.getShort(), 4660);
    // The short took 34 12, leaving fe ff ff ff, which is -2 as a little-endian signed int.
    EXPECT_EQ(b.getInt(), -2);
    EXPECT_EQ(b.getIndex(), 6);
    // At the capacity: zero, nothing consumed.
    EXPECT_EQ(b.getInt(), 0);
    EXPECT_FALSE(b.getBool());
    EXPECT_EQ(b.getIndex(), 6);
}

// Storage is zero-filled: bytes between the written length and the capacity
// read as 0 and are consumed; only a read past the capacity is refused.
TEST(ByteBuffer, GetsBetweenLengthAndCapacityReadZeros) {
    struct Case {
        const char* name;
        int capacity;
        std::function<void(ByteBuffer&)> put;
        std::function<long long(ByteBuffer&)> get;
        long long value;
        int index;
    } cases[] = {
        {"int over a written short", 8, [](ByteBuffer& b) { b.putShort(0x1234); },
         [](ByteBuffer& b) { return b.getInt(); }, 4660, 4},
        {"int from a new buffer", 8, [](ByteBuffer&) {}, [](ByteBuffer& b) { return b.getInt(); }, 0, 4},
        {"short after the written bytes", 8, [](ByteBuffer& b) { b.putByte(7); },
         [](ByteBuffer& b) { b.getBool(); return b.getShort(); }, 0, 3},
        {"int ending at the capacity", 4, [](ByteBuffer& b) { b.putByte(1); },
         [](ByteBuffer& b) { return b.getInt(); }, 1, 4},
        {"int passing the capacity", 3, [](ByteBuffer& b) { b.putByte(1); },
         [](ByteBuffer& b) { return b.getInt(); }, 0, 0},
        {"bool past the capacity", 1, [](ByteBuffer& b) { b.putByte(1); },
         [](ByteBuffer& b) { b.getBool(); return b.getBool(); }, 0, 1},
    };
    for (const auto& c : cases) {
        ByteBuffer b(c.capacity);
        c.put(b);
        EXPECT_EQ(c.get(b), c.value) << c.name;
        // The index tells a real zero from a refused read: an int from a new buffer of 8 moves it
        // to 4, while one from a capacity of 3 leaves it at 0.
        EXPECT_EQ(b.getIndex(), c.index) << c.name;
    }
}

TEST(ByteBuffer, GetStringNeverReadsPastCapacity) {
    ByteBuffer b("ABC", 3);
    // The result is a separate NUL-terminated block that the caller must release with free().
    char* s = b.getString(3);
    EXPECT_STREQ(s, "ABC");
    EXPECT_EQ(b.getIndex(), 3);
    std::free(s);

    ByteBuffer partial("XY", 2);
    // Unlike getInt, a string read that is too long is not refused: it takes the two bytes there
    // are and the index stops at the capacity.
    s = partial.getString(10);
    EXPECT_STREQ(s, "XY");  // the missing bytes read as zeros
    EXPECT_EQ(partial.getIndex(), 2);
    std::free(s);

    // A negative count still returns an allocated empty string, so it needs freeing too.
    s = partial.getString(-5);
    EXPECT_STREQ(s, "");
    std::free(s);

    ByteBuffer roomy(8);
    roomy.putString("hi", 2);
    s = roomy.getString(5);  // three zero bytes past the written two
    // Comparing six bytes covers the five requested plus the terminator; a C string comparison
    // would stop at the first zero after "hi".
    EXPECT_EQ(std::string(s, 6), std::string("hi\0\0\0\0", 6));
    EXPECT_EQ(roomy.getIndex(), 5);
    std::free(s);
}

TEST(ByteBuffer, PutsPastCapacityAreRefusedAndMarked) {
    eng::LogCapture log;
    ByteBuffer b(5);
    b.putInt(1);
    EXPECT_FALSE(b.isOverflowed());
    b.putShort(2);  // 6 > 5
    EXPECT_TRUE(b.isOverflowed());
    EXPECT_EQ(b.getLength(), 4);
    b.putByte(3);  // still fits: the mark stays
    EXPECT_EQ(b.getLength(), 5);
    EXPECT_TRUE(b.isOverflowed());
    b.putString("abcdef", 6);
    EXPECT_EQ(b.getLength(), 5);
    // Two puts were refused, the short and the six-byte string, yet only one line is logged.
    EXPECT_EQ(log.count("refused"), 1u);
}

TEST(ByteBuffer, DefaultsAndClear) {
    ByteBuffer b;
    EXPECT_EQ(b.getSize(), 1024);
    EXPECT_EQ(b.getLength(), 0);
    EXPECT_EQ(b.getIndex(), 0);
    b.putInt(5);
    b.clear();
    // clear() gives up the storage itself rather than just resetting the length, so later puts and
    // gets have to cope with a null block.
    EXPECT_EQ(b.getBuffer(), nullptr);
    b.putInt(5);  // refused, no crash
    EXPECT_EQ(b.getInt(), 0);
    EXPECT_EQ(b.getLength(), 0);
}

// The block of a dropped buffer of the common size may serve the next one:
// it reads as zeros there too. Under ASan it is the heap's at once (a use
// of the dropped buffer is reported).
TEST(ByteBuffer, ABufferMadeAfterOneWasDroppedReadsZeros) {
    {
        ByteBuffer used;
        // 256 ints of four bytes fill all 1024 bytes of the default capacity with ff, so any
        // leftover in a reused block would show.
        for (int i = 0; i < 256; ++i) used.putInt(-1);
    }
    ByteBuffer again;
    int nonZero = 0;
    // Nothing has been written to this buffer, so the reads cover its whole capacity beyond a
    // length of 0. The comparison binds tighter than +=, so this counts nonzero ints.
    for (int i = 0; i < 256; ++i) nonZero += again.getInt() != 0;
    EXPECT_EQ(nonZero, 0);
#if ENG_ASAN
    // The address has to be saved before clear(), after which getBuffer() returns null. It is only
    // queried afterwards, never dereferenced.
    const char* block = again.getBuffer();
    again.clear();
    EXPECT_TRUE(__asan_address_is_poisoned(block));
#endif
}
