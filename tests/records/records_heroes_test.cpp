// Hero, card and beauty records: sizes of the empty requests, the JSON of
// all-zero replies, and hex fixtures for the rows that are easy to get wrong.
#include <gtest/gtest.h>

#include "engine/core/Log.h"
#include "record_fixtures.h"

namespace {

// A hero on the wire and in JSON.
std::string heroWire(long long id, int heroId, int level, int state, int maxSkill, int revive) {
    // A hero takes 25 bytes, 8 + 4 + 4 + 1 + 4 + 4, joined in the order the reply reads them. The
    // state has a single byte on the wire, so the tests pass values from 0 to 255. The same 25 is
    // the element size that the log and truncation tests further down count with.
    return le64(id) + le32(heroId) + le32(level) + byte(state) + le32(maxSkill) + le32(revive);
}

// Holds no state and only groups the tests. A test that looks at the log makes its own capture.
class HeroRecords : public ::testing::Test {};

}  // namespace

// An empty object must still encode, as the 2-byte code, a 12-byte header and each field at its
// default, with a list cut down to its int32 count. Kind 19 is 2 + 12 + 4 = 18 bytes. Kind 130 is
// 2 + 12 + 20 for five scalars + 5 for the gold + 4 for the reward count = 43.
TEST_F(HeroRecords, EmptyRequestsHaveTheirTableSize) {
    struct Case {
        int kind;
        size_t bytes;
    } cases[] = {
        {19, 18},  {23, 34},  {24, 26},  {25, 26},  {48, 18},  {49, 22},  {50, 26},  {63, 18},
        {64, 22},  {65, 22},  {66, 26},  {67, 18},  {72, 22},  {73, 22},  {118, 18}, {119, 23},
        {120, 30}, {130, 43}, {131, 22}, {132, 18}, {133, 22}, {137, 18}, {138, 30},
    };
    for (const auto& c : cases) {
        std::string hex = encodeHex(c.kind, "{}");
        // encodeHex gives "none" for a refused record. Without this check those four characters
        // would be reported as a size of 2 bytes. A failed ASSERT ends the whole test, so the rows
        // after it are not tried.
        ASSERT_NE(hex, "none") << "kind " << c.kind;
        EXPECT_EQ(hex.size() / 2, c.bytes) << "kind " << c.kind;
    }
}

// A count of zero turns a list into null, not into an empty array. The card in 0x2005 and the gold
// in 0x2206 have no count in front of them, so they appear with zero fields even here.
TEST_F(HeroRecords, ZeroRepliesDecodeToTheirDefaults) {
    struct Case {
        int code;
        // This size includes the 12 header bytes, unlike the bodies in the later tables. For
        // 0x2203 it is 12 + 4 + 1 + 4 = 21, and for 0x2206 it is 12 + 20 + 5 + 4 = 41.
        size_t body;       // bytes after the code
        // Keys are sorted by character code, so capitals come first, and the header falls after
        // the "bt" and "dw" keys but before "i64" and "n". A new row must put its '@' at that
        // place or the text comparison fails.
        const char* json;  // '@' stands for the header, keys in jsoncpp's order
    } cases[] = {
        {0x1302, 24, R"({"HeroGet":null,@,"nErrorCode":0,"nType":0})"},
        {0x1303, 28, R"({"OneCDEndTime":0,"OneLeaveCount":0,"TenCDEndTime":0,"TenLeaveCount":0,@})"},
        {0x1e01, 16, R"({"HeroList":null,@})"},
        {0x1e02, 16, R"({"HeroList":null,@})"},
        {0x1e03, 16, R"({"HeroList":null,@})"},
        {0x1e04, 32, R"({@,"i64HeroID":"0","nErrorCode_tip":0,"nHeroLevel":0,"nMaxSkillOpenLevel":0})"},
        {0x1e05, 24, R"({@,"i64HeroID":"0","nErrorCode_tip":0})"},
        {0x1e06, 24, R"({@,"i64HeroID":"0","nErrorCode_tip":0})"},
        {0x1e07, 24, R"({@,"i64HeroID":"0","nErrorCode_tip":0})"},
        {0x1e08, 20, R"({@,"nErrorCode_tip":0,"nHeroID":0})"},
        {0x1e09, 16, R"({"BuyHeroList":null,@})"},
        {0x2001, 16, R"({"CardList":null,@})"},
        {0x2002, 16, R"({"CardList":null,@})"},
        {0x2003, 20, R"({"CardList":null,@,"nErrorCode":0})"},
        {0x2004, 20, R"({"QualityList":null,@,"nErrorCode":0})"},
        {0x2005, 24, R"({"Card":[{"nCardID":0,"nCount":0}],@,"nErrorCode":0})"},
        {0x2006, 16, R"({@,"nCardPoint":0})"},
        {0x2007, 16, R"({"OpendCardGroupID":null,@})"},
        {0x2008, 20, R"({@,"nCardGroupID":0,"nErrorCode":0})"},
        {0x2009, 20, R"({"CardFightList":null,@,"nAlreadyRefreshCount":0})"},
        {0x200a, 20, R"({@,"nErrorCode":0,"nType":0})"},
        {0x2201, 16, R"({"BeautyInfo":null,@})"},
        {0x2202, 16, R"({@,"nTrainCount":0})"},
        {0x2203, 21, R"({"btType":0,@,"nBeautyID":0,"nErrorCode":0})"},
        {0x2204, 28, R"({@,"nBeautyID":0,"nErrorCode":0,"nSkillID":0,"nSkillLevel":0})"},
        {0x2205, 16, R"({@,"nGenCount":0})"},
        {0x2206, 41,
         R"({"GetGold":{"btID":0,"nValue":0},"dwTravelBeginTime":0,@,"nBeautyID":0,"nRobJewel":0,)"
         R"("nTravelSurplus":0,"nTravelTimes":0,"szReward":null})"},
        {0x2207, 20, R"({@,"nErrorCode":0,"nTimes":0})"},
        {0x2208, 16, R"({@,"nErrorCode":0})"},
        {0x2209, 20, R"({@,"nErrorCode":0,"nTimes":0})"},
    };
    for (const auto& c : cases) {
        // One byte more than the record takes: it must stay unread.
        Reply d = decode(code2(c.code) + std::string(c.body, '\0') + "\x7f");
        ASSERT_TRUE(d.ok) << std::hex << c.code;
        // The two code bytes count as consumed, the trailing 0x7f does not. For 0x1e01 that means
        // 18 of the 19 bytes passed in.
        EXPECT_EQ(d.consumed, 2 + c.body) << std::hex << c.code;
        EXPECT_EQ(d.json, withHead(c.json)) << std::hex << c.code;
    }
}

// Bodies follow the wire order, whatever the order of the JSON keys. Numbers are little-endian, so
// 500 is f4010000, and a one-byte field keeps the low byte, so 300 (0x12c) sends 2c. A missing
// field sends its default, which need not be zero: without "GetGold" the gold's btID goes out as
// 01, but a "GetGold" that lacks btID sends 00.
TEST_F(HeroRecords, RequestFixtures) {
    struct Case {
        const char* what;
        int kind;
        // 64-bit ids are strings in the JSON because a double holds whole numbers exactly only up
        // to 2^53. The id 9007199254740993 is 2^53 + 1; as a double it would round to 2^53 and the
        // first byte of its fixture would be 00 instead of 01.
        std::string json;
        std::string body;  // hex after the code and the header
    } cases[] = {
        {"two heroes, the second partly given; the state is one byte", 19,
         R"({"HeroList":[{"i64HeroID":"12345678901","nHeroID":7,"nHeroLevel":30,"btState":300,)"
         R"("nMaxSkillOpenLevel":4,"nReviveEndTime":-1},{"nHeroID":9}]})",
         "02000000" "351cdcdf02000000" "07000000" "1e000000" "2c" "04000000" "ffffffff"
         "0000000000000000" "09000000" "00000000" "00" "00000000" "00000000"},
        {"a 64-bit id beyond a double's precision", 23,
         R"({"nErrorCode_tip":1,"i64HeroID":"9007199254740993","nHeroLevel":2,"nMaxSkillOpenLevel":3})",
         "01000000" "0100000000002000" "02000000" "03000000"},
        {"bought heroes", 48, R"({"BuyHeroList":[{"nValue":5},{"nValue":-2}]})", "02000000" "05000000" "feffffff"},
        {"deleted cards after the error code", 64, R"({"nErrorCode":3,"CardList":[{"nCardID":1,"nCount":2},{"nCardID":4}]})",
         "03000000" "02000000" "01000000" "02000000" "04000000" "00000000"},
        {"qualities after the error code", 65, R"({"QualityList":[{"nValue":3},{"nValue":5}]})",
         "00000000" "02000000" "03000000" "05000000"},
        {"a bought card without its array sends zeros", 66, R"({"nErrorCode":1})", "01000000" "00000000" "00000000"},
        {"an empty card array sends zeros", 66, R"({"Card":[]})", "00000000" "00000000" "00000000"},
        {"a card partly given", 66, R"({"Card":[{"nCardID":5}]})", "00000000" "05000000" "00000000"},
        {"only the first card counts", 66, R"({"Card":[{"nCardID":5,"nCount":6},{"nCardID":7,"nCount":8}]})",
         "00000000" "05000000" "06000000"},
        {"the training type is one byte between two int32", 119, R"({"nErrorCode":-1,"btType":258,"nBeautyID":6})",
         "ffffffff" "02" "06000000"},
        {"beauties", 118, R"({"BeautyInfo":[{"nBeautyID":1,"nLevel":2,"nExcp":3,"nTradeSkillLevel":4,)"
                          R"("nLuckSkillLevel":5,"nBagSkillLevel":6}]})",
         "01000000" "01000000" "02000000" "03000000" "04000000" "05000000" "06000000"},
        {"travel without its gold sends the gold's own defaults", 130, R"({"dwTravelBeginTime":4294967295})",
         "ffffffff" "00000000" "00000000" "00000000" "00000000" "01" "00000000" "00000000"},
        {"gold given without its id takes the id's type default", 130, R"({"GetGold":{"nValue":7}})",
         "00000000" "00000000" "00000000" "00000000" "00000000" "00" "07000000" "00000000"},
        {"the gold sits between the scalars and the rewards", 130,
         R"({"nBeautyID":1,"nTravelTimes":2,"nRobJewel":3,"nTravelSurplus":4,"GetGold":{"btID":2,"nValue":500},)"
         R"("szReward":[{"btType":1,"nID":2,"nCountLevel":3,"nRuleSkill":4},{"btType":511,"nID":-1}]})",
         "00000000" "01000000" "02000000" "03000000" "04000000" "02" "f4010000" "02000000"
         "01" "02000000" "03000000" "04000000"
         "ff" "ffffffff" "00000000" "00000000"},
        {"a ten-hero draw", 137, R"({"nType":10})", "0a000000"},
        {"free draw state", 138, R"({"OneCDEndTime":1,"OneLeaveCount":2,"TenCDEndTime":3,"TenLeaveCount":4})",
         "01000000" "02000000" "03000000" "04000000"},
    };
    for (const auto& c : cases) {
        std::string hex = encodeHex(c.kind, c.json);
        ASSERT_NE(hex, "none") << c.what;
        // Skips the four hex digits of the code. No row gives a header, so kWireHead is what the
        // encoder has to write when the JSON has none.
        EXPECT_EQ(hex.substr(4, kWireHead.size()), kWireHead) << c.what;
        // The comparison runs to the end of the string, so surplus bytes after the last field fail
        // as well as missing ones.
        EXPECT_EQ(hex.substr(4 + kWireHead.size()), c.body) << c.what;
    }
}

// A request has to fit a 1024-byte buffer. Forty heroes need 18 + 40 * 25 = 1018 bytes and pass;
// 41 would need 1043, and the whole request is refused rather than sent with a shortened list.
TEST_F(HeroRecords, HeroListsStopAtThePacketBuffer) {
    auto heroes = [](int n) {
        std::string json = R"({"HeroList":[)";
        // Just the hero id is given, yet each hero still travels at its full 25 bytes with the
        // other fields at zero, so the packet size depends on n alone.
        for (int i = 0; i < n; ++i) json += std::string(i ? "," : "") + R"({"nHeroID":)" + std::to_string(i) + "}";
        return json + "]}";
    };
    struct Case {
        int heroes;
        size_t bytes;  // 0: refused
    } cases[] = {{2, 68}, {40, 18 + 40 * 25}, {41, 0}};
    for (const auto& c : cases) {
        // Made anew for each case, so a line logged by one case cannot satisfy the check of
        // another.
        eng::LogCapture log;
        std::string hex = encodeHex(19, heroes(c.heroes));
        if (c.bytes) {
            EXPECT_EQ(hex.size() / 2, c.bytes) << c.heroes;
        } else {
            EXPECT_EQ(hex, "none") << c.heroes;
            EXPECT_TRUE(log.contains("packet buffer")) << c.heroes;
        }
    }
}

// The rows pin down signs as well as order. State bytes 255 and 0xfe come back as 255 and 254, the
// unsigned travel time 0xfffffffe as 4294967294, while an int32 of -8 stays -8. A negative count
// is no error: it gives null, as zero does.
TEST_F(HeroRecords, ReplyFixtures) {
    struct Case {
        const char* what;
        int code;
        std::string body;  // after the code and the header
        std::string json;  // '@' stands for the header
    } cases[] = {
        {"heroes with a full state byte and a negative id", 0x1e01,
         le32(2) + heroWire(-5, 1, 2, 255, 3, 4) + heroWire(10000000000LL, 5, 6, 0, 7, -8),
         R"({"HeroList":[{"btState":255,"i64HeroID":"-5","nHeroID":1,"nHeroLevel":2,"nMaxSkillOpenLevel":3,)"
         R"("nReviveEndTime":4},{"btState":0,"i64HeroID":"10000000000","nHeroID":5,"nHeroLevel":6,)"
         R"("nMaxSkillOpenLevel":7,"nReviveEndTime":-8}],@})"},
        {"a negative count reads nothing", 0x1e02, le32(-3), R"({"HeroList":null,@})"},
        {"removed heroes are 64-bit ids", 0x1e03, le32(2) + le64(-1) + le64(1LL << 40),
         R"({"HeroList":[{"i64Value":"-1"},{"i64Value":"1099511627776"}],@})"},
        {"two drawn heroes after the error code and the type", 0x1302,
         le32(-1) + le32(10) + le32(2) + le32(1) + le32(2) + le32(3) + le32(4) + le32(5) + le32(6) + le32(7) + le32(8),
         R"({"HeroGet":[{"nHeroID":1,"nHeroLevel":2,"nMaxSkillOpenLevel":3,"nTransCount":4},)"
         R"({"nHeroID":5,"nHeroLevel":6,"nMaxSkillOpenLevel":7,"nTransCount":8}],@,"nErrorCode":-1,"nType":10})"},
        {"the bought card is an array of one", 0x2005, le32(0) + le32(12) + le32(3),
         R"({"Card":[{"nCardID":12,"nCount":3}],@,"nErrorCode":0})"},
        {"activated card groups", 0x2007, le32(3) + le32(1) + le32(2) + le32(3),
         R"({"OpendCardGroupID":[{"nValue":1},{"nValue":2},{"nValue":3}],@})"},
        {"card fight monsters after the refresh count", 0x2009, le32(4) + le32(2) + le32(1) + le32(2) + le32(3) + le32(4),
         R"({"CardFightList":[{"nChapterID":2,"nType":1},{"nChapterID":4,"nType":3}],@,"nAlreadyRefreshCount":4})"},
        {"the training type is one byte", 0x2203, le32(7) + byte(0xfe) + le32(9),
         R"({"btType":254,@,"nBeautyID":9,"nErrorCode":7})"},
        {"the gold is read before the reward count", 0x2206,
         le32(0xfffffffe) + le32(1) + le32(2) + le32(3) + le32(4) + byte(3) + le32(900) + le32(2) + byte(1) + le32(2) +
             le32(3) + le32(4) + byte(200) + le32(-5) + le32(6) + le32(7),
         R"({"GetGold":{"btID":3,"nValue":900},"dwTravelBeginTime":4294967294,@,"nBeautyID":1,"nRobJewel":3,)"
         R"("nTravelSurplus":4,"nTravelTimes":2,"szReward":[{"btType":1,"nCountLevel":3,"nID":2,"nRuleSkill":4},)"
         R"({"btType":200,"nCountLevel":6,"nID":-5,"nRuleSkill":7}]})"},
    };
    for (const auto& c : cases) {
        std::string bytes = code2(c.code) + head12() + c.body;
        Reply d = decode(bytes);
        ASSERT_TRUE(d.ok) << c.what;
        // No spare byte follows here, so the record must use up the whole packet. For the two
        // heroes of 0x1e01 that is 2 + 12 + 4 + 50 = 68 bytes.
        EXPECT_EQ(d.consumed, bytes.size()) << c.what;
        // withHead() takes no header values and also serves the all-zero test, so head12() must
        // decode to the same header JSON as twelve zero bytes.
        EXPECT_EQ(d.json, withHead(c.json)) << c.what;
    }
}

// Logging belongs to the reply code, not to the element type. 0x1e01 logs its count, even a count
// of 0, while 0x1e02 reads the same 25-byte elements silently.
TEST_F(HeroRecords, FullListsLogTheirCount) {
    struct Case {
        int code;
        int count;
        size_t elem;  // bytes per element
        bool logs;
    } cases[] = {
        {0x1e01, 0, 25, true}, {0x1e01, 2, 25, true}, {0x1e09, 3, 4, true},  {0x2001, 1, 8, true},
        {0x1e02, 2, 25, false}, {0x2002, 1, 8, false}, {0x2201, 1, 24, false},
    };
    for (const auto& c : cases) {
        eng::LogCapture log;
        Reply d = decode(code2(c.code) + head12() + le32(c.count) + std::string(c.elem * c.count, '\0'));
        ASSERT_TRUE(d.ok) << std::hex << c.code;
        const std::string line = "items count = " + std::to_string(c.count);
        // One line is expected for the list, not one per element: the three entries of 0x1e09
        // still give a single line.
        EXPECT_EQ(log.count("items count"), c.logs ? 1u : 0u) << std::hex << c.code;
        if (c.logs) {
            EXPECT_TRUE(log.contains(line)) << std::hex << c.code;
        }
    }
}

// Each body is shorter than its count or its fixed fields ask for. 0x1302 gets 12 bytes for a
// 16-byte hero, 0x2009 gets 16 for three 8-byte monsters, and 0x2206 gets 12 for a 13-byte reward.
// The whole reply must fail, even where the first element is complete.
TEST_F(HeroRecords, CountsPastTheBytesLeftFail) {
    struct Case {
        int code;
        std::string body;
    } cases[] = {
        {0x1e01, le32(2) + std::string(25, '\0')},
        {0x1e01, le32(1) + std::string(24, '\0')},  // the last field cut short
        {0x1e03, le32(0x7fffffff) + le64(1)},
        {0x1302, le32(0) + le32(0) + le32(1) + std::string(12, '\0')},
        {0x2009, le32(0) + le32(3) + std::string(16, '\0')},
        {0x2206, std::string(20, '\0') + byte(1) + le32(0) + le32(1) + std::string(12, '\0')},
        {0x2206, std::string(20, '\0') + byte(1) + "\x01\x02"},  // the gold cut short
        {0x2005, le32(0) + le32(1)},                             // half a card
    };
    for (const auto& c : cases) {
        // Code and header are whole, so a failure can come only from the body. No spare byte is
        // added, since it would complete the rows that lack exactly one, such as 24 of 25 bytes.
        Reply d = decode(code2(c.code) + head12() + c.body);
        // The body size is printed because several rows share a code.
        EXPECT_FALSE(d.ok) << std::hex << c.code << " " << c.body.size();
    }
}
