/*
 * Exercises the read side of the wire code and the text helpers around it. The Utils readers share
 * one ByteReader, each taking its value off the front, so the order of calls must match the order
 * of fields in the bytes. Other tests cover the limits of addChars and printBuffer, and the GBK
 * and UTF-8 conversions, including how they fail.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Classes/AppShell/wire/ByteBuffer.h"
#include "Classes/AppShell/wire/TextConvert.h"
#include "Classes/AppShell/wire/Utils.h"
#include "engine/core/Log.h"
#include "hex.h"

TEST(ByteReader, ReadersTakeValuesOffTheFront) {
    std::vector<char> v = fromHex("ff7f ffff ff ffffffff ffffffff 0100000002000000 05");
    ByteReader r(v);
    EXPECT_EQ(Utils::getShortByBuffer(&r), 32767);
    EXPECT_EQ(r.remaining(), v.size() - 2);
    // The same ff bytes come back signed or unsigned depending on the reader: the WORD gives -1,
    // while the BYTE and DWORD give their unsigned maximum.
    EXPECT_EQ(Utils::get_WORD_ByBuffer(&r), -1);
    EXPECT_EQ(Utils::get_BYTE_ByBuffer(&r), 255u);
    EXPECT_EQ(Utils::get_DWORD_ByBuffer(&r), 4294967295u);
    EXPECT_EQ(Utils::getIntByBuffer(&r), -1);
    // The low half comes first: 1 + 2 * 2^32 = 8589934593.
    EXPECT_EQ(Utils::get_int64_ByBuffer(&r), 8589934593LL);
    EXPECT_TRUE(Utils::getBoolByBuffer(&r));
    EXPECT_TRUE(r.empty());
    EXPECT_FALSE(r.failed());
}

TEST(ByteReader, TextReaderCopiesTheFullWidth) {
    std::vector<char> v = fromHex("41420000 43");
    ByteReader r(v);
    // Filling with 'x' proves that the zero bytes are copied as well, instead of the copy ending
    // at the first NUL.
    char dst[4] = {'x', 'x', 'x', 'x'};
    Utils::getStringByBuffer(&r, dst, 4);
    EXPECT_EQ(toHex(dst, 4), "41420000");
    EXPECT_EQ(Utils::getCharByBuffer(&r), 0x43u);
}

TEST(ByteReader, ShortReadsYieldZeroConsumeNothingAndMarkFailure) {
    eng::LogCapture log;
    std::vector<char> v = fromHex("010203");
    ByteReader r(v);
    EXPECT_EQ(Utils::getIntByBuffer(&r), 0);
    EXPECT_TRUE(r.failed());
    EXPECT_EQ(r.remaining(), 3u);
    char dst[8] = "keep";
    Utils::getStringByBuffer(&r, dst, 8);
    EXPECT_STREQ(dst, "keep");  // untouched
    EXPECT_EQ(Utils::getShortByBuffer(&r), 0x0201);  // what is there is still readable
    // The short left one byte, too few for eight, making this the third failed read on a reader
    // that logs once.
    EXPECT_EQ(Utils::get_int64_ByBuffer(&r), 0);
    EXPECT_EQ(log.count("ByteReader"), 1u);  // logged once per reader
}

TEST(Utils, AddCharsZeroesFromByte255On) {
    std::vector<char> src(300, 'z');
    ByteBuffer b;
    Utils::addChars(&b, "abc", 3);
    EXPECT_EQ(toHex(b.getBuffer(), 3), "616263");
    ByteBuffer big;
    Utils::addChars(&big, src.data(), 300);
    ASSERT_EQ(big.getLength(), 300);
    EXPECT_EQ(big.getBuffer()[254], 'z');
    // Index 254 is the last byte kept. The 45 after it become zeros but still count towards the
    // length of 300.
    for (int i = 255; i < 300; ++i) EXPECT_EQ(big.getBuffer()[i], 0) << i;
}

TEST(Utils, PrintBufferLinesAndLength) {
    eng::LogCapture log;
    std::vector<char> empty;
    Utils::printBuffer(&empty);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Utils::printBuffer---> ByteBuffer =  ");
    EXPECT_EQ(lines[1], "Utils::printBuffer---> 长度为0");

    log.clear();
    // One byte more than 512, so that a single "a" spills over onto a second data line.
    std::vector<char> v(513, '\x0a');
    Utils::printBuffer(&v);
    lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Utils::printBuffer---> ByteBuffer =   a ");
    EXPECT_EQ(IntToChar(-12), "-12");
}

TEST(TextConvert, GbkAndUtf8RoundTrip) {
    const char utf8[] = "\xE4\xB8\xAD\xE6\x96\x87";  // 中文
    std::string gbk = UTF_TO_GB2312(utf8);
    // Each character shrinks from three UTF-8 bytes to two GBK bytes.
    EXPECT_EQ(toHex(gbk), "d6d0cec4");
    EXPECT_EQ(u2a(utf8), gbk);
    EXPECT_EQ(a2u(gbk.c_str()), utf8);
    EXPECT_EQ(GB2312_TO_UTF(gbk.c_str()), utf8);
    EXPECT_EQ(a2u("plain ascii"), "plain ascii");
    EXPECT_EQ(u2a(""), "");
}

TEST(TextConvert, InvalidInputEmptiesTheWholeResult) {
    // The valid "ok" on either side is lost too, so an empty result can mean failure as well as
    // empty input.
    EXPECT_EQ(a2u("ok\x81\x20ok"), "");              // lead byte that cannot be followed by a space
    EXPECT_EQ(UTF_TO_GB2312("a\xF0\x9F\x98\x80"), "");  // an emoji has no GBK form
    EXPECT_EQ(u2a("\xC3"), "");                       // cut UTF-8 sequence
    char out[8];
    // Prefilled so that the zeros checked below must come from the call, which clears the output
    // even when the charset is unknown.
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(code_convert("NO-SUCH-CHARSET", "UTF-8", "a", 1, out, sizeof out), -1);
    for (char c : out) EXPECT_EQ(c, 0);
    // Too little room fails and never writes past outLen.
    char tiny[4] = {1, 1, 1, 'G'};
    // The two characters need six UTF-8 bytes and only three are offered; the 'G' right behind
    // them would reveal a stray write.
    EXPECT_EQ(code_convert("GBK", "UTF-8", "\xD6\xD0\xCE\xC4", 4, tiny, 3), -1);
    EXPECT_EQ(tiny[3], 'G');
}
