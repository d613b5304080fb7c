// GBK -> UTF-8 growth: one GBK byte (0x80, the euro sign) becomes three UTF-8
// bytes. Found by fuzzing the reply path: the conversion buffer was sized for
// twice the input, so such texts were read past their buffer (exact fit) or
// dropped as "" (longer).
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "Classes/AppShell/wire/TextConvert.h"
#include "Classes/NetUtils/NetData.h"
#include "Classes/Protocol/CJsonSerialize.h"
#include "engine/core/Log.h"
#include "hex.h"
#include "json_value.h"

namespace {

std::string euros(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "\xe2\x82\xac";
    return s;
}

}  // namespace

TEST(TextConvert, GbkBytesThatTripleInUtf8) {
    struct Case {
        const char* gbk;
        std::string utf8;
    } cases[] = {
        {"\x80\x80", euros(2)},  // output exactly twice the input plus one: no room for the terminator
        {"\x80\x80\x80", euros(3)},
        {"a\x80\x80\x80" "b", "a" + euros(3) + "b"},
    };
    for (const auto& c : cases) EXPECT_EQ(toHex(a2u(c.gbk)), toHex(c.utf8)) << toHex(std::string(c.gbk));
}

TEST(TextConvert, ReplyTextOfEuroSignsReachesTheScriptsWhole) {
    eng::LogCapture quiet;
    // Notice reply 0x1906: header, state 1, a 200-byte text of 0x80 bytes.
    std::vector<char> body = fromHex("1906 07000000 2a000000 05000000 01000000 c8000000");
    body.insert(body.end(), 200, '\x80');
    codec::TextSink packets;
    ASSERT_TRUE(NetData::getInstance()->initData(&body, packets).isOk());
    ASSERT_EQ(packets.packets.size(), 1u);
    ASSERT_EQ(packets.packets[0].code, 0x1906);
    const std::string utf8 = packets.packets[0].text;
    Json::Value v;
    ASSERT_TRUE(parseJsonValue(utf8.data(), utf8.data() + utf8.size(), v)) << utf8;
    EXPECT_EQ(v["state"].asString(), euros(200));
}

// Both directions of every conversion entry point, so a C library that
// only decodes GBK (or decodes it differently) fails here: the browser
// build's runs this too.
TEST(TextConvert, ChineseBothWays) {
    struct Case {
        const char* utf8;
        const char* gbkHex;
    } cases[] = {
        {"中文", "d6d0cec4"},
        {"张三丰 Lv.9", "d5c5c8fdb7e1204c762e39"},
        {"€", "80"},
        {"", ""},
    };
    for (const auto& c : cases) {
        const std::vector<char> bytes = fromHex(c.gbkHex);
        const std::string gbkBytes(bytes.begin(), bytes.end());
        EXPECT_EQ(toHex(u2a(c.utf8)), c.gbkHex) << c.utf8;
        EXPECT_EQ(toHex(UTF_TO_GB2312(c.utf8)), c.gbkHex) << c.utf8;
        EXPECT_EQ(a2u(gbkBytes.c_str()), c.utf8) << c.gbkHex;
        EXPECT_EQ(GB2312_TO_UTF(gbkBytes.c_str()), c.utf8) << c.gbkHex;
        EXPECT_EQ(gbkValueToUtf8(gbkBytes.data(), gbkBytes.size()), c.utf8) << c.gbkHex;
        std::string out;
        EXPECT_TRUE(utf8ValueToGbk(c.utf8, out)) << c.utf8;
        EXPECT_EQ(toHex(out), c.gbkHex) << c.utf8;
    }
    // What GBK lacks is refused whole, never cut short.
    std::string out = "stale";
    EXPECT_FALSE(utf8ValueToGbk("中\xF0\x9F\x98\x80", out));
    EXPECT_EQ(u2a("中\xF0\x9F\x98\x80"), "");
}

namespace {

std::string utf8Of(uint32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

// The per-value conversions against iconv's own answer for the same bytes.
void expectIconvsGbkToUtf8(const std::string& gbk) {
    ASSERT_EQ(toHex(gbkValueToUtf8(gbk.data(), gbk.size())), toHex(gbkValueToUtf8ByIconv(gbk.data(), gbk.size())))
        << toHex(gbk);
}
void expectIconvsUtf8ToGbk(const std::string& utf8) {
    std::string got = "stale", want;
    const bool ok = utf8ValueToGbk(utf8, got);
    ASSERT_EQ(ok, utf8ValueToGbkByIconv(utf8, want)) << toHex(utf8);
    if (ok) {
        ASSERT_EQ(toHex(got), toHex(want)) << toHex(utf8);
    }
}

}  // namespace

// The tables behind the per-value conversions are filled by iconv itself:
// every GBK byte and byte pair, alone, cut off and between other bytes, and
// every code point below 0x10000 come out as iconv makes them (lenient
// GBK: U+FFFD for a byte that starts no character, a pair cut off at the
// end dropped; strict UTF-8: a text with a character GBK lacks, or that is
// not UTF-8, refused whole).
TEST(TextConvert, TablesGiveWhatIconvGivesForEveryCode) {
    for (unsigned b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        expectIconvsGbkToUtf8(one);
        expectIconvsGbkToUtf8("a" + one);
        expectIconvsGbkToUtf8(one + "a");
        for (unsigned t = 0; t < 256; ++t) {
            const std::string pair = one + static_cast<char>(t);
            expectIconvsGbkToUtf8(pair);
            expectIconvsGbkToUtf8("\xd6\xd0" + pair + "\x81");
        }
    }
    for (uint32_t cp = 1; cp < 0x10000; ++cp) {
        const std::string u = utf8Of(cp);
        expectIconvsUtf8ToGbk(u);
        expectIconvsUtf8ToGbk("x" + u + "\xe4\xb8\xad");
    }
    struct Case {
        const char* what;
        std::string utf8;
    } hostile[] = {
        {"an overlong two-byte form", "\xc0\x80"},
        {"an overlong of a letter", "a\xc1\x81"},
        {"an overlong three-byte form", "\xe0\x80\xaf"},
        {"an overlong of a character GBK holds", "\xe0\x83\x97"},
        {"an overlong of a letter in three bytes", "\xe0\x81\x81"},
        {"a surrogate", "\xed\xa0\x80"},
        {"a pair of surrogates", "\xed\xa0\xbd\xed\xb8\x80"},
        {"a sequence cut off at the end", "\xe4\xb8"},
        {"a lead byte alone at the end", "\xe4\xb8\xad\xe4"},
        {"a continuation byte alone", "\x80"},
        {"a continuation byte after a character", "\xe4\xb8\xad\xad"},
        {"a four-byte character", "\xf0\x9f\x98\x80"},
        {"a five-byte form", "\xf8\x88\x80\x80\x80"},
        {"bytes no UTF-8 uses", "\xfe\xff"},
        {"a lead byte before a letter", "\xe4" "a\xad"},
        {"the largest code point and past it", "\xf4\x8f\xbf\xbf\xf4\x90\x80\x80"},
        {"a NUL between characters", std::string("\xe4\xb8\xad\0\xe6\x96\x87", 7)},
    };
    for (const Case& c : hostile) {
        SCOPED_TRACE(c.what);
        expectIconvsUtf8ToGbk(c.utf8);
        expectIconvsGbkToUtf8(c.utf8);
    }
}
