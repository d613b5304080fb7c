#include <gtest/gtest.h>

#include "Classes/AppShell/wire/ByteBuffer.h"
#include "Classes/Protocol/Records/ItemRecords.h"
#include "engine/core/Log.h"
#include "record_fixtures.h"

namespace {

// One packet of `code` and a spare byte after it, which must be left unread.
Reply decodeOne(int code, const std::string& body) {
    // The spare byte shows a read that goes too far as well as one that stops early: after a
    // correct decode, left is exactly 1.
    Reply d = decode(code2(code) + body + "\xAA");
    // Folding the code into ok lets the callers' single check also catch a packet that was decoded
    // under another code.
    d.ok = d.ok && d.code == code;
    return d;
}

// Takes an item from JSON to hex with no packet around it, so the result has neither code nor
// header. A parse failure is recorded but does not stop the function; the caller then compares
// whatever the item holds.
std::string itemHex(const char* json) {
    stItem item;
    EXPECT_TRUE(item.DeSerialize(json)) << json;
    ByteBuffer buf;
    item.toBuffer(&buf);
    return toHex(buf.getBuffer(), static_cast<size_t>(buf.getLength()));
}

class ItemRecords : public ::testing::Test {
protected:
    // As a member it captures from before the test body until the fixture is destroyed. gtest
    // builds a new fixture for each test, so lines do not carry over between tests, but they do
    // add up within one.
    eng::LogCapture log;
};

}  // namespace

// Each size is 2 for the code + 12 for the header + the fields at their defaults. Kind 38 is 14 +
// 4 + 8 + 8 + 2 = 36, because its two flags are sent without a count; kind 31 is only 14 + 4 = 18,
// an empty list.
TEST_F(ItemRecords, EmptyRequestSizes) {
    struct Case {
        int kind;
        size_t bytes;
    } cases[] = {
        {3, 26},   {20, 26}, {21, 26}, {22, 26}, {29, 30}, {30, 18},  {31, 18},
        {32, 30},  {33, 38}, {34, 30}, {35, 26}, {36, 26}, {37, 34},  {38, 36},
        {43, 22},  {44, 30}, {45, 18}, {51, 26}, {128, 22}, {146, 22},
    };
    for (const auto& c : cases) {
        std::string hex = encodeHex(c.kind, "{}");
        EXPECT_EQ(hex.size(), 2 * c.bytes) << "kind " << c.kind;
        // Four hex digits of code come first, then 24 digits for the 12 header bytes. A refused
        // record gives "none", which is just long enough for substr(4) to return an empty string
        // instead of throwing.
        EXPECT_EQ(hex.substr(4, 24), kWireHead) << "kind " << c.kind;
    }
}

// Lists with a count of zero become null, while the two flags of 0x0315 have a fixed number and
// appear as two zero elements. The body sizes include the 12 header bytes, so 0x0315 is 12 + 4 + 8
// + 8 + 2 = 34.
TEST_F(ItemRecords, ZeroBodiesDecodeToTheirDefaults) {
    struct Case {
        int code;
        size_t body;
        std::string json;  // without the head member, which is always the zero header
    } cases[] = {
        {0x02a9, 16, R"({@,"nStrengthPoint":0})"},
        {0x02aa, 16, R"({@,"nSmeltPoint":0})"},
        {0x0301, 16, R"({@,"i64ID":null})"},
        {0x0302, 16, R"({@,"item":null})"},
        {0x0303, 24, R"({@,"item":null,"nOpenCellCount":0,"nOpenItemCellCount":0})"},
        {0x0304, 24, R"({@,"i64ID":"0","nErrorCode_tip":0})"},
        {0x0305, 24, R"({@,"i64ID":"0","nErrorCode_tip":0})"},
        {0x0306, 24, R"({@,"i64ID":"0","nErrorCode_tip":0})"},
        {0x0307, 20, R"({@,"itemlist":null,"nErrorCode_tip":0})"},
        {0x0308, 28, R"({@,"i64ID":"0","nErrorCode_tip":0,"nItemCount":0})"},
        {0x0309, 16, R"({@,"nErrorCode_tip":0})"},
        {0x030a, 28, R"({@,"i64ID":"0","nComposeType":0,"nErrorCode_tip":0})"},
        {0x030b, 16, R"({@,"nTimes":0})"},
        {0x030c, 16, R"({@,"nErroeCode":0})"},
        {0x030e, 28, R"({@,"i64ID":"0","nErrorCode":0,"nPosition":0})"},
        {0x030f, 36, R"({@,"i64ItemID":"0","i64StoneID":"0","nErrorCode":0,"nPosition":0})"},
        {0x0311, 28, R"({@,"i64ID":"0","nErrorCode":0,"nPosition":0})"},
        {0x0312, 24, R"({@,"i64ID":"0","nErrorCode":0})"},
        {0x0313, 24, R"({@,"i64ID":"0","nErrorCode_tip":0})"},
        {0x0314, 32, R"({@,"i64DestID":"0","i64SrcID":"0","nErrorCode_tip":0})"},
        {0x0315, 34, R"({"btIsOK":[{"btValue":0},{"btValue":0}],@,"i64DestID":"0","i64SrcID":"0","nErrorCode_tip":0})"},
        {0x0316, 24, R"({@,"i64ID":"0","nErrorCode":0})"},
        {0x0317, 20, R"({@,"itemSmeltList":null,"nErrorCode_tip":0})"},
        {0x0318, 20, R"({@,"item":null,"nErrorCode":0})"},
        {0x0319, 20, R"({@,"nErrorCode_tip":0,"nMaterialID":0})"},
    };
    for (const auto& c : cases) {
        Reply rep = decodeOne(c.code, std::string(c.body, '\0'));
        ASSERT_TRUE(rep.ok) << std::hex << c.code;
        // The text member keeps the newline that the JSON writer puts at the end, hence the one
        // added to the expected string.
        EXPECT_EQ(rep.text, withHead(c.json) + "\n") << std::hex << c.code;
        EXPECT_EQ(rep.left, 1u) << std::hex << c.code << " reads other than its bytes";
    }
}

// An item has a fixed length whatever the JSON gives: 20 bytes of scalars, six 7-byte attributes
// (four in QualityUp, two in GodUp), four 5-byte holes and an 8-byte limit, 90 in all. The
// narrowing can be followed in the second row: 70000 is 0x11170, its low 16 bits are 0x1170, and
// these travel as 7011.
TEST_F(ItemRecords, ItemFromJson) {
    // attribute 0, then a Value with id 1: what an element the JSON leaves out travels as
    const std::string attr = "0000" "0100000000";
    // One byte for btOpen and an int32 for nHoleItemID. Unlike an attribute, whose inner id
    // defaults to 1, a hole left out of the JSON is all zeros.
    const std::string hole = "00" "00000000";
    struct Case {
        const char* json;
        std::string hex;
    } cases[] = {
        {"{}", std::string(40, '0') + attr + attr + attr + attr + attr + attr + hole + hole + hole + hole +
                   std::string(16, '0')},
        // scalars in wire order; the location is one byte; btAttributeID keeps its low 16 bits;
        // a partly given array keeps the defaults of the rest, a missing "value" too
        {R"({"i64ItemID":"4294967297","dwBaseID":7,"Location":{"btLocation":3},"dwCount":2,"btLock":1,
            "btStrengthenLvl":9,"nQuality":300,"QualityUp":[{"btAttributeID":70000},{"value":{"btID":5,"nValue":-2}}],
            "GodUp":[{}, {"btAttributeID":65535,"value":{"nValue":1}}],"HoleUp":[{"btOpen":1,"nHoleItemID":258}],
            "i64UseLimit":"-1"})",
         std::string("0100000001000000" "07000000" "03" "02000000" "01" "09" "2c") +
             ("7011" "0100000000") + ("0000" "05feffffff") + attr + attr +  // QualityUp
             attr + ("ffff" "0001000000") +                                   // GodUp: btID 0 once "value" is given
             ("01" "02010000") + hole + hole + hole + "ffffffffffffffff"},
    };
    for (const auto& c : cases) {
        std::string hex = itemHex(c.json);
        // 180 hex digits are 90 bytes. Checked apart from the content, so that a field of the
        // wrong width is told from one with a wrong value.
        EXPECT_EQ(hex.size(), 180u) << c.json;
        EXPECT_EQ(hex, c.hex) << c.json;
    }
}

// Reads one item straight from a ByteReader, with nearly every field set to a different value so
// that two swapped fields would show.
TEST_F(ItemRecords, ItemFromTheWire) {
    // The scalars, 8 + 4 + 1 + 4 + 3 = 20 bytes. The last three are btLock, btStrengthenLvl and
    // nQuality, so nQuality must come out as 3.
    std::string body = le64(5) + le32(-1) + "\x02" + le32(3) + std::string("\x01\x02\x03", 3);
    body += le16(0xFFFF) + "\x07" + le32(-9);  // QualityUp[0]
    // Five attributes follow the first: i = 0 to 2 fill QualityUp[1] to [3], and i = 3 and 4 fill
    // GodUp[0] and [1]. That is why GodUp[1] is expected to have the id 4.
    for (int i = 0; i < 5; ++i) body += le16(i) + std::string(1, '\0') + le32(i);
    for (int i = 0; i < 4; ++i) body += std::string(1, static_cast<char>(i)) + le32(100 + i);
    body += le64(-3);
    // Guards the hand-built bytes themselves. If the layout grows, the test stops here and not at
    // a misleading field value.
    ASSERT_EQ(body.size(), 90u);
    std::vector<char> bytes = bytesOf(body + "\xAA");
    ByteReader r(bytes);
    stItem item;
    ASSERT_TRUE(item.initStruct(&r));
    EXPECT_EQ(r.remaining(), 1u);
    Json::Value j = parse(item.Serialize());
    EXPECT_EQ(j["i64ItemID"].asString(), "5");
    // The same four ff bytes that an int32 would give as -1 must come back unsigned here.
    EXPECT_EQ(j["dwBaseID"].asUInt(), 4294967295u);
    EXPECT_EQ(j["Location"]["btLocation"].asInt(), 2);
    EXPECT_EQ(j["nQuality"].asInt(), 3);
    // The attribute id is a signed 16-bit value on this path, so 0xFFFF reads as -1.
    EXPECT_EQ(j["QualityUp"][0]["btAttributeID"].asInt(), -1);
    EXPECT_EQ(j["QualityUp"][0]["value"]["btID"].asInt(), 7);
    EXPECT_EQ(j["QualityUp"][0]["value"]["nValue"].asInt(), -9);
    EXPECT_EQ(j["GodUp"][1]["btAttributeID"].asInt(), 4);
    EXPECT_EQ(j["HoleUp"][3]["btOpen"].asInt(), 3);
    EXPECT_EQ(j["HoleUp"][3]["nHoleItemID"].asInt(), 103);
    EXPECT_EQ(j["i64UseLimit"].asString(), "-3");
}

// The JSON keys are often given in reverse or mixed order on purpose of the check: the bytes must
// follow the record's order, not the text's. A 32-bit field takes -1 and 4294967295 alike, and
// both travel as ffffffff.
TEST_F(ItemRecords, RequestFixtures) {
    struct Case {
        int kind;
        const char* json;
        std::string body;  // after the code and the header
    } cases[] = {
        // a list keyed "i64ID" whose elements carry "i64ItemID", in array order
        {31, R"({"i64ID":[{"i64ItemID":"1"},{"i64ItemID":"-2"},{"i64ItemID":"3"}]})",
         "03000000" "0100000000000000" "feffffffffffffff" "0300000000000000"},
        // both flags always travel; the one not given is 0
        {38, R"({"nErrorCode_tip":2,"i64SrcID":"5","i64DestID":"6","btIsOK":[{"btValue":1}]})",
         "02000000" "0500000000000000" "0600000000000000" "0100"},
        // element fields in wire order; a missing one is 0
        {43, R"({"nErrorCode_tip":-1,"itemlist":[{"nCount":2,"i64ID":"9"},{"nCount":-1}]})",
         "ffffffff" "02000000" "0900000000000000" "02000000" "0000000000000000" "ffffffff"},
        {128, R"({"item":[{"nLock":1,"i64ItemID":"256"}],"nErrorCode":5})",
         "05000000" "01000000" "0001000000000000" "01000000"},
        {33, R"({"nPosition":4,"i64StoneID":"3","i64ItemID":"2","nErrorCode":1})",
         "01000000" "0200000000000000" "0300000000000000" "04000000"},
        {37, R"({"i64DestID":"8","i64SrcID":"7","nErrorCode_tip":0})",
         "00000000" "0700000000000000" "0800000000000000"},
        {44, R"({"nItemCount":3,"i64ID":"-1","nErrorCode_tip":0})", "00000000" "ffffffffffffffff" "03000000"},
        {146, R"({"nMaterialID":1001,"nErrorCode_tip":0})", "00000000" "e9030000"},
        // the key is spelled "nErroeCode"; the usual spelling is an unknown key
        {30, R"({"nErroeCode":7})", "07000000"},
        {30, R"({"nErrorCode":7})", "00000000"},
        {3, R"({"nOpenCellCount":-1,"nOpenItemCellCount":4294967295})", "ffffffff" "ffffffff" "00000000"},
    };
    for (const auto& c : cases) {
        std::string hex = encodeHex(c.kind, c.json);
        // 28 hex digits are the code and the header, (2 + 12) * 2. Without this check a refused
        // record's "none" would make substr(28) throw.
        ASSERT_GT(hex.size(), 28u) << c.json;
        EXPECT_EQ(hex.substr(28), c.body) << "kind " << c.kind << " " << c.json;
    }
}

// An empty bag request takes 26 bytes and each item 90. Eleven items make 26 + 990 = 1016 and fit
// in 1024; twelve would make 1106 and are refused as a whole.
TEST_F(ItemRecords, BagRequestStopsAtTheBufferLimit) {
    auto items = [](int n) {
        std::string json = R"({"item":[)";
        for (int i = 0; i < n; ++i) json += i ? ",{}" : "{}";
        return json + "]}";
    };
    std::string eleven = encodeHex(3, items(11));
    EXPECT_EQ(eleven.size(), 2u * 1016);
    // The count is the last field before the items, after the code, the header and two int32 cell
    // counts: 2 + 12 + 8 = 22 bytes, so it starts at hex digit 44.
    EXPECT_EQ(eleven.substr(44, 8), "0b000000");
    EXPECT_EQ(encodeHex(3, items(12)), "none");
    EXPECT_TRUE(log.contains("1024-byte packet buffer"));
}

TEST_F(ItemRecords, ReplyFixtures) {
    const std::string head = le32(1) + le32(2) + le32(3);
    const std::string zeroItem(90, '\0');
    std::string item2 = le64(-7) + le32(11) + std::string(78, '\0');
    struct Case {
        int code;
        std::string body;
        const char* key;
        const char* expected;  // the key's value as JSON
    } cases[] = {
        {0x0301, head + le32(2) + le64(5) + le64(7), "i64ID", R"([{"i64Value":"5"},{"i64Value":"7"}])"},
        {0x0302, head + le32(-3), "item", "null"},  // a negative count reads no element
        {0x0317, head + le32(0) + le32(2) + "\x01" + le64(-1) + "\xff" + le64(2), "itemSmeltList",
         R"([{"byType":1,"i64ItemID":"-1"},{"byType":255,"i64ItemID":"2"}])"},
        {0x0318, head + le32(4) + le32(1) + le64(9) + le32(-1), "item", R"([{"i64ItemID":"9","nLock":-1}])"},
        {0x0307, head + le32(0) + le32(2) + le64(1) + le32(2) + le64(3) + le32(4), "itemlist",
         R"([{"i64ID":"1","nCount":2},{"i64ID":"3","nCount":4}])"},
        {0x0315, head + le32(0) + le64(1) + le64(2) + std::string("\x01\x00", 2), "btIsOK", R"([{"btValue":1},{"btValue":0}])"},
        {0x030f, head + le32(-2) + le64(1) + le64(2) + le32(3), "nPosition", "3"},
        {0x0302, head + le32(2) + zeroItem + item2, "item",
         R"([{"GodUp":[{"btAttributeID":0,"value":{"btID":0,"nValue":0}},{"btAttributeID":0,"value":{"btID":0,"nValue":0}}],)"
         R"("HoleUp":[{"btOpen":0,"nHoleItemID":0},{"btOpen":0,"nHoleItemID":0},{"btOpen":0,"nHoleItemID":0},)"
         R"({"btOpen":0,"nHoleItemID":0}],"Location":{"btLocation":0},"QualityUp":[{"btAttributeID":0,"value":)"
         R"({"btID":0,"nValue":0}},{"btAttributeID":0,"value":{"btID":0,"nValue":0}},{"btAttributeID":0,"value":)"
         R"({"btID":0,"nValue":0}},{"btAttributeID":0,"value":{"btID":0,"nValue":0}}],"btLock":0,)"
         R"("btStrengthenLvl":0,"dwBaseID":0,"dwCount":0,"i64ItemID":"0","i64UseLimit":"0","nQuality":0},)"
         R"({"GodUp":[{"btAttributeID":0,"value":{"btID":0,"nValue":0}},{"btAttributeID":0,"value":{"btID":0,"nValue":0}}],)"
         R"("HoleUp":[{"btOpen":0,"nHoleItemID":0},{"btOpen":0,"nHoleItemID":0},{"btOpen":0,"nHoleItemID":0},)"
         R"({"btOpen":0,"nHoleItemID":0}],"Location":{"btLocation":0},"QualityUp":[{"btAttributeID":0,"value":)"
         R"({"btID":0,"nValue":0}},{"btAttributeID":0,"value":{"btID":0,"nValue":0}},{"btAttributeID":0,"value":)"
         R"({"btID":0,"nValue":0}},{"btAttributeID":0,"value":{"btID":0,"nValue":0}}],"btLock":0,)"
         R"("btStrengthenLvl":0,"dwBaseID":11,"dwCount":0,"i64ItemID":"-7","i64UseLimit":"0","nQuality":0}])"},
    };
    for (const auto& c : cases) {
        Reply rep = decodeOne(c.code, c.body);
        ASSERT_TRUE(rep.ok) << std::hex << c.code;
        EXPECT_EQ(rep.left, 1u) << std::hex << c.code;
        Json::Value j = parse(rep.json);
        EXPECT_EQ(jsonText(j[c.key]), std::string(c.expected) + "\n") << std::hex << c.code;
    }
}

TEST_F(ItemRecords, BagReplyCountsAndLog) {
    const std::string head = le32(1) + le32(2) + le32(3);
    const std::string item(90, '\0');
    // The announced count and the number of items really appended are separate arguments, so a bag
    // can claim more than it holds.
    auto bag = [&](int count, int items) {
        std::string s = head + le32(40) + le32(50) + le32(count);
        for (int i = 0; i < items; ++i) s += item;
        return s;
    };
    Reply two = decodeOne(0x0303, bag(2, 2));
    ASSERT_TRUE(two.ok);
    EXPECT_EQ(parse(two.json)["item"].size(), 2u);
    EXPECT_TRUE(log.contains("items count = 2"));
    Reply none = decodeOne(0x0303, bag(0, 0));
    ASSERT_TRUE(none.ok);
    // An empty bag still logs its count, and its list comes back as null.
    EXPECT_TRUE(log.contains("items count = 0"));
    EXPECT_TRUE(parse(none.json)["item"].isNull());
    // counts past what is left fail instead of reading on
    EXPECT_FALSE(decodeOne(0x0303, bag(3, 2)).ok);
    // One item stands behind a count of 2147483647. The bytes needed, 90 times that, do not fit in
    // 32 bits, and the reply must still be refused.
    EXPECT_FALSE(decodeOne(0x0303, bag(0x7FFFFFFF, 1)).ok);
    // The first id is complete, but fewer than eight bytes remain for the second, even with the
    // spare byte that decodeOne adds.
    EXPECT_FALSE(decodeOne(0x0301, head + le32(2) + le64(5) + "\x07\x00\x00").ok);
}
