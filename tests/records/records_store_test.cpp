// Store, VIP, money tree, quest, activity, sign-in and achievement records:
// request sizes, empty replies, and hex fixtures for the rows that are easy
// to get wrong (nested Value defaults, byte fields between ints, lists of
// several elements, counts past the packet, full-width texts, the buffer
// limit of the VIP offers, and the records' own log lines).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "engine/core/Log.h"
#include "record_fixtures.h"

namespace {

// The head as a zero-filled header prints it. The key "head" is left to the users of this string,
// since its place among the other keys differs from reply to reply.
const std::string kHeadJson = R"({"dwHashKey":0,"dwOnlyID":0,"serverID":0})";

// Holds no state; the packets come from the builders below, which return raw bytes in wire order
// for the tests to join behind a code and a header.
class StoreRecords : public ::testing::Test {};

std::string jsonOf(const Json::Value& v) { return jsonText(v); }

// The value at `path`: object keys and array indexes separated by '/'.
Json::Value at(Json::Value v, const std::string& path) {
    // Walks one part of the path per round. "SubActiveList/1/nState" takes the key, then element 1
    // of that array, then the key inside it. Since v is a copy, jsoncpp's habit of inserting a
    // missing key on access does not touch the caller's value; a missing key simply gives null.
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // A part that begins with a digit is an array index, anything else an object key. If the
        // value at hand is of the other kind, the result is null and not a jsoncpp error, so a
        // wrong path shows up as a failed comparison.
        if (!part.empty() && std::isdigit(static_cast<unsigned char>(part[0])))
            v = v.isArray() ? v[static_cast<Json::ArrayIndex>(std::atoi(part.c_str()))] : Json::Value();
        else
            v = v.isObject() ? v[part] : Json::Value();
        // This has to come before the step below: npos + 1 wraps to 0, and the walk would start
        // again from the first part.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return v;
}

// Builds a request with n offers that carry nothing but their id. The missing keys still take
// their full width on the wire, so only n decides the size.
std::string vipOffers(int n) {
    std::string list;
    for (int i = 0; i < n; ++i) list += std::string(i ? "," : "") + R"({"nRechargeID":)" + std::to_string(i) + "}";
    return R"({"ItemList":[)" + list + "]}";
}

// A shop article: seven ints, the price Value, four ints.
std::string shopItem(int first, int btID, int price, int moneyId, int discount) {
    // 49 bytes per article: seven ints, a price of one byte and one int, four more ints. The fixed
    // ints differ from one another, so fields that trade places show in the JSON; the parameters
    // are the values the tests vary between two articles.
    return le32(first) + le32(2) + le32(3) + le32(4) + le32(5) + le32(6) + le32(7) + value(btID, price) + le32(moneyId) +
           le32(12) + le32(13) + le32(discount);
}

// 13 bytes. The type is built from a char and a length because a type of 0 must still put a byte
// on the wire, which a string literal would lose.
std::string reward(int type, int id, int count, int rule) { return std::string(1, static_cast<char>(type)) + le32(id) + le32(count) + le32(rule); }

std::string bigActive(int id, const std::string& name) {
    // 109 bytes. The numbers run in wire order: 5, 6, 7 are the start time, 8, 9, 10 the end time,
    // 11 the final cost, then the reward 1, 12, 13, 14 and the completion 15. The activity log
    // test below expects the same values.
    return le32(id) + le32(2) + padded(name, 48) + le32(3) + le32(4) + le32(5) + le32(6) + le32(7) + le32(8) + le32(9) +
           le32(10) + le32(11) + reward(1, 12, 13, 14) + le32(15);
}

std::string subActive(int sub, int lastRule, int state) {
    // 97 bytes: seven ints, five rewards of 13 bytes and the state. The rewards have types 0 to 4
    // so that a position can be recognised, and only the fifth carries a rule, right before the
    // state.
    std::string s = le32(1) + le32(sub) + le32(3) + le32(4) + le32(5) + le32(6) + le32(7);
    for (int i = 0; i < 4; ++i) s += reward(i, 0, 0, 0);
    return s + reward(4, 0, 0, lastRule) + le32(state);
}

}  // namespace

// The size for "{}" is the fixed part with empty lists. Kind 7 has 14 bytes of code and header,
// three ints and a 5-byte Value, 31 together; kind 12 has an int and a list count, 22.
TEST_F(StoreRecords, EmptyRequestsHaveTheirTableSize) {
    struct Case {
        int kind;
        size_t bytes;
    } cases[] = {
        {6, 38},   {7, 31},   {8, 27},   {12, 22},  {13, 31},  {59, 18},  {61, 22},  {62, 34},  {110, 14},
        {111, 14}, {112, 23}, {124, 18}, {125, 22}, {136, 18}, {143, 22}, {144, 14}, {145, 26},
    };
    for (const auto& c : cases) {
        std::string hex = encodeHex(c.kind, "{}");
        // A refused request counts as size 0, which matches no row, so it fails here without
        // ending the loop.
        EXPECT_EQ(hex == "none" ? 0 : hex.size() / 2, c.bytes) << "kind " << c.kind;
    }
}

// Counted lists print as null when empty, but the five day states of 0x2102 sit in the packet
// without a count and appear even when zero: 12 + 4 + 5 * 8 + 4 = 60 bytes. 0x2106 uses the same
// key for a counted list and gives null.
TEST_F(StoreRecords, ZeroRepliesDecodeToTheirDefaults) {
    const std::string H = kHeadJson;
    // A reply takes btID from its bytes, so it is 0 here although a freshly constructed Value has
    // 1.
    const std::string V0 = R"({"btID":0,"nValue":0})";
    const std::string Q = R"({"nID":0,"nState":0})";
    struct Case {
        int code;
        size_t body;  // bytes after the code
        std::string json;
    } cases[] = {
        {0x0257, 36, R"({"head":)" + H + R"(,"i64NextTime":"0","nChangeValue":0,"nMaxReplenishSpCount":0,"nSpeedZhuGold":0,"nTodayReplenishSpCount":0})"},
        {0x0266, 29, R"({"ItemList":null,"bFirst":0,"head":)" + H + R"(,"nMothCardEndTime":0,"nNowPoint":0,"nVipLevel":0})"},
        {0x0268, 20, R"({"head":)" + H + R"(,"nNowPoint":0,"nVipLevel":0})"},
        {0x02ad, 16, R"({"BuyCountList":null,"head":)" + H + "}"},
        {0x0402, 36, R"({"head":)" + H + R"(,"i64NextTime":"0","itemlist":null,"nBigType":0,"nBuyCount":0,"nNeedZhuGold":0})"},
        {0x0403, 20, R"({"head":)" + H + R"(,"nBigType":0,"nErrorCode_tip":0})"},
        {0x0404, 32, R"({"head":)" + H + R"(,"nBigType":0,"nCount":0,"nErrorCode_tip":0,"nItemID":0,"nType":0})"},
        {0x0405, 29, R"({"head":)" + H + R"(,"nAddGold":)" + V0 + R"(,"nBuyCount":0,"nMaxBuyCount":0,"nNeedZhuGold":0})"},
        {0x0406, 25, R"({"AddGold":)" + V0 + R"(,"head":)" + H + R"(,"nErrorCode_tip":0,"nMultiple":0})"},
        {0x091b, 20, R"({"head":)" + H + R"(,"info":null,"nStep":0})"},
        {0x091e, 16, R"({"head":)" + H + R"(,"stQuestData":null})"},
        {0x0925, 16, R"({"head":)" + H + R"(,"nStep":0})"},
        {0x0926, 20, R"({"head":)" + H + R"(,"info":null,"nStep":0})"},
        {0x1915, 16, R"({"BigActiveList":null,"head":)" + H + "}"},
        {0x1916, 16, R"({"SubActiveList":null,"head":)" + H + "}"},
        {0x1917, 20, R"({"BigActive":null,"SubActiveList":null,"head":)" + H + "}"},
        {0x1918, 24, R"({"head":)" + H + R"(,"nActiveBigID":0,"nErrorCode_tip":0,"nSubID":0})"},
        {0x2102, 60, R"({"QuestDayState":[)" + Q + "," + Q + "," + Q + "," + Q + "," + Q + R"(],"head":)" + H +
                         R"(,"listQuestDayPro":null,"nALllActive":0})"},
        {0x2104, 20, R"({"head":)" + H + R"(,"listDay":null,"nAllDay":0})"},
        {0x2105, 21, R"({"btType":0,"head":)" + H + R"(,"nErrorCode":0,"nID":0})"},
        {0x2106, 16, R"({"QuestDayState":null,"head":)" + H + "}"},
        {0x2107, 16, R"({"head":)" + H + R"(,"listAchieve":null})"},
        {0x2108, 20, R"({"head":)" + H + R"(,"nErrorCode":0,"nID":0})"},
    };
    for (const auto& c : cases) {
        std::string packet = code2(c.code) + std::string(c.body, '\0');
        Reply d = decode(packet);
        ASSERT_TRUE(d.ok) << std::hex << c.code;
        EXPECT_EQ(d.code, c.code);
        EXPECT_EQ(d.left, 0u) << std::hex << c.code;
        // The text form is the JSON with a newline at the end.
        EXPECT_EQ(d.text, c.json + "\n") << std::hex << c.code;
        // One byte less must fail. Together with the check that nothing is left over, this pins
        // the body size from both sides.
        EXPECT_FALSE(decode(packet.substr(0, packet.size() - 1)).ok) << std::hex << c.code;
    }
}

// Bodies here begin with the code, unlike those in the social tests, so the code is compared as
// well. A byte field keeps the low byte of a larger number: btID 300 is 256 + 44 and goes out as
// 44, while btType 255 just fits. A key missing from a list element is sent as zero, as in the
// second achievement, which keeps its 8 bytes.
TEST_F(StoreRecords, RequestFixtures) {
    // Two characters more than the 128-byte description field holds.
    std::string description(130, 'd');
    struct Case {
        int kind;
        std::string json;
        std::string body;  // code bytes, then what follows the header
    } cases[] = {
        // A missing Value keeps its constructor's btID 1 ...
        {7, R"({"nBuyCount":1,"nMaxBuyCount":2,"nNeedZhuGold":3})", code2(0x0405) + le32(1) + le32(2) + le32(3) + value(1, 0)},
        // ... a Value given without btID gets the missing key's 0.
        {7, R"({"nAddGold":{"nValue":5}})", code2(0x0405) + le32(0) + le32(0) + le32(0) + value(0, 5)},
        {8, R"({"nMultiple":2,"AddGold":{"btID":300,"nValue":-1}})", code2(0x0406) + le32(0) + le32(2) + value(44, -1)},
        // The constructor's store type 1 does not survive a missing key.
        {59, "{}", code2(0x0401) + le32(0)},
        {62, R"({"nItemID":9,"nCount":3})", code2(0x0404) + le32(0) + le32(0) + le32(9) + le32(0) + le32(3)},
        {112, R"({"nErrorCode":-2,"btType":255,"nID":7})", code2(0x2105) + le32(-2) + "\xff" + le32(7)},
        {12, R"({"nStep":4,"info":[3,5]})", code2(0x091b) + le32(4) + le32(2) + le32(3) + le32(5)},
        {143, R"({"info":[-1]})", code2(0x0926) + le32(0) + le32(1) + le32(-1)},
        {124, R"({"listAchieve":[{"nID":1,"nCurrentComplete":2},{"nID":3}]})",
         code2(0x2107) + le32(2) + le32(1) + le32(2) + le32(3) + le32(0)},
        {6, R"({"nChangeValue":-3,"i64NextTime":"1700000000123"})",
         code2(0x0257) + le32(0) + le32(0) + le32(0) + le32(-3) + le64(1700000000123LL)},
        // A description longer than its field is cut at the field's width.
        {13, R"({"bFirst":1,"nVipLevel":2,"ItemList":[{"nRechargeID":9,"nBanners":6,"szDescription":")" + description + "\"}]}",
         code2(0x0266) + "\x01" + le32(2) + le32(0) + le32(0) + le32(1) + le32(9) + le32(0) + le32(0) + le32(0) + le32(0) +
             le32(6) + std::string(128, 'd')},
        {145, R"({"nErrorCode_tip":1,"nActiveBigID":2,"nSubID":3})", code2(0x1918) + le32(1) + le32(2) + le32(3)},
    };
    for (const auto& c : cases) {
        std::string hex = encodeHex(c.kind, c.json);
        ASSERT_NE(hex, "none") << c.json;
        EXPECT_EQ(hex.substr(4, 24), kWireHead) << c.kind;
        // Digits 4 to 27 are the header, compared above; cutting them out leaves the code joined
        // to the fields, the form in which the bodies are written.
        EXPECT_EQ(hex.substr(0, 4) + hex.substr(28), toHex(c.body)) << c.json;
    }
}

// The part before the offers is 31 bytes and an offer is 6 * 4 + 128 = 152. Six give 31 + 912 =
// 943, within the 1024-byte buffer; seven would need 1095. The request is then refused whole, not
// sent with fewer offers. A wider offer record lowers the number that fits.
TEST_F(StoreRecords, SixVipOffersFitTheBufferAndASeventhIsRefused) {
    EXPECT_EQ(encodeHex(13, vipOffers(6)).size() / 2, 943u);
    eng::LogCapture log;
    EXPECT_EQ(encodeHex(13, vipOffers(7)), "none");
    EXPECT_TRUE(log.contains("passes the 1024-byte packet buffer"));
}

// A case picks one value out of the reply by its path, but the whole packet must decode with
// nothing left over. Two elements per list show that the second starts where the first ends.
// nState is unsigned: the bytes of -1 print as 4294967295, and 0x80000000 as 2147483648.
TEST_F(StoreRecords, ReplyFixtures) {
    std::string fullName(48, 'N');  // no terminator inside the field
    // Five rewards in place, then the state; no activity before them.
    std::string whole = code2(0x1917) + head12() + le32(0) + le32(2) + subActive(1, 41, 7) + subActive(2, 42, -7);
    struct Case {
        std::string packet;
        const char* path;      // keys and indexes, separated by '/'
        std::string expected;  // the value there, as JSON
    } cases[] = {
        {code2(0x0266) + head12() + "\x01" + le32(3) + le32(4) + le32(5) + le32(2) + le32(1) + std::string(20, '\0') +
             padded("first", 128) + le32(2) + le32(-1) + std::string(16, '\0') + std::string(128, 'D'),
         "ItemList",
         R"([{"nBanners":0,"nPictureID":0,"nPriority":0,"nRechargeID":1,"nType":0,"nUseMoney":0,"szDescription":"first"},)"
         R"({"nBanners":0,"nPictureID":0,"nPriority":0,"nRechargeID":2,"nType":-1,"nUseMoney":0,"szDescription":")" +
             std::string(128, 'D') + "\"}]"},
        // The price sits between the ints of each article.
        {code2(0x0402) + head12() + le32(2) + le32(1) + le32(50) + le64(-1) + le32(2) + shopItem(1, 1, 10, 8, 90) +
             shopItem(-1, 3, -7, 11, 75),
         "itemlist",
         R"([{"NeedGold":[{"btID":1,"nValue":10}],"nDiscount":90,"nID":6,"nItemCount":3,"nLeftCount":4,"nNeedMoneyID":8,)"
         R"("nNeedValue":12,"nOnlySign":2,"nQuality":13,"nRewardType":5,"nRuleSkill":7,"nType":1},)"
         R"({"NeedGold":[{"btID":3,"nValue":-7}],"nDiscount":75,"nID":6,"nItemCount":3,"nLeftCount":4,"nNeedMoneyID":11,)"
         R"("nNeedValue":12,"nOnlySign":2,"nQuality":13,"nRewardType":5,"nRuleSkill":7,"nType":-1}])"},
        // Byte, int, int, byte: the last byte of one quest meets the first of the next.
        {code2(0x091e) + head12() + le32(2) + "\xff" + le32(100) + le32(-2) + "\xc8" + "\x01" + le32(0) + le32(1) + std::string(1, '\0'),
         "stQuestData",
         R"([{"btResult":200,"btType":255,"nComplete":-2,"nQuestId":100},{"btResult":0,"btType":1,"nComplete":1,"nQuestId":0}])"},
        {code2(0x091b) + head12() + le32(1) + le32(3) + le32(7) + le32(8) + le32(9), "info", "[7,8,9]"},
        {code2(0x0926) + head12() + le32(1) + le32(-1), "info", "null"},  // a negative count reads nothing
        {code2(0x02ad) + head12() + le32(2) + le32(1) + le32(2) + le32(3) + le32(4) + le32(5) + le32(6), "BuyCountList",
         R"([{"nBigType":1,"nType":2,"nUsedCount":3},{"nBigType":4,"nType":5,"nUsedCount":6}])"},
        {code2(0x1915) + head12() + le32(1) + bigActive(5, fullName), "BigActiveList",
         R"([{"ActiveReward":{"nCount":13,"nID":12,"nRuleSkill":14,"nType":1},"EndTime":{"nHour":9,"nMin":10,"tTime":8},)"
         R"("StartTime":{"nHour":6,"nMin":7,"tTime":5},"nActiveBigID":5,"nComplete":15,"nFinalCost":11,"nOpenTimeType":4,)"
         R"("nPriority":2,"nType":3,"szName":")" + fullName + "\"}]"},
        {whole, "BigActive", "null"},
        {whole, "SubActiveList/0/ActiveReward/4", R"({"nCount":0,"nID":0,"nRuleSkill":41,"nType":4})"},
        {whole, "SubActiveList/0/nState", "7"},
        {whole, "SubActiveList/1/ActiveReward/3", R"({"nCount":0,"nID":0,"nRuleSkill":0,"nType":3})"},
        {whole, "SubActiveList/1/nState", "-7"},
        {whole, "SubActiveList/1/nNeedPassNoChapID", "7"},
        {code2(0x2102) + head12() + le32(9) + le32(1) + le32(-1) + le32(2) + le32(0) + le32(3) + le32(0) + le32(4) + le32(0) +
             le32(5) + le32(0x80000000LL) + le32(1) + le32(6) + le32(7) + le32(8),
         "QuestDayState",
         R"([{"nID":1,"nState":4294967295},{"nID":2,"nState":0},{"nID":3,"nState":0},{"nID":4,"nState":0},{"nID":5,"nState":2147483648}])"},
        {code2(0x2104) + head12() + le32(30) + le32(3) + le32(1) + le32(2) + le32(31), "listDay",
         R"([{"nValue":1},{"nValue":2},{"nValue":31}])"},
        {code2(0x2106) + head12() + le32(1) + le32(4) + le32(-1), "QuestDayState", R"([{"nID":4,"nState":4294967295}])"},
        {code2(0x2107) + head12() + le32(2) + le32(1) + le32(10) + le32(2) + le32(20), "listAchieve",
         R"([{"nCurrentComplete":10,"nID":1},{"nCurrentComplete":20,"nID":2}])"},
        {code2(0x0405) + head12() + le32(1) + le32(5) + le32(20) + value(2, 1000), "nAddGold", R"({"btID":2,"nValue":1000})"},
        {code2(0x2105) + head12() + le32(0) + "\x02" + le32(3), "nID", "3"},
    };
    for (const auto& c : cases) {
        Reply d = decode(c.packet);
        ASSERT_TRUE(d.ok) << c.path;
        // Checked even where the path names a single field, because a layout error after that
        // field would otherwise go unnoticed.
        EXPECT_EQ(d.left, 0u) << c.path;
        // A path that leads nowhere gives null, which differs from the expected text except in the
        // cases that expect null.
        EXPECT_EQ(jsonOf(at(parse(d.json), c.path)), c.expected + "\n") << c.path;
    }
}

// A count larger than the remaining bytes fails the reply, even when some of its elements are
// complete. The largest positive int is among the counts, with one article behind it. In 0x1917
// the two lists have separate counts: one case announces two activities and holds one, the other
// has a valid first list and a second one with 96 of its 97 bytes.
TEST_F(StoreRecords, CountsPastThePacketFail) {
    const std::string cases[] = {
        code2(0x091b) + head12() + le32(0) + le32(3) + le32(7) + le32(8),
        code2(0x0402) + head12() + le32(1) + le32(0) + le32(0) + le64(0) + le32(0x7FFFFFFF) + shopItem(1, 1, 1, 1, 1),
        code2(0x1917) + head12() + le32(0) + le32(2) + subActive(1, 0, 0),             // the second list's count
        code2(0x1917) + head12() + le32(1) + bigActive(1, "a") + le32(1) + std::string(96, '\0'),  // one byte short
        code2(0x2104) + head12() + le32(0) + le32(3) + le32(5) + le32(1000),
    };
    for (const auto& packet : cases) {
        Reply d = decode(packet);
        // The first four hex digits of the packet are its code, which names the failing case.
        EXPECT_FALSE(d.ok) << toHex(packet).substr(0, 4);
    }
}

// The log lines are part of what the records promise, so their text and order are compared
// literally. Each block has its own capture, which keeps the counts of one from reaching the next.
TEST_F(StoreRecords, RecordsLogTheirLines) {
    {
        eng::LogCapture log;
        ASSERT_NE(encodeHex(7, R"({"nBuyCount":1,"nMaxBuyCount":2,"nNeedZhuGold":3})"), "none");
        std::vector<std::string> lines = log.lines();
        ASSERT_GE(lines.size(), 3u);
        // Only the last three lines are compared, so encoding may log other things before them.
        // They run against the wire order: nNeedZhuGold 3 first, then nMaxBuyCount 2, then
        // nBuyCount 1.
        EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
                  (std::vector<std::string>{"...&&&&.....:3", "....&&&&....:2", "..&&&&......:1"}));
    }
    // Both kinds send a list of ints and log its length, here 2 for the elements 3 and 5.
    for (int kind : {12, 143}) {
        eng::LogCapture log;
        ASSERT_NE(encodeHex(kind, R"({"info":[3,5]})"), "none");
        EXPECT_EQ(log.count("send length 2"), 1u) << kind;
    }
    {
        // Each activity logs its dump as soon as it is read.
        eng::LogCapture log;
        ASSERT_TRUE(decode(code2(0x1915) + head12() + le32(2) + bigActive(5, "one") + bigActive(6, "two")).ok);
        // The dump of the activity with id 6, in wire order. The two times and the reward print
        // their own begin and end lines inside it, and the values are those fixed in bigActive.
        const std::vector<std::string> dump = {
            "======struct BigActiveUserVO Begin=========", "nActiveBigID:6", "nPriority:2", "szName:two", "nType:3",
            "nOpenTimeType:4", "====struct ActiveTimeVO Begin====", "tTime:5", "nHour:6", "nMin:7",
            "====struct ActiveTimeVO End=====", "====struct ActiveTimeVO Begin====", "tTime:8", "nHour:9", "nMin:10",
            "====struct ActiveTimeVO End=====", "nFinalCost:11", "====struct ActiveRewardVO Begin====", "nType:1",
            "nID:12", "nCount:13", "nRuleSkill:14", "====struct ActiveRewardVO End=====", "nComplete:15",
            "======struct BigActiveUserVO End==========",
        };
        std::vector<std::string> lines = log.lines();
        // Two begin lines and one line with id 5 show that the first activity was logged too, not
        // just the last.
        EXPECT_EQ(log.count("======struct BigActiveUserVO Begin========="), 2u);
        EXPECT_EQ(log.count("nActiveBigID:5"), 1u);
        ASSERT_GE(lines.size(), dump.size());
        // The packet's last lines are the second activity's dump.
        auto it = std::search(lines.begin(), lines.end(), dump.begin(), dump.end());
        // The search wants the lines in this order with nothing between them, so a log line added
        // inside the dump breaks this check.
        EXPECT_NE(it, lines.end());
    }
}
