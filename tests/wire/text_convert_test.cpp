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
