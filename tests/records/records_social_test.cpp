// Friend, chat and mail records: sizes of the empty requests, the JSON of
// all-zero replies, and hex fixtures for the rows that are easy to get wrong.
#include <gtest/gtest.h>

#include "engine/core/Log.h"
#include "record_fixtures.h"

namespace {

// The fixture holds no state, so a test builds its own packets and does not depend on the order of
// the others. The offsets below rest on one layout: two bytes of code, twelve bytes of header,
// then the fields with no padding between them. Ints are little-endian, texts have a fixed width,
// and a list of varying length is an int count followed by its elements.
class SocialRecords : public ::testing::Test {};

}  // namespace

// Encoding "{}" leaves lists empty and fills texts with zeros, so the size is that of the fixed
// part alone. Kind 5 is 14 bytes of code and header, a type byte, a 4-byte id and 512 bytes of
// text, 531 together. Kind 39 has nothing after its header, hence 14.
TEST_F(SocialRecords, EmptyRequestsHaveTheirTableSize) {
    struct Case {
        int kind;
        size_t bytes;
    } cases[] = {
        {5, 531},  {39, 14}, {40, 18}, {41, 19}, {42, 19}, {55, 17},  {56, 15},  {74, 16},  {75, 15},  {76, 22},
        {77, 70},  {78, 19}, {79, 19}, {80, 22}, {81, 19}, {82, 31}, {102, 22}, {140, 18}, {141, 18}, {142, 22},
    };
    for (const auto& c : cases) {
        std::string hex = encodeHex(c.kind, "{}");
        // A refused request comes back as the word "none", whose four characters would pass for
        // two bytes below, so the test stops here first.
        ASSERT_NE(hex, "none") << "kind " << c.kind;
        // Two hex digits stand for one byte.
        EXPECT_EQ(hex.size() / 2, c.bytes) << "kind " << c.kind;
    }
}

// A list with a count of zero prints as null, not as an empty array, while texts and numbers print
// as "" and 0. The body sizes include the 12-byte header: 0x0a2c has 12 + 48 for the name + 4 + 4
// = 68.
TEST_F(SocialRecords, ZeroRepliesDecodeToTheirDefaults) {
    struct Case {
        int code;
        size_t body;       // bytes after the code
        // The @ marks where withHead puts the head object. Keys are sorted by byte value, so
        // capitals come before small letters: in 0x02ac, MyOnlyID and OnlyID stand before the head
        // and item after it.
        const char* json;  // keys after "head", in jsoncpp's order
    } cases[] = {
        {0x0239, 529, R"({"btChatType":0,"dwDestOnlyId":0,@,"szChatMsg":""})"},
        {0x02ac, 28, R"({"MyOnlyID":0,"OnlyID":0,@,"item":null,"nErrorCode":0})"},
        {0x023b, 21, R"({"ChatList":null,"btChatType":0,"dwDestOnlyId":0,@})"},
        {0x023c, 15, R"({"btWorld":0,@,"nAllianceCount":0,"nPrincesCount":0})"},
        {0x023f, 13, R"({"btErrorCode":0,@})"},
        {0x0802, 17, R"({@,"mailsummaryVOitem":null,"nErrorCode_tip":0})"},
        {0x0807, 17, R"({"dwMailID":0,@,"nErrorCode_tip":0})"},
        {0x0808, 17, R"({@,"mailIDlist":null,"nErrorCode_tip":0})"},
        {0x0809, 13, R"({@,"nErrorCode_tip":0})"},
        {0x0a02, 21, R"({"btType":0,"friedsInfo":null,@,"nFriendCount":0})"},
        {0x0a04, 17, R"({"btType":0,"dwAddId":0,@})"},
        {0x0a05, 17, R"({"btType":0,"dwOnlyId":0,@})"},
        {0x0a0b, 20, R"({"btOperate":0,"btResult":0,"btType":0,"dwOnlyId":0,@,"nErrorCode_tip":0})"},
        {0x0a21, 17, R"({"btType":0,@,"info":null})"},
        {0x0a22, 16, R"({@,"namelist":null})"},
        {0x0a23, 16, R"({@,"info":null})"},
        {0x0a24, 20, R"({@,"nErrorCode":0,"nOnlyID":0})"},
        {0x0a25, 29, R"({"boSend":false,@,"nErrorCode":0,"nGiveCount":0,"nOnlyID":0,"nTime":0})"},
        {0x0a26, 20, R"({@,"nAddCount":0,"nDelCount":0})"},
        {0x0a27, 16, R"({@,"info":null})"},
        {0x0a2c, 68, R"({@,"info":null,"nErrorCode":0,"szFindName":""})"},
        {0x0a2d, 20, R"({@,"info":null,"nErrorCode":0})"},
        {0x0a33, 20, R"({"dwNestSetTime":0,@,"nState":0})"},
        {0x0a34, 16, R"({@,"nErrorCode":0})"},
        {0x0a35, 16, R"({@,"nErrorCode":0})"},
        {0x0a36, 20, R"({@,"nErrorCode":0,"nState":0})"},
    };
    for (const auto& c : cases) {
        const std::string expected = withHead(c.json);
        // The extra 0x7f lies past the end of the record. A record that reads a byte too many
        // still finds one to read, and then shows up in the consumed count instead of failing for
        // lack of data.
        Reply d = decode(code2(c.code) + std::string(c.body, '\0') + "\x7f");
        ASSERT_TRUE(d.ok) << std::hex << c.code;
        EXPECT_EQ(d.consumed, 2 + c.body) << std::hex << c.code;
        EXPECT_EQ(d.json, expected) << std::hex << c.code;
    }
}

// These cases fix field order and narrowing. A value too wide for a byte field keeps its low byte:
// 300 is 0x12c, so nPrincesCount goes out as 2c. A 4-byte id keeps its full value: 70000 is
// 0x11170, sent as 70 11 01 00. The wire order differs from the JSON's, as with kind 55, where
// nPrincesCount precedes nAllianceCount whatever the script's order.
TEST_F(SocialRecords, RequestFixtures) {
    // 600 characters overrun the 512-byte chat field. The expected body holds exactly the first
    // 512, with no terminator after them.
    const std::string many(600, 'x');
    struct Case {
        const char* what;
        int kind;
        std::string json;
        // The byte groups follow the wire's fields. In the list of recommended players, a 4-byte
        // count of 2 comes before two entries of 62 bytes each: id, face, 48 bytes of name, two
        // bytes and a level. Keys missing from the second entry become zeros, so it keeps its full
        // width. boOnline goes out as 01 for true, but boFriend is a plain byte and keeps its 4.
        std::string body;  // hex after the code and the header
    } cases[] = {
        {"16-bit property in a 32-bit field takes the whole value", 78, R"({"btType":2,"dwAddId":70000})",
         "02" "70110100"},
        {"the same for the id of a removed friend", 79, R"({"btType":1,"dwOnlyId":4294967295})", "01" "ffffffff"},
        {"three byte fields in a row, each cut to its byte", 55, R"({"btWorld":1,"nPrincesCount":300,"nAllianceCount":255})",
         "01" "2c" "ff"},
        {"a boolean is sent as 0 or 1", 82, R"({"nErrorCode":-1,"nOnlyID":7,"nTime":9,"boSend":5,"nGiveCount":3})",
         "ffffffff" "07000000" "09000000" "01" "03000000"},
        {"the chat type's default does not survive a missing key", 5, "{}", "00" "00000000" + zeros(512)},
        {"a chat line longer than its field is cut at the field", 5,
         R"({"btChatType":3,"dwDestOnlyId":5,"szChatMsg":")" + many + "\"}",
         "03" "05000000" + toHex(many.substr(0, 512))},
        {"the take-attachments default does not survive either", 41, "{}", "00000000" "00"},
        {"search with only a name", 77, R"({"szFindName":"ab"})", hexText("ab", 48) + "00000000" "00000000"},
        {"recommended players: ids before the name on the wire", 76,
         R"({"nErrorCode":1,"info":[{"szName":"a","dwOnlyID":2,"nFaceID":3,"boOnline":true,"boFriend":4,"nLevel":5},
                                    {"dwOnlyID":6}]})",
         "01000000" "02000000" "02000000" "03000000" + hexText("a", 48) + "01" "04" "05000000" +
             "06000000" "00000000" + zeros(48) + "00" "00" "00000000"},
        {"stamina gifts, the last one partly given", 81,
         R"({"btType":1,"info":[{"nOnlyID":1,"nTime":2},{"nOnlyID":3,"nTime":4},{"nOnlyID":5}]})",
         "01" "03000000" "01000000" "02000000" "03000000" "04000000" "05000000" "00000000"},
        {"mail ids are plain numbers", 42, R"({"nErrorCode_tip":4,"mailIDlist":[7,9]})",
         "04" "02000000" "07000000" "09000000"},
        {"a friend's equipment", 102, R"({"OnlyID":-2,"MyOnlyID":3})", "feffffff" "03000000"},
    };
    for (const auto& c : cases) {
        std::string hex = encodeHex(c.kind, c.json);
        ASSERT_NE(hex, "none") << c.what;
        // The first four digits are the code, which this test does not compare; the header follows
        // them.
        EXPECT_EQ(hex.substr(4, kWireHead.size()), kWireHead) << c.what;
        // Comparing through to the end of the string also pins the length, so a stray trailing
        // field fails here.
        EXPECT_EQ(hex.substr(4 + kWireHead.size()), c.body) << c.what;
    }
}

// The limit is 100 ids. Exactly 100 pass with 19 + 4 * 100 = 419 bytes, while 101 are refused as a
// whole: the list is not shortened to fit and no packet comes out.
TEST_F(SocialRecords, MailDeletionStopsAtTheIdsTheServerReads) {
    // Builds a request with n consecutive ids from 1000 on, so the last id tells whether the list
    // arrived complete. With n = 0 the list is present but empty.
    auto ids = [](int n) {
        std::string json = R"({"mailIDlist":[)";
        for (int i = 0; i < n; ++i) json += (i ? "," : "") + std::to_string(1000 + i);
        return json + "]}";
    };
    struct Case {
        int ids;
        // Zero cannot be a real size, since even an empty list takes 19 bytes, so it also selects
        // the refusal branch below.
        size_t bytes;  // 0: refused
    } cases[] = {{0, 19}, {100, 19 + 400}, {101, 0}, {250, 0}};
    for (const auto& c : cases) {
        // A fresh capture for each case keeps the single line expected of a refusal apart from
        // those of earlier cases.
        eng::LogCapture log;
        std::string hex = encodeHex(42, ids(c.ids));
        if (c.bytes) {
            ASSERT_NE(hex, "none") << c.ids;
            EXPECT_EQ(hex.size() / 2, c.bytes) << c.ids;
            // Digit 30 is byte 15: two of code, twelve of header and one for nErrorCode_tip come
            // before the count.
            EXPECT_EQ(hex.substr(30, 8), toHex(le32(c.ids))) << c.ids;  // the real count
            if (c.ids) {
                // The last eight digits are the last id, 1099 for a list of 100. An empty list has
                // no id there, so the check is skipped.
                EXPECT_EQ(hex.substr(hex.size() - 8), toHex(le32(1000 + c.ids - 1)));
            }
            EXPECT_FALSE(log.contains("mail ids given"));
        } else {
            EXPECT_EQ(hex, "none") << c.ids;
            // The refusal must log exactly one line, and that line names the number of ids asked
            // for, not the limit it was cut to.
            ASSERT_EQ(log.lines().size(), 1u) << c.ids;
            EXPECT_EQ(log.lines()[0], "SDelMailVO: " + std::to_string(c.ids) +
                                          " mail ids given, at most 100 can be deleted at once; request not sent");
        }
    }
}

// Bodies are written in wire order and the expected JSON in key order, so a swapped pair of fields
// changes the values. A 4-byte id behind a 16-bit property shows only its low half, read as
// signed: 0x00011170 gives 0x1170 = 4464, and 0x0000ffff gives -1. The field still takes four
// bytes, or the bytes after it would be read from its upper half.
TEST_F(SocialRecords, ReplyFixtures) {
    // 48 characters fill the name field and leave no room for a terminator, so the reader must
    // stop at the field's width.
    std::string fullName(48, 'n');
    // One entry of 62 bytes. The online byte is 2 on purpose: a boolean prints as true for it,
    // while the friend byte next to it prints as the number 4.
    std::string recommended = le32(2) + le32(3) + padded("abc", 48) + "\x02\x04" + le32(5);
    // One chat line of 630 bytes. The send time is a 64-bit value and appears in the JSON as a
    // quoted string, unlike the ints.
    std::string chatLine = std::string("\x01", 1) + padded("src", 48) + le32(-7) + le32(30) + "\x05" +
                           padded("ally", 48) + le32(9) + padded("hello", 512) + le64(1700000000123LL);
    struct Case {
        const char* what;
        int code;
        std::string body;  // after the code and the header
        std::string json;  // the whole reply, head included
    } cases[] = {
        {"a 16-bit property of a 32-bit field shows its low half", 0x0a04, "\x01" + le32(0x00011170),
         R"({"btType":1,"dwAddId":4464,)" + std::string(kHead) + "}"},
        {"and fills all four bytes before the next field", 0x0a0b, "\x02" + le32(0x0000ffff) + "\x01\x02\x03",
         R"({"btOperate":1,"btResult":2,"btType":2,"dwOnlyId":-1,)" + std::string(kHead) + R"(,"nErrorCode_tip":3})"},
        {"three byte counters in a row", 0x023c, "\x01\x02\x03",
         R"({"btWorld":1,)" + std::string(kHead) + R"(,"nAllianceCount":3,"nPrincesCount":2})"},
        {"a friend online sent as 2", 0x0a02,
         "\x01" + le32(5) + le32(1) + padded("f", 48) + le32(8) + "\x09" + le32(10) + "\x02" + le32(11) + "\x01",
         R"({"btType":1,"friedsInfo":[{"boOnline":true,"btLevel":9,"btRejectionState":1,"dwLastOnlionTime":10,)"
         R"("dwOnlyID":8,"nFaceID":11,"szName":"f"}],)" + std::string(kHead) + R"(,"nFriendCount":5})"},
        {"a name that fills its field, and ids before the name", 0x0a2c,
         fullName + le32(0) + le32(2) + recommended + recommended,
         withHead(R"({@,"info":[{"boFriend":4,"boOnline":true,"dwOnlyID":2,"nFaceID":3,"nLevel":5,"szName":"abc"},)"
                  R"({"boFriend":4,"boOnline":true,"dwOnlyID":2,"nFaceID":3,"nLevel":5,"szName":"abc"}],)"
                  R"("nErrorCode":0,"szFindName":")" + fullName + "\"}")},
        {"deleted mail ids", 0x0808, byte(0) + le32(2) + le32(3) + le32(9),
         withHead(R"({@,"mailIDlist":[3,9],"nErrorCode_tip":0})")},
        {"a negative count reads nothing", 0x0a27, le32(-1), withHead(R"({@,"info":null})")},
        {"stamina gift changes", 0x0a23, le32(2) + "\x01" + le32(2) + le32(3) + "\x04" + le32(5) + le32(6),
         withHead(R"({@,"info":[{"btChangeType":1,"dwOnlyID":2,"nTime":3},{"btChangeType":4,"dwOnlyID":5,"nTime":6}]})")},
        {"chat lines", 0x023b, le32(4) + "\x02" + le32(1) + chatLine,
         R"({"ChatList":[{"btAllianceFaceId":9,"btHandId":5,"btNotice":1,"dwSrcOnlyId":-7,)"
         R"("i64SendTime":"1700000000123","nLvl":30,"szAllianceName":"ally","szChatMsg":"hello","szSrcName":"src"}],)"
         R"("btChatType":2,"dwDestOnlyId":4,)" + std::string(kHead) + "}"},
    };
    for (const auto& c : cases) {
        std::string bytes = code2(c.code) + head12() + c.body;
        Reply d = decode(bytes);
        ASSERT_TRUE(d.ok) << c.what;
        // The body must be used up to its last byte. For the negative count this shows that the
        // list is taken as empty and the reply still succeeds.
        EXPECT_EQ(d.consumed, bytes.size()) << c.what;
        EXPECT_EQ(d.json, c.json) << c.what;
    }
}

TEST_F(SocialRecords, MailSummaryCarriesAValueAndFiveSlots) {
    std::string slots;
    for (int i = 0; i < 5; ++i) slots += byte(i) + le32(10 * i) + le32(i) + le32(-i);
    std::string mail = le32(77) + padded("sender", 48) + padded("title", 32) + byte(1) + byte(0) + le64(-1) +
                       padded("notice", 282) + "\x03" + le32(500) + slots;
    ASSERT_EQ(mail.size(), 446u);
    eng::LogCapture log;
    std::string bytes = code2(0x0802) + head12() + "\x06" + le32(2) + mail + std::string(446, '\0');
    Reply d = decode(bytes);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.consumed, bytes.size());
    EXPECT_EQ(log.count(" email count = 2"), 1u);
    Json::Value j;
    ASSERT_TRUE(parseJsonValue(d.json.data(), d.json.data() + d.json.size(), j));
    const Json::Value& m = j["mailsummaryVOitem"][0];
    EXPECT_EQ(m["dwMailID"].asInt(), 77);
    EXPECT_EQ(m["boRead"].asInt(), 1);
    EXPECT_EQ(m["byReveived"].asInt(), 0);
    EXPECT_EQ(m["i64SendTime"].asString(), "-1");
    EXPECT_EQ(m["szNotice"].asString(), "notice");
    EXPECT_EQ(jsonText(m["Attachments"]["Gold"]), "{\"btID\":3,\"nValue\":500}\n");
    ASSERT_EQ(m["Attachments"]["itemAndMoney"].size(), 5u);
    EXPECT_EQ(jsonText(m["Attachments"]["itemAndMoney"][4]),
              "{\"btType\":4,\"nCountLevel\":4,\"nID\":40,\"nRuleSkill\":-4}\n");
    // A mail of zeros still shows its five slots.
    const Json::Value& zero = j["mailsummaryVOitem"][1];
    ASSERT_EQ(zero["Attachments"]["itemAndMoney"].size(), 5u);
    EXPECT_EQ(zero["Attachments"]["Gold"]["btID"].asInt(), 0);
    EXPECT_EQ(zero["i64SendTime"].asString(), "0");
}

TEST_F(SocialRecords, FriendEquipmentHasTheBagItemLayout) {
    auto item = [](int n) {
        std::string s = le64(10000000000LL + n) + le32(20 + n) + byte(3) + le32(4) + byte(1) + byte(7) + byte(5);
        for (int i = 0; i < 4; ++i) s += le16(i == 3 ? -1 : i) + byte(2) + le32(100 + i);  // QualityUp
        for (int i = 0; i < 2; ++i) s += le16(40 + i) + byte(9) + le32(-n);               // GodUp
        for (int i = 0; i < 4; ++i) s += byte(i & 1) + le32(500 + i);                     // HoleUp
        return s + le64(-2);
    };
    ASSERT_EQ(item(0).size(), 90u);
    std::string bytes = code2(0x02ac) + head12() + le32(0) + le32(8) + le32(9) + le32(2) + item(1) + item(2);
    Reply d = decode(bytes);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.consumed, bytes.size());
    Json::Value j;
    ASSERT_TRUE(parseJsonValue(d.json.data(), d.json.data() + d.json.size(), j));
    EXPECT_EQ(j["MyOnlyID"].asInt(), 9);
    ASSERT_EQ(j["item"].size(), 2u);
    const Json::Value& e = j["item"][1];
    EXPECT_EQ(e["i64ItemID"].asString(), "10000000002");
    EXPECT_EQ(e["dwBaseID"].asInt(), 22);
    EXPECT_EQ(e["Location"]["btLocation"].asInt(), 3);
    EXPECT_EQ(e["nQuality"].asInt(), 5);
    EXPECT_EQ(jsonText(e["QualityUp"][3]), "{\"btAttributeID\":-1,\"value\":{\"btID\":2,\"nValue\":103}}\n");
    EXPECT_EQ(e["GodUp"][1]["value"]["nValue"].asInt(), -2);
    EXPECT_EQ(jsonText(e["HoleUp"][3]), "{\"btOpen\":1,\"nHoleItemID\":503}\n");
    EXPECT_EQ(e["i64UseLimit"].asString(), "-2");
}

// The mark is logged when the entry with index 53 is reached, which is the 54th. A list of 53 ends
// at index 52 and stays silent, and 60 entries still give one line, not seven. The mark does not
// stop the reading: the decode succeeds for the longer lists too.
TEST_F(SocialRecords, LongRecommendationListsAreMarkedOnce) {
    struct Case {
        int entries;
        size_t lines;
    } cases[] = {{53, 0}, {54, 1}, {60, 1}};
    for (const auto& c : cases) {
        std::string bytes = code2(0x0a2d) + head12() + le32(0) + le32(c.entries);
        // 4 bytes of id and 58 zeros make up one 62-byte entry.
        for (int i = 0; i < c.entries; ++i) bytes += le32(i) + std::string(58, '\0');
        eng::LogCapture log;
        Reply d = decode(bytes);
        ASSERT_TRUE(d.ok) << c.entries;
        EXPECT_EQ(log.count("sssss"), c.lines) << c.entries;
        if (c.lines) {
            EXPECT_TRUE(log.contains("sssss 53"));
        }
    }
}

// A count that promises more than the packet holds must fail the whole reply rather than return
// the elements that were read. The chat case holds one full line of 630 bytes where two are
// announced, and the mail is one byte short of its 446. Compare the negative count in
// ReplyFixtures, which is accepted as an empty list.
TEST_F(SocialRecords, CountsPastTheBytesLeftFail) {
    struct Case {
        int code;
        std::string body;
    } cases[] = {
        {0x0808, byte(0) + le32(3) + le32(3) + le32(9)},
        {0x0808, byte(0) + le32(1) + "\x01\x02"},  // half an id
        {0x023b, le32(0) + byte(0) + le32(2) + std::string(630, '\0')},
        {0x0a27, le32(0x7fffffff) + le32(1)},
        {0x0802, byte(0) + le32(1) + std::string(445, '\0')},  // the last slot cut short
    };
    for (const auto& c : cases) {
        Reply d = decode(code2(c.code) + head12() + c.body);
        EXPECT_FALSE(d.ok) << std::hex << c.code << " " << c.body.size();
    }
}

TEST_F(SocialRecords, ChatTextsCrossAsWholeCharacters) {
    struct Case {
        const char* what;
        std::string text;  // UTF-8, as the script types it
        std::string wire;  // hex of the 512-byte field, "none" when refused
    } cases[] = {
        {"a GBK second byte 0x5C stays inside its character", "乗\\\"A", "815c2241" + zeros(508)},
        {"cut before a character that would not fit whole", std::string(511, 'a') + "张",
         toHex(std::string(511, 'a')) + "00"},
        {"a character GBK cannot hold", "hi 😀", "none"},
    };
    for (const auto& c : cases) {
        eng::LogCapture log;
        std::string hex = encodeHex(5, R"({"btChatType":1,"szChatMsg":")" + c.text + "\"}");
        if (c.wire == "none") {
            EXPECT_EQ(hex, "none") << c.what;
            EXPECT_EQ(log.count("field \"szChatMsg\""), 1u) << c.what;
            EXPECT_EQ(log.count("json反序列化错误..."), 1u) << c.what;
        } else {
            ASSERT_EQ(hex.size(), 2u * 531) << c.what;
            EXPECT_EQ(hex.substr(2 * 19), c.wire) << c.what;
        }
    }
    // Replies: each text of a chat line becomes UTF-8 on its own.
    std::string line = byte(0) + padded("\x81\x5c", 48) + le32(0) + le32(0) + byte(0) + padded("\xff" "A", 48) +
                       le32(0) + padded("\x81\x5c" "A\\", 512) + le64(0);
    std::string sender(48, 'z');
    sender[47] = '\xd5';  // a full field ending in half a character
    std::string full = byte(0) + sender + line.substr(49);
    Reply d = decode(code2(0x023b) + head12() + le32(0) + byte(1) + le32(2) + line + full);
    ASSERT_TRUE(d.ok);
    Json::Value j;
    ASSERT_TRUE(parseJsonValue(d.json.data(), d.json.data() + d.json.size(), j)) << d.json;
    EXPECT_EQ(j["ChatList"][0]["szSrcName"].asString(), "乗");
    EXPECT_EQ(j["ChatList"][0]["szChatMsg"].asString(), "乗A\\");
    EXPECT_EQ(j["ChatList"][0]["szAllianceName"].asString(), "\xEF\xBF\xBD" "A");
    EXPECT_EQ(j["ChatList"][1]["szSrcName"].asString(), std::string(47, 'z'));
    EXPECT_EQ(j["ChatList"][1]["szChatMsg"].asString(), "乗A\\");
}
