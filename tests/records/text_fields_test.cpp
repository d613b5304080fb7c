// Text values cross between the scripts' UTF-8 and the wire's fixed-width
// GBK one value at a time: a GBK byte 0x5C is never a JSON escape, a long
// text is cut at a whole character, and a bad byte costs only itself.
#include <gtest/gtest.h>

#include "engine/core/Log.h"
#include "record_fixtures.h"

namespace {

// The 17-byte name field: the given bytes, then zeros.
std::string name17(const std::string& hex) { return hex + std::string(34 - hex.size(), '0'); }

// The rename request (kind 14): header, a 17-byte name, an int32 error code.
std::string renameHex(const char* json) { return encodeHex(14, json); }

// The rename reply 0x0264 with the given 17 name bytes, as the script gets it.
std::string renameReplyName(const std::string& nameHex) {
    std::vector<char> body = fromHex("0264" + std::string(24, '0') + nameHex + "05000000");
    codec::TextSink packets;
    EXPECT_TRUE(NetData::getInstance()->initData(&body, packets).isOk()) << nameHex;
    std::string text;
    for (const codec::ReplyText& p : packets.packets) text = p.text;
    Json::Value v;
    EXPECT_TRUE(parseJsonValue(text.data(), text.data() + text.size(), v)) << text;
    EXPECT_EQ(v["nErrorCode"].asInt(), 5) << "the fields after the text are intact";
    return v["szName"].asString();
}

class TextFields : public ::testing::Test {
protected:
    eng::LogCapture log;
};

}  // namespace

TEST_F(TextFields, RequestTextsBecomeGbkValueByValue) {
    struct Case {
        const char* json;
        std::string nameHex;  // the 17 name bytes on the wire
    } cases[] = {
        {R"({"szName":"乗A"})", name17("815c41")},  // 0x5C inside a character
        {R"({"szName":"\u4e57"})", name17("815c")},
        // 18 bytes of GBK into 17: cut after the eighth character, not inside the ninth.
        {R"({"szName":"张三丰张三丰张三丰"})", name17("d5c5c8fdb7e1d5c5c8fdb7e1d5c5c8fd")},
        {R"({"szName":"abcdefghijklmnopqrs"})", "6162636465666768696a6b6c6d6e6f7071"},  // ASCII: full width
        {R"({"szName":"abcdefghijklmnop张"})", name17("6162636465666768696a6b6c6d6e6f70")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(renameHex(c.json), "0264" + kWireHead + c.nameHex + "00000000") << c.json;
}

TEST_F(TextFields, RequestTextGbkCannotHoldIsRefusedNamingTheField) {
    EXPECT_EQ(renameHex(R"({"szName":"A😀"})"), "none");
    EXPECT_EQ(log.count("newBuffByJson: kind 14 refused: field \"szName\" holds a character GBK cannot represent "
                        "(or is not UTF-8)"),
              1u);
    EXPECT_EQ(log.count("json反序列化错误..."), 1u);
    // Each value is converted on its own: a character GBK lacks in a key the
    // record does not read stops nothing.
    EXPECT_EQ(renameHex(R"({"note":"😀","szName":"A"})"), "0264" + kWireHead + name17("41") + "00000000");
}

TEST_F(TextFields, ReplyTextsReachTheScriptInExactUtf8) {
    struct Case {
        std::string nameHex;
        const char* utf8;
    } cases[] = {
        {name17("815c41"), "乗A"},  // never "乗\\A"
        {name17("d5c5c8fd"), "张三"},
        // Filled to the last byte with a lead byte: the half character is dropped.
        {"d5c5c8fdb7e1d5c5c8fdb7e1d5c5c8fdb7", "张三丰张三丰张三"},
        // A lead byte followed by a space is no character: only it is replaced.
        {name17("6f6b81206f6b"), "ok\xEF\xBF\xBD ok"},
        {name17("ff41"), "\xEF\xBF\xBD" "A"},
    };
    for (const auto& c : cases) EXPECT_EQ(renameReplyName(c.nameHex), c.utf8) << c.nameHex;
}
