/*
 * Checks the item record in both directions: JSON text to wire bytes, and wire bytes to JSON. An
 * item always takes 90 bytes: 20 of scalars, six attributes of 7, four holes of 5 and an 8-byte
 * limit. Defaults for whatever the JSON leaves out therefore show up at fixed places in the
 * expected hex.
 */
#include <gtest/gtest.h>

#include "AppShell/ByteBuffer.h"
#include "AppShell/Utils.h"
#include "Protocol/Records/ItemRecords.h"
#include "hex.h"

namespace {

// A text that fails to parse is reported with its content, and the test goes on with whatever
// value the parser left.
Json::Value parse(const std::string& text) {
    Json::Value v;
    EXPECT_TRUE(CJsonSerialize::ParseJson(text.data(), text.data() + text.size(), v)) << text;
    return v;
}

std::string itemHex(const char* json) {
    stItem item;
    EXPECT_TRUE(item.DeSerialize(json)) << json;
    ByteBuffer buf;
    item.toBuffer(&buf);
    return toHex(buf.getBuffer(), static_cast<size_t>(buf.getLength()));
}

}  // namespace

TEST(ItemRecords, ItemFromJson) {
    // attribute 0, then a Value with id 1: what an element the JSON leaves out travels as
    const std::string attr = "0000" "0100000000";
    const std::string hole = "00" "00000000";
    // The 40 zeros are the 20 scalar bytes. In the second case 300 is 0x12C and leaves 2c, 70000
    // is 0x11170 and leaves 1170, sent as 7011, and 258 is 0x102, sent as 02010000.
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
        // The length is checked on its own, so a missing or extra field is told apart from a wrong
        // value.
        EXPECT_EQ(hex.size(), 180u) << c.json;
        EXPECT_EQ(hex, c.hex) << c.json;
    }
}

TEST(ItemRecords, ItemFromTheWire) {
    std::string body = le64(5) + le32(-1) + "\x02" + le32(3) + std::string("\x01\x02\x03", 3);
    body += le16(0xFFFF) + "\x07" + le32(-9);  // QualityUp[0]
    // These five fill the attributes that follow: 0 to 2 go to QualityUp[1] to [3], then 3 and 4
    // to GodUp[0] and [1]. That is why GodUp[1] must read 4 below.
    for (int i = 0; i < 5; ++i) body += le16(i) + std::string(1, '\0') + le32(i);
    for (int i = 0; i < 4; ++i) body += std::string(1, static_cast<char>(i)) + le32(100 + i);
    body += le64(-3);
    ASSERT_EQ(body.size(), 90u);
    // One extra byte behind the item: it has to remain unread, which shows that the item stops
    // after its own 90 bytes.
    std::vector<char> bytes = bytesOf(body + "\xAA");
    ByteReader r(bytes);
    stItem item;
    ASSERT_TRUE(item.initStruct(&r));
    EXPECT_EQ(r.remaining(), 1u);
    Json::Value j = parse(item.Serialize());
    EXPECT_EQ(j["i64ItemID"].asString(), "5");
    EXPECT_EQ(j["dwBaseID"].asUInt(), 4294967295u);
    EXPECT_EQ(j["Location"]["btLocation"].asInt(), 2);
    EXPECT_EQ(j["nQuality"].asInt(), 3);
    // The same 16 bits 0xFFFF come back as -1 because the attribute id is read as signed, whereas
    // dwBaseID, sent as -1, comes back as 4294967295.
    EXPECT_EQ(j["QualityUp"][0]["btAttributeID"].asInt(), -1);
    EXPECT_EQ(j["QualityUp"][0]["value"]["btID"].asInt(), 7);
    EXPECT_EQ(j["QualityUp"][0]["value"]["nValue"].asInt(), -9);
    EXPECT_EQ(j["GodUp"][1]["btAttributeID"].asInt(), 4);
    EXPECT_EQ(j["HoleUp"][3]["btOpen"].asInt(), 3);
    EXPECT_EQ(j["HoleUp"][3]["nHoleItemID"].asInt(), 103);
    EXPECT_EQ(j["i64UseLimit"].asString(), "-3");
}
