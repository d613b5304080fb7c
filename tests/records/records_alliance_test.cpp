// Alliance and ranking records: sizes of the empty requests, the JSON of
// all-zero replies, and hex fixtures for the rows that are easy to get wrong.
#include <gtest/gtest.h>

#include "record_fixtures.h"

namespace {

class AllianceRecords : public ::testing::Test {};

}  // namespace

// An empty object still encodes to a whole record, so each size follows from the layout: 2 bytes
// of code, 12 of header, then every field at its full width. Kind 84 is the bare 14 bytes; kind 85
// adds a byte, an int and a 48-byte name for 67; kind 86 is 14 + 48 + 4 + 256 + 1 + 4 = 327.
// Adding or widening a field moves the number in this table.
TEST_F(AllianceRecords, EmptyRequestsHaveTheirTableSize) {
    struct Case {
        int kind;
        size_t bytes;
    } cases[] = {
        {83, 22},  {84, 14},  {85, 67},  {86, 327}, {87, 22},  {88, 19},  {89, 14},  {90, 14},  {91, 14},
        {92, 14},  {93, 18},  {94, 18},  {95, 22},  {96, 22},  {97, 22},  {98, 22},  {99, 23},  {100, 22},
        {101, 274}, {106, 22}, {107, 22}, {134, 34}, {135, 22}, {46, 18},  {47, 26},
    };
    for (const auto& c : cases) {
        std::string hex = encodeHex(c.kind, "{}");
        // A refused request comes back as the text "none", whose halved length of 2 would only
        // give a confusing size mismatch below. ASSERT leaves the whole test here, so the later
        // rows do not run.
        ASSERT_NE(hex, "none") << "kind " << c.kind;
        EXPECT_EQ(hex.size() / 2, c.bytes) << "kind " << c.kind;
    }
}

// The body size counts the 12-byte header and the four bytes of a list's count. For 0x1a03 that is
// 12 + 4 = 16. A zero count must give null and not an empty array, whereas entries without a
// count, such as SelfInfotVO and the five generals, still appear with zeros in them.
TEST_F(AllianceRecords, ZeroRepliesDecodeToTheirDefaults) {
    // One general takes 4 + 4 + 1 = 9 bytes, so 0x1b04 needs 12 + 4 + 4 + 48 + 5 * 9 = 113.
    const std::string general = R"({"btQuality":0,"nGeneralBaseID":0,"nLevel":0})";
    struct Case {
        int code;
        size_t body;       // bytes after the code
        // Keys are listed in byte order, capitals before small letters, whatever their order on
        // the wire. The header must therefore stand after "bt..." and before "n...", and 64-bit
        // ids are quoted.
        std::string json;  // '@' stands for the header
    } cases[] = {
        {0x1a01, 20, R"({@,"nAllianceID":"0"})"},
        {0x1a03, 16, R"({"AllianceList":null,@})"},
        {0x1a05, 16, R"({"AllianceList":null,@})"},
        {0x1a07, 16, R"({@,"nErrorCode_tip":0})"},
        {0x1a09, 21, R"({"btIsHaveAlliance":0,@,"nErrorCode":0,"nLeftSecond":0})"},
        {0x1a0b, 16, R"({@,"nErrorCode_tip":0})"},
        {0x1a0d, 351,
         R"({"AllianceMember":null,"btNeedApprove":0,"btShoplevel":0,"btWorkshopLevel":0,@,)"
         R"("nAllianceConstruction":0,"nAllianceFlag":0,"nAllianceLevel":0,"nErrorCode_tip":0,"nMaxMemberCount":0,)"
         R"("nNeedLevel":0,"nNowMemberCount":0,"szAllianceName":"","szDes":""})"},
        {0x1a0f, 16, R"({"AllianceApply":null,@})"},
        {0x1a11, 20, R"({@,"nMyFame":0,"nMyTotalFame":0})"},
        {0x1a13, 20, R"({@,"nAlliancePVPLeaveCount":0,"nAlliancePVPMaxCount":0})"},
        {0x1a14, 16, R"({@,"nErrorCode":0})"},
        {0x1a15, 16, R"({@,"nErrorCode":0})"},
        {0x1a16, 20, R"({@,"nErrorCode":0,"nOnlyID":0})"},
        {0x1a17, 20, R"({@,"nErrorCode":0,"nOnlyID":0})"},
        {0x1a18, 20, R"({@,"nErrorCode":0,"nOnlyID":0})"},
        {0x1a19, 20, R"({@,"nErrorCode":0,"nOnlyID":0})"},
        {0x1a1a, 21, R"({"btNeedApprove":0,@,"nErrorCode_tip":0,"nNeedLevel":0})"},
        {0x1a1b, 20, R"({@,"nAllianceFlag":0,"nErrorCode_tip":0})"},
        {0x1a1c, 272, R"({@,"nErrorCode_tip":0,"szDes":""})"},
        {0x1a21, 20, R"({@,"nDonationAlreadyCount":0,"nDonationMaxCount":0})"},
        {0x1a22, 20, R"({@,"nErrorCode_tip":0,"nType":0})"},
        {0x1a2b, 32, R"({@,"nEndTime":0,"nFightPower":0,"nID":0,"nLeaveCount":0,"nVip":0})"},
        {0x1a2c, 20, R"({@,"nErrorCode_tip":0,"nID":0})"},
        {0x1b02, 36,
         R"({"RankerListVO":null,"SelfInfotVO":[{"nChangeRank":0,"nData":0,"nDataExtern":0,"nRank":0}],@,"nType":0})"},
        {0x1b04, 113,
         R"({"GeneralList":[)" + general + "," + general + "," + general + "," + general + "," + general +
             R"(],@,"nRank":0,"nSuccessCount":0,"szAllianceName":""})"},
        {0x1b05, 60, R"({@,"szAllianceName":""})"},
        {0x1b06, 324, R"({@,"nMaxCount":0,"nNowCount":0,"szAllianceLeaderName":"","szAllianceNotice":""})"},
    };
    for (const auto& c : cases) {
        // The extra 0x7f lies outside the record. It gives a decoder that reads one byte too many
        // something to swallow, which then shows up in the consumed count.
        Reply d = decode(code2(c.code) + std::string(c.body, '\0') + "\x7f");
        ASSERT_TRUE(d.ok) << std::hex << c.code;
        EXPECT_EQ(d.consumed, 2 + c.body) << std::hex << c.code;
        EXPECT_EQ(d.json, withHead(c.json)) << std::hex << c.code;
    }
}

// The bodies pin the field order and the little-endian form. The boss hunt row passes its keys as
// 5, 4, 3, 2, 1 and expects 1 to 5 on the wire, so the JSON order has no influence; 70000 is
// 0x11170 and goes out as 70 11 01 00.
TEST_F(AllianceRecords, RequestFixtures) {
    // 48 bytes fill the name field exactly, and 300 overrun the 256-byte description by 44.
    const std::string name48(48, 'n'), des300(300, 'd');
    // The JSON holds this character as three UTF-8 bytes, the wire as two GBK bytes. In the
    // 256-byte field "a" and 127 of them take 1 + 254 = 255, the 128th would need bytes 256 and
    // 257, so a zero fills the last place.
    const std::string zhang = "\xE5\xBC\xA0", zhangGbk = "d5c5";  // 张
    struct Case {
        const char* what;
        int kind;
        std::string json;
        std::string body;  // hex after the code and the header
    } cases[] = {
        {"a full-width name has no terminator; a long description is cut at its width", 86,
         R"({"szName":")" + name48 + R"(","nAllianceFlag":3,"szDes":")" + des300 + R"(","btNeedApprove":1,"nNeedLevel":30})",
         toHex(name48) + "03000000" + toHex(des300.substr(0, 256)) + "01" "1e000000"},
        {"a description is cut before a character that does not fit whole", 101,
         R"({"szDes":"a)" + repeat(zhang, 128) + R"(","nErrorCode_tip":-1})",
         "61" + repeat(zhangGbk, 127) + "00" "ffffffff"},
        {"the search sends the name last", 85, R"({"szName":"ab","nNeedLevel":20,"btNeedApprove":1})",
         "01" "14000000" + hexText("ab", 48)},
        {"the alliance id is 64-bit", 83, R"({"nAllianceID":"12345678901"})", "351cdcdf02000000"},
        {"a missing alliance id sends eight zero bytes", 87, "{}", zeros(8)},
        {"a 64-bit player id after a 32-bit type", 47, R"({"nType":2,"i64OnlyId":"-2"})",
         "02000000" "feffffffffffffff"},
        {"a byte property keeps only its low byte", 99, R"({"btNeedApprove":300,"nNeedLevel":7,"nErrorCode_tip":9})",
         "2c" "07000000" "09000000"},
        {"an applicant's id then the answer byte", 88, R"({"nOnlyID":70000,"btType":2})", "70110100" "02"},
        {"the boss hunt in its order", 134, R"({"nVip":5,"nFightPower":4,"nEndTime":3,"nID":2,"nLeaveCount":1})",
         "01000000" "02000000" "03000000" "04000000" "05000000"},
    };
    for (const auto& c : cases) {
        std::string hex = encodeHex(c.kind, c.json);
        ASSERT_NE(hex, "none") << c.what;
        EXPECT_EQ(hex.substr(4, kWireHead.size()), kWireHead) << c.what;
        // The first 4 digits are the code, then comes the header, and the rest is the body.
        // Without the check for "none" above, this substr would start past the end of the string
        // and throw.
        EXPECT_EQ(hex.substr(4 + kWireHead.size()), c.body) << c.what;
    }
}

TEST_F(AllianceRecords, ReplyFixtures) {
    // With no zero byte in the field, a decoder that looked for a terminator would go on into the
    // next field; in the first alliance that is level 7, whose low byte would join the name.
    const std::string full48(48, 'A');
    // Builds one 94-byte row in wire order. The constants differ from one another (flag 9, members
    // 12 of 30, needed level 25, build value 777), so two swapped ints show up in the JSON.
    auto alliance = [](long long id, int rank, const std::string& name, int level, long long power, int requested) {
        return le64(id) + le32(rank) + le32(9) + padded(name, 48) + le32(level) + le32(12) + le32(30) + byte(1) +
               le32(25) + le64(power) + byte(requested) + le32(777);
    };
    // One member row is 4 + 48 + 5 * 4 = 72 bytes; the ints after the name are face 4, level 50,
    // power 6, fame and fight power 8000.
    auto member = [](int id, const std::string& name, int fame) {
        return le32(id) + padded(name, 48) + le32(4) + le32(50) + le32(6) + le32(fame) + le32(8000);
    };
    // One ranker row is 76 bytes, with the 64-bit id between two ints and before the name. The
    // closing -1 checks that the last int is read as signed.
    auto ranker = [](int rank, long long id, const std::string& name) {
        return le32(rank) + le32(3) + le64(id) + le32(60) + padded(name, 48) + le32(999) + le32(-1);
    };
    struct Case {
        const char* what;
        std::string packet;
        std::string json;  // '@' stands for the header
    } cases[] = {
        {"two alliances; a full-width name does not run into the level after it",
         code2(0x1a03) + head12() + le32(2) + alliance(12345678901LL, 1, full48, 7, 9000000000LL, 0) +
             alliance(-1, 2, "b", 3, 0, 1),
         R"({"AllianceList":[{"btIsRequre":0,"btNeedApprove":1,"i64TotalFightPower":"9000000000",)"
         R"("nAllianceBuildValue":777,"nAllianceFlag":9,"nAllianceID":"12345678901","nAllianceLevel":7,)"
         R"("nMaxMemberCount":30,"nNeedLevel":25,"nNowMemberCount":12,"nRank":1,"szAllianceName":")" + full48 +
             R"("},{"btIsRequre":1,"btNeedApprove":1,"i64TotalFightPower":"0","nAllianceBuildValue":777,)"
             R"("nAllianceFlag":9,"nAllianceID":"-1","nAllianceLevel":3,"nMaxMemberCount":30,"nNeedLevel":25,)"
             R"("nNowMemberCount":12,"nRank":2,"szAllianceName":"b"}],@})"},
        {"a negative count reads no alliance", code2(0x1a05) + head12() + le32(-3), R"({"AllianceList":null,@})"},
        {"own alliance: two level bytes in a row, then the members",
         code2(0x1a0d) + head12() + le32(0) + le32(2) + padded("Guild", 48) + padded("notice", 256) + byte(1) +
             le32(10) + le32(4) + byte(2) + byte(255) + le32(500) + le32(2) + le32(40) + le32(2) +
             member(11, "m1", 100) + member(12, "m2", 200),
         R"({"AllianceMember":[{"nFaceID":4,"nFightPower":8000,"nLevel":50,"nOnlyID":11,"nPower":6,"nTotalFame":100,)"
         R"("szName":"m1"},{"nFaceID":4,"nFightPower":8000,"nLevel":50,"nOnlyID":12,"nPower":6,"nTotalFame":200,)"
         R"("szName":"m2"}],"btNeedApprove":1,"btShoplevel":2,"btWorkshopLevel":255,@,"nAllianceConstruction":500,)"
         R"("nAllianceFlag":2,"nAllianceLevel":4,"nErrorCode_tip":0,"nMaxMemberCount":40,"nNeedLevel":10,)"
         R"("nNowMemberCount":2,"szAllianceName":"Guild","szDes":"notice"})"},
        {"applicants", code2(0x1a0f) + head12() + le32(1) + le32(21) + padded("ap", 48) + le32(5) + le32(33),
         R"({"AllianceApply":[{"nFaceID":5,"nLevel":33,"nOnlyID":21,"szName":"ap"}],@})"},
        {"the own entry comes before the counted list",
         code2(0x1b02) + head12() + le32(1) + le32(8) + le32(-2) + le32(100) + le32(7) + le32(2) +
             ranker(1, 5000000000LL, "r1") + ranker(2, 6, full48),
         R"({"RankerListVO":[{"i64OnlyId":"5000000000","nData":999,"nDataExtern":-1,"nHandid":3,"nLvl":60,"nRank":1,)"
         R"("szName":"r1"},{"i64OnlyId":"6","nData":999,"nDataExtern":-1,"nHandid":3,"nLvl":60,"nRank":2,"szName":")" +
             full48 + R"("}],"SelfInfotVO":[{"nChangeRank":-2,"nData":100,"nDataExtern":7,"nRank":8}],@,"nType":1})"},
        {"five generals follow the alliance name",
         code2(0x1b04) + head12() + le32(3) + le32(14) + padded("G", 48) + le32(101) + le32(1) + byte(1) + le32(102) +
             le32(2) + byte(2) + le32(103) + le32(3) + byte(3) + le32(104) + le32(4) + byte(4) + le32(105) + le32(5) +
             byte(255),
         R"({"GeneralList":[{"btQuality":1,"nGeneralBaseID":101,"nLevel":1},{"btQuality":2,"nGeneralBaseID":102,)"
         R"("nLevel":2},{"btQuality":3,"nGeneralBaseID":103,"nLevel":3},{"btQuality":4,"nGeneralBaseID":104,"nLevel":4},)"
         R"({"btQuality":255,"nGeneralBaseID":105,"nLevel":5}],@,"nRank":3,"nSuccessCount":14,"szAllianceName":"G"})"},
        {"a full-width leader name, the counts, then the notice",
         code2(0x1b06) + head12() + full48 + le32(17) + le32(30) + padded("hello", 256),
         R"({@,"nMaxCount":30,"nNowCount":17,"szAllianceLeaderName":")" + full48 +
             R"(","szAllianceNotice":"hello"})"},
        {"an application answer: a byte between two ints",
         code2(0x1a09) + head12() + le32(-5) + byte(1) + le32(3600),
         R"({"btIsHaveAlliance":1,@,"nErrorCode":-5,"nLeftSecond":3600})"},
    };
    for (const auto& c : cases) {
        Reply d = decode(c.packet + "\x7f");
        ASSERT_TRUE(d.ok) << c.what;
        EXPECT_EQ(d.consumed, c.packet.size()) << c.what;
        EXPECT_EQ(d.json, withHead(c.json)) << c.what;
    }
}

TEST_F(AllianceRecords, CountsPastThePacketFailWithoutReadingOn) {
    const std::string member = le32(1) + padded("m", 48) + std::string(20, '\0');
    // Each packet promises more rows than it carries. The applicant packet holds exactly one
    // 60-byte row against a count of 0x7fffffff, the member packet two 72-byte rows of three, and
    // the ranker packet 75 bytes of a 76-byte row. The 347 zeros are the header and the fields of
    // 0x1a0d up to its member count.
    const std::string cases[] = {
        code2(0x1a03) + head12() + le32(2) + std::string(94, '\0'),         // one alliance of two
        code2(0x1a0f) + head12() + le32(0x7fffffff) + std::string(60, '\0'),  // a huge count
        code2(0x1a0d) + std::string(347, '\0') + le32(3) + member + member,   // members cut short
        code2(0x1b02) + head12() + std::string(20, '\0') + le32(1) + std::string(75, '\0'),
    };
    for (const auto& packet : cases) {
        Reply d = decode(packet);
        EXPECT_FALSE(d.ok) << toHex(packet.substr(0, 2));
        // Even a failed decode must not report more bytes than it was given, which would mean that
        // it had moved past the end.
        EXPECT_LE(d.consumed, packet.size());
    }
}
